#!/bin/bash
# Benchmark of lexorin against tokenizers, sentencepiece and tiktoken.
# Usage: bash benchmarks/run.sh [--quick] [other options of bench.py]
# Everything it installs or generates goes under $LEXORIN_CACHE
# (default /var/cache/lexorin), never into the checkout.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${LEXORIN_CACHE:-/var/cache/lexorin}"
python="${LEXORIN_BENCH_PYTHON:-python3}"
venv="$cache/bench-venv"

mkdir -p "$cache"
if [ ! -x "$venv/bin/python" ]; then
    "$python" -m venv "$venv"
fi
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet tokenizers sentencepiece tiktoken
# Always rebuilt from the checkout, in a build folder of its own.
"$venv/bin/python" -m pip install --quiet --force-reinstall --no-deps "$repo" \
    -Cbuild-dir="$cache/bench-build"

# The plain byte-pair trainer, timed from C++ (Python reaches only the
# incremental one).
plain_trainer_timing="$cache/plain-trainer-timing"
g++ -O2 -std=c++20 -I"$repo/core" "$repo/benchmarks/plain_trainer_timing.cpp" \
    "$repo"/core/*.cpp "$repo"/core/bpe/*.cpp -o "$plain_trainer_timing"

exec "$venv/bin/python" "$repo/benchmarks/bench.py" --cache "$cache" \
    --plain-trainer-timing "$plain_trainer_timing" "$@"
