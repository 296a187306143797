#!/usr/bin/env bash
# Builds lexorin and runs every test: the C++ core tests, then the Python tests
# on each interpreter this machine can host (3.8, 3.9, 3.11, 3.12 and 3.13 from
# pyenv, 3.14 in a Debian unstable root). Every stage runs even when an earlier
# one failed; the exit status is non-zero when any stage failed.
#
# Venvs, build trees, logs and the Debian root live in $LEXORIN_CACHE
# (default /var/cache/lexorin), outside the checkout, and are reused by later
# runs. Must run as root (apt-get, debootstrap, chroot).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${LEXORIN_CACHE:-/var/cache/lexorin}
pyenv_versions=(3.8 3.9 3.11 3.12 3.13)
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
mkdir -p "$cache" "$builds" "$logs" "$workdir"

# One run at a time per cache: runs share the venvs and the Debian root.
exec 9>"$cache/lock"
if ! flock -n 9; then
    echo "waiting for another run of this script to finish..."
    flock 9
fi

# Runs a command with its output in a log file, which is shown only on failure.
logged() {
    local log=$logs/$1
    shift
    if ! "$@" >"$log" 2>&1; then
        echo "--- $log"
        cat "$log"
        return 1
    fi
}

source "$repo/scripts/debian_packages.sh"

# cmake and ninja may come from pip rather than Debian: any on the PATH will do.
install_packages() {
    local packages=(libgtest-dev debootstrap g++)
    command -v cmake >/dev/null || packages+=(cmake)
    command -v ninja >/dev/null || packages+=(ninja-build)
    logged packages.log install_missing_packages "${packages[@]}"
}

