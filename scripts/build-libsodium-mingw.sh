#!/bin/sh
# Cross-builds libsodium for the Windows target from Debian's own source
# package, at the version of the installed libsodium-dev, so that both
# targets link the same library.
#
#   scripts/build-libsodium-mingw.sh <work folder> <install prefix>
#
# The result is a static library installed into the prefix. Fetching, the
# private apt state, the stamp and the log: scripts/lib/cross-build.sh.
set -eu

name=build-libsodium-mingw
package=libsodium
dev=libsodium-dev
. "$(cd "$(dirname "$0")" && pwd)/lib/cross-build.sh"

build_library() {
  tree=$1
  # Debian's package regenerates the build system (dh --with autoreconf).
  (cd "$tree" && autoreconf -fi) &&
  rm -rf "$work/obj" && mkdir -p "$work/obj" && cd "$work/obj" &&
    "$tree/configure" --host="$host" --prefix="$prefix" \
      --disable-shared --enable-static --disable-dependency-tracking \
      CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" &&
    make -j "$(nproc)" &&
    make install
}

cross_build "$@"
