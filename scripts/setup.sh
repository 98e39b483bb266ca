#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need. Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  cmake make clang libclang-rt-14-dev binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # the layout check of the sources (tests/format)
  clang-format-14
  # GNUstep Foundation and AppKit (Objective-C++ on the GNU runtime)
  libgnustep-base-dev libgnustep-gui-dev gnustep-back0.29-cairo gnustep-make
  # fonts by their full names (platform/gnustep), the X input focus (host/)
  libfontconfig-dev libx11-dev
  # X server and OpenGL for the AppKit and OpenGL tests
  xvfb xauth x11-utils libgl-dev libgl1-mesa-dri libegl-dev libgles-dev libglx-dev
  fonts-dejavu-core fonts-dejavu-extra
  # screenshots and the comparison peers of the benchmarks
  imagemagick python3 python3-pil python3-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
