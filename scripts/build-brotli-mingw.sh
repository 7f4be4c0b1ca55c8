#!/bin/sh
# Cross-builds Brotli's decoder for the Windows target from Debian's own
# source package, at the version of the installed libbrotli-dev, so that
# both targets decompress the page files with the same library.
#
#   scripts/build-brotli-mingw.sh <work folder> <install prefix>
#
# The result is a static library (libbrotlidec.a with the common part) and
# its headers installed into the prefix. Fetching, the private apt state,
# the stamp and the log: scripts/lib/cross-build.sh.
set -eu

name=build-brotli-mingw
package=brotli
dev=libbrotli-dev
. "$(cd "$(dirname "$0")" && pwd)/lib/cross-build.sh"

# When the installed version's source is not offered (a security update
# whose source sits in another archive), the newest version of the same
# upstream release that is.
source_fallbacks() {
  upstream=${version%%-*}
  apt_cache_private showsrc --only-source "$package" 2>/dev/null |
    sed -n 's/^Version: //p' | grep -F "$upstream" | sort -r -V | grep -vxF "$version" || true
}

# The decoder needs only its own sources and the common part; they are
# plain C without a configure step.
build_library() {
  tree=$1
  rm -rf "$work/obj" && mkdir -p "$work/obj" "$prefix/lib" "$prefix/include" &&
    for f in "$tree"/c/common/*.c "$tree"/c/dec/*.c; do
      "$host-gcc-posix" -O2 -c -I"$tree/c/include" -o "$work/obj/$(basename "$(dirname "$f")")_$(basename "$f" .c).o" "$f" || exit 1
    done &&
    "$host-ar" rcs "$prefix/lib/libbrotlidec.a" "$work"/obj/*.o &&
    cp -r "$tree/c/include/brotli" "$prefix/include/"
}

cross_build "$@"
