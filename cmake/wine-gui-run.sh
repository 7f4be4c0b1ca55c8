#!/bin/sh
# Runs a Windows test binary under wine (wine-run.sh) on an X display of its
# own: an Xvfb on a free display number, stopped when the test ends. The
# test finds the screen's size in ZELM_WINE_SCREEN. Without Xvfb the test is
# skipped (exit code 77), saying why.
#
# By hand, from the build folder:  ../../cmake/wine-gui-run.sh app/shell/shell_win_tests.exe
screen="${ZELM_WINE_SCREEN:-1280x800}"
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: Xvfb is not installed, so there is no display for a window test"
  exit 77
fi
number=$(mktemp "${TMPDIR:-/tmp}/zelm-xvfb.XXXXXX")
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$number" >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -s "$number" ] && [ $i -lt 100 ] && kill -0 "$xvfb" 2>/dev/null; do
  sleep 0.1
  i=$((i + 1))
done
display=$(head -n 1 "$number")
rm -f "$number"
if [ -z "$display" ]; then
  kill "$xvfb" 2>/dev/null
  echo "skipped: Xvfb did not start, so there is no display for a window test"
  exit 77
fi
ZELM_WINE_DISPLAY=":$display" ZELM_WINE_SCREEN="$screen" "$here/wine-run.sh" "$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
