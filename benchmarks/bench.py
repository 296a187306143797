"""Runs every measurement of the benchmark and prints the table.

Started by run.sh, inside the benchmark's own environment. Each measurement
is one subprocess (workers.py), so that its peak memory is its own and a
time limit can stop it.
"""

import argparse
import json
import os
import subprocess
import sys

import corpus

HERE = os.path.dirname(os.path.abspath(__file__))
CPUS = os.cpu_count() or 1
PLAIN_TRAINER_ITERATIONS = 5
LONG_TOKENS = [300_000, 1_000_000]
LONG_TOKEN_TEXT_MB = 3
PEERS = [  # column title, library, extra task fields, environment
    ("tokenizers 1 thr", "tokenizers", {}, {"RAYON_NUM_THREADS": "1"}),
    (f"tokenizers {CPUS} thr", "tokenizers", {}, {"RAYON_NUM_THREADS": str(CPUS)}),
    ("spm 1 thr", "sentencepiece", {"threads": 1}, {}),
    (f"spm {CPUS} thr", "sentencepiece", {"threads": CPUS}, {}),
    ("tiktoken", "tiktoken", {}, {}),
    ("plain split", "plain", {}, {}),
    # Not run as a peer: estimated by plain_trainer_estimate().
    ("plain trainer, est.", "plain trainer", {}, {}),
]
# Which peers take part in which operation.
PEERS_OF = {
    "train": ["tokenizers 1 thr", f"tokenizers {CPUS} thr", "spm 1 thr", f"spm {CPUS} thr"],
    "train text": ["tokenizers 1 thr", f"tokenizers {CPUS} thr", "spm 1 thr"],
    "encode WORD": ["tokenizers 1 thr", "spm 1 thr", "plain split"],
    "encode BPE": ["tokenizers 1 thr", "spm 1 thr", "tiktoken"],
    "decode WORD": ["tokenizers 1 thr", "spm 1 thr"],
    "decode BPE": ["tokenizers 1 thr", "spm 1 thr", "tiktoken"],
    "load": ["tokenizers 1 thr", "spm 1 thr"],
    "save": ["tokenizers 1 thr", "spm 1 thr"],
}

NOTES = """\
Corpora: the plain sizes are slices of the interpreter's standard library
sources; "prose" is English text from the manuals that Debian packages ship,
"mixed" the lines of translated man pages and manuals in eight languages,
shuffled (benchmarks/corpus.py).
How to read it: a ratio is lexorin's speed over the peer's on the same input
in this run (above 1: lexorin is faster). MB/s is of the input text (for
decoding, of the text the ids stand for; for model files, of lexorin's file).
Peak memory is the resident peak (VmHWM) of the measuring process: interpreter,
library, text and result included.
- lexorin: no pre-tokenizer, no normalisation, one thread. WORD splits on
  the six ASCII whitespace bytes; BPE encodes by greedy longest match over
  the whole text, whitespace included; trains on every word of the file.
- tokenizers: WhitespaceSplit pre-tokenizer (the same words), no
  normaliser; training with 1 thread (RAYON_NUM_THREADS=1) and with all;
  encode() of the whole text at once (one thread) and .ids; BPE decodes
  with the Fuse decoder (concatenation), WordLevel joins with spaces.
- sentencepiece: reads the file line by line; set here: input_sentence_size=0
  and shuffle_input_sentence=false (every line, no sampling; the default
  samples nothing either, but shuffles), max_sentence_length=1048576 (the
  default 4192 bytes skips longer lines), normalization_rule_name=identity
  (the default applies NFKC), hard_vocab_limit=false; default
  character_coverage 0.9995 (rare characters become <unk>), default
  splitting by Unicode script and at digits, a leading U+2581 marks word
  starts. Training with num_threads=1 and with all threads.
- tiktoken: encoding only, with ranks taken from lexorin's BPE tokens in id
  order (their merge order) after the 256 single bytes (tiktoken needs every
  byte), special tokens left out, pat_str r"\\S+|\\s+" (whitespace runs and
  non-whitespace runs, as lexorin's vocabulary is trained). It merges pairs
  by rank, so its cut may differ from lexorin's longest match.
- plain split: the floor for WORD encoding: bytes.split() of the same text
  and one dict lookup per word, building the same list of ints.
- BPE encode with one long token: lexorin alone, its encoding vocabulary
  plus one entry of that many bytes (a run of a ending in b) on a run of a,
  which follows the entry almost to its end from every position.
- plain trainer, est.: the plain byte-pair trainer that the tests hold
  lexorin's to (it recounts every pair in every merge iteration), run from
  C++ for a few iterations on the same corpus; its time for lexorin's merges
  is that per-iteration time times the merges, plus its word counting. Every
  iteration of it makes about the same full pass (a little shorter as
  merges shorten the words), so a whole run would take about as long; no
  run goes the whole way, which would take hours.
"""


