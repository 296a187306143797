"""One measurement per process: `python workers.py '<json task>'`.

The task names a library, an operation and its inputs. Setup (loading a
model, reading the text) is not timed; only the operation is. The process
prints one JSON line: the operation's seconds, the process's peak resident
memory (setup included) and the operation's output size where it matters.
Peers are imported only by the tasks that use them.
"""

import json
import os
import resource
import sys
import tempfile
import time

SPECIALS = ["<pad>", "<unk>", "<sos>", "<eos>"]


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def timed(operation):
    start = time.perf_counter()
    result = operation()
    return time.perf_counter() - start, result


def best_time(operation):
    """The fastest of several runs while they stay short: a single run of a
    few milliseconds says little."""
    seconds, result = timed(operation)
    spent, runs = seconds, 1
    while spent < 1.0 and runs < 20:
        result = None  # one result alive at a time: it counts in the peak
        again, result = timed(operation)
        seconds, spent, runs = min(seconds, again), spent + again, runs + 1
    return seconds, result


# lexorin --------------------------------------------------------------------

def lexorin_model(mode, model_path=None):
    import lexorin

    model = lexorin.TokenizerModel()
    if mode == "BPE":
        # The mode is set only by training: train on nothing, then load.
        with tempfile.NamedTemporaryFile() as empty:
            model.train_from_textfile(empty.name, 0, [], lexorin.BPE)
    if model_path:
        model.load_model(model_path)
    return model


def lexorin_task(task):
    import lexorin

    op = task["op"]
    if op == "train":
        model = lexorin.TokenizerModel()
        seconds, _ = timed(lambda: model.train_from_textfile(
            task["corpus"], task["vocab"], [], getattr(lexorin, task["mode"])))
        if task.get("save"):
            model.save_model(task["save"])
        return seconds, {"tokens": model.get_token_size()}
    model = lexorin_model(task["mode"], task["model"])
    if op == "encode":
        text = read_text(task["text"])
        seconds, ids = best_time(lambda: model.encode_as_ids(text))
        return seconds, {"ids": len(ids)}
    if op == "decode":
        ids = model.encode_as_ids(read_text(task["text"]))
        seconds, _ = best_time(lambda: model.decode_ids(ids))
        return seconds, {}
    if op == "load":
        fresh = lexorin_model(task["mode"])
        return best_time(lambda: fresh.load_model(task["model"]))[0], {}
    if op == "save":
        with tempfile.TemporaryDirectory() as folder:
            return best_time(lambda: model.save_model(os.path.join(folder, "m")))[0], {}
    raise ValueError(op)


def plain_split_task(task):
    """The floor for WORD encoding: a C-level split of the same bytes and one
    dict lookup per word, building the same list of ints."""
    with open(task["model"], "rb") as f:
        tokens = [line for line in f.read().split(b"\n") if line]
    vocab = {token: i for i, token in enumerate(tokens)}
    text = read_text(task["text"])

    def encode():
        return [vocab.get(word, 1) for word in text.encode("utf-8").split()]

    seconds, ids = best_time(encode)
    return seconds, {"ids": len(ids)}


# tokenizers -----------------------------------------------------------------

def tokenizers_task(task):
    from tokenizers import Tokenizer, decoders, models, pre_tokenizers, trainers

    op = task["op"]
    if op == "train":
        if task["mode"] == "WORD":
            tok = Tokenizer(models.WordLevel(unk_token="<unk>"))
            trainer = trainers.WordLevelTrainer(
                vocab_size=task["vocab"], special_tokens=SPECIALS, show_progress=False)
        else:
            tok = Tokenizer(models.BPE(unk_token="<unk>"))
            tok.decoder = decoders.Fuse()
            trainer = trainers.BpeTrainer(
                vocab_size=task["vocab"], special_tokens=SPECIALS, show_progress=False)
        tok.pre_tokenizer = pre_tokenizers.WhitespaceSplit()
        seconds, _ = timed(lambda: tok.train([task["corpus"]], trainer))
        if task.get("save"):
            tok.save(task["save"])
        return seconds, {"tokens": tok.get_vocab_size()}
    if op == "load":
        return best_time(lambda: Tokenizer.from_file(task["model"]))[0], {}
    tok = Tokenizer.from_file(task["model"])
    if op == "save":
        with tempfile.TemporaryDirectory() as folder:
            return best_time(lambda: tok.save(os.path.join(folder, "m.json")))[0], {}
    text = read_text(task["text"])
    if op == "encode":
        seconds, ids = best_time(lambda: tok.encode(text, add_special_tokens=False).ids)
        return seconds, {"ids": len(ids)}
    if op == "decode":
        ids = tok.encode(text, add_special_tokens=False).ids
        return best_time(lambda: tok.decode(ids))[0], {}
    raise ValueError(op)


