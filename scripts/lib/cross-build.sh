# The common part of the cross builds of a library for the Windows target
# from Debian's own source package, at the version of an installed -dev
# package, so that both targets use the same library. Sourced by
# scripts/build-*-mingw.sh, which set before sourcing
#
#   name     the script's name in its messages
#   package  the source package
#   dev      the installed package whose source version is built
#
# and define afterwards build_library (run in a subshell in the unpacked
# source tree, given as $1; installs into $prefix, may use $work/obj and
# $host) and, where the installed version's source may not be offered,
# source_fallbacks (the further versions to try, one a line). Then
# `cross_build "$@"` runs it all:
#
#   <script> <work folder> <install prefix>
#
# The source entry is derived at run time from the machine's own apt
# sources (every "deb" entry becomes "deb-src") and kept, with its package
# lists, in a private apt state inside the work folder: the system's apt
# state is neither read for sources nor changed. A stamp file in the prefix
# makes every later run a no-op. Quiet on success; on failure the log of
# the failing step is printed.

host=x86_64-w64-mingw32

# Only the installed version is fetched unless the script says otherwise.
source_fallbacks() { :; }

step() {
  if ! "$@" >>"$log" 2>&1; then
    echo "$name: failed: $*" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}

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

# Private apt state: source entries, lists and caches of our own.
private_apt_state() {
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
  [ "$found" = 1 ] || { echo "$name: no apt sources found under $etc" >&2; exit 1; }
}

# The installed version first, then the script's fallbacks.
fetch_source() (
  for v in "$version" $(source_fallbacks); do
    rm -rf "$src" && mkdir -p "$src" && cd "$src" &&
      apt_private source --only-source "$package=$v" && exit 0
  done
  exit 1
)

build() (
  tree=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  [ -n "$tree" ] || { echo "no source tree in $src"; exit 1; }
  build_library "$tree"
)

cross_build() {
  [ $# -eq 2 ] || { echo "usage: $0 <work folder> <install prefix>" >&2; exit 2; }
  mkdir -p "$1" "$2"
  work=$(cd "$1" && pwd)
  prefix=$(cd "$2" && pwd)

  version=$(dpkg-query -W -f='${source:Version}' "$dev" 2>/dev/null) || {
    echo "$name: $dev is not installed (run scripts/setup.sh)" >&2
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
  apt_dir="$work/apt"
  src="$work/src"
  private_apt_state

  step apt_private update
  step fetch_source
  rm -rf "$prefix" && mkdir -p "$prefix"
  step build
  echo "$version" >"$stamp"
  # The sources and objects are not needed once the library is installed.
  rm -rf "$src" "$work/obj" "$apt_dir"
}