core_tests() {
    local build=$builds/core
    logged core-build.log cmake -S "$repo" -B "$build" -G Ninja \
        -DLEXORIN_PYTHON=OFF -DLEXORIN_CORE_TESTS=ON
    logged core-build.log ninja -C "$build"
    # The byte-pair trainers are compared on a slice of the benchmark's
    # corpus too: real text, the same on every machine with this Python.
    local slice
    slice=$("$(pyenv_python 3.11)" -c 'import sys; sys.path.insert(0, sys.argv[1]); import corpus
print(corpus.corpora(sys.argv[2], [1])["1 MB"])' "$repo/benchmarks" "$cache")
    # A test that hangs fails after the timeout instead of holding up the run.
    logged core-ctest.log env LEXORIN_BPE_AGREE_CORPUS="$slice" \
        ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
    # ctest's closing lines: the pass count and the total time.
    sed -n '/tests passed/,$p' "$logs/core-ctest.log"
}

pyenv_python() {
    local root
    root=$(pyenv root 2>/dev/null || echo /root/.pyenv)
    local found=("$root"/versions/"$1".*/bin/python)
    [[ -x ${found[-1]} ]] || { echo "no Python $1 under $root/versions" >&2; return 1; }
    printf '%s\n' "${found[@]}" | sort -V | tail -n 1
}

venv_of() { echo "$cache/venv/$1"; }

# The installed extension module of a pyenv interpreter's venv, if any.
module_of() {
    local found=("$(venv_of "$1")"/lib/python"$1"/site-packages/lexorin.*.so)
    if [[ -e ${found[0]} ]]; then echo "${found[0]}"; fi
}

pyenv_build() {
    local version=$1 venv
    venv=$(venv_of "$version")
    if [[ ! -e $venv/.ready ]]; then
        rm -rf "$venv"
        "$(pyenv_python "$version")" -m venv "$venv"
        logged "venv-$version.log" "$venv/bin/python" -m pip install -q -U pip pytest
        touch "$venv/.ready"
    fi
    # No module from an earlier run may stand in for a build that fails.
    logged "build-$version.log" "$venv/bin/python" -m pip uninstall -y -q lexorin
    logged "build-$version.log" "$venv/bin/python" -m pip install "$repo" \
        --config-settings=build-dir="$builds/py$version"
    ls "$(module_of "$version")"
}

# Runs pytest on the Python tests from a directory outside the checkout, so
# that only the installed module can be imported. Prints the summary line.
run_pytest() {
    local label=$1 rc=0
    shift
    "$@" >"$logs/pytest-$label.log" 2>&1 || rc=$?
    ((rc == 0)) || cat "$logs/pytest-$label.log"
    echo "python $label: $(tail -n 1 "$logs/pytest-$label.log")"
    # Exit 5: pytest collected no test at all, which counts as a failure too.
    ((rc == 0))
}

# The pyenv builds other than the given version's, joined by ':' (for the
# version check test, which loads each into its interpreter and expects a refusal).
foreign_modules() {
    local version module found=()
    for version in "${pyenv_versions[@]}"; do
        module=$(module_of "$version")
        if [[ $version != "$1" && -n $module ]]; then found+=("$module"); fi
    done
    (IFS=:; echo "${found[*]}")
}

no_module() {
    echo "python $1: no module to test, its build failed"
    return 1
}

pyenv_tests() {
    local version=$1
    [[ -n $(module_of "$version") ]] || no_module "$version"
    cd "$workdir"
    LEXORIN_FOREIGN_MODULES=$(foreign_modules "$version") run_pytest "$version" \
        "$(venv_of "$version")/bin/python" -m pytest -q -p no:cacheprovider "$repo/python/tests"
}

# The README's example, with the newest pyenv interpreter's build.
run_example() {
    cd "$workdir"
    logged example.log "$(venv_of "${pyenv_versions[-1]}")/bin/python" "$repo/examples/train_and_encode.py"
    tail -n 1 "$logs/example.log"
}

# The Debian mirror that the machine's own apt sources name.
debian_mirror() {
    local uri
    uri=$(grep -hoE 'https?://deb\.debian\.org/debian/?([[:space:]]|$)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null | head -n 1 | tr -d '[:space:]')
    [[ -n $uri ]] || { echo "no deb.debian.org mirror in the apt sources" >&2; return 1; }
    echo "$uri"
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
        logged sid-debootstrap.log debootstrap --variant=minbase unstable "$partial" "$mirror"
        mv "$partial" "$sid_root"
    fi
    if ! in_sid dpkg-query -W "${sid_packages[@]}" >/dev/null 2>&1; then
        logged sid-apt.log in_sid "${apt_in_sid[@]}" update
        logged sid-apt.log in_sid "${apt_in_sid[@]}" install --no-install-recommends "${sid_packages[@]}"
    fi
}

sid_build() {
    make_sid_root
    # Only what the build and the tests read, copied in fresh each run.
    rm -rf "$sid_root$sid_work/src"
    mkdir -p "$sid_root$sid_work/src"
    tar -C "$repo" --exclude=__pycache__ --exclude=.pytest_cache -cf - CMakeLists.txt core python |
        tar -C "$sid_root$sid_work/src" -xf -
    logged build-3.14.log in_sid cmake -S "$sid_work/src" -B "$sid_work/build" -G Ninja \
        -DPython_EXECUTABLE=/usr/bin/python3.14 -DLEXORIN_CORE_TESTS=OFF
    rm -f "$sid_root$sid_work"/build/python/lexorin.*.so
    logged build-3.14.log in_sid ninja -C "$sid_work/build"
    ls "$sid_root$sid_work"/build/python/lexorin.*.so
}

sid_tests() {
    local module inside=()
    compgen -G "$sid_root$sid_work/build/python/lexorin.*.so" >/dev/null || no_module 3.14
    rm -rf "$sid_root$sid_work/foreign"
    mkdir -p "$sid_root$sid_work/foreign"
    for module in $(foreign_modules 3.14 | tr : ' '); do
        cp "$module" "$sid_root$sid_work/foreign/"
        inside+=("$sid_work/foreign/$(basename "$module")")
    done
    run_pytest 3.14 in_sid /bin/sh -c 'cd /tmp && exec "$@"' sh \
        env PYTHONPATH="$sid_work/build/python" LEXORIN_FOREIGN_MODULES="$(IFS=:; echo "${inside[*]}")" \
        python3.14 -m pytest -q -p no:cacheprovider "$sid_work/src/python/tests"
}

on_exit() {
    if mountpoint -q "$sid_root/proc" 2>/dev/null; then
        umount "$sid_root/proc"
    fi
}
trap on_exit EXIT
trap 'exit 130' INT TERM

stage_names=()
stage_results=()
stage_seconds=()

# Runs one stage in a subshell with errexit on, and records how it went.
stage() {
    local name=$1 start rc=0
    shift
    echo "=== $name"
    start=$EPOCHREALTIME
    set +e
    (set -e; "$@")
    rc=$?
    set -e
    stage_names+=("$name")
    stage_results+=("$([[ $rc == 0 ]] && echo ok || echo FAILED)")
    stage_seconds+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')")
}

total_start=$EPOCHREALTIME
stage "packages" install_packages
stage "core tests (ctest)" core_tests
for version in "${pyenv_versions[@]}"; do
    stage "python $version build" pyenv_build "$version"
done
stage "python 3.14 build (Debian unstable root)" sid_build
for version in "${pyenv_versions[@]}"; do
    stage "python $version tests" pyenv_tests "$version"
done
stage "python 3.14 tests" sid_tests
stage "example" run_example
for script in sanitizer_tests.sh fuzz.sh; do
    if [[ -f $repo/scripts/$script ]]; then
        stage "$script" bash "$repo/scripts/$script"
    fi
done

echo
echo "=== results"
failed=0
for i in "${!stage_names[@]}"; do
    printf '%-45s %-7s %7ss\n' "${stage_names[$i]}" "${stage_results[$i]}" "${stage_seconds[$i]}"
    [[ ${stage_results[$i]} == ok ]] || failed=$((failed + 1))
done
printf '%-45s %-7s %7ss\n' "total" "" \
    "$(awk -v a="$total_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')"
echo "stages: $((${#stage_names[@]} - failed)) passed, $failed failed"
((failed == 0))