def run_task(task, env_extra, time_limit):
    env = dict(os.environ, **env_extra)
    try:
        done = subprocess.run(
            [sys.executable, os.path.join(HERE, "workers.py"), json.dumps(task)],
            capture_output=True, text=True, timeout=time_limit, env=env)
    except subprocess.TimeoutExpired:
        return {"timeout": time_limit}
    if done.returncode != 0:
        lines = done.stderr.strip().splitlines() or ["exit %d" % done.returncode]
        return {"error": lines[-1][:120]}
    return json.loads(done.stdout.strip().splitlines()[-1])


class Table:
    def __init__(self):
        self.rows = []

    def add(self, operation, corpus_name, mb, lexorin, peers):
        self.rows.append((operation, corpus_name, mb, lexorin, peers))
        print(f"  {operation} [{corpus_name}]: lexorin {describe(lexorin, mb)}; " +
              "; ".join(f"{name} {describe(r, mb)}" for name, r in peers.items()), flush=True)

    def markdown(self):
        columns = [title for title, *_ in PEERS]
        used = [c for c in columns if any(c in peers for *_, peers in self.rows)]
        lines = ["| operation | corpus | " + " | ".join(f"vs {c}" for c in used) +
                 " | lexorin MB/s* | lexorin peak MB* |",
                 "|---|---|" + "---|" * len(used) + "---|---|"]
        for operation, corpus_name, mb, lexorin, peers in self.rows:
            cells = [ratio(lexorin, peers[c]) if c in peers else "" for c in used]
            lines.append(f"| {operation} | {corpus_name} | " + " | ".join(cells) +
                         f" | {speed(lexorin, mb)} | {memory(lexorin)} |")
        return "\n".join(lines)


def speed(result, mb):
    if "seconds" in result:
        return f"{mb / max(result['seconds'], 1e-9):.1f}"
    if "timeout" in result:
        return f"< {mb / result['timeout']:.2f}"
    return "failed"


def memory(result):
    return f"{result['peak_mb']:.0f}" if "peak_mb" in result else "-"


def describe(result, mb):
    if "seconds" in result:
        return f"{result['seconds']:.3f} s ({speed(result, mb)} MB/s, {memory(result)} MB)"
    if "timeout" in result:
        return f"stopped at the {result['timeout']} s limit"
    return f"failed: {result['error']}"


def ratio(lexorin, peer):
    """lexorin's speed over the peer's, with the peer's peak memory."""
    if "error" in peer:
        return "failed"
    if "error" in lexorin:
        return "-"
    if "seconds" in lexorin and "seconds" in peer:
        text = f"{peer['seconds'] / max(lexorin['seconds'], 1e-9):.2f}x"
    elif "seconds" in lexorin:
        text = f"> {peer['timeout'] / max(lexorin['seconds'], 1e-9):.1f}x"
    elif "seconds" in peer:
        text = f"< {peer['seconds'] / lexorin['timeout']:.3f}x"
    else:
        return "both stopped"
    return text + (f" ({peer['peak_mb']:.0f} MB)" if "peak_mb" in peer else "")


