#!/usr/bin/env bash
# Installs every Debian 12 package the build, the program and the tests need.
# Runs apt-get update once, and only when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev libpcre2-dev
  libicu-dev libnotify-dev libdbusmenu-glib-dev libpng-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # sanitizers and fuzzing
  clang libclang-rt-14-dev
  # runtime of the program
  glib-networking libglib2.0-bin dbus dbus-x11 xdg-utils
  # end-to-end tests: display, window manager, session bus, https stand-in, inspection
  xvfb xauth openbox x11-utils xdotool xclip wmctrl trayer imagemagick iproute2 openssl util-linux
  weston
  python3 python3-gi gir1.2-glib-2.0 python3-dbus python3-pil nodejs
  # packaging checks
  desktop-file-utils appstream mingw-w64-tools binutils-mingw-w64-x86-64 lintian
)
# The whole-program benchmark also compares against Chromium (tools/setup-debian.sh bench).
if [ "${1:-}" = bench ]; then
  packages+=(chromium libnss3-tools valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
