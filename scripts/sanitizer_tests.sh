#!/usr/bin/env bash
# Runs the tests under sanitizers; any report fails the run:
#   1. core tests (ctest) with AddressSanitizer and UndefinedBehaviorSanitizer,
#   2. core tests (ctest, the concurrency stress test included) with ThreadSanitizer,
#   3. the Python tests on one interpreter against a module built with
#      AddressSanitizer and UndefinedBehaviorSanitizer.
# Builds and the virtual environment live in ${LEXORIN_CACHE:-/var/cache/lexorin}/sanitizers.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${LEXORIN_CACHE:-/var/cache/lexorin}/sanitizers
mkdir -p "$work"

source "$repo/scripts/debian_packages.sh"
install_missing_packages g++ cmake ninja-build libgtest-dev

# gcc's shared sanitizer runtimes let the Python interpreter, which is not
# instrumented, load the runtime first through LD_PRELOAD.
export CC=gcc CXX=g++
asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer -g -O1"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# A build directory made for another checkout cannot be reused.
forget_build_of_other_source() {
    local build=$1 source=$2
    if [[ -f $build/CMakeCache.txt ]] &&
        ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source" "$build/CMakeCache.txt"; then
        rm -rf "$build"
    fi
}

run_core_tests() {
    local build=$1 flags=$2
    forget_build_of_other_source "$build" "$repo"
    cmake -S "$repo" -B "$build" -G Ninja -DLEXORIN_PYTHON=OFF -DLEXORIN_CORE_TESTS=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
    ninja -C "$build"
    (cd "$build" && ctest --output-on-failure --timeout 600 -j "$(nproc)")
}

find_python() {
    local candidate
    for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.11*/bin/python3.11 \
                     "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12*/bin/python3.12; do
        if [[ -x $candidate ]]; then
            echo "$candidate"
            return
        fi
    done
    command -v python3.11 || command -v python3.12 || {
        echo "sanitizer_tests: no Python 3.11 or 3.12 found" >&2
        return 1
    }
}

run_python_tests() {
    local python venv=$work/venv-asan
    python=$(find_python)
    if [[ ! -x $venv/bin/python ]]; then
        "$python" -m venv "$venv"
    fi
    forget_build_of_other_source "$work/python-asan-build" "$repo"
    "$venv/bin/python" -m pip install -q --upgrade pip pytest
    "$venv/bin/python" -m pip install -q --force-reinstall --no-deps "$repo" \
        -Cbuild-dir="$work/python-asan-build" \
        -Ccmake.build-type=RelWithDebInfo \
        -Ccmake.define.CMAKE_CXX_FLAGS="$asan_flags" \
        -Ccmake.define.CMAKE_MODULE_LINKER_FLAGS="$asan_flags" \
        -Ccmake.define.CMAKE_SHARED_LINKER_FLAGS="$asan_flags"
    # The interpreter frees little at exit, so leak checks would report its
    # own allocations; the core's leaks are checked by the C++ run above.
    # libstdc++ must be loaded when the runtime starts, or it cannot catch
    # the module's throws. PYTHONMALLOC=malloc lets it see Python objects
    # too; --capture=sys lets its reports reach the terminal.
    (cd "$repo/python/tests" &&
        LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)" \
        ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
        PYTHONMALLOC=malloc \
        "$venv/bin/python" -m pytest -q -p no:cacheprovider --capture=sys .)
}

timings=()
stage() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    timings+=("$name $((SECONDS - start))s")
}

stage "core asan+ubsan" run_core_tests "$work/core-asan-ubsan" "$asan_flags"
stage "core tsan" run_core_tests "$work/core-tsan" "$tsan_flags"
stage "python asan+ubsan" run_python_tests

summary=$(printf '%s, ' "${timings[@]}")
echo "sanitizer_tests: all clean (${summary%, })"
