#!/usr/bin/env bash
# Builds lexorin and runs every test: the C++ core tests with the machine's
# compiler and with a compiler for musl libc, then the Python tests on each
# interpreter this machine can host: 3.8, 3.9, 3.11, 3.12 and 3.13 from pyenv,
# 3.14 in a Debian unstable root, and, built here from Debian's sources,
# 3.9, 3.11 and 3.13 for musl and a free-threaded interpreter (3.14 when its
# source downloads, else 3.13). Every stage runs even when an earlier one
# failed, and prints one line: its name, ok or FAILED, its seconds and the log
# holding its output, whose last lines follow when it failed. The exit status
# is non-zero when any stage failed.
#
# Venvs, build trees, logs, the Debian root, the musl compiler and the
# interpreters built from source live in $LEXORIN_CACHE (default
# /var/cache/lexorin), outside the checkout, and are reused by later runs.
# Must run as root (apt-get, debootstrap, chroot).
set -euo pipefail
# A failure inside $(...) fails the command that uses it, as anywhere else.
shopt -s inherit_errexit

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${LEXORIN_CACHE:-/var/cache/lexorin}
pyenv_versions=(3.8 3.9 3.11 3.12 3.13)
# musl interpreters and the Debian suite whose CPython source each is built from.
musl_versions=(3.9 3.11 3.13)
declare -A musl_suite=([3.9]=bullseye [3.11]=bookworm [3.13]=sid)
sid_packages=(python3.14-dev g++ cmake ninja-build pybind11-dev python3-pytest)
sid_root=$cache/sid-root
apt_in_sid=(apt-get -o Acquire::Check-Valid-Until=false -y -q)

# Build trees are keyed by the checkout's path: a CMake tree belongs to one source dir.
checkout_key=$(printf '%s' "$repo" | md5sum | cut -c1-12)
builds=$cache/build/$checkout_key
# This checkout's sources and build tree inside the Debian root.
sid_work=/lexorin/$checkout_key
logs=$cache/logs
workdir=$cache/run
# Builds from Debian's sources: made once per cache, named after the source
# version and a digest of the recipe. $current/LABEL names the one this run uses.
from_source_dir=$cache/from-source
apt_dir=$cache/apt
current=$cache/current
# The stages running in the background, and how each stage went, for the table at the end.
declare -A background_pids=()
stage_names=()
stage_results=()
stage_seconds=()
stage_logs=()

source "$repo/scripts/debian_packages.sh"
source "$repo/scripts/debian_sources.sh"

# The schedule: every stage, in the order it runs. The helpers it calls
# follow it, and the last line of the script calls it.
main() {
    local version script free_threaded
    mkdir -p "$cache" "$builds" "$logs" "$workdir" "$from_source_dir"

    # One run at a time per cache: runs share the venvs and the Debian root.
    exec 9>"$cache/lock"
    if ! flock -n 9; then
        echo "waiting for another run of this script to finish..."
        flock 9
    fi

    trap on_exit EXIT
    trap 'exit 130' INT TERM

    # Builds from source that no stage of this run made or found must not stand in.
    rm -rf "$current"
    mkdir -p "$current"

    total_start=$EPOCHREALTIME
    stage "packages" install_packages
    stage "Debian source lists" refresh_source_lists
    stage "zlib for musl" from_source musl-zlib zlib bookworm musl_zlib.sh
    # The long builds from source run beside the stages up to the one that needs them.
    start_stage "musl compiler (GCC 12)" from_source musl-gcc gcc-12 bookworm musl_toolchain.sh
    for version in "${musl_versions[@]}"; do
        start_stage "python $version musl interpreter" musl_interpreter "$version"
    done
    start_stage "python free-threaded interpreter" free_threaded_interpreter
    stage "core tests (ctest)" core_tests
    for version in "${pyenv_versions[@]}"; do
        stage "python $version build" pyenv_build "$version"
    done
    stage "python 3.14 build (Debian unstable root)" sid_build
    collect_stage "musl compiler (GCC 12)"
    stage "core tests (ctest, musl)" musl_core_tests
    for version in "${musl_versions[@]}"; do
        collect_stage "python $version musl interpreter"
        stage "python $version musl build" musl_build "$version"
    done
    collect_stage "python free-threaded interpreter"
    free_threaded=$(free_threaded_version 2>/dev/null) || true
    stage "python ${free_threaded}free-threaded build" free_threaded_build
    for version in "${pyenv_versions[@]}"; do
        stage "python $version tests" python_tests "$version"
    done
    stage "python 3.14 tests" sid_tests
    for version in "${musl_versions[@]}"; do
        stage "python $version musl tests" python_tests "musl-$version"
    done
    stage "python ${free_threaded}free-threaded tests" free_threaded_tests
    stage "example" run_example
    for script in sanitizer_tests.sh fuzz.sh; do
        if [[ -f $repo/scripts/$script ]]; then
            stage "$script" bash "$repo/scripts/$script"
        fi
    done

    report_results
}

