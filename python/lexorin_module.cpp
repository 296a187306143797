#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tokenizer_model.h"

namespace py = pybind11;

namespace pybind11::detail {

// True when src, an instance of the bound type T, holds a constructed value:
// an instance made by __new__ without __init__ holds raw storage only.
template <typename T>
bool holds_constructed_value(handle src) {
    const auto* type = get_type_info(typeid(T));
    const value_and_holder holder =
        reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(type, false);
    return holder && holder.holder_constructed();
}

// The instance caster, refusing None and any instance whose model was never
// constructed: no method may run on storage that holds no model. The call
// then fails with the usual TypeError.
template <>
class type_caster<TokenizerModel> : public type_caster_base<TokenizerModel> {
public:
    bool load(handle src, bool convert) {
        return !src.is_none() && type_caster_base<TokenizerModel>::load(src, convert) &&
               holds_constructed_value<TokenizerModel>(src);
    }
};

// The same guard for modes: a TokenizerMode made by __new__ holds an arbitrary
// number, which must not reach a model as its mode. None keeps pybind11's
// handling (it loads as a null pointer for the enum's own __eq__ and __ne__).
template <>
class type_caster<TokenizerMode> : public type_caster_enum_type<TokenizerMode> {
public:
    bool load(handle src, bool convert) {
        return type_caster_enum_type<TokenizerMode>::load(src, convert) &&
               (src.is_none() || holds_constructed_value<TokenizerMode>(src));
    }
};

}  // namespace pybind11::detail

// __reduce__ for both bound types. Without it, protocols 0 and 1 and a plain
// __reduce__() go through copyreg, which instantiates pybind11's shared base
// type and aborts (or, in Python 3.8, writes pickles that do not load). This
// gives every protocol the reduction that protocol 2 made before: the class
// with no arguments and the state of __getstate__, so the pickles of protocols
// 2 and above are unchanged. A type left with object's own __getstate__ holds
// native state that no pickle can carry, and is refused in the interpreter's
// words.
template <typename T>
py::tuple reduce_as_new_instance(py::handle self) {
    if (!py::isinstance<T>(self)) {
        throw py::type_error("__reduce__() needs an instance of its own class");
    }
    const py::handle type = py::type::handle_of(self);
    const py::handle object_type(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    if (py::getattr(type, "__getstate__", py::none())
            .is(py::getattr(object_type, "__getstate__", py::none()))) {
        PyErr_Format(PyExc_TypeError, "cannot pickle '%.200s' object", Py_TYPE(self.ptr())->tp_name);
        throw py::error_already_set();
    }
    return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(type),
                          self.attr("__getstate__")());
}

// pybind11's getter of an enumeration's __doc__ reads its argument as a type
// object: called directly with an instance, it reads past the instance's end.
// The getter is kept, behind a test that its argument is a type.
void refuse_doc_of_an_instance(py::enum_<TokenizerMode>& mode) {
    const py::object getter = mode.attr("__dict__")["__doc__"].attr("fget");
    const auto checked_getter = [getter](const py::object& type) -> py::str {
        if (!PyType_Check(type.ptr())) {
            throw py::type_error("the __doc__ of an enumeration belongs to its type");
        }
        return getter(type);
    };
    mode.def_property_readonly_static("__doc__", py::cpp_function(checked_getter, py::name("__doc__")));
}

// The entry below copies what PYBIND11_MODULE expands to in these versions.
static_assert(PYBIND11_VERSION_HEX >= 0x03000000 && PYBIND11_VERSION_HEX < 0x03020000,
              "the module entry follows pybind11 3.0 and 3.1: compare it with this version's");

static int pybind11_exec_lexorin(PyObject*);

// PYBIND11_MODULE(lexorin, module), its entry function written out to refuse
// a sub-interpreter before pybind11's start-up, which before 3.12 waits there
// forever in PyGILState_Ensure for the lock that its own thread holds. From
// 3.12 on, the definition's slot says that the module does not support
// sub-interpreters, and the interpreter refuses them in the same words where
// it enforces that.
PYBIND11_PLUGIN_IMPL(lexorin) {
    PYBIND11_CHECK_PYTHON_VERSION
#ifndef Py_mod_multiple_interpreters
    if (PyThreadState_Get()->interp != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "module lexorin does not support loading in subinterpreters");
        return nullptr;
    }
#endif
    try {
        py::detail::ensure_internals();
        static py::detail::slots_array slots = py::detail::init_slots(&pybind11_exec_lexorin);
        static PyModuleDef definition{PyModuleDef_HEAD_INIT, "lexorin", nullptr, 0, nullptr, slots.data(),
                                      nullptr, nullptr, nullptr};
        return PyModuleDef_Init(&definition);
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return nullptr;
}

PYBIND11_MODULE_EXEC(lexorin, module) {
    module.doc() = "LX Tokenizer";

    py::enum_<TokenizerMode> mode(module, "TokenizerMode");
    mode.value("WORD", TokenizerMode::WORD)
        .value("BPE", TokenizerMode::BPE)
        .export_values()
        .def("__reduce__", &reduce_as_new_instance<TokenizerMode>);
    refuse_doc_of_an_instance(mode);

    py::class_<TokenizerModel>(module, "TokenizerModel")
        .def(py::init<>())
        .def("train_from_textfile", &TokenizerModel::train_from_textfile, py::arg("input_file"),
             py::arg("vocab_size") = 10000, py::arg("user_defined_symbols") = py::list(),
             py::arg("mode") = TokenizerMode::WORD)
        .def("save_model", &TokenizerModel::save_model)
        .def("load_model", &TokenizerModel::load_model)
        .def("encode_as_ids", &TokenizerModel::encode_as_ids)
        .def("encode_as_tokens", &TokenizerModel::encode_as_tokens)
        .def("decode_ids", &TokenizerModel::decode_ids)
        .def("decode_tokens", &TokenizerModel::decode_tokens)
        .def("token_to_id", &TokenizerModel::token_to_id)
        .def("id_to_token", &TokenizerModel::id_to_token)
        .def("get_token_size", &TokenizerModel::get_token_size)
        .def("get_vocab", &TokenizerModel::get_vocab)
        .def("__reduce__", &reduce_as_new_instance<TokenizerModel>);
}
