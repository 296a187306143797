"""The TokenizerMode enumeration as Python sees it."""

import copy
import decimal
import pickle

import pytest

import lexorin
from lexorin import TokenizerMode, TokenizerModel

WORD = TokenizerMode.WORD
BPE = TokenizerMode.BPE


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def test_members():
    assert (WORD.value, int(WORD), WORD.__index__(), WORD.name) == (0, 0, 0, "WORD")
    assert (BPE.value, int(BPE), BPE.__index__(), BPE.name) == (1, 1, 1, "BPE")
    assert lexorin.WORD is WORD and lexorin.BPE is BPE
    assert WORD is not BPE


@pytest.mark.parametrize(
    "mode, text_repr, text_str",
    [
        (WORD, "<TokenizerMode.WORD: 0>", "TokenizerMode.WORD"),
        (BPE, "<TokenizerMode.BPE: 1>", "TokenizerMode.BPE"),
        (TokenizerMode(1), "<TokenizerMode.BPE: 1>", "TokenizerMode.BPE"),
        (TokenizerMode(7), "<TokenizerMode.???: 7>", "TokenizerMode.???"),
        (TokenizerMode(-1), "<TokenizerMode.???: -1>", "TokenizerMode.???"),
    ],
)
def test_repr_and_str(mode, text_repr, text_str):
    assert repr(mode) == text_repr
    assert str(mode) == text_str


def test_unknown_value_has_no_name():
    assert TokenizerMode(7).value == 7
    assert TokenizerMode(7).name == "???"


def test_instances_made_later_equal_the_members():
    assert TokenizerMode(1) == BPE and TokenizerMode(1) is not BPE
    assert TokenizerMode(value=0) == WORD
    assert TokenizerMode(True) == BPE
    again = TokenizerMode(BPE)
    assert again == BPE and again is not BPE


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (WORD, WORD, True),
        (WORD, TokenizerMode(0), True),
        (TokenizerMode(7), TokenizerMode(7), True),
        (WORD, BPE, False),
        (WORD, 0, False),
        (0, WORD, False),
        (BPE, 1, False),
        (BPE, True, False),
        (WORD, 0.0, False),
        (WORD, None, False),
        (WORD, "WORD", False),
    ],
)
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is not equal


def test_hash_and_dict_lookup():
    assert hash(BPE) == hash(1) == hash(TokenizerMode(1))
    assert hash(WORD) == hash(0)
    table = {BPE: "byte pairs"}
    assert table[TokenizerMode(1)] == "byte pairs"
    assert 1 not in table
    assert len({WORD, TokenizerMode(0), BPE}) == 2


def test_members_mapping_is_a_fresh_copy():
    members = TokenizerMode.__members__
    assert list(members) == ["WORD", "BPE"]
    assert members["WORD"] is WORD and members["BPE"] is BPE
    members["EXTRA"] = TokenizerMode(2)
    del members["WORD"]
    assert TokenizerMode.__members__ == {"WORD": WORD, "BPE": BPE}
    assert TokenizerMode.__members__ is not TokenizerMode.__members__


def test_docstring_lists_the_members():
    assert TokenizerMode.__doc__ == "Members:\n\n  WORD\n\n  BPE"


@pytest.mark.parametrize("mode", [WORD, BPE, TokenizerMode(7)])
def test_pickle_and_copy(mode):
    assert mode.__getstate__() == mode.value
    copies = [pickle.loads(pickle.dumps(mode, protocol)) for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1)]
    copies += [copy.copy(mode), copy.deepcopy(mode)]
    for other in copies:
        assert type(other) is TokenizerMode
        assert other == mode and other is not mode
        assert other.value == mode.value


@pytest.mark.parametrize("mode", [WORD, BPE, TokenizerMode(5)])
def test_constructors_on_a_made_instance_change_nothing(mode):
    value = mode.value
    assert mode.__setstate__(value + 1) is None
    assert mode.__init__(value + 1) is None
    assert mode.value == value
    assert WORD.value == 0 and BPE.value == 1


def test_setstate_fills_an_instance_made_by_new():
    raw = TokenizerMode.__new__(TokenizerMode)
    raw.__setstate__(1)
    assert raw == BPE and raw.name == "BPE"


def test_instance_made_by_new_is_refused_as_a_value():
    raw = TokenizerMode.__new__(TokenizerMode)
    with pytest.raises(TypeError):
        int(raw)
    with pytest.raises(TypeError):
        raw.value


@pytest.mark.parametrize(
    "operation",
    [
        lambda: WORD < BPE,
        lambda: WORD <= BPE,
        lambda: BPE > WORD,
        lambda: BPE >= WORD,
        lambda: WORD < 1,
        lambda: BPE + 1,
        lambda: BPE | WORD,
        lambda: -BPE,
    ],
)
def test_no_ordering_or_arithmetic(operation):
    with pytest.raises(TypeError):
        operation()


# Python 3.8 and 3.9 warn when int() of a Decimal goes through __int__.
@pytest.mark.filterwarnings("ignore:an integer is required:DeprecationWarning")
@pytest.mark.parametrize(
    "value, stored",
    [
        (-2 ** 31, -2 ** 31),
        (-1, -1),
        (2 ** 31 - 1, 2 ** 31 - 1),
        (False, 0),
        (True, 1),
        (Index(1), 1),
        (decimal.Decimal("1.9"), 1),
        (BPE, 1),
    ],
)
def test_accepted_values(value, stored):
    assert TokenizerMode(value).value == stored


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((2 ** 31,), {}),
        ((-2 ** 31 - 1,), {}),
        ((1.0,), {}),
        (("1",), {}),
        ((b"\x01",), {}),
        ((None,), {}),
        ((1j,), {}),
        ((), {}),
        ((0, 1), {}),
        ((), {"valu": 0}),
        ((0,), {"value": 0}),
    ],
)
def test_refused_constructor_arguments(args, kwargs):
    with pytest.raises(TypeError):
        TokenizerMode(*args, **kwargs)


@pytest.mark.parametrize(
    "call",
    [
        lambda: TokenizerMode.__int__(5),
        lambda: TokenizerMode.__index__(5),
        lambda: TokenizerMode.value.fget(5),
        lambda: TokenizerMode.__init__(5, 1),
        lambda: TokenizerMode.__setstate__(5, 1),
        lambda: TokenizerMode.__dict__["__doc__"].fget(WORD),
        lambda: TokenizerMode.__dict__["__doc__"].fget(TokenizerMode.__new__(TokenizerMode)),
    ],
)
def test_methods_refuse_a_foreign_instance(call):
    with pytest.raises(TypeError):
        call()


def test_member_serves_as_a_token_id():
    model = TokenizerModel()
    assert model.id_to_token(BPE) == model.id_to_token(1) == "<unk>"
    assert model.decode_ids([WORD, BPE]) == model.decode_ids([0, 1])
