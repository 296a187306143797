"""Encoding and decoding in WORD and BPE mode, on loaded and trained
vocabularies."""

import random

import pytest

from conftest import SPECIAL_TOKENS, trained, write
from lexorin import TokenizerMode, TokenizerModel

WORD, BPE = TokenizerMode.WORD, TokenizerMode.BPE


def with_vocab(tmp_path, tokens, mode):
    """A model in the given mode holding exactly tokens, read from a model file."""
    model = trained(tmp_path, "", mode=mode)
    lines = [t.encode() if isinstance(t, str) else t for t in tokens]
    model.load_model(write(tmp_path, b"".join(line + b"\n" for line in lines)))
    return model


def join_pieces(mode, pieces):
    return (" " if mode == WORD else "").join(pieces)


ENCODE_CASES = [
    (WORD, SPECIAL_TOKENS, "hello world", [1, 1], ["<unk>", "<unk>"]),
    (WORD, SPECIAL_TOKENS, "<pad>  <eos>\n", [0, 3], ["<pad>", "<eos>"]),
    (WORD, SPECIAL_TOKENS, " \t\n\r\x0b\x0c", [], []),
    (WORD, SPECIAL_TOKENS + ["x"], "  x\t\tx\r\nX x.", [4, 4, 1, 1], ["x", "x", "<unk>", "<unk>"]),
    (WORD, SPECIAL_TOKENS + ["a", "b", "a b"], "a b", [4, 5], ["a", "b"]),
    (WORD, [], "a b", [-1, -1], ["<unk>", "<unk>"]),
    (WORD, ["x", "y"], "x z y", [0, -1, 1], ["x", "<unk>", "y"]),
    (BPE, SPECIAL_TOKENS + ["a", "b", "c", "ab", "abc"], "abcab c", [8, 7, 1, 6],
     ["abc", "ab", "<unk>", "c"]),
    # Greedy and never revised: not a, bcd.
    (BPE, SPECIAL_TOKENS + ["ab", "bcd", "a", "b", "c", "d"], "abcd", [4, 8, 9], ["ab", "c", "d"]),
    (BPE, SPECIAL_TOKENS + ["a", "b", "a b"], "a b", [6], ["a b"]),
    (BPE, SPECIAL_TOKENS + ["a", "b", "a b"], "a  b", [4, 1, 1, 5], ["a", "<unk>", "<unk>", "b"]),
    (BPE, SPECIAL_TOKENS + ["a"], " \t\n", [1, 1, 1], ["<unk>", "<unk>", "<unk>"]),
    # The longest token bounds the candidates, whichever id it has.
    (BPE, SPECIAL_TOKENS + ["a", "a" * 20, "aa"], "a" * 45, [5, 5, 6, 6, 4],
     ["a" * 20, "a" * 20, "aa", "aa", "a"]),
    # Special tokens are ordinary pieces.
    (BPE, SPECIAL_TOKENS + ["<unk>x"], "<unk>x<unk><eos>", [4, 1, 3], ["<unk>x", "<unk>", "<eos>"]),
    (BPE, [], "ab", [-1, -1], ["<unk>", "<unk>"]),
    (BPE, ["x", "y"], "xzy", [0, -1, 1], ["x", "<unk>", "y"]),
    (WORD, SPECIAL_TOKENS, "", [], []),
    (BPE, SPECIAL_TOKENS, "", [], []),
]


@pytest.mark.parametrize("mode, vocab, text, ids, tokens", ENCODE_CASES)
def test_encode(tmp_path, mode, vocab, text, ids, tokens):
    model = with_vocab(tmp_path, vocab, mode)
    assert model.encode_as_ids(text) == ids
    assert model.encode_as_tokens(text) == tokens
    assert model.encode_as_ids(text.encode()) == ids
    assert model.encode_as_ids(bytearray(text.encode())) == ids
    # Every piece decodes to itself, an unknown one to "<unk>".
    assert model.decode_ids(ids) == join_pieces(mode, tokens)
    assert model.decode_tokens(tokens) == join_pieces(mode, tokens)


@pytest.mark.parametrize(
    "mode, text, ids",
    [
        (WORD, b"\xff\x00 \xff \x80", [4, 5, 1]),
        (BPE, b"\xff\x00\xff\x80", [4, 5, 1]),
    ],
)
def test_non_utf8_bytes(tmp_path, mode, text, ids):
    model = with_vocab(tmp_path, SPECIAL_TOKENS + [b"\xff\x00", b"\xff"], mode)
    assert model.encode_as_ids(text) == ids
    with pytest.raises(UnicodeDecodeError):
        model.encode_as_tokens(text)


