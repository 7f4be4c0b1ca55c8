#!/bin/sh
# Runs a Windows test binary under wine in a private prefix inside the build
# folder (created on first use), with no display and no debug chatter.
# The prefix lives next to the binaries: <build>/wineprefix.
set -e
exe="$1"; shift
dir=$(cd "$(dirname "$exe")" && pwd)
build="$dir"
while [ "$build" != "/" ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
[ -f "$build/CMakeCache.txt" ] || build="$dir"
export WINEPREFIX="${ZELM_WINEPREFIX:-$build/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One process at a time creates the prefix.
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  ) 9>"$build/.wineprefix.lock"
fi
exec wine "$exe" "$@"
