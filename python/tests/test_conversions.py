"""What each method accepts from Python and what it gives back: strings,
token ids, counts, sequences, modes, results and exceptions."""

import decimal
import pathlib

import pytest

from conftest import SPECIAL_TOKENS
from lexorin import TokenizerMode, TokenizerModel

# Python 3.8 and 3.9 warn when an integer is read through __int__.
pytestmark = pytest.mark.filterwarnings("ignore:an integer is required:DeprecationWarning")

# Ids of the fixture's training words in a WORD model.
THE, CAT, END, MAT, ON, SAT = range(4, 10)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IntOnly:
    def __int__(self):
        return 3


class FloatOnly:
    def __float__(self):
        return 3.0


class RaisingIndex:
    def __index__(self):
        raise ZeroDivisionError("no index")


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


class BytearraySub(bytearray):
    pass


class SetSub(set):
    pass


class ItemSequence:
    """A sequence by item access only, no __iter__."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


class Raised(Exception):
    pass


class FailingLength(ItemSequence):
    def __init__(self, error):
        ItemSequence.__init__(self, [])
        self.error = error

    def __len__(self):
        raise self.error


class FailingItems(ItemSequence):
    def __init__(self, first, error):
        ItemSequence.__init__(self, [first, first])
        self.error = error

    def __getitem__(self, index):
        if index == 1:
            raise self.error
        return self.items[index]


class FailingSet(set):
    def __init__(self, first, error):
        set.__init__(self, [first])
        self.error = error

    def __iter__(self):
        yield next(set.__iter__(self))
        raise self.error


def generator_failing_with(first, error):
    yield first
    raise error


# Strings ------------------------------------------------------------------

E_ACUTE = "\u00e9"
E_ACUTE_UTF8 = E_ACUTE.encode()


@pytest.fixture
def symbol_model(training_file):
    """A WORD model whose last tokens are e-acute, a NUL-holding word and a
    byte that is no UTF-8."""
    model = TokenizerModel()
    model.train_from_textfile(training_file, 0, [E_ACUTE, "a\x00b", b"\xff"])
    return model


E_ACUTE_ID, NUL_WORD_ID, FF_ID = 10, 11, 12


@pytest.mark.parametrize(
    "form, token_id",
    [
        (E_ACUTE, E_ACUTE_ID),
        (StrSub(E_ACUTE), E_ACUTE_ID),
        (E_ACUTE_UTF8, E_ACUTE_ID),
        (BytesSub(E_ACUTE_UTF8), E_ACUTE_ID),
        (bytearray(E_ACUTE_UTF8), E_ACUTE_ID),
        (BytearraySub(E_ACUTE_UTF8), E_ACUTE_ID),
        ("a\x00b", NUL_WORD_ID),
        (b"a\x00b", NUL_WORD_ID),
        (b"\xff", FF_ID),
        (bytearray(b"\xff"), FF_ID),
        # Nothing is cut off, trimmed or normalised.
        ("a", 1),
        (" " + E_ACUTE, 1),
        ("e\u0301", 1),
    ],
)
def test_string_forms(symbol_model, form, token_id):
    assert symbol_model.token_to_id(form) == token_id


@pytest.mark.parametrize(
    "form",
    [StrSub, lambda path: path.encode(), lambda path: bytearray(path.encode())],
)
def test_path_forms(trained_model, training_file, tmp_path, form):
    path = str(tmp_path / "saved.model")
    trained_model.save_model(form(path))
    loaded = TokenizerModel()
    loaded.load_model(form(path))
    assert loaded.get_vocab() == trained_model.get_vocab()
    retrained = TokenizerModel()
    retrained.train_from_textfile(form(training_file))
    assert retrained.get_vocab() == trained_model.get_vocab()


REFUSED_STRINGS = [
    "lone \ud800 surrogate",
    None,
    7,
    1.5,
    memoryview(b"the"),
    pathlib.Path("train.txt"),
    pathlib.PurePosixPath("train.txt"),
    ["the"],
]


@pytest.mark.parametrize("value", REFUSED_STRINGS, ids=repr)
@pytest.mark.parametrize(
    "call",
    [
        lambda m, value: m.token_to_id(value),
        lambda m, value: m.encode_as_ids(value),
        lambda m, value: m.encode_as_tokens(value),
        lambda m, value: m.save_model(value),
        lambda m, value: m.load_model(value),
        lambda m, value: m.train_from_textfile(value),
        lambda m, value: m.decode_tokens(["the", value]),
        lambda m, value: m.train_from_textfile("unused", 10, ["<x>", value]),
    ],
)
def test_refused_strings(trained_model, value, call):
    vocab = trained_model.get_vocab()
    with pytest.raises(TypeError) as refused:
        call(trained_model, value)
    # The encoder's own error is not what the caller sees.
    assert type(refused.value) is TypeError
    assert trained_model.get_vocab() == vocab


# Token ids ----------------------------------------------------------------


@pytest.mark.parametrize(
    "value, token_id",
    [
        (CAT, CAT),
        (True, 1),
        (False, 0),
        (IntSub(CAT), CAT),
        (Index(END), END),
        (IntOnly(), 3),
        (decimal.Decimal("5.9"), 5),
        (decimal.Decimal("-0.5"), 0),
        (TokenizerMode.BPE, 1),
        (2 ** 31 - 1, 1),
        (-2 ** 31, 1),
        (-1, 1),
    ],
    ids=repr,
)
def test_accepted_token_ids(trained_model, value, token_id):
    assert trained_model.id_to_token(value) == trained_model.get_vocab()[token_id]
    assert trained_model.decode_ids([value]) == trained_model.decode_ids([token_id])


REFUSED_IDS = [
    2.0,
    FloatSub(2.0),
    2 ** 31,
    -2 ** 31 - 1,
    2 ** 64,
    "1",
    b"\x01",
    None,
    1j,
    FloatOnly(),
    RaisingIndex(),
    decimal.Decimal("NaN"),
    decimal.Decimal("Infinity"),
]


@pytest.mark.parametrize("value", REFUSED_IDS, ids=repr)
def test_refused_token_ids(trained_model, value):
    with pytest.raises(TypeError) as refused:
        trained_model.id_to_token(value)
    assert type(refused.value) is TypeError
    with pytest.raises(TypeError):
        trained_model.decode_ids([CAT, value])


# vocab_size ----------------------------------------------------------------

ALL_WORDS = 6


@pytest.mark.parametrize(
    "vocab_size, words",
    [
        (0, ALL_WORDS),
        (2 ** 64 - 1, ALL_WORDS),
        (1, 1),
        (True, 1),
        (IntSub(2), 2),
        (Index(3), 3),
        (decimal.Decimal("1.7"), 1),
    ],
    ids=repr,
)
def test_accepted_vocab_sizes(training_file, vocab_size, words):
    model = TokenizerModel()
    model.train_from_textfile(training_file, vocab_size)
    assert model.get_token_size() == 4 + words


@pytest.mark.parametrize(
    "vocab_size",
    [-1, 2 ** 64, 1.5, FloatSub(3.0), "3", None, FloatOnly(), RaisingIndex(), decimal.Decimal("NaN")],
    ids=repr,
)
def test_refused_vocab_sizes(trained_model, training_file, vocab_size):
    vocab = trained_model.get_vocab()
    with pytest.raises(TypeError):
        trained_model.train_from_textfile(training_file, vocab_size, ["<x>"])
    assert trained_model.get_vocab() == vocab


# Sequences -----------------------------------------------------------------


@pytest.mark.parametrize(
    "make, ids",
    [
        (lambda: [THE, CAT], [THE, CAT]),
        (lambda: (THE, CAT), [THE, CAT]),
        (lambda: range(THE, MAT), [THE, CAT, END]),
        (lambda: bytearray([THE, CAT]), [THE, CAT]),
        (lambda: ItemSequence([SAT, ON]), [SAT, ON]),
        (lambda: {CAT}, [CAT]),
        (lambda: frozenset([CAT]), [CAT]),
        (lambda: SetSub([CAT]), [CAT]),
        (lambda: {MAT: "x"}.keys(), [MAT]),
        (lambda: {"x": MAT}.values(), [MAT]),
        (lambda: {}.items(), []),
        (lambda: (i for i in [ON, THE]), [ON, THE]),
        (lambda: map(int, [ON, THE]), [ON, THE]),
        (lambda: zip(), []),
        (lambda: [], []),
    ],
)
def test_accepted_id_sequences(trained_model, make, ids):
    assert trained_model.decode_ids(make()) == trained_model.decode_ids(ids)


def test_accepted_token_sequences(trained_model):
    expected = trained_model.decode_tokens(["the", "cat", "zz"])
    assert expected == "the cat <unk>"
    for tokens in [
        ["the", b"cat", bytearray(b"zz")],
        ("the", "cat", "zz"),
        ItemSequence(["the", "cat", "zz"]),
        (t for t in ["the", b"cat", "zz"]),
        map(str, ["the", "cat", "zz"]),
        {"the": 0, "cat": 0, "zz": 0}.keys(),
    ]:
        assert trained_model.decode_tokens(tokens) == expected


@pytest.mark.parametrize(
    "make",
    [
        lambda: ("<x>", "<y>"),
        lambda: {"<x>", "<y>"},
        lambda: frozenset(["<x>", "<y>"]),
        lambda: {"<x>": 1, "<y>": 2}.keys(),
        lambda: (s for s in ["<x>", "<y>"]),
        lambda: map(str.strip, [" <x>", "<y> "]),
        lambda: ItemSequence(["<x>", b"<y>"]),
    ],
)
def test_accepted_symbol_sequences(training_file, make):
    model = TokenizerModel()
    model.train_from_textfile(training_file, 0, make())
    assert sorted(model.get_vocab()[-2:]) == ["<x>", "<y>"]


# Factories, since some of these objects can be used only once.
REFUSED_SEQUENCES = [
    ("None", lambda: None),
    ("int", lambda: 5),
    ("dict", lambda: {CAT: "x"}),
    ("list_iterator", lambda: iter([CAT])),
    ("filter", lambda: filter(None, [CAT])),
    ("enumerate", lambda: enumerate([CAT])),
    ("reversed", lambda: reversed([CAT])),
    # Copied, but their elements are tuples.
    ("dict_items", lambda: {CAT: "x"}.items()),
    ("zip", lambda: zip([CAT])),
]


@pytest.mark.parametrize(
    "name, make",
    REFUSED_SEQUENCES
    + [
        ("bytes", lambda: b"\x04\x05"),
        ("str", lambda: "45"),
        ("list_with_str", lambda: [CAT, "x"]),
        ("list_with_None", lambda: [CAT, None]),
        ("list_out_of_range", lambda: [CAT, 2 ** 31]),
    ],
)
def test_refused_id_sequences(trained_model, name, make):
    with pytest.raises(TypeError):
        trained_model.decode_ids(make())


@pytest.mark.parametrize(
    "name, make",
    REFUSED_SEQUENCES
    + [
        ("str", lambda: "the"),
        ("str_subclass", lambda: StrSub("the")),
        ("bytes", lambda: b"the"),
        ("list_with_int", lambda: ["the", 1]),
        ("list_with_None", lambda: ["the", None]),
    ],
)
def test_refused_string_sequences(trained_model, training_file, name, make):
    vocab = trained_model.get_vocab()
    with pytest.raises(TypeError):
        trained_model.decode_tokens(make())
    with pytest.raises(TypeError):
        trained_model.train_from_textfile(training_file, 0, make())
    assert trained_model.get_vocab() == vocab


@pytest.mark.parametrize(
    "make",
    [
        lambda first, error: FailingLength(error),
        lambda first, error: FailingItems(first, error),
        lambda first, error: FailingSet(first, error),
        lambda first, error: generator_failing_with(first, error),
        lambda first, error: map(lambda x: x, generator_failing_with(first, error)),
    ],
)
@pytest.mark.parametrize(
    "first, call",
    [
        (CAT, lambda m, path, value: m.decode_ids(value)),
        ("cat", lambda m, path, value: m.decode_tokens(value)),
        ("<x>", lambda m, path, value: m.train_from_textfile(path, 0, value)),
    ],
)
def test_sequence_errors_pass_through(trained_model, tmp_path, make, first, call):
    other = tmp_path / "other.txt"
    other.write_text("dog bird\n")
    vocab = trained_model.get_vocab()
    error = Raised("from the argument")
    with pytest.raises(Raised) as raised:
        call(trained_model, str(other), make(first, error))
    assert raised.value is error
    assert trained_model.get_vocab() == vocab


def test_length_error_of_any_type_passes_through(trained_model):
    error = ValueError("bad length")
    with pytest.raises(ValueError) as raised:
        trained_model.decode_ids(FailingLength(error))
    assert raised.value is error


# Mode ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "mode",
    [None, 0, 1, True, "BPE", "WORD", 1.0, TokenizerMode.__new__(TokenizerMode)],
    ids=["None", "0", "1", "True", "BPE", "WORD", "1.0", "made_by_new"],
)
def test_refused_modes(trained_model, training_file, mode):
    vocab = trained_model.get_vocab()
    with pytest.raises(TypeError):
        trained_model.train_from_textfile(training_file, 0, [], mode)
    with pytest.raises(TypeError):
        trained_model.train_from_textfile(training_file, mode=mode)
    assert trained_model.get_vocab() == vocab


@pytest.mark.parametrize("value, member", [(0, TokenizerMode.WORD), (1, TokenizerMode.BPE)])
def test_mode_made_from_a_value_trains_as_its_member(training_file, value, member):
    by_member = TokenizerModel()
    by_member.train_from_textfile(training_file, 30, [], member)
    by_value = TokenizerModel()
    by_value.train_from_textfile(training_file, 30, [], TokenizerMode(value))
    assert by_value.get_vocab() == by_member.get_vocab()
    assert by_value.encode_as_ids("the cat sat") == by_member.encode_as_ids("the cat sat")


@pytest.mark.parametrize("value", [2, -1, 2 ** 31 - 1])
def test_mode_of_no_member_is_refused_and_changes_nothing(trained_model, training_file, value):
    vocab = trained_model.get_vocab()
    ids = trained_model.encode_as_ids("the cat  sat")
    with pytest.raises(ValueError) as refused:
        trained_model.train_from_textfile(training_file, 0, ["<x>"], TokenizerMode(value))
    assert str(value) in str(refused.value)
    assert trained_model.get_vocab() == vocab
    # Still encoding by words, not by the refused mode.
    assert trained_model.encode_as_ids("the cat  sat") == ids == [THE, CAT, SAT]


def test_generator_is_consumed_when_a_later_argument_fails(trained_model, training_file):
    symbols = (s for s in ["<x>", "<y>"])
    with pytest.raises(TypeError):
        trained_model.train_from_textfile(training_file, 0, symbols, None)
    assert next(symbols, "exhausted") == "exhausted"


def test_default_symbols_stay_empty(training_file):
    model = TokenizerModel()
    model.train_from_textfile(training_file)
    plain = model.get_vocab()
    model.train_from_textfile(training_file, user_defined_symbols=["<x>"])
    assert model.get_vocab() == plain + ["<x>"]
    model.train_from_textfile(training_file)
    assert model.get_vocab() == plain
    TokenizerModel().train_from_textfile(training_file, 0)
    model.train_from_textfile(training_file)
    assert model.get_vocab() == plain


# Results -------------------------------------------------------------------


def test_result_types(trained_model, tmp_path):
    path = str(tmp_path / "saved.model")
    assert trained_model.save_model(path) is None
    assert trained_model.load_model(path) is None
    assert type(trained_model.token_to_id("cat")) is int
    assert type(trained_model.get_token_size()) is int
    assert type(trained_model.id_to_token(CAT)) is str
    assert type(trained_model.decode_ids([CAT])) is str
    assert type(trained_model.decode_tokens(["cat"])) is str
    ids = trained_model.encode_as_ids("the cat")
    assert type(ids) is list and all(type(i) is int for i in ids)
    tokens = trained_model.encode_as_tokens("the cat")
    assert type(tokens) is list and all(type(t) is str for t in tokens)


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.get_vocab(),
        lambda m: m.encode_as_ids("the cat"),
        lambda m: m.encode_as_tokens("the cat"),
    ],
)
def test_results_are_new_lists(trained_model, call):
    first = call(trained_model)
    second = call(trained_model)
    assert first == second and first is not second
    first.append("changed")
    first[0] = "changed"
    assert call(trained_model) == second
    assert trained_model.get_token_size() == 10


def test_negative_id_stays_negative(tmp_path):
    model_file = tmp_path / "no_unk.model"
    model_file.write_text("alpha\nbeta\n")
    model = TokenizerModel()
    model.load_model(str(model_file))
    assert model.token_to_id("gamma") == -1
    assert model.encode_as_ids("beta gamma") == [1, -1]


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.get_vocab(),
        lambda m: m.id_to_token(FF_ID),
        lambda m: m.decode_ids([THE, FF_ID]),
        lambda m: m.decode_tokens(["the", b"\xff"]),
        lambda m: m.encode_as_tokens(b"the \xff"),
    ],
)
def test_text_results_are_decoded_strictly(symbol_model, call):
    with pytest.raises(UnicodeDecodeError) as refused:
        call(symbol_model)
    assert refused.value.encoding == "utf-8"
    assert refused.value.object[refused.value.start:refused.value.end] == b"\xff"
    # Lookups that return no text still work.
    assert symbol_model.token_to_id(b"\xff") == FF_ID
    assert symbol_model.encode_as_ids(b"the \xff") == [THE, FF_ID]


def test_byte_pair_vocabulary_of_a_two_byte_character(tmp_path):
    text_file = tmp_path / "accents.txt"
    text_file.write_text("caf\u00e9 caf\u00e9\n")
    model = TokenizerModel()
    model.train_from_textfile(str(text_file), 10000, [], TokenizerMode.BPE)
    with pytest.raises(UnicodeDecodeError):
        model.get_vocab()
    assert model.decode_ids(model.encode_as_ids("caf\u00e9")) == "caf\u00e9"


# Exceptions ----------------------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m, path: m.train_from_textfile(path), "Impossible to open file"),
        (lambda m, path: m.train_from_textfile(path, 0, [], TokenizerMode.BPE), "Impossible to open file"),
        (lambda m, path: m.load_model(path), "Cannot open file"),
    ],
)
def test_open_failures_raise_runtime_error(tmp_path, call, message):
    model = TokenizerModel()
    with pytest.raises(RuntimeError) as refused:
        call(model, str(tmp_path / "missing.txt"))
    assert type(refused.value) is RuntimeError
    assert str(refused.value) == message
    assert model.get_vocab() == SPECIAL_TOKENS
