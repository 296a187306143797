#!/usr/bin/env bash
# Builds CPython from the upstream tarball of a Debian python3.X source
# package into PREFIX: either for musl (with musl-gcc, against a zlib built
# for musl) or free-threaded (with the machine's compiler, glibc).
#
#   scripts/cpython_build.sh CPYTHON_ORIG_TARBALL PREFIX musl ZLIB_PREFIX
#   scripts/cpython_build.sh CPYTHON_ORIG_TARBALL PREFIX free-threaded
#
# Made in PREFIX.partial and renamed to PREFIX when complete.
set -euo pipefail

tarball=$1
prefix=$2
kind=$3
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/debian_packages.sh"

work=$prefix.partial
rm -rf "$work"
mkdir -p "$work/src" "$work/bin"
tar -C "$work/src" --strip-components=1 -xf "$tarball"
cd "$work/src"

configure=(./configure --prefix="$prefix" --without-ensurepip)
case $kind in
musl)
    zlib=$4
    install_missing_packages musl-tools make gcc xz-utils
    # musl-gcc answers -print-multiarch with glibc's name; CPython's build
    # names its platform after it and searches that name's header folder.
    cat >"$work/bin/musl-cc" <<'WRAPPER'
#!/bin/sh
for arg; do
    case $arg in
    -print-multiarch | --print-multiarch)
        echo "${MUSL_MULTIARCH-x86_64-linux-musl}"
        exit 0 ;;
    esac
done
exec musl-gcc "$@"
WRAPPER
    chmod +x "$work/bin/musl-cc"
    export PATH=$work/bin:$PATH
    # A configure that predates musl takes the platform for glibc's and stops
    # when the compiler's multiarch differs: it gets none; the build still
    # gets musl's, so that its module search looks in musl's folders.
    configure_multiarch=x86_64-linux-musl
    grep -q 'linux-musl' configure || configure_multiarch=
    # No library of the machine (built for glibc) may be found through pkg-config.
    MUSL_MULTIARCH=$configure_multiarch CC=musl-cc \
        CPPFLAGS="-I$zlib/include" LDFLAGS="-L$zlib/lib" PKG_CONFIG_LIBDIR=/nonexistent \
        "${configure[@]}"
    ;;
free-threaded)
    install_missing_packages gcc make zlib1g-dev xz-utils
    CC=gcc "${configure[@]}" --disable-gil
    ;;
*)
    echo "unknown kind of build: $kind" >&2
    exit 2
    ;;
esac
make -j "$(nproc)"
make install DESTDIR="$work/staged"
mv "$work/staged$prefix" "$prefix"
rm -rf "$work"
