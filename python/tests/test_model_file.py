"""save_model and load_model: the file format, and failures that leave the
model and the target file alone."""

import os
import re

import pytest

from conftest import SPECIAL_TOKENS, trained, write
from lexorin import TokenizerMode, TokenizerModel

FRESH_FILE = b"<pad>\n<unk>\n<sos>\n<eos>\n"


def loaded(tmp_path, data):
    model = TokenizerModel()
    model.load_model(write(tmp_path, data))
    return model


def saved_bytes(model, tmp_path):
    path = tmp_path / "saved.model"
    model.save_model(str(path))
    return path.read_bytes()


def test_fresh_model_saves_the_special_tokens(tmp_path):
    assert saved_bytes(TokenizerModel(), tmp_path) == FRESH_FILE


def test_save_truncates_a_longer_file(tmp_path):
    path = write(tmp_path, b"x" * 1000 + b"\n" * 10)
    TokenizerModel().save_model(path)
    with open(path, "rb") as f:
        assert f.read() == FRESH_FILE


def test_empty_vocabulary_saves_an_empty_file(tmp_path):
    assert saved_bytes(loaded(tmp_path, b""), tmp_path) == b""


@pytest.mark.parametrize(
    "data, vocab, unk_id",
    [
        (FRESH_FILE, SPECIAL_TOKENS, 1),
        (b"", [], -1),
        (b"x\ny", ["x", "y"], -1),
        (b"\n\nx\n\n\ny\n\n", ["x", "y"], -1),
        # A carriage return stays in its token; a line of blanks is a token.
        (b"<unk>\r\nx\r\n\r\n  \n", ["<unk>\r", "x\r", "\r", "  "], -1),
        # Each occurrence has its own id; the lookup gives the last.
        (b"x\ny\nx\n", ["x", "y", "x"], -1),
        (FRESH_FILE + b"<unk>\n", SPECIAL_TOKENS + ["<unk>"], 4),
        (b"a b\n<unk>\n", ["a b", "<unk>"], 1),
    ],
)
def test_load(tmp_path, data, vocab, unk_id):
    model = loaded(tmp_path, data)
    assert model.get_vocab() == vocab
    assert model.token_to_id("missing") == unk_id
    assert model.encode_as_ids("missing") == [unk_id]
    for token in set(vocab):
        last = len(vocab) - 1 - vocab[::-1].index(token)
        assert model.token_to_id(token) == last


def test_repeated_lines_decode_by_id(tmp_path):
    model = loaded(tmp_path, b"x\ny\nx\n")
    assert model.id_to_token(0) == "x"
    assert model.decode_ids([0, 1, 2]) == "x y x"


def test_empty_vocabulary_falls_back_everywhere(tmp_path):
    model = loaded(tmp_path, b"")
    assert model.get_token_size() == 0
    assert model.get_vocab() == []
    assert model.token_to_id("<unk>") == -1
    assert model.id_to_token(0) == "<unk>"
    assert model.encode_as_ids("a b") == [-1, -1]
    assert model.decode_ids([0, -1]) == "<unk> <unk>"


def test_loading_replaces_a_trained_vocabulary(tmp_path):
    model = trained(tmp_path, "old words\n")
    model.load_model(write(tmp_path, b"new\n"))
    assert model.get_vocab() == ["new"]
    assert model.token_to_id("old") == -1


@pytest.mark.parametrize("mode", [TokenizerMode.WORD, TokenizerMode.BPE], ids=["WORD", "BPE"])
def test_save_then_load_gives_the_same_ids(tmp_path, mode):
    model = trained(tmp_path, "the cat the hat\n", 100, [" ", "a b"], mode)
    copy = TokenizerModel()
    copy.load_model(write(tmp_path, saved_bytes(model, tmp_path)))
    assert copy.get_vocab() == model.get_vocab()
    assert [copy.token_to_id(t) for t in model.get_vocab()] == list(range(model.get_token_size()))


def test_bytes_path_equals_str_path(tmp_path):
    model = trained(tmp_path, "x y y\n")
    model.save_model(str(tmp_path / "str.model"))
    model.save_model(os.fsencode(str(tmp_path / "bytes.model")))
    assert (tmp_path / "bytes.model").read_bytes() == (tmp_path / "str.model").read_bytes()

    copy = TokenizerModel()
    copy.load_model(os.fsencode(str(tmp_path / "bytes.model")))
    assert copy.get_vocab() == model.get_vocab()


