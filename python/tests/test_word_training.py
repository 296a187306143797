"""Word-level training through train_from_textfile, and what a failed
training (in either mode) leaves behind."""

import os

import pytest

import lexorin
from conftest import SPECIAL_TOKENS, assert_vocab, write
from lexorin import TokenizerMode, TokenizerModel

SEVENTEEN = " ".join("abcdefghijklmnopq") + "\n"
BLOCK = 1 << 20


def trained(tmp_path, text, *args, **kwargs):
    model = TokenizerModel()
    model.train_from_textfile(write(tmp_path, text), *args, **kwargs)
    return model


@pytest.mark.parametrize(
    "text, vocab_size, words",
    [
        # Equal counts: byte order with up to 16 words, the count sort's order above.
        ("b b a a c\n", 0, ["a", "b", "c"]),
        (SEVENTEEN, 3, ["i", "q", "p"]),
        (SEVENTEEN, 0, list("iqponmlkjahgfedcb")),
        ("z y y x x x\n", 0, ["x", "y", "z"]),
        ("z y y x x x\n", 2, ["x", "y"]),
        ("z y y x x x\n", 1, ["x"]),
        ("x y\n", 100, ["x", "y"]),
        # Special tokens in the file are not added again and take no place.
        ("<unk> <unk> <unk> x y\n", 2, ["x", "y"]),
        ("<eos> x x\n", 1, ["x"]),
        # Case and attached punctuation make distinct words.
        ("the The the. the\n", 0, ["the", "The", "the."]),
        # All six whitespace bytes separate; other control bytes do not.
        ("a\tb\x0bc\x0cd\re  f\n\x01g\x7f\n", 0, ["\x01g\x7f", "a", "b", "c", "d", "e", "f"]),
        ("x\ny", 0, ["x", "y"]),
        ("", 0, []),
        (" \n\t\r\n\n", 0, []),
    ],
)
def test_ranking(tmp_path, text, vocab_size, words):
    assert trained(tmp_path, text, vocab_size).get_vocab() == SPECIAL_TOKENS + words


@pytest.mark.parametrize(
    "text, words",
    [
        # UTF-8 bytes, the no-break space and NUL are word bytes.
        ("café cafe café\n".encode(), ["café".encode(), b"cafe"]),
        (b"a\xc2\xa0b a b\n", [b"a", b"a\xc2\xa0b", b"b"]),
        (b"\xff\x00z \xff\n", [b"\xff", b"\xff\x00z"]),
    ],
)
def test_non_ascii_bytes_are_word_bytes(tmp_path, text, words):
    assert_vocab(trained(tmp_path, text, 0), SPECIAL_TOKENS + words)


def test_crlf_lines_give_the_same_words_as_lf_lines(tmp_path):
    lf = trained(tmp_path, "x y\ny z\n\nz z\n", 0).get_vocab()
    crlf = trained(tmp_path, "x y\r\ny z\r\n\r\nz z\r\n", 0).get_vocab()
    assert crlf == lf == SPECIAL_TOKENS + ["z", "y", "x"]


@pytest.mark.parametrize(
    "text, vocab_size, symbols, tail",
    [
        ("x y y\n", 0, ["<unk>", "y", "new", "x", "new"], ["y", "x", "new"]),
        ("x\n", 0, ["s2", "s1", "s3"], ["x", "s2", "s1", "s3"]),
        # Symbols come after vocab_size words, and a word cut off by the
        # limit comes back as a symbol.
        ("x x y\n", 1, ["y", "q"], ["x", "y", "q"]),
        ("x\n", 0, ["", "", "e"], ["x", "", "e"]),
        ("a b\n", 0, ["a b", "\t", "a\nb"], ["a", "b", "a b", "\t", "a\nb"]),
        ("", 0, ["s"], ["s"]),
    ],
)
def test_user_defined_symbols(tmp_path, text, vocab_size, symbols, tail):
    model = trained(tmp_path, text, vocab_size, symbols)
    assert model.get_vocab() == SPECIAL_TOKENS + tail


def test_retraining_replaces_the_vocabulary(tmp_path):
    model = trained(tmp_path, "old old words\n", 0, ["sym"])
    model.load_model(write(tmp_path, "only\nthese\n", "loaded.model"))
    model.train_from_textfile(write(tmp_path, "new new text\n"), 0)
    assert model.get_vocab() == SPECIAL_TOKENS + ["new", "text"]
    assert model.token_to_id("old") == 1
    assert model.encode_as_ids("new missing") == [4, 1]