# Everything the stages need from Debian, installed before the builds that
# run side by side (each would otherwise wait for apt's lock or fail on it).
# cmake and ninja may come from pip rather than Debian: any on the PATH will do.
install_packages() {
    local packages=(libgtest-dev debootstrap g++ make xz-utils bzip2 zlib1g-dev
        musl musl-dev musl-tools linux-libc-dev libgmp-dev libmpfr-dev libmpc-dev)
    command -v cmake >/dev/null || packages+=(cmake)
    command -v ninja >/dev/null || packages+=(ninja-build)
    install_missing_packages "${packages[@]}"
}

# Builds LABEL from the newest version of the Debian source package NAME in
# SUITE that was built before or that the archive serves, with RECIPE (a
# script under scripts/ given the upstream tarball, the prefix and ARGS).
# Returns 3 when no version downloads.
from_source() {
    local label=$1 name=$2 suite=$3 recipe=$4 digest version prefix tarball
    shift 4
    digest=$({ cat "$repo/scripts/$recipe"; echo "$*"; } | md5sum | cut -c1-8)
    for version in $(source_versions "$name" "$suite"); do
        prefix=$from_source_dir/$label-${version#*:}-$digest
        if [[ ! -d $prefix ]]; then
            tarball=$(download_source "$name" "$version" "$cache/sources/$name-${version#*:}") || continue
            bash "$repo/scripts/$recipe" "$tarball" "$prefix" "$@" || return 1
        fi
        echo "$prefix" >"$current/$label"
        echo "$label: $prefix"
        return 0
    done
    echo "$label: no version of $name in $suite downloads"
    return 3
}

# The prefix of a build from source that this run made or found.
built() {
    [[ -s $current/$1 ]] || { echo "$1 was not built in this run" >&2; return 1; }
    cat "$current/$1"
}

musl_interpreter() {
    local zlib
    zlib=$(built musl-zlib)
    from_source "musl-python$1" "python$1" "${musl_suite[$1]}" cpython_build.sh musl "$zlib"
}

# The newest free-threaded CPython whose source downloads.
free_threaded_interpreter() {
    local rc=0
    from_source free-threaded-python python3.14 sid cpython_build.sh free-threaded || rc=$?
    if ((rc == 3)); then
        from_source free-threaded-python python3.13 sid cpython_build.sh free-threaded
    else
        return "$rc"
    fi
}

# The byte-pair trainers are compared on a slice of the benchmark's corpus
# too: real text, the same on every machine with this Python.
corpus_slice() {
    "$(pyenv_python 3.11)" -c 'import sys; sys.path.insert(0, sys.argv[1]); import corpus
print(corpus.corpora(sys.argv[2], [1])["1 MB"])' "$repo/benchmarks" "$cache"
}

# A test that hangs fails after the timeout instead of holding up the run.
run_ctest() {
    LEXORIN_BPE_AGREE_CORPUS=$(corpus_slice) \
        ctest --test-dir "$1" --output-on-failure -j "$(nproc)" --timeout 300
}

core_tests() {
    local build=$builds/core
    cmake -S "$repo" -B "$build" -G Ninja -DLEXORIN_PYTHON=OFF -DLEXORIN_CORE_TESTS=ON
    ninja -C "$build"
    run_ctest "$build"
}

musl_compiler() {
    local toolchain
    toolchain=$(built musl-gcc) || return 1
    echo "$toolchain/bin/x86_64-linux-musl-$1"
}

# The core tests built with the musl compiler and its libstdc++, linked in
# statically: the binaries need only musl's libc.so.
musl_core_tests() {
    local toolchain gtest build
    toolchain=$(built musl-gcc)
    gtest=$builds/musl-googletest-$(basename "$toolchain")
    build=$builds/musl-core-$(basename "$toolchain")
    cmake -S /usr/src/googletest -B "$gtest/build" -G Ninja -DBUILD_GMOCK=OFF \
        -DCMAKE_C_COMPILER="$(musl_compiler gcc)" -DCMAKE_CXX_COMPILER="$(musl_compiler g++)" \
        -DCMAKE_INSTALL_PREFIX="$gtest/install"
    ninja -C "$gtest/build" install
    cmake -S "$repo" -B "$build" -G Ninja -DLEXORIN_PYTHON=OFF -DLEXORIN_CORE_TESTS=ON \
        -DCMAKE_CXX_COMPILER="$(musl_compiler g++)" -DCMAKE_PREFIX_PATH="$gtest/install" \
        -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc"
    ninja -C "$build"
    readelf -d "$build/core/tests/core_tests" | grep NEEDED
    run_ctest "$build"
}

pyenv_python() {
    local root
    root=$(pyenv root 2>/dev/null || echo /root/.pyenv)
    local found=("$root"/versions/"$1".*/bin/python)
    [[ -x ${found[-1]} ]] || { echo "no Python $1 under $root/versions" >&2; return 1; }
    printf '%s\n' "${found[@]}" | sort -V | tail -n 1
}

# Every build of the module goes by a label: a pyenv version, "3.14" (the
# Debian unstable root), "musl-X.Y", or "free-threaded".

# The build from source of the interpreter of a label, if it has one.
interpreter_build_of() {
    case $1 in
    musl-*) echo "musl-python${1#musl-}" ;;
    free-threaded) echo free-threaded-python ;;
    esac
}

