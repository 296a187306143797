#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tokenizer_model.h"

namespace py = pybind11;

namespace pybind11::detail {

// The instance caster, refusing None and any instance whose model was never
// constructed (made by __new__ without __init__): no method may run on
// storage that holds no model. The call then fails with the usual TypeError.
template <>
class type_caster<TokenizerModel> : public type_caster_base<TokenizerModel> {
public:
    bool load(handle src, bool convert) {
        if (src.is_none() || !type_caster_base<TokenizerModel>::load(src, convert)) {
            return false;
        }
        const auto* type = get_type_info(typeid(TokenizerModel));
        const value_and_holder holder =
            reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(type, false);
        return holder && holder.holder_constructed();
    }
};

}  // namespace pybind11::detail

PYBIND11_MODULE(lexorin, module) {
    module.doc() = "LX Tokenizer";

    py::enum_<TokenizerMode>(module, "TokenizerMode")
        .value("WORD", TokenizerMode::WORD)
        .value("BPE", TokenizerMode::BPE)
        .export_values();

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
        .def("get_vocab", &TokenizerModel::get_vocab);
}