def peer_results(operation_kind, task, time_limit, models=None):
    results = {}
    for title, lib, fields, env in PEERS:
        if title not in PEERS_OF[operation_kind]:
            continue
        peer_task = dict(task, lib=lib, **fields)
        if models is not None:
            if lib not in models:
                continue
            peer_task["model"] = models[lib]
        results[title] = run_task(peer_task, env, time_limit)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--quick", action="store_true",
                        help="10 MB corpus only, smaller vocabularies, 20 s limit")
    parser.add_argument("--time-limit", type=float,
                        help="seconds before a measurement is stopped (default 90, quick 20)")
    parser.add_argument("--skip-bpe-training", action="store_true")
    parser.add_argument("--only-prose-training", action="store_true",
                        help="only the byte-pair trainings on the English prose")
    parser.add_argument("--only-mixed-training", action="store_true",
                        help="only the byte-pair trainings on the mixed languages")
    parser.add_argument("--repeat", type=int, default=1,
                        help="rounds of the trainings on prose and mixed languages, lexorin and "
                             "the peers in turn; the table shows each one's median")
    parser.add_argument("--only-lexorin", action="store_true",
                        help="measure lexorin alone (e.g. to compare two builds)")
    parser.add_argument("--plain-trainer-timing",
                        help="program timing the plain byte-pair trainer (built by run.sh)")
    args = parser.parse_args()
    limit = args.time_limit or (20 if args.quick else 90)
    if args.only_lexorin:
        PEERS[:] = [p for p in PEERS if p[1] in ("plain", "plain trainer")]

    if args.only_prose_training or args.only_mixed_training:
        table = Table()
        if args.only_prose_training:
            prose_training(args, limit, table)
        if args.only_mixed_training:
            mixed_training(args, limit, table)
        print()
        print(table.markdown())
        print()
        print("* absolute figures: this machine (%d CPUs)." % CPUS)
        return

    paths = corpus.corpora(args.cache, [1, 10])
    small, medium = paths["1 MB"], paths["10 MB"]
    full_name = [name for name in paths if name not in ("1 MB", "10 MB")][0]
    size = {name: os.path.getsize(path) / corpus.MB for name, path in paths.items()}
    work = os.path.join(args.cache, "bench-work")
    os.makedirs(work, exist_ok=True)
    table = Table()

    word_corpora = ["10 MB"] if args.quick else ["10 MB", full_name]
    bpe_runs = [("10 MB", 1000), ("10 MB", 8000)]
    if not args.quick:
        bpe_runs += [("10 MB", 32000), (full_name, 1000), (full_name, 8000), (full_name, 32000)]

    print("WORD training (vocabulary 32000)", flush=True)
    word_models = {}
    for name in word_corpora:
        task = {"op": "train", "mode": "WORD", "vocab": 32000, "corpus": paths[name]}
        keep = name == "10 MB"
        lex = run_task(dict(task, lib="lexorin", save=os.path.join(work, "word.lexorin") if keep else None), {}, limit)
        peers = {}
        for title, lib, fields, env in PEERS:
            if title in PEERS_OF["train"]:
                save = None
                if keep and lib not in word_models:
                    save = os.path.join(work, "word." + lib)
                    word_models[lib] = save + (".model" if lib == "sentencepiece" else "")
                peers[title] = run_task(dict(task, lib=lib, save=save, **fields), env, limit)
        table.add("WORD training 32000", name, size[name], lex, peers)
    word_models["lexorin"] = os.path.join(work, "word.lexorin")

    if not args.skip_bpe_training:
        print("BPE training", flush=True)
        plain_trainer_timings = {}
        for name, vocab in bpe_runs:
            task = {"op": "train", "mode": "BPE", "vocab": vocab, "corpus": paths[name]}
            lex = run_task(dict(task, lib="lexorin"), {}, limit)
            peers = peer_results("train", task, limit)
            if args.plain_trainer_timing and "tokens" in lex:
                if name not in plain_trainer_timings:
                    plain_trainer_timings[name] = time_plain_trainer(
                        args.plain_trainer_timing, paths[name])
                peers["plain trainer, est."] = plain_trainer_estimate(
                    plain_trainer_timings[name], lex)
            table.add(f"BPE training {vocab}", name, size[name], lex, peers)
        prose_training(args, limit, table)
        mixed_training(args, limit, table)

    # The BPE vocabularies that the encoders use, trained once on the 1 MB
    # slice; lexorin's is kept in the cache (a vocabulary depends only on
    # the text and the size), the peers' are trained afresh.
    encode_vocab = 1000 if args.quick else 8000
    print(f"BPE vocabularies for encoding ({encode_vocab}, trained on the 1 MB slice)", flush=True)
    bpe_models = {"lexorin": os.path.join(args.cache, f"bpe-{encode_vocab}-1mb.lexorin")}
    if not os.path.exists(bpe_models["lexorin"]):
        result = run_task({"lib": "lexorin", "op": "train", "mode": "BPE", "vocab": encode_vocab,
                           "corpus": small, "save": bpe_models["lexorin"]}, {}, 600)
        print("  lexorin:", describe(result, size["1 MB"]), flush=True)
        if "seconds" not in result:
            del bpe_models["lexorin"]
    if "lexorin" in bpe_models:
        bpe_models["tiktoken"] = bpe_models["lexorin"]
    for title, lib, fields, env in PEERS:
        if lib in ("tokenizers", "sentencepiece") and lib not in bpe_models:
            save = os.path.join(work, "bpe." + lib)
            run_task({"lib": lib, "op": "train", "mode": "BPE", "vocab": encode_vocab,
                      "corpus": small, "save": save, **fields}, env, limit)
            bpe_models[lib] = save + (".model" if lib == "sentencepiece" else "")

    print("Encoding, decoding, model files", flush=True)
    models_of = {"WORD": word_models, "BPE": bpe_models}
    for mode, models in models_of.items():
        if "lexorin" not in models:
            continue
        for op in ("encode", "decode"):
            task = {"op": op, "mode": mode, "text": medium}
            lex = run_task(dict(task, lib="lexorin", model=models["lexorin"]), {}, limit)
            extra = dict(models, plain=models["lexorin"])
            table.add(f"{mode} {op}" + (f" {encode_vocab}" if mode == "BPE" else " 32000"),
                      "10 MB", size["10 MB"], lex, peer_results(f"{op} {mode}", task, limit, extra))
    if "lexorin" in bpe_models:
        print("BPE encoding with one very long token", flush=True)
        for length, model, text in long_token_cases(bpe_models["lexorin"], work):
            task = {"lib": "lexorin", "op": "encode", "mode": "BPE", "model": model, "text": text}
            table.add(f"BPE encode {encode_vocab} + one {length:,}-byte token",
                      f"{LONG_TOKEN_TEXT_MB} MB run of a", LONG_TOKEN_TEXT_MB,
                      run_task(task, {}, limit), {})
    for mode, models in models_of.items():
        if "lexorin" not in models:
            continue
        file_mb = os.path.getsize(models["lexorin"]) / corpus.MB
        for op in ("load", "save"):
            task = {"op": op, "mode": mode}
            lex = run_task(dict(task, lib="lexorin", model=models["lexorin"]), {}, limit)
            vocab = encode_vocab if mode == "BPE" else 32000
            table.add(f"{op}_model {mode} {vocab}", f"{file_mb * 1000:.0f} kB file", file_mb, lex,
                      peer_results(op, task, limit, models))

    if not args.skip_bpe_training:
        print("lexorin BPE training, time per merge iteration (1 MB slice)", flush=True)
        merge_rows = merge_iteration_times(small, [300, 500, 1000, 2000, 4000, 8000], limit)

    print()
    print(table.markdown())
    if not args.skip_bpe_training:
        print()
        print("lexorin BPE training on the 1 MB slice, per merge iteration as the vocabulary grows*:")
        for line in merge_rows:
            print("  " + line)
    print()
    print("* absolute figures: this machine (%d CPUs)." % CPUS)
    print()
    print(NOTES)


