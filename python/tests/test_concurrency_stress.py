"""Threads sharing one model: writers train and load while readers look up
and encode. Every result must be what one whole state of the model gives,
never a mixture of two; with the interpreter lock off, only the model's own
lock keeps it so."""

import random
import threading

import pytest

from conftest import write
from lexorin import TokenizerMode, TokenizerModel

WORD_TEXT = "the cat sat on the mat\nthe cat ate\nlower newest\n"
BPE_TEXT = "low lower lowest newer newest wider widest\n" * 3
PROBE_TEXT = "the cat lower newest <unk> zz"

WRITERS = 2
READERS = 4
WRITER_ROUNDS = 150

# One call of every reading method; together they tell the states apart.
PROBES = [
    lambda m: m.encode_as_ids(PROBE_TEXT),
    lambda m: m.encode_as_tokens(PROBE_TEXT),
    lambda m: m.decode_ids([0, 4, 5, 6, 9, 100, -1]),
    lambda m: m.decode_tokens(["the", "low", "e", "zz"]),
    lambda m: m.token_to_id("the"),
    lambda m: m.token_to_id("lo"),
    lambda m: m.id_to_token(4),
    lambda m: m.id_to_token(12),
    lambda m: m.get_token_size(),
    lambda m: m.get_vocab(),
]


def answers(model):
    return [probe(model) for probe in PROBES]


@pytest.fixture
def files(tmp_path):
    word_text = write(tmp_path, WORD_TEXT, "word.txt")
    bpe_text = write(tmp_path, BPE_TEXT, "bpe.txt")
    return {
        "train word": lambda m: m.train_from_textfile(word_text, 0, [], TokenizerMode.WORD),
        "train bpe": lambda m: m.train_from_textfile(bpe_text, 40, [], TokenizerMode.BPE),
        "model a": str(tmp_path / "a.model"),
        "model b": str(tmp_path / "b.model"),
    }


def complete_states(files):
    """Vocabulary A (word training) or B (byte-pair training), each applied
    in either mode, since loading keeps the mode of the last training."""
    a, b = TokenizerModel(), TokenizerModel()
    files["train word"](a)
    files["train bpe"](b)
    a.save_model(files["model a"])
    b.save_model(files["model b"])
    a_as_bpe, b_as_word = TokenizerModel(), TokenizerModel()
    files["train bpe"](a_as_bpe)
    a_as_bpe.load_model(files["model a"])
    files["train word"](b_as_word)
    b_as_word.load_model(files["model b"])
    return [answers(m) for m in (a, b, a_as_bpe, b_as_word)]


def test_every_result_comes_from_one_complete_state(files):
    states = complete_states(files)
    model = TokenizerModel()
    files["train word"](model)
    writes = [
        files["train word"],
        files["train bpe"],
        lambda m: m.load_model(files["model a"]),
        lambda m: m.load_model(files["model b"]),
    ]
    start = threading.Barrier(WRITERS + READERS)
    writers_done = threading.Event()
    mixtures, failures = [], []

    def writer(seed):
        choose = random.Random(seed)
        start.wait()
        for _ in range(WRITER_ROUNDS):
            choose.choice(writes)(model)

    def reader():
        start.wait()
        while not writers_done.is_set():
            for index, probe in enumerate(PROBES):
                result = probe(model)
                if all(result != state[index] for state in states):
                    mixtures.append((index, result))

    def recording_failures(work):
        def run(*args):
            try:
                work(*args)
            except Exception as failure:  # reported by the main thread
                failures.append(failure)
        return run

    threads = [threading.Thread(target=recording_failures(writer), args=(seed,)) for seed in range(WRITERS)]
    readers = [threading.Thread(target=recording_failures(reader)) for _ in range(READERS)]
    for thread in threads + readers:
        thread.start()
    for thread in threads:
        thread.join()
    writers_done.set()
    for thread in readers:
        thread.join()

    assert failures == []
    assert mixtures == []
    assert answers(model) in states
