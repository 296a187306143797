"""The module as imported: its attributes, its cache across imports, its
refusal of sub-interpreters, the interpreter lock it asks for and the layout
of the model class."""

import importlib
import os
import subprocess
import sys
import sysconfig

import pytest

import lexorin
from lexorin import TokenizerMode, TokenizerModel

METHOD_NAMES = [
    "train_from_textfile",
    "save_model",
    "load_model",
    "encode_as_ids",
    "encode_as_tokens",
    "decode_ids",
    "decode_tokens",
    "token_to_id",
    "id_to_token",
    "get_token_size",
    "get_vocab",
]


def test_module_docstring():
    assert lexorin.__doc__ == "LX Tokenizer"


def test_module_attributes():
    assert isinstance(lexorin.TokenizerMode, type)
    assert isinstance(lexorin.TokenizerModel, type)
    assert lexorin.WORD is TokenizerMode.WORD
    assert lexorin.BPE is TokenizerMode.BPE
    for cls, name in [(TokenizerMode, "TokenizerMode"), (TokenizerModel, "TokenizerModel")]:
        assert cls.__name__ == name
        assert cls.__module__ == "lexorin"
    assert TokenizerModel.__doc__ is None


def test_reimport_returns_the_cached_module():
    model = TokenizerModel()
    try:
        del sys.modules["lexorin"]
        again = importlib.import_module("lexorin")
    finally:
        sys.modules["lexorin"] = lexorin
    assert again is lexorin
    assert again.TokenizerModel is TokenizerModel
    assert again.TokenizerMode is TokenizerMode
    assert again.WORD is TokenizerMode.WORD
    assert isinstance(model, again.TokenizerModel)
    assert model.get_token_size() == 4


def run_in_subinterpreter(code):
    """Runs code in a new isolated sub-interpreter; returns None, or the
    (exception type name, message) of what it raised."""
    if sys.version_info >= (3, 13):
        interpreters = pytest.importorskip("_interpreters")
        interp = interpreters.create()
        try:
            failure = interpreters.exec(interp, code)
        finally:
            interpreters.destroy(interp)
        if failure is None:
            return None
        return failure.type.__name__, failure.msg
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interp = interpreters.create()
    try:
        interpreters.run_string(interp, code)
    except interpreters.RunFailedError as failure:
        # Reported as "<class 'ImportError'>: message".
        kind, _, message = str(failure).partition(": ")
        return kind.split("'")[1], message
    finally:
        interpreters.destroy(interp)
    return None


@pytest.mark.skipif(sys.version_info < (3, 12), reason="sub-interpreter refusal is declared from 3.12 on")
def test_subinterpreter_refuses_the_module():
    module_dir = os.path.dirname(lexorin.__file__)
    prelude = "import sys\nsys.path.insert(0, %r)\n" % module_dir
    # The harness itself works: a module that supports sub-interpreters loads.
    assert run_in_subinterpreter(prelude + "import json\n") is None

    failure = run_in_subinterpreter(prelude + "import lexorin\n")

    assert failure is not None
    kind, message = failure
    assert kind == "ImportError"
    assert "lexorin" in message and "subinterpreters" in message
    # The main interpreter's module is untouched.
    assert TokenizerModel().get_token_size() == 4


def test_class_dictionary_order():
    names = list(TokenizerModel.__dict__)
    first = names.index(METHOD_NAMES[0])
    assert names[first:first + len(METHOD_NAMES)] == METHOD_NAMES
    # pybind11 creates the type with __init__ in place; the conduit, when
    # the binding library adds one, comes before the methods too.
    assert names.index("__init__") < first
    if "_pybind11_conduit_v1_" in names:
        assert names.index("_pybind11_conduit_v1_") < first
    public = [name for name in names if not name.startswith("_")]
    assert public == METHOD_NAMES


GIL_WARNING = (
    "RuntimeWarning: The global interpreter lock (GIL) has been enabled to load module 'lexorin'"
)


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="needs a free-threaded interpreter")
@pytest.mark.parametrize(
    "options, gil_before, gil_after, warned",
    [
        ([], False, True, True),
        (["-X", "gil=0"], False, False, False),
        (["-X", "gil=1"], True, True, False),
    ],
)
def test_import_switches_the_interpreter_lock_on_unless_forced(options, gil_before, gil_after, warned):
    # A fresh interpreter: this one imported the module long ago.
    code = "import sys; print(sys._is_gil_enabled()); import lexorin; print(sys._is_gil_enabled())"
    env = {key: value for key, value in os.environ.items() if key != "PYTHON_GIL"}
    result = subprocess.run(
        [sys.executable, *options, "-c", code], env=env, capture_output=True, text=True, check=True
    )
    assert result.stdout.split() == [str(gil_before), str(gil_after)]
    assert (GIL_WARNING in result.stderr) == warned