def long_token_cases(model_path, work):
    """The worst case of greedy longest match: a vocabulary entry, a run of
    a ending in b, that a run of a follows almost to its end from every
    position. Returns (token length, model file, text file) for each length."""
    text = os.path.join(work, "a-run.txt")
    with open(text, "wb") as f:
        f.write(b"a" * (LONG_TOKEN_TEXT_MB * corpus.MB))
    with open(model_path, "rb") as f:
        vocab = f.read()
    cases = []
    for length in LONG_TOKENS:
        model = os.path.join(work, f"bpe-long-{length}.lexorin")
        with open(model, "wb") as f:
            f.write(vocab + b"a" * (length - 1) + b"b\n")
        cases.append((length, model, text))
    return cases


def prose_training(args, limit, table):
    """Byte-pair training on the English prose corpus."""
    runs = [("10 MB", 8000)]
    if not args.quick:
        runs += [("10 MB", 32000), ("30 MB", 8000), ("30 MB", 32000), ("100 MB", 8000)]
    paths = corpus.prose_corpora(args.cache, [10, 30, 100])
    print("BPE training on English prose", flush=True)
    text_training(args, limit, table, "prose", paths, runs)


def mixed_training(args, limit, table):
    """Byte-pair training on the mixed-language corpus."""
    runs = [("10 MB", 8000)]
    if not args.quick:
        runs += [("10 MB", 32000), ("30 MB", 8000), ("30 MB", 32000)]
    paths = corpus.mixed_corpora(args.cache, [10, 30])
    print("BPE training on mixed languages", flush=True)
    text_training(args, limit, table, "mixed", paths, runs)


