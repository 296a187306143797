"""Byte-pair training through train_from_textfile with mode BPE.

Failed trainings in this mode are covered with the word-level ones."""

import random
import subprocess
import sys

import pytest

from conftest import SPECIAL_TOKENS, assert_vocab, write
from lexorin import TokenizerMode, TokenizerModel



def bpe_trained(tmp_path, text, vocab_size, symbols=()):
    model = TokenizerModel()
    model.train_from_textfile(write(tmp_path, text), vocab_size, list(symbols), TokenizerMode.BPE)
    return model


@pytest.mark.parametrize(
    "text, vocab_size, tokens",
    [
        ("aaa\n", 10, ["a", "aa", "aaa"]),
        ("ab ab cd\n", 100, ["a", "b", "c", "d", "ab", "cd"]),
        # vocab_size counts the whole vocabulary.
        ("ab ab cd\n", 9, ["a", "b", "c", "d", "ab"]),
        ("ab ab cd\n", 8, ["a", "b", "c", "d"]),
        ("ab ab cd\n", 2, ["a", "b", "c", "d"]),
        ("ab ab cd\n", 0, ["a", "b", "c", "d"]),
        # Replacement without overlap: aa, aa, then aaaa; never aaa.
        ("aaaa\n", 100, ["a", "aa", "aaaa"]),
        # The byte alphabet in order of first occurrence over the words.
        ("b ca\n", 0, ["b", "c", "a"]),
        ("b ca\n", 100, ["b", "c", "a", "ca"]),
        # The merge that forms "<unk>" adds nothing.
        ("<unk>\n", 100, ["<", "u", "n", "k", ">", "nk", "nk>", "unk>"]),
        # After bd and ab, the word abd held as a, bd counts its pairs before
        # abc held as ab, c; that order settles the tie between them.
        ("abd abc ab bd bd\n", 100, ["a", "b", "c", "d", "bd", "ab", "abc", "abd"]),
        ("a b a\n", 100, ["a", "b"]),
        ("xy\r\nxy\r\n", 100, ["x", "y", "xy"]),
        ("", 100, []),
        (" \n\t\n", 100, []),
    ],
)
def test_worked_examples(tmp_path, text, vocab_size, tokens):
    assert bpe_trained(tmp_path, text, vocab_size).get_vocab() == SPECIAL_TOKENS + tokens


def test_tie_between_reversed_pairs(tmp_path):
    # (a, b) and (b, a) both count 1. The winner is the pair that a fresh
    # std::unordered_map with pair_hash visits first: (b, a) with the
    # standard library the module is built with.
    first_merge_only = bpe_trained(tmp_path, "ab ba\n", 7).get_vocab()
    assert first_merge_only[:6] == SPECIAL_TOKENS + ["a", "b"]
    assert first_merge_only[6] in ("ab", "ba")
    assert len(first_merge_only) == 7
    assert bpe_trained(tmp_path, "ab ba\n", 100).get_vocab() == SPECIAL_TOKENS + ["a", "b", "ba", "ab"]


@pytest.mark.parametrize(
    "text, vocab_size, symbols, tokens",
    [
        ("ab ab cd\n", 100, ["<unk>", "a", "ab", "new", "new", "", "x y"],
         ["a", "b", "c", "d", "ab", "cd", "new", "", "x y"]),
        # Past vocab_size, after a vocabulary that no merge could shrink.
        ("ab ab cd\n", 5, ["z", "cd"], ["a", "b", "c", "d", "z", "cd"]),
        ("", 100, ["s2", "s1"], ["s2", "s1"]),
    ],
)
def test_user_defined_symbols(tmp_path, text, vocab_size, symbols, tokens):
    assert bpe_trained(tmp_path, text, vocab_size, symbols).get_vocab() == SPECIAL_TOKENS + tokens


def test_two_byte_character(tmp_path):
    e_acute = "é".encode()
    unmerged = bpe_trained(tmp_path, "é é é\n", 0)
    assert_vocab(unmerged, SPECIAL_TOKENS + [e_acute[:1], e_acute[1:]])
    assert unmerged.encode_as_ids("é") == [4, 5]
    assert unmerged.decode_ids([4, 5]) == "é"
    with pytest.raises(UnicodeDecodeError):
        unmerged.encode_as_tokens("é")

    merged = bpe_trained(tmp_path, "é é é\n", 100)
    assert_vocab(merged, SPECIAL_TOKENS + [e_acute[:1], e_acute[1:], e_acute])
    assert merged.encode_as_tokens("éé") == ["é", "é"]


@pytest.mark.parametrize("vocab_size", [0, 15, 40, 1000])
def test_half_characters_in_the_vocabulary(tmp_path, vocab_size):
    words = ["naïve", "café", "日本語", "crème", "brûlée"]
    model = bpe_trained(tmp_path, " ".join(words * 2) + "\n", vocab_size)
    with pytest.raises(UnicodeDecodeError):
        model.get_vocab()
    with pytest.raises(UnicodeDecodeError):
        model.id_to_token(model.token_to_id(b"\xc3"))
    for word in words:
        ids = model.encode_as_ids(word)
        assert 1 not in ids
        assert model.decode_ids(ids) == word


DETERMINISM_SCRIPT = """
import sys
from lexorin import TokenizerModel, TokenizerMode
model = TokenizerModel()
model.train_from_textfile(sys.argv[1], 200, ["u"], TokenizerMode.BPE)
model.save_model(sys.argv[2])
"""


def test_same_vocabulary_in_every_run(tmp_path):
    """Many ties among few letters: any dependence on addresses or run
    order would show."""
    rng = random.Random(3)
    words = ["".join(rng.choice("abcde") for _ in range(rng.randint(1, 7))) for _ in range(300)]
    training_file = write(tmp_path, " ".join(words) + "\n", "train.txt")

    saved = []
    for run in range(2):
        model = TokenizerModel()
        model.train_from_textfile(training_file, 200, ["u"], TokenizerMode.BPE)
        saved.append(str(tmp_path / ("in_process%d.model" % run)))
        model.save_model(saved[-1])
    saved.append(str(tmp_path / "other_process.model"))
    subprocess.run([sys.executable, "-c", DETERMINISM_SCRIPT, training_file, saved[-1]],
                   check=True)

    contents = [open(path, "rb").read() for path in saved]
    assert contents[0] == contents[1] == contents[2]
    assert contents[0].count(b"\n") > 50
