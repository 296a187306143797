"""Construction and release of models: one model per object, made by
__init__ only once, freed with its object without disturbing Python."""

import os
import sys
import weakref

import pytest

from conftest import SPECIAL_TOKENS
from lexorin import TokenizerMode, TokenizerModel

MISSING_SELF = "__init__(self, ...) called with invalid or missing `self` argument"
INIT_NOT_CALLED = "lexorin.TokenizerModel.__init__() must be called when overriding __init__"


# Stands for a path that no file has: a call that reached a model would
# create it (save_model) or fail with RuntimeError (training, load_model).
PATH = object()

# One valid call of every method, as (name, args).
METHOD_CALLS = [
    ("train_from_textfile", (PATH,)),
    ("save_model", (PATH,)),
    ("load_model", (PATH,)),
    ("encode_as_ids", ("the cat",)),
    ("encode_as_tokens", ("the cat",)),
    ("decode_ids", ([1, 2],)),
    ("decode_tokens", (["<unk>"],)),
    ("token_to_id", ("<unk>",)),
    ("id_to_token", (1,)),
    ("get_token_size", ()),
    ("get_vocab", ()),
]


def with_path(args, path):
    return tuple(path if arg is PATH else arg for arg in args)


def test_new_model_holds_the_special_tokens():
    model = TokenizerModel()
    assert model.get_token_size() == 4
    assert model.get_vocab() == SPECIAL_TOKENS


@pytest.mark.parametrize(
    "args, kwargs",
    [((0,), {}), ((None,), {}), ((), {"mode": TokenizerMode.WORD}), (("x", "y"), {})],
)
def test_constructor_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError):
        TokenizerModel(*args, **kwargs)


def test_init_again_changes_nothing(trained_model, tmp_path):
    loaded = TokenizerModel()
    path = str(tmp_path / "saved.model")
    trained_model.save_model(path)
    loaded.load_model(path)
    for model in (trained_model, loaded):
        vocab = model.get_vocab()
        ids = model.encode_as_ids("the cat sat")
        assert model.__init__() is None
        assert TokenizerModel.__init__(model) is None
        assert model.get_vocab() == vocab
        assert model.get_token_size() == len(vocab)
        assert model.encode_as_ids("the cat sat") == ids


@pytest.mark.parametrize("not_a_model", [5, None, "model", TokenizerMode.WORD])
def test_init_refuses_a_foreign_self(not_a_model):
    with pytest.raises(TypeError) as refused:
        TokenizerModel.__init__(not_a_model)
    assert str(refused.value) == MISSING_SELF


def test_init_refuses_a_missing_self():
    with pytest.raises(TypeError) as refused:
        TokenizerModel.__init__()
    assert str(refused.value) == MISSING_SELF


def test_subclass_that_calls_the_base_init_works(training_file):
    class Counting(TokenizerModel):
        def __init__(self, label):
            super().__init__()
            self.label = label

    model = Counting("mine")
    assert model.label == "mine"
    assert isinstance(model, TokenizerModel)
    model.train_from_textfile(training_file, user_defined_symbols=["<x>"])
    assert model.token_to_id("<x>") == model.get_token_size() - 1


def test_subclass_without_own_init_works():
    class Plain(TokenizerModel):
        pass

    assert Plain().get_vocab() == SPECIAL_TOKENS


def test_subclass_that_skips_the_base_init_is_refused():
    class Forgetful(TokenizerModel):
        def __init__(self):
            self.ready = True

    with pytest.raises(TypeError) as refused:
        Forgetful()
    assert str(refused.value) == INIT_NOT_CALLED


def test_instances_have_no_attribute_dictionary():
    model = TokenizerModel()
    assert not hasattr(model, "__dict__")
    with pytest.raises(AttributeError):
        model.note = "x"
    with pytest.raises(AttributeError):
        model.get_vocab = lambda: []
    assert model.get_vocab() == SPECIAL_TOKENS


def test_models_are_independent(training_file, tmp_path):
    kept = TokenizerModel()
    trained = TokenizerModel()
    trained.train_from_textfile(training_file)
    assert kept.get_vocab() == SPECIAL_TOKENS

    model_file = tmp_path / "other.model"
    model_file.write_text("a\nb\n")
    kept.load_model(str(model_file))
    assert kept.get_vocab() == ["a", "b"]
    assert trained.get_vocab()[:4] == SPECIAL_TOKENS
    assert trained.token_to_id("the") == 4

    vocab = trained.get_vocab()
    del kept
    assert trained.get_vocab() == vocab


class Boom(Exception):
    pass


def fail():
    raise Boom("boom", 42)


def watched_model(freed):
    """A model whose release appends "freed" to freed."""
    model = TokenizerModel()
    freed.append(weakref.ref(model, lambda _: freed.append("freed")))
    return model


def model_in_unfinished_tuple(freed):
    # The model sits on the value stack when fail() raises.
    return (watched_model(freed), fail())


def model_of_a_refused_call(freed):
    # The bound method, the last owner, goes once the module raised.
    return watched_model(freed).encode_as_ids(None)


@pytest.mark.parametrize(
    "raiser, error_type, last_frames",
    [
        (model_in_unfinished_tuple, Boom, ["model_in_unfinished_tuple", "fail"]),
        (model_of_a_refused_call, TypeError, ["model_of_a_refused_call"]),
    ],
)
def test_model_freed_during_propagation_leaves_the_exception(raiser, error_type, last_frames):
    freed = []
    with pytest.raises(error_type) as caught:
        raiser(freed)
    # The model was released while the exception was on its way out.
    assert freed[-1] == "freed"
    error = caught.value
    assert type(error) is error_type
    if error_type is Boom:
        assert error.args == ("boom", 42)
    else:
        assert str(error).startswith("encode_as_ids(): incompatible function arguments")
    assert error.__context__ is None and error.__cause__ is None
    frames = []
    tb = error.__traceback__
    while tb is not None:
        frames.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    assert frames[-len(last_frames):] == last_frames


@pytest.mark.parametrize("name, args", METHOD_CALLS)
@pytest.mark.parametrize("self_value", [None, 42, "model"])
def test_method_refuses_a_foreign_self(name, args, self_value, tmp_path):
    path = str(tmp_path / "unused.model")
    with pytest.raises(TypeError):
        getattr(TokenizerModel, name)(self_value, *with_path(args, path))
    assert not os.path.exists(path)


@pytest.mark.parametrize("name, args", METHOD_CALLS)
def test_method_refuses_an_object_never_initialised(name, args, tmp_path):
    path = str(tmp_path / "unused.model")
    raw = TokenizerModel.__new__(TokenizerModel)
    with pytest.raises(TypeError):
        getattr(raw, name)(*with_path(args, path))
    assert not os.path.exists(path)
    # __init__ still makes it a whole model, untouched by the refused call.
    raw.__init__()
    assert raw.get_vocab() == SPECIAL_TOKENS


def test_object_never_initialised_is_freed_quietly():
    raw = TokenizerModel.__new__(TokenizerModel)
    ref = weakref.ref(raw)
    del raw
    assert ref() is None
    assert sys.exc_info() == (None, None, None)
