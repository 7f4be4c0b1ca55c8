#!/bin/sh
# scripts/setup.sh, which `make run` runs, installs no npm package; the
# page tests' step (scripts/setup-page-tests.sh, run by the test targets)
# does. Both run on copies beside a page-test folder without node_modules,
# with a dpkg-query that finds every package and an npm that only notes
# its calls, so nothing is installed and no network is asked.
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/scripts" "$tmp/tests/page" "$tmp/bin"
cp "$src"/scripts/setup.sh "$src"/scripts/setup-page-tests.sh "$tmp/scripts/"
cp "$src"/tests/page/package.json "$src"/tests/page/package-lock.json "$tmp/tests/page/"
cat >"$tmp/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
cat >"$tmp/bin/npm" <<STUB
#!/bin/sh
echo "npm \$*" >>"$tmp/npm-calls"
mkdir -p node_modules
STUB
chmod +x "$tmp/bin/dpkg-query" "$tmp/bin/npm"

PATH="$tmp/bin:$PATH" sh "$tmp/scripts/setup.sh"
if [ -e "$tmp/npm-calls" ]; then
  echo "setup.sh called npm: $(cat "$tmp/npm-calls")" >&2
  exit 1
fi
PATH="$tmp/bin:$PATH" sh "$tmp/scripts/setup-page-tests.sh" >/dev/null
grep -q '^npm ci' "$tmp/npm-calls" || { echo "setup-page-tests.sh did not run npm ci" >&2; exit 1; }
echo "setup.sh: no npm; setup-page-tests.sh: npm ci"