def test_default_arguments(tmp_path):
    words = ["w%05d" % i for i in range(10005)]
    path = write(tmp_path, " ".join(words))
    model = trained(tmp_path, "w00001 w00002\n", mode=lexorin.BPE)
    model.train_from_textfile(path)
    assert model.get_token_size() == 4 + 10000
    # WORD mode again: the space separates words instead of being a piece.
    assert model.encode_as_tokens("w00001  w00002") == ["w00001", "w00002"]

    by_keyword = TokenizerModel()
    by_keyword.train_from_textfile(input_file=path, vocab_size=10000,
                                   user_defined_symbols=[], mode=TokenizerMode.WORD)
    assert by_keyword.get_vocab() == model.get_vocab()


@pytest.mark.parametrize(
    "offset",
    [BLOCK - 4, BLOCK - 8, BLOCK - 9, BLOCK, BLOCK + 1, 2 * BLOCK - 3],
)
def test_words_across_read_blocks(tmp_path, offset):
    """The file is read in blocks; a word cut by a block edge stays one word."""
    filler = b"a\n" * (offset // 2) + b" " * (offset % 2)
    data = filler + b"straddle b" + b"\n" + b"c" * (2 * BLOCK + 5)
    model = trained(tmp_path, data, 0)
    assert_vocab(model, SPECIAL_TOKENS + [b"a", b"b", b"c" * (2 * BLOCK + 5), b"straddle"])


# Failed trainings, in both modes.

def fresh():
    return TokenizerModel()


def word_trained(tmp_path):
    return trained(tmp_path, "x y y\n", 0, ["x y"])


def bpe_trained(tmp_path):
    return trained(tmp_path, "xy xy yx\n", 100, [" "], TokenizerMode.BPE)


def loaded_without_unk(tmp_path):
    model = TokenizerModel()
    model.load_model(write(tmp_path, "x\ny\nxy\n", "no_unk.model"))
    return model


STARTS = {
    "fresh": lambda tmp_path: fresh(),
    "word_trained": word_trained,
    "bpe_trained": bpe_trained,
    "loaded_without_unk": loaded_without_unk,
}


def state(model):
    """The vocabulary, the "<unk>" fallback and the mode's rules."""
    return (
        model.get_vocab(),
        model.encode_as_ids("xy x y zz"),
        model.encode_as_tokens("xy x y zz"),
        model.decode_ids([4, 5, -1]),
    )


def training_file_with_nul(tmp_path):
    # The name before the NUL is a good training file: it must not be opened.
    return write(tmp_path, "would replace the vocabulary\n", "existing.txt") + "\0junk"


def unreadable_paths(tmp_path):
    paths = {
        "missing": str(tmp_path / "missing.txt"),
        "directory": str(tmp_path),
        "empty name": "",
        "nul byte": training_file_with_nul(tmp_path),
    }
    # Opens but fails at its first read.
    if os.path.exists("/proc/self/mem"):
        paths["read error"] = "/proc/self/mem"
    return paths


@pytest.mark.parametrize("start", sorted(STARTS))
@pytest.mark.parametrize("mode", [TokenizerMode.WORD, TokenizerMode.BPE], ids=["WORD", "BPE"])
def test_failed_training_leaves_the_model_as_it_was(tmp_path, start, mode):
    model = STARTS[start](tmp_path)
    before = state(model)
    for name, path in unreadable_paths(tmp_path).items():
        with pytest.raises(RuntimeError, match="^Impossible to open file$"):
            model.train_from_textfile(path, 0, ["sym"], mode)
        assert state(model) == before, name


def test_failed_word_training_keeps_bpe_rules(tmp_path):
    model = bpe_trained(tmp_path)
    with pytest.raises(RuntimeError):
        model.train_from_textfile(str(tmp_path / "missing.txt"), mode=TokenizerMode.WORD)
    assert model.encode_as_tokens("xy yx") == ["xy", " ", "yx"]
    assert model.decode_ids([4, 5]) == "xy"


@pytest.mark.parametrize("start", sorted(STARTS))
@pytest.mark.parametrize("value", [2, -1])
def test_unknown_mode_raises_and_changes_nothing(tmp_path, start, value):
    model = STARTS[start](tmp_path)
    before = state(model)
    for path in [write(tmp_path, "new words\n"), str(tmp_path / "missing.txt")]:
        with pytest.raises(ValueError, match=str(value)):
            model.train_from_textfile(path, 0, ["sym"], TokenizerMode(value))
        assert state(model) == before
