#!/bin/sh
# Cross-builds Brotli's decoder for the Windows target from Debian's own
# source package, at the version of the installed libbrotli-dev, so that
# both targets decompress the page files with the same library.
#
#   scripts/build-brotli-mingw.sh <work folder> <install prefix>
#
# The source entry is derived at run time from the machine's own apt
# sources (every "deb" entry becomes "deb-src") and kept, with its package
# lists, in a private apt state inside the work folder: the system's apt
# state is neither read for sources nor changed. The result is a static
# library (libbrotlidec.a with the common part) and its headers installed
# into the prefix; a stamp file there makes every later
# run a no-op. Quiet on success; on failure the log of the failing step is
# printed.
set -eu

[ $# -eq 2 ] || { echo "usage: $0 <work folder> <install prefix>" >&2; exit 2; }
mkdir -p "$1" "$2"
work=$(cd "$1" && pwd)
prefix=$(cd "$2" && pwd)
host=x86_64-w64-mingw32
package=brotli

version=$(dpkg-query -W -f='${source:Version}' libbrotli-dev 2>/dev/null) || {
  echo "build-brotli-mingw: libbrotli-dev is not installed (run scripts/setup.sh)" >&2
  exit 1
}
stamp="$prefix/.zelm-built"
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && exit 0

# One build at a time per work folder (two configure runs may meet here).
exec 9>"$work/.lock"
flock 9
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && exit 0

log="$work/build.log"
: >"$log"
step() {
  if ! "$@" >>"$log" 2>&1; then
    echo "build-brotli-mingw: failed: $*" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}

# Private apt state: source entries, lists and caches of our own.
apt_dir="$work/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" \
         "$apt_dir/cache/archives/partial"
etc=$(apt-config shell E Dir::Etc/d | sed -n "s/^E='\(.*\)'$/\1/p")
etc=${etc:-/etc/apt/}
found=0
for f in "$etc"sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # deb822: every stanza whose Types names "deb" becomes a deb-src stanza.
  sed -E 's/^(Types:).*\bdeb\b.*$/\1 deb-src/' "$f" \
    >"$apt_dir/sources.list.d/$(basename "$f")"
  found=1
done
for f in "$etc"sources.list "$etc"sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" \
    >"$apt_dir/sources.list.d/$(basename "$f")"
  found=1
done
[ "$found" = 1 ] || { echo "build-brotli-mingw: no apt sources found under $etc" >&2; exit 1; }

apt_private() {
  apt-get -q -o Dir::Etc::SourceList=/dev/null \
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
    -o Dir::State::Lists="$apt_dir/lists" \
    -o Dir::Cache="$apt_dir/cache" \
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
    -o APT::Sandbox::User="$(id -un)" \
    -o Acquire::Languages=none \
    "$@"
}
apt_cache_private() {
  apt-cache -o Dir::Etc::SourceList=/dev/null \
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
    -o Dir::State::Lists="$apt_dir/lists" \
    -o Dir::Cache="$apt_dir/cache" \
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
    "$@"
}
src="$work/src"
# The installed version first; when its source is not offered (a security
# update whose source sits in another archive), the newest version of the
# same upstream release that is.
fetch_source() (
  upstream=${version%%-*}
  candidates=$(apt_cache_private showsrc --only-source "$package" 2>/dev/null |
    sed -n 's/^Version: //p' | grep -F "$upstream" | sort -r -V | grep -vxF "$version" || true)
  for v in "$version" $candidates; do
    rm -rf "$src" && mkdir -p "$src" && cd "$src" &&
      apt_private source --only-source "$package=$v" && exit 0
  done
  exit 1
)
build() (
  tree=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  [ -n "$tree" ] || { echo "no source tree in $src"; exit 1; }
  # The decoder needs only its own sources and the common part; they are
  # plain C without a configure step.
  rm -rf "$work/obj" && mkdir -p "$work/obj" "$prefix/lib" "$prefix/include" &&
    for f in "$tree"/c/common/*.c "$tree"/c/dec/*.c; do
      "$host-gcc-posix" -O2 -c -I"$tree/c/include" -o "$work/obj/$(basename "$(dirname "$f")")_$(basename "$f" .c).o" "$f" || exit 1
    done &&
    "$host-ar" rcs "$prefix/lib/libbrotlidec.a" "$work"/obj/*.o &&
    cp -r "$tree/c/include/brotli" "$prefix/include/"
)

step apt_private update
step fetch_source
rm -rf "$prefix" && mkdir -p "$prefix"
step build
echo "$version" >"$stamp"
# The sources and objects are not needed once the library is installed.
rm -rf "$src" "$work/obj" "$apt_dir"
