#!/usr/bin/env bash
# Installs the Debian packages a step needs, and only those still missing.
#   scripts/deps.sh build   what it takes to build and run the program
#   scripts/deps.sh test    that, plus what the tests need
set -euo pipefail

build=(cmake g++ make libwxgtk3.2-dev fonts-liberation2 pkgconf libexiv2-dev liblcms2-dev
       libseccomp-dev libheif-dev libwebp-dev libjpeg-dev libgtk-3-dev)
test=(libgtest-dev xvfb xauth dbus openbox wmctrl xdotool
      python3-pyatspi at-spi2-core gir1.2-gtk-3.0
      desktop-file-utils appstream dpkg-dev file shared-mime-info
      clang libclang-rt-14-dev clang-format git inotify-tools
      colord-data icc-profiles-free zlib1g-dev
      libheif-examples webp libavif-bin libvips-tools imagemagick)

want=("${build[@]}")
[ "${1:-build}" = test ] && want+=("${test[@]}")

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
