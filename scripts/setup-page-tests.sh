#!/bin/sh
# Installs the npm packages of the page tests into tests/page/node_modules,
# exactly as tests/page/package-lock.json names them, with the machine's
# npm as it is set up. Quiet, and a no-op while the installed tree matches
# the lock file. The browser is Debian's chromium; no browser is downloaded.
set -eu

dir=$(cd "$(dirname "$0")/../tests/page" && pwd)
stamp="$dir/node_modules/.zelm-lock"
if [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json"; then
  exit 0
fi
command -v npm >/dev/null 2>&1 || { echo "setup-page-tests: npm is missing (run scripts/setup.sh)" >&2; exit 1; }
echo "setup: installing the npm packages of the page tests"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
cp "$dir/package-lock.json" "$stamp"