@pytest.mark.parametrize(
    "mode, ids, text",
    [
        (WORD, [0, -1, 2], "<pad> <unk> <sos>"),
        (WORD, [-1, 5, 6, 2**31 - 1, -2**31], "<unk> <unk> <unk> <unk> <unk>"),
        (BPE, [-1, 5, 4, 6], "<unk><unk>x<unk>"),
        (WORD, [], ""),
        (BPE, [], ""),
    ],
)
def test_decode_ids_out_of_range(tmp_path, mode, ids, text):
    assert with_vocab(tmp_path, SPECIAL_TOKENS + ["x"], mode).decode_ids(ids) == text


@pytest.mark.parametrize("mode", [WORD, BPE])
@pytest.mark.parametrize(
    "vocab",
    [[], ["x"], SPECIAL_TOKENS[:1] + ["x"]],
    ids=["empty", "without specials", "without unk"],
)
def test_decoding_without_unk(tmp_path, mode, vocab):
    model = with_vocab(tmp_path, vocab, mode)
    assert model.decode_ids([-1, 7]) == join_pieces(mode, ["<unk>", "<unk>"])
    assert model.decode_tokens(["zz", "<unk>"]) == join_pieces(mode, ["<unk>", "<unk>"])


def test_decode_tokens(tmp_path):
    model = with_vocab(tmp_path, SPECIAL_TOKENS + ["x", "é"], WORD)
    assert model.decode_tokens(["zz", "<sos>", b"x", bytearray("é".encode()), "X"]) == \
        "<unk> <sos> x é <unk>"


@pytest.mark.parametrize(
    "mode, ids, text",
    [
        (WORD, [6, 4], "x"),
        (WORD, [6, 6, 4, 5], "x y"),
        (WORD, [4, 6, 5], "x  y"),
        (WORD, [4, 6], "x "),
        (BPE, [4, 6, 5], "xy"),
        (BPE, [6, 4], "x"),
    ],
)
def test_joining_with_an_empty_token(tmp_path, mode, ids, text):
    model = trained(tmp_path, "", 0, ["x", "y", ""], mode)
    assert model.decode_ids(ids) == text
    assert model.decode_tokens([model.id_to_token(i) for i in ids]) == text


CORPUS = (
    "the quick brown fox jumps over the lazy dog\n"
    "naïve café owners serve crème brûlée to the fox\n"
    "日本語 text and the dog\n"
) * 3


def bpe_trained(tmp_path):
    return trained(tmp_path, CORPUS, 120, [" ", "\n"], BPE)


def test_bpe_round_trip_of_covered_text(tmp_path):
    model = bpe_trained(tmp_path)
    text = "the lazy fox\nserve brûlée to 日本語 owners "
    ids = model.encode_as_ids(text)
    assert 1 not in ids
    assert model.decode_ids(ids) == text
    assert model.encode_as_ids(text.encode()) == ids


def test_word_round_trip_joins_by_single_spaces(tmp_path):
    model = trained(tmp_path, CORPUS)
    text = "  the café\n\n   missing dog\t"
    assert model.decode_ids(model.encode_as_ids(text)) == "the café <unk> dog"


def test_bpe_without_whitespace_tokens(tmp_path):
    model = trained(tmp_path, CORPUS, 120, mode=BPE)
    assert model.encode_as_ids(" \t\n") == [1, 1, 1]
    assert model.decode_ids(model.encode_as_ids("the fox")) == "the<unk>fox"


def test_large_text_in_bpe_mode(tmp_path):
    """Ten megabytes encode as the pieces cut at spaces, each encoded alone:
    the space token is the only one holding a space, so no piece crosses it."""
    model = bpe_trained(tmp_path)
    rng = random.Random(7)
    words = CORPUS.split() + ["#", "~~", "dogs", "the" * 50]
    block = " ".join(rng.choice(words) for _ in range(8000)) + " "
    text = block * (10_000_000 // len(block.encode()) + 1)
    ids = model.encode_as_ids(text)

    expected = []
    start = 0
    for cut in range(len(text) // 7, len(text), len(text) // 7):
        cut = text.index(" ", cut) + 1
        expected += model.encode_as_ids(text[start:cut])
        start = cut
    expected += model.encode_as_ids(text[start:])
    assert ids == expected
    assert model.decode_ids(ids) == text.replace("#", "<unk>").replace("~", "<unk>")