# The venv of a build; one per interpreter build from source, which fails
# when that was not built in this run.
venv_of() {
    local prefix
    case $1 in
    musl-* | free-threaded)
        prefix=$(built "$(interpreter_build_of "$1")") || return 1
        echo "$cache/venv/$(basename "$prefix")"
        ;;
    *) echo "$cache/venv/$1" ;;
    esac
}

# The build's extension module, if any.
module_of() {
    local venv found
    if [[ $1 == 3.14 ]]; then
        found=("$sid_root$sid_work"/build/python/lexorin.*.so)
    else
        venv=$(venv_of "$1" 2>/dev/null) || return 0
        found=("$venv"/lib/python3*/site-packages/lexorin.*.so)
    fi
    if [[ -e ${found[0]} ]]; then echo "${found[0]}"; fi
}

# Where a build's interpreter runs: its loader can load builds of its own
# platform, and the unstable root's newer glibc loads the machine's too.
platform_of() {
    case $1 in
    musl-*) echo musl ;;
    3.14) echo sid ;;
    *) echo glibc ;;
    esac
}

loads_into() {
    local from to
    from=$(platform_of "$1")
    to=$(platform_of "$2")
    [[ $from == "$to" || ($from == glibc && $to == sid) ]]
}

# The major.minor version a module was built for (cpython-313t -> 3.13).
module_version() {
    basename "$1" | sed -E 's/.*\.cpython-([0-9])([0-9]+).*/\1.\2/'
}

python_builds() {
    echo "${pyenv_versions[@]}" 3.14 "${musl_versions[@]/#/musl-}" free-threaded
}

# The other builds, joined by ':', that the version check test loads into the
# given build's interpreter, expecting a refusal. Builds of the same version
# are left out: a free-threaded and a regular build both check the same
# "X.Y", and loaded into each other's interpreter they crash.
foreign_modules() {
    local own label module found=()
    own=$(module_version "$(module_of "$1")")
    for label in $(python_builds); do
        module=$(module_of "$label")
        if [[ -n $module && $(module_version "$module") != "$own" ]] && loads_into "$label" "$1"; then
            found+=("$module")
        fi
    done
    (IFS=:; echo "${found[*]}")
}

pyenv_build() {
    local version=$1 venv
    venv=$(venv_of "$version")
    if [[ ! -e $venv/.ready ]]; then
        rm -rf "$venv"
        "$(pyenv_python "$version")" -m venv "$venv"
        "$venv/bin/python" -m pip install -q -U pip pytest
        touch "$venv/.ready"
    fi
    # No module from an earlier run may stand in for a build that fails.
    "$venv/bin/python" -m pip uninstall -y -q lexorin
    "$venv/bin/python" -m pip install "$repo" --config-settings=build-dir="$builds/py$version"
    ls "$(module_of "$version")"
}