# sentencepiece --------------------------------------------------------------

def sentencepiece_task(task):
    import sentencepiece as spm

    op = task["op"]
    if op == "train":
        prefix = task.get("save") or os.path.join(tempfile.mkdtemp(), "m")
        options = dict(
            input=task["corpus"], model_prefix=prefix, vocab_size=task["vocab"],
            model_type=task["mode"].lower(), num_threads=task["threads"],
            # Every line, in file order, none skipped for its length, and
            # no normalisation: what lexorin reads.
            input_sentence_size=0, shuffle_input_sentence=False,
            max_sentence_length=1 << 20, normalization_rule_name="identity",
            hard_vocab_limit=False, minloglevel=2)
        seconds, _ = timed(lambda: spm.SentencePieceTrainer.train(**options))
        return seconds, {"tokens": spm.SentencePieceProcessor(model_file=prefix + ".model")
                         .get_piece_size()}
    if op == "load":
        return best_time(lambda: spm.SentencePieceProcessor(model_file=task["model"]))[0], {}
    sp = spm.SentencePieceProcessor(model_file=task["model"])
    if op == "save":
        def save():
            with open(os.path.join(folder, "m.model"), "wb") as f:
                f.write(sp.serialized_model_proto())
        with tempfile.TemporaryDirectory() as folder:
            return best_time(save)[0], {}
    text = read_text(task["text"])
    if op == "encode":
        seconds, ids = best_time(lambda: sp.encode(text))
        return seconds, {"ids": len(ids)}
    if op == "decode":
        ids = sp.encode(text)
        return best_time(lambda: sp.decode(ids))[0], {}
    raise ValueError(op)


# tiktoken -------------------------------------------------------------------

# Runs of non-whitespace and runs of whitespace: the pieces lexorin's BPE
# vocabulary is trained on (its merged tokens never hold whitespace).
TIKTOKEN_PATTERN = r"\S+|\s+"


def tiktoken_encoding(lexorin_model_path):
    """An Encoding with lexorin's BPE tokens as its ranks, in id order (the
    merge order). tiktoken needs every single byte: the missing ones are
    added first. The special tokens are left out."""
    import tiktoken

    with open(lexorin_model_path, "rb") as f:
        tokens = [line for line in f.read().split(b"\n") if line]
    ranks = {}
    for token in [bytes([b]) for b in range(256)] + tokens:
        if token not in ranks and token.decode("latin-1") not in SPECIALS:
            ranks[token] = len(ranks)
    return tiktoken.Encoding(name="lexorin-bpe", pat_str=TIKTOKEN_PATTERN,
                             mergeable_ranks=ranks, special_tokens={})


def tiktoken_task(task):
    enc = tiktoken_encoding(task["model"])
    text = read_text(task["text"])
    if task["op"] == "encode":
        seconds, ids = best_time(lambda: enc.encode_ordinary(text))
        return seconds, {"ids": len(ids)}
    if task["op"] == "decode":
        ids = enc.encode_ordinary(text)
        return best_time(lambda: enc.decode(ids))[0], {}
    raise ValueError(task["op"])


def peak_resident_mb():
    """This process's peak resident memory. ru_maxrss would carry over the
    peak of the parent that forked it; VmHWM starts afresh at exec."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


TASKS = {
    "lexorin": lexorin_task,
    "plain": plain_split_task,
    "tokenizers": tokenizers_task,
    "sentencepiece": sentencepiece_task,
    "tiktoken": tiktoken_task,
}

if __name__ == "__main__":
    task = json.loads(sys.argv[1])
    seconds, extra = TASKS[task["lib"]](task)
    print(json.dumps({"seconds": seconds, "peak_mb": peak_resident_mb(), **extra}))
