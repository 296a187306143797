#!/usr/bin/env bash
# Builds a GCC cross compiler (C and C++) for x86_64-linux-musl from the
# upstream tarball inside Debian's gcc-12 source package, into PREFIX.
#
#   scripts/musl_toolchain.sh GCC_ORIG_TARBALL PREFIX
#
# The core needs libstdc++ (its tie orders follow libstdc++'s hash tables),
# so musl's own musl-gcc wrapper, which has no C++ library, does not serve.
# The sysroot is Debian's musl-dev plus the kernel headers; the machine's
# binutils assemble and link. Everything is made in PREFIX.partial and
# renamed to PREFIX when complete.
set -euo pipefail

tarball=$1
prefix=$2
target=x86_64-linux-musl
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/debian_packages.sh"
install_missing_packages g++ make musl-dev linux-libc-dev libgmp-dev libmpfr-dev libmpc-dev xz-utils

work=$prefix.partial
rm -rf "$work"
mkdir -p "$work/orig" "$work/src" "$work/build" "$work/tools"
# Installed under this root first, then moved to PREFIX.
staged=$work/staged$prefix
sysroot=$staged/sysroot

# Debian's tarball wraps the upstream one.
tar -C "$work/orig" -xf "$tarball" --wildcards '*/gcc-*-dfsg.tar.xz'
tar -C "$work/src" -xf "$work"/orig/*/gcc-*-dfsg.tar.xz
rm -rf "$work/orig"
gcc_src=$(echo "$work"/src/gcc-*/)

mkdir -p "$sysroot/usr/include" "$sysroot/usr/lib"
cp -a /usr/include/x86_64-linux-musl/. "$sysroot/usr/include/"
cp -a /usr/include/linux /usr/include/asm-generic "$sysroot/usr/include/"
cp -a /usr/include/x86_64-linux-gnu/asm "$sysroot/usr/include/"
cp -a /usr/lib/x86_64-linux-musl/. "$sysroot/usr/lib/"
ln -s lib "$sysroot/usr/lib64"
ln -s usr/lib "$sysroot/lib"
ln -s usr/lib "$sysroot/lib64"

# The machine's binutils under the target's names, for the build and the driver.
for tool in ar as ld nm objcopy objdump ranlib readelf strip; do
    ln -s "$(command -v "$tool")" "$work/tools/$target-$tool"
done
mkdir -p "$staged/bin" "$staged/$target/bin"
for tool in ar as ld nm objcopy objdump ranlib readelf strip; do
    ln -s "$(command -v "$tool")" "$staged/bin/$target-$tool"
    ln -s "$(command -v "$tool")" "$staged/$target/bin/$tool"
done

cd "$work/build"
# Host parts without debug information (smaller, faster); the target
# libraries position-independent, so that libstdc++.a links into a module.
PATH=$work/tools:$PATH \
CFLAGS="-g0 -O2" CXXFLAGS="-g0 -O2" \
CFLAGS_FOR_TARGET="-g0 -O2 -fPIC" CXXFLAGS_FOR_TARGET="-g0 -O2 -fPIC" \
    "$gcc_src/configure" --target="$target" --prefix="$prefix" \
    --with-sysroot="$prefix/sysroot" --with-build-sysroot="$sysroot" \
    --enable-languages=c,c++ --disable-multilib --disable-bootstrap --disable-nls \
    --disable-libsanitizer --disable-libquadmath --disable-libgomp --disable-libitm \
    --disable-libvtv --disable-libssp --disable-libstdcxx-pch --enable-threads=posix
PATH=$work/tools:$PATH make -j "$(nproc)"
# The tarball lacks the documentation that installing would regenerate.
touch gcc/s-tm-texi
PATH=$work/tools:$PATH make install DESTDIR="$work/staged"

mv "$staged" "$prefix"
rm -rf "$work"
