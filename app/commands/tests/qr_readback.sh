#!/bin/sh
# Reads back the QR code that the Windows test drew: the folder holds the
# picture (code.pgm) and the text it must decode to (code.txt).
#
#   qr_readback.sh <zbarimg> <folder>
set -eu
zbarimg=$1
dir=$2
[ -f "$dir/code.pgm" ] && [ -f "$dir/code.txt" ] || {
  echo "no picture in $dir: the Windows QR test did not write one" >&2
  exit 1
}
decoded=$("$zbarimg" --raw -q "$dir/code.pgm") || decoded=
expected=$(cat "$dir/code.txt")
# Each picture counts once: a later run must draw its own.
rm -f "$dir/code.pgm" "$dir/code.txt"
if [ "$decoded" != "$expected" ]; then
  echo "zbarimg read \"$decoded\", expected \"$expected\"" >&2
  exit 1
fi
echo "zbarimg read the drawn symbol back as the link"