def test_loading_keeps_the_mode(tmp_path):
    model_file = write(tmp_path, saved_bytes(trained(tmp_path, "ab ab a\n", 100, [" "],
                                                     TokenizerMode.BPE), tmp_path))
    fresh = TokenizerModel()
    fresh.load_model(model_file)
    assert fresh.encode_as_tokens("ab ab") == ["ab", "ab"]
    assert fresh.decode_ids([4, 5]) == "a b"

    word_trained = trained(tmp_path, "ab\n")
    word_trained.load_model(model_file)
    assert word_trained.encode_as_tokens("ab ab") == ["ab", "ab"]

    bpe_trained = trained(tmp_path, "", mode=TokenizerMode.BPE)
    bpe_trained.load_model(model_file)
    assert bpe_trained.encode_as_tokens("ab ab") == ["ab", " ", "ab"]
    assert bpe_trained.decode_ids([4, 5]) == "ab"


# Failures.

def state(model):
    return model.get_vocab(), model.encode_as_tokens("xy x"), model.decode_ids([4, 5, -1])


def bpe_model(tmp_path):
    return trained(tmp_path, "xy xy\n", 100, [" "], TokenizerMode.BPE)


def unreadable_paths(tmp_path):
    paths = {
        "missing": str(tmp_path / "missing.model"),
        "missing directory": str(tmp_path / "no" / "such.model"),
        "directory": str(tmp_path),
        "empty name": "",
        # The name before the NUL is a good model file: it must not be opened.
        "nul byte": write(tmp_path, b"would\nreplace\n", "existing.model") + "\0junk",
    }
    if os.path.exists("/proc/self/mem"):
        paths["read error"] = "/proc/self/mem"
    return paths


@pytest.mark.parametrize("make", [lambda tmp_path: TokenizerModel(), bpe_model],
                         ids=["fresh", "bpe_trained"])
def test_failed_load_leaves_the_model_as_it_was(tmp_path, make):
    model = make(tmp_path)
    before = state(model)
    for name, path in unreadable_paths(tmp_path).items():
        with pytest.raises(RuntimeError, match="^Cannot open file$"):
            model.load_model(path)
        assert state(model) == before, name


@pytest.mark.parametrize(
    "path",
    ["{tmp}", "{tmp}/no/such.model", "", "{tmp}/target.model\0junk"],
    ids=["directory", "missing directory", "empty name", "nul byte"],
)
def test_save_that_cannot_open(tmp_path, path):
    with pytest.raises(RuntimeError, match="^Cannot open file$"):
        TokenizerModel().save_model(path.format(tmp=tmp_path))
    assert not (tmp_path / "target.model").exists()


def test_save_with_nul_byte_leaves_an_existing_file(tmp_path):
    path = write(tmp_path, b"old contents\n", "target.model")
    with pytest.raises(RuntimeError, match="^Cannot open file$"):
        TokenizerModel().save_model(path + "\0junk")
    with open(path, "rb") as f:
        assert f.read() == b"old contents\n"


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("make", [lambda tmp_path: TokenizerModel(), bpe_model],
                         ids=["fresh", "bpe_trained"])
def test_failed_write_raises(tmp_path, make):
    with pytest.raises(RuntimeError, match="^Cannot write file$"):
        make(tmp_path).save_model("/dev/full")


@pytest.mark.parametrize("mode", [TokenizerMode.WORD, TokenizerMode.BPE], ids=["WORD", "BPE"])
@pytest.mark.parametrize(
    "symbols, bad_index",
    [
        ([""], 0),
        (["ok", "a\nb"], 1),
        (["\n", ""], 0),
        (["ok", "x\r\n"], 1),
    ],
)
def test_unsaveable_token_is_refused_before_opening(tmp_path, mode, symbols, bad_index):
    model = trained(tmp_path, "xy\n", 100, symbols, mode)
    bad_id = model.get_token_size() - len(symbols) + bad_index
    existing = write(tmp_path, b"old contents\n", "existing.model")
    absent = str(tmp_path / "absent.model")
    for path in [existing, absent]:
        with pytest.raises(ValueError, match=r"\b%d\b" % bad_id):
            model.save_model(path)
    with open(existing, "rb") as f:
        assert f.read() == b"old contents\n"
    assert not os.path.exists(absent)
