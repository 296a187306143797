"""Pickling and copying: modes survive every protocol, with the bytes that
stored pickles hold; models refuse every way in, and nothing aborts."""

import copy
import pickle

import pytest

from lexorin import TokenizerMode, TokenizerModel

WORD = TokenizerMode.WORD
BPE = TokenizerMode.BPE
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
DUMPS = [pickle.dumps, pickle._dumps]
REFUSAL = "cannot pickle 'lexorin.TokenizerModel' object"

# Pickles of modes as earlier releases wrote them, which must load and must
# still be written byte for byte.
STORED = [
    (WORD, 2, b"\x80\x02clexorin\nTokenizerMode\nq\x00)\x81q\x01K\x00b."),
    (WORD, 3, b"\x80\x03clexorin\nTokenizerMode\nq\x00)\x81q\x01K\x00b."),
    (WORD, 4, b"\x80\x04\x95#\x00\x00\x00\x00\x00\x00\x00\x8c\x07lexorin\x94\x8c\rTokenizerMode\x94\x93\x94)\x81\x94K\x00b."),
    (WORD, 5, b"\x80\x05\x95#\x00\x00\x00\x00\x00\x00\x00\x8c\x07lexorin\x94\x8c\rTokenizerMode\x94\x93\x94)\x81\x94K\x00b."),
    (BPE, 2, b"\x80\x02clexorin\nTokenizerMode\nq\x00)\x81q\x01K\x01b."),
    (BPE, 3, b"\x80\x03clexorin\nTokenizerMode\nq\x00)\x81q\x01K\x01b."),
    (BPE, 4, b"\x80\x04\x95#\x00\x00\x00\x00\x00\x00\x00\x8c\x07lexorin\x94\x8c\rTokenizerMode\x94\x93\x94)\x81\x94K\x01b."),
    (BPE, 5, b"\x80\x05\x95#\x00\x00\x00\x00\x00\x00\x00\x8c\x07lexorin\x94\x8c\rTokenizerMode\x94\x93\x94)\x81\x94K\x01b."),
    (TokenizerMode(-1), 2, b"\x80\x02clexorin\nTokenizerMode\nq\x00)\x81q\x01J\xff\xff\xff\xffb."),
    (TokenizerMode(-1), 3, b"\x80\x03clexorin\nTokenizerMode\nq\x00)\x81q\x01J\xff\xff\xff\xffb."),
    (
        TokenizerMode(-1),
        4,
        b"\x80\x04\x95&\x00\x00\x00\x00\x00\x00\x00\x8c\x07lexorin\x94\x8c\rTokenizerMode\x94\x93\x94)\x81\x94J\xff\xff\xff\xffb.",
    ),
    (
        TokenizerMode(-1),
        5,
        b"\x80\x05\x95&\x00\x00\x00\x00\x00\x00\x00\x8c\x07lexorin\x94\x8c\rTokenizerMode\x94\x93\x94)\x81\x94J\xff\xff\xff\xffb.",
    ),
]


@pytest.mark.parametrize("dumps", DUMPS)
@pytest.mark.parametrize("mode, protocol, stored", STORED)
def test_stored_pickles_load_and_are_written_unchanged(dumps, mode, protocol, stored):
    assert dumps(mode, protocol) == stored
    loaded = pickle.loads(stored)
    assert type(loaded) is TokenizerMode and loaded == mode


@pytest.mark.parametrize("dumps", DUMPS)
@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("mode", [WORD, BPE, TokenizerMode(7)])
def test_mode_survives_every_protocol(dumps, protocol, mode):
    loaded = pickle.loads(dumps(mode, protocol))
    assert type(loaded) is TokenizerMode
    assert loaded == mode and loaded.value == mode.value and loaded.name == mode.name


@pytest.mark.parametrize("reduce", [lambda m: m.__reduce__()] + [lambda m, p=p: m.__reduce_ex__(p) for p in PROTOCOLS])
@pytest.mark.parametrize("mode", [WORD, BPE])
def test_mode_reduction_rebuilds_an_equal_mode(reduce, mode):
    rebuild, args, state = reduce(mode)[:3]
    rebuilt = rebuild(*args)
    rebuilt.__setstate__(state)
    assert rebuilt == mode and rebuilt is not mode


@pytest.mark.parametrize(
    "call",
    [lambda obj, dumps=dumps, p=p: dumps(obj, p) for dumps in DUMPS for p in PROTOCOLS]
    + [lambda obj, p=p: obj.__reduce_ex__(p) for p in list(PROTOCOLS) + [-1]]
    + [lambda obj: obj.__reduce__(), copy.copy, copy.deepcopy],
)
@pytest.mark.parametrize(
    "make", [TokenizerModel, lambda: TokenizerModel.__new__(TokenizerModel)], ids=["model", "half-made model"]
)
def test_model_refuses_every_protocol(call, make):
    with pytest.raises(TypeError) as refused:
        call(make())
    assert str(refused.value) == REFUSAL


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_mode_made_by_new_is_refused(protocol):
    with pytest.raises(TypeError):
        pickle.dumps(TokenizerMode.__new__(TokenizerMode), protocol)


@pytest.mark.parametrize(
    "call",
    [
        lambda: TokenizerMode.__reduce__(5),
        lambda: TokenizerMode.__reduce__(TokenizerModel()),
        lambda: TokenizerModel.__reduce__(BPE),
        lambda: TokenizerModel.__reduce__(None),
    ],
)
def test_reduce_refuses_a_foreign_instance(call):
    with pytest.raises(TypeError):
        call()


class Vocabulary(TokenizerModel):
    """A model that pickles its vocabulary as its state."""

    def __getstate__(self):
        return self.get_vocab()

    def __setstate__(self, vocab):
        TokenizerModel.__init__(self)
        self.vocab = vocab


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_subclass_with_its_own_state_pickles(protocol):
    loaded = pickle.loads(pickle.dumps(Vocabulary(), protocol))
    assert type(loaded) is Vocabulary
    assert loaded.vocab == loaded.get_vocab()


def test_subclass_without_its_own_state_is_refused_by_its_name():
    class Plain(TokenizerModel):
        pass

    for protocol in PROTOCOLS:
        with pytest.raises(TypeError) as refused:
            pickle.dumps(Plain(), protocol)
        assert str(refused.value) == "cannot pickle 'Plain' object"
