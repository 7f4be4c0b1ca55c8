#!/bin/sh
# Installs, on a Debian machine, every package that zelm's build and tests
# need, and only those that are missing. Quiet when everything is there.
# Uses the machine's apt as it is set up; needs root (or sudo) only when
# something is missing.
set -eu

packages="
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfmt-dev nlohmann-json3-dev rapidjson-dev
  libsodium-dev
  unicode-data
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64
  libgtk-3-dev acl xvfb xdotool
  dpkg-dev autoconf automake libtool
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev libxrandr-dev
  xvfb
  libavahi-client-dev avahi-daemon dbus iproute2 python3
"
# Page files and page tests: Brotli (encoder at build time, decoder at run
# time), zlib and Python for the pictures' generator and its checks,
# Node with npm and Chromium for the browser tests of the page.
packages="$packages
  libbrotli-dev zlib1g-dev python3
  nodejs chromium
"
# A window manager with virtual desktops, which the lock windows' tests
# start on their own Xvfb.
packages="$packages
  openbox
"
# The pairing QR code (level M), and an independent reader of it for the
# tests.
packages="$packages
  libqrcodegencpp-dev zbar-tools
"
# Debian's npm only where no npm comes with the installed Node already.
command -v npm >/dev/null 2>&1 || packages="$packages npm"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# The npm packages of the page tests are not needed to build or run zelm:
# the test targets install them (scripts/setup-page-tests.sh).