def text_training(args, limit, table, label, paths, runs):
    """Each (slice, vocabulary) run args.repeat times, lexorin and the peers
    in turn; the table shows each one's median."""
    for name, vocab in runs:
        task = {"op": "train", "mode": "BPE", "vocab": vocab, "corpus": paths[name]}
        rounds = []
        for _ in range(args.repeat):
            rounds.append(dict(peer_results("train text", task, limit),
                               lexorin=run_task(dict(task, lib="lexorin"), {}, limit)))
        medians = {title: median([r[title] for r in rounds]) for title in rounds[0]}
        lex = medians.pop("lexorin")
        table.add(f"BPE training {vocab}", f"{label} {name}",
                  os.path.getsize(paths[name]) / corpus.MB, lex, medians)


def median(results):
    """The result with the median time; one that failed or was stopped
    counts as the slowest."""
    ordered = sorted(results, key=lambda r: r.get("seconds", float("inf")))
    return ordered[(len(ordered) - 1) // 2]


def time_plain_trainer(program, corpus_path):
    """Times a few iterations of the plain byte-pair trainer on the corpus."""
    done = subprocess.run([program, corpus_path, str(PLAIN_TRAINER_ITERATIONS)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": (done.stderr.strip() or "exit %d" % done.returncode)[:120]}
    return json.loads(done.stdout)


def plain_trainer_estimate(timing, lexorin):
    """The plain trainer's time for the merges lexorin made: its iterations
    all cost the same, so the timed ones stand for the rest."""
    if "error" in timing:
        return timing
    merges = lexorin["tokens"] - 4 - timing["alphabet"]
    return {"seconds": timing["count_seconds"] + merges * timing["seconds_per_iteration"]}


def merge_iteration_times(path, sizes, limit):
    """Trains at growing sizes and reports the time of each added merge."""
    rows, previous = [], None
    for vocab in sizes:
        result = run_task({"lib": "lexorin", "op": "train", "mode": "BPE", "vocab": vocab,
                           "corpus": path}, {}, limit)
        if "seconds" not in result:
            rows.append(f"vocabulary {vocab}: {describe(result, 1)}")
            break
        if previous:
            merges = result["tokens"] - previous["tokens"]
            per = (result["seconds"] - previous["seconds"]) / max(merges, 1)
            rows.append(f"vocabulary {previous['tokens']} -> {result['tokens']}: "
                        f"{per * 1000:.2f} ms per merge (whole run {result['seconds']:.1f} s)")
        else:
            rows.append(f"vocabulary {result['tokens']}: whole run {result['seconds']:.1f} s")
        print("  " + rows[-1], flush=True)
        previous = result
    return rows


if __name__ == "__main__":
    main()