# The interpreters built here have no ssl module, so pip cannot reach the
# package index from them: a pyenv interpreter's pip downloads the wheels
# they need (all pure Python), which they install offline. pip evaluates
# the requirements' markers for its own interpreter: the same version where
# pyenv has it, else the newest.
offline_wheels() {
    local version=$1 requirements dir downloader
    mapfile -t requirements < <("$(pyenv_python 3.11)" -c 'import sys, tomllib
print("\n".join(tomllib.load(open(sys.argv[1], "rb"))["build-system"]["requires"] + ["pytest", "pip"]))' \
        "$repo/pyproject.toml")
    dir=$cache/wheels/$version-$(printf '%s\n' "${requirements[@]}" | md5sum | cut -c1-8)
    if [[ ! -e $dir/.ready ]]; then
        rm -rf "$dir"
        downloader=$(pyenv_python "$version" 2>/dev/null || pyenv_python "${pyenv_versions[-1]}")
        "$downloader" -m pip download -q --only-binary=:all: --python-version "$version" \
            --dest "$dir" "${requirements[@]}" >&2
        touch "$dir/.ready"
    fi
    echo "$dir"
}

# Builds the module with pip for an interpreter built from source, in a
# venv kept per interpreter build; extra arguments go to pip install.
from_source_build() {
    local label=$1 python venv version wheels
    shift
    python=$(built "$(interpreter_build_of "$label")")/bin/python3
    venv=$(venv_of "$label")
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    wheels=$(offline_wheels "$version")
    if [[ ! -e $venv/.ready ]]; then
        rm -rf "$venv"
        "$python" -m venv "$venv"
        # The pip that comes with 3.9 does not take --config-settings.
        "$venv/bin/python" -m pip install -q --no-index --find-links "$wheels" -U pip pytest
        touch "$venv/.ready"
    fi
    "$venv/bin/python" -m pip uninstall -y -q lexorin
    "$venv/bin/python" -m pip install --no-index --find-links "$wheels" "$repo" \
        --config-settings=build-dir="$builds/$(basename "$venv")" "$@"
    ls "$(module_of "$label")"
}

# The module for musl: the musl compiler, with its libstdc++ linked in, so
# that the module needs nothing but musl's libc.so.
musl_build() {
    local cxx module
    cxx=$(musl_compiler g++)
    CXX=$cxx from_source_build "musl-$1" \
        --config-settings=cmake.define.CMAKE_MODULE_LINKER_FLAGS="-static-libstdc++ -static-libgcc"
    module=$(module_of "musl-$1")
    readelf -d "$module" | grep NEEDED
    if readelf -d "$module" | grep NEEDED | grep -v 'libc\.so'; then
        echo "the module needs more than musl's libc.so"
        return 1
    fi
}

free_threaded_build() {
    from_source_build free-threaded
}

# "3.14t " or "3.13t ", the start of the free-threaded stages' names: the
# version of the free-threaded interpreter built in this run.
free_threaded_version() {
    "$(built free-threaded-python)/bin/python3" -c 'import sys, sysconfig
if sysconfig.get_config_var("Py_GIL_DISABLED"): print("%d.%dt " % sys.version_info[:2])'
}

no_module() {
    echo "python $1: no module to test, its build failed"
    return 1
}

# Runs pytest on the Python tests of the given build from a directory outside
# the checkout, so that only the installed module can be imported.
python_tests() {
    [[ -n $(module_of "$1") ]] || no_module "$1"
    cd "$workdir"
    LEXORIN_FOREIGN_MODULES=$(foreign_modules "$1") \
        "$(venv_of "$1")/bin/python" -m pytest -p no:cacheprovider "$repo/python/tests"
}

# The module declares no support for running without the interpreter lock:
# the suite sees the interpreter switch it on at import, with its warning;
# then the concurrency stress runs again with the lock forced off, where
# only the model's own lock protects it.
free_threaded_tests() {
    python_tests free-threaded
    "$(venv_of free-threaded)/bin/python" -X gil=0 -m pytest -p no:cacheprovider \
        "$repo/python/tests/test_concurrency_stress.py"
}

# The README's example, with the newest pyenv interpreter's build.
run_example() {
    cd "$workdir"
    "$(venv_of "${pyenv_versions[-1]}")/bin/python" "$repo/examples/train_and_encode.py"
}

unmount_under() {
    local mount
    for mount in $(awk -v root="$1/" 'index($2, root) == 1 { print $2 }' /proc/mounts | sort -r); do
        umount "$mount"
    done
}

in_sid() {
    mountpoint -q "$sid_root/proc" || mount -t proc proc "$sid_root/proc"
    chroot "$sid_root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive PYTHONDONTWRITEBYTECODE=1 "$@"
}

# Creates the Debian unstable root once, in a side folder renamed into place
# when complete, so that an interrupted run leaves nothing that looks usable.
make_sid_root() {
    if [[ ! -d $sid_root ]]; then
        local partial=$sid_root.partial mirror
        mirror=$(debian_mirror)
        unmount_under "$partial"
        rm -rf --one-file-system "$partial"
        echo "creating the Debian unstable root from $mirror"
        debootstrap --variant=minbase unstable "$partial" "$mirror"
        mv "$partial" "$sid_root"
    fi
    if ! in_sid dpkg-query -W "${sid_packages[@]}" >/dev/null 2>&1; then
        in_sid "${apt_in_sid[@]}" update
        in_sid "${apt_in_sid[@]}" install --no-install-recommends "${sid_packages[@]}"
    fi
}

sid_build() {
    make_sid_root
    # Only what the build and the tests read, copied in fresh each run.
    rm -rf "$sid_root$sid_work/src"
    mkdir -p "$sid_root$sid_work/src"
    tar -C "$repo" --exclude=__pycache__ --exclude=.pytest_cache -cf - \
        CMakeLists.txt README.md core examples python | tar -C "$sid_root$sid_work/src" -xf -
    in_sid cmake -S "$sid_work/src" -B "$sid_work/build" -G Ninja \
        -DPython_EXECUTABLE=/usr/bin/python3.14 -DLEXORIN_CORE_TESTS=OFF
    rm -f "$sid_root$sid_work"/build/python/lexorin.*.so
    in_sid ninja -C "$sid_work/build"
    ls "$sid_root$sid_work"/build/python/lexorin.*.so
}

sid_tests() {
    local module inside=()
    [[ -n $(module_of 3.14) ]] || no_module 3.14
    rm -rf "$sid_root$sid_work/foreign"
    mkdir -p "$sid_root$sid_work/foreign"
    for module in $(foreign_modules 3.14 | tr : ' '); do
        cp "$module" "$sid_root$sid_work/foreign/"
        inside+=("$sid_work/foreign/$(basename "$module")")
    done
    in_sid /bin/sh -c 'cd /tmp && exec "$@"' sh \
        env PYTHONPATH="$sid_work/build/python" LEXORIN_FOREIGN_MODULES="$(IFS=:; echo "${inside[*]}")" \
        python3.14 -m pytest -p no:cacheprovider "$sid_work/src/python/tests"
}

on_exit() {
    local pid
    for pid in "${background_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if mountpoint -q "$sid_root/proc" 2>/dev/null; then
        umount "$sid_root/proc"
    fi
}

seconds_since() {
    awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}

log_of() {
    echo "$logs/$(echo "$1" | tr 'A-Z' 'a-z' | tr -cs 'a-z0-9.\n' '-' | sed 's/-$//').log"
}

stage_line() {
    printf '%-45s %-7s %7ss  %s\n' "$@"
}

# Records how a stage went and prints its line, and its log's end when it failed.
record_stage() {
    local name=$1 rc=$2 seconds=$3 log=$4 result=ok
    ((rc == 0)) || result=FAILED
    stage_names+=("$name")
    stage_results+=("$result")
    stage_seconds+=("$seconds")
    stage_logs+=("$log")
    stage_line "$name" "$result" "$seconds" "$log"
    if [[ $result == FAILED ]]; then tail -n 60 "$log"; fi
}

# Runs one stage in a subshell with errexit on, its output in its log.
stage() {
    local name=$1 start rc log
    shift
    log=$(log_of "$name")
    start=$EPOCHREALTIME
    set +e
    (set -e; "$@") >"$log" 2>&1
    rc=$?
    set -e
    record_stage "$name" "$rc" "$(seconds_since "$start")" "$log"
}

# Starts a stage that runs beside the following ones; collect_stage waits
# for it and records it.
start_stage() {
    local name=$1 log
    shift
    log=$(log_of "$name")
    rm -f "$log.status"
    (
        start=$EPOCHREALTIME
        set +e
        (set -e; "$@") >"$log" 2>&1
        echo "$? $(seconds_since "$start")" >"$log.status"
    ) &
    background_pids[$name]=$!
}

collect_stage() {
    local name=$1 log rc=1 seconds=0
    log=$(log_of "$name")
    wait "${background_pids[$name]}" || true
    unset "background_pids[$name]"
    if [[ -s $log.status ]]; then read -r rc seconds <"$log.status"; fi
    rm -f "$log.status"
    record_stage "$name" "$rc" "$seconds" "$log"
}

# The table of the stages and their count; fails when any stage failed.
report_results() {
    local i failed=0
    echo
    echo "=== results"
    for i in "${!stage_names[@]}"; do
        printf '%-45s %-7s %7ss\n' "${stage_names[$i]}" "${stage_results[$i]}" "${stage_seconds[$i]}"
        [[ ${stage_results[$i]} == ok ]] || failed=$((failed + 1))
    done
    printf '%-45s %-7s %7ss\n' "total" "" "$(seconds_since "$total_start")"
    echo "stages: $((${#stage_names[@]} - failed)) passed, $failed failed"
    ((failed == 0))
}

main "$@"
