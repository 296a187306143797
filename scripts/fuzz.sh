#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs them side by side for a bounded
# time each, starting from the seed corpus in fuzz/corpus/<harness>/. Any
# crash, sanitizer report, hang or broken invariant fails the run.
#
#   scripts/fuzz.sh                      # CI: 60 seconds per harness
#   FUZZ_SECONDS=3600 scripts/fuzz.sh    # longer manual run
#
# Work lives in ${LEXORIN_CACHE:-/var/cache/lexorin}/fuzz: the build, the
# corpus grown so far (later runs go on from it), the logs, and under
# artifacts/ the input that made a harness fail. Replay one with
#   <cache>/fuzz/build/fuzz_<harness> <input file>
set -euo pipefail

seconds=${FUZZ_SECONDS:-60}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${LEXORIN_CACHE:-/var/cache/lexorin}/fuzz
harnesses=(load_model train encode)

source "$repo/scripts/debian_packages.sh"
install_missing_packages clang libclang-rt-14-dev llvm cmake ninja-build

# A build directory made for another checkout cannot be reused.
forget_build_of_other_source() {
    local build=$1 source=$2
    if [[ -f $build/CMakeCache.txt ]] &&
        ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source" "$build/CMakeCache.txt"; then
        rm -rf "$build"
    fi
}

start=$SECONDS
forget_build_of_other_source "$work/build" "$repo/fuzz"
cmake -S "$repo/fuzz" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$work/build"
build_seconds=$((SECONDS - start))

rm -rf "$work/artifacts"
mkdir -p "$work/artifacts"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
declare -A pids
for harness in "${harnesses[@]}"; do
    mkdir -p "$work/corpus/$harness"
    # New inputs go to the first directory, never into the repository.
    "$work/build/fuzz_$harness" "$work/corpus/$harness" "$repo/fuzz/corpus/$harness" \
        -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$harness-" \
        >"$work/$harness.log" 2>&1 &
    pids[$harness]=$!
done

failed=0
for harness in "${harnesses[@]}"; do
    status=0
    wait "${pids[$harness]}" || status=$?
    log=$work/$harness.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    ran_for=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    crashes=$(find "$work/artifacts" -name "$harness-*" | wc -l)
    echo "fuzz_$harness: ${runs:-?} executions in ${ran_for:-?} s, crashes: $crashes"
    if ((status != 0 || crashes > 0)); then
        failed=1
        grep -E -A30 'ERROR:|invariant broken|deadly signal|Test unit written' "$log" | head -60 || tail -30 "$log"
    fi
done

if ((failed)); then
    echo "fuzz: FAILED (inputs kept in $work/artifacts)"
    exit 1
fi
echo "fuzz: all ${#harnesses[@]} harnesses clean, ${seconds} s each (build ${build_seconds} s)"
