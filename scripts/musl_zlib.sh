#!/usr/bin/env bash
# Builds zlib for musl (static and position-independent, so that CPython's
# zlib module links it in) from the upstream tarball of Debian's zlib source
# package, into PREFIX. CPython's ensurepip cannot unpack pip without it.
#
#   scripts/musl_zlib.sh ZLIB_ORIG_TARBALL PREFIX
set -euo pipefail

tarball=$1
prefix=$2
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/debian_packages.sh"
install_missing_packages musl-tools make bzip2 xz-utils

work=$prefix.partial
rm -rf "$work"
mkdir -p "$work/src"
tar -C "$work/src" --strip-components=1 -xf "$tarball"
cd "$work/src"
CC=musl-gcc CFLAGS="-O2 -fPIC" ./configure --static --prefix="$prefix"
make -j "$(nproc)"
make install DESTDIR="$work/staged"
mv "$work/staged$prefix" "$prefix"
rm -rf "$work"
