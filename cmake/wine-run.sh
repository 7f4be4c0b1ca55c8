#!/bin/sh
# Runs a Windows test binary under wine in a private prefix inside the build
# folder (created on first use), with no display and no debug chatter.
# The prefix lives next to the binaries: <build>/wineprefix.
#
# With ZELM_WINE_DISPLAY set (wine-gui-run.sh does that) the binary runs on
# that X display instead, on a wine desktop of its own: the prefix's other
# programs, started without a display, keep theirs. A desktop holds the
# graphics driver its first program found, so a program on the shared one
# would have no display either.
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
gui_display="${ZELM_WINE_DISPLAY:-}"
unset ZELM_WINE_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One process at a time creates the prefix.
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  ) 9>"$build/.wineprefix.lock"
fi
if [ -n "$gui_display" ]; then
  # The desktop is named after the display, so that a run never meets a
  # desktop left by an earlier run on another display; its size is the
  # screen's.
  desktop="zelm-test${gui_display#:}"
  size="${ZELM_WINE_SCREEN:-1280x800}"
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v "$desktop" /d "$size" /f >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$(basename "$exe")\\Explorer" /v Desktop /d "$desktop" /f \
    >/dev/null 2>&1
  export DISPLAY="$gui_display"
fi
# Wine hands the test's output to processes that may outlive it: the wine
# server keeps the standard handles of every process it serves, and the
# console host of a windowless child that was killed while starting up
# never ends. CTest waits until every holder of its pipe has closed it, so
# such a leftover would hang the run until the timeout. Wine therefore
# writes into a file; a copier keeps CTest's pipe, waits for the test
# program (this process, once it has become wine) to end, however it ends,
# and then copies the file out.
out=$(mktemp "${TMPDIR:-/tmp}/zelm-wine.XXXXXX")
(
  tail -s 0.1 --pid=$$ -f /dev/null 2>/dev/null || true
  cat "$out"
  rm -f "$out"
) &
exec wine "$exe" "$@" >"$out" 2>&1
