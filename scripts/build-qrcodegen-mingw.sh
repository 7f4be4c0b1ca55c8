#!/bin/sh
# Cross-builds the C++ QR code library (qrcodegen) for the Windows target
# from Debian's own source package, at the version of the installed
# libqrcodegencpp-dev, so that both targets draw the same symbols.
#
#   scripts/build-qrcodegen-mingw.sh <work folder> <install prefix>
#
# The result is a static library (libqrcodegencpp.a) and its header
# (include/qrcodegen/qrcodegen.hpp) installed into the prefix. The private
# apt state, the stamp and the log: scripts/lib/cross-build.sh.
#
# The build needs only the upstream tarball. The source package's .dsc is
# fetched through apt's source machinery (checked against the hash in the
# signed source index); the tarball it names is then fetched from the same
# place and must match the SHA-256 that the .dsc gives for it, or the build
# stops. Debian's own packaging part is not fetched.
set -eu

name=build-qrcodegen-mingw
package=qr-code-generator
dev=libqrcodegencpp-dev
. "$(cd "$(dirname "$0")" && pwd)/lib/cross-build.sh"

# One file through apt's acquire methods, refused unless its SHA-256 is
# the given one.
apt_download() {
  /usr/lib/apt/apt-helper -o APT::Sandbox::User="$(id -un)" \
    download-file "$1" "$2" "SHA256:$3"
}

fetch_source() (
  rm -rf "$src" && mkdir -p "$src" && cd "$src" &&
  apt_private source --print-uris --only-source "$package=$version" >uris || exit 1
  # Lines: 'URI' file size SHA256:hash
  dsc_line=$(grep -E "^'[^']*' [^ ]+\\.dsc " uris | head -n 1)
  [ -n "$dsc_line" ] || { echo "no .dsc offered for $package $version"; exit 1; }
  dsc_uri=$(echo "$dsc_line" | sed -E "s/^'([^']*)'.*/\\1/")
  dsc=$(echo "$dsc_line" | cut -d' ' -f2)
  dsc_sha=$(echo "$dsc_line" | sed -n -E 's/.* SHA256:([0-9a-f]{64}).*/\1/p')
  [ -n "$dsc_sha" ] || { echo "no SHA-256 for $dsc in the source index"; exit 1; }
  apt_download "$dsc_uri" "$src/$dsc" "$dsc_sha" || exit 1

  # The upstream tarball and its SHA-256, as the .dsc names them.
  orig_line=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" |
    grep -E '^ [0-9a-f]{64} [0-9]+ [^ ]+\.orig\.tar\.[a-z0-9]+$' | head -n 1)
  [ -n "$orig_line" ] || { echo "$dsc names no upstream tarball"; exit 1; }
  orig_sha=$(echo "$orig_line" | cut -d' ' -f2)
  orig=$(echo "$orig_line" | cut -d' ' -f4)
  orig_uri="${dsc_uri%/*}/$orig"
  apt_download "$orig_uri" "$src/$orig" "$orig_sha" || exit 1
  # apt checks the hash too; this check does not rely on it.
  echo "$orig_sha  $orig" | sha256sum -c --quiet - || {
    echo "$orig does not match the SHA-256 in $dsc: refused"
    rm -f "$orig"
    exit 1
  }
  mkdir "$package-${version%%-*}" &&
    tar -xf "$orig" --strip-components=1 -C "$package-${version%%-*}"
)

# Only the C++ library: one source file, no configure step.
build_library() {
  tree=$1
  rm -rf "$work/obj" && mkdir -p "$work/obj" "$prefix/lib" "$prefix/include/qrcodegen" &&
    "$host-g++-posix" -O2 -std=c++11 -c -o "$work/obj/qrcodegen.o" "$tree/cpp/qrcodegen.cpp" &&
    "$host-ar" rcs "$prefix/lib/libqrcodegencpp.a" "$work/obj/qrcodegen.o" &&
    cp "$tree/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/"
}

cross_build "$@"
