#!/usr/bin/env bash
# Installs what the build, the tests, the demo and the window's picture need on Debian 12.
# Idempotent: only missing packages are installed.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config         # build
  libgtest-dev                             # unit tests
  qtbase5-dev qtbase5-dev-tools            # the window
  umockdev libumockdev-dev                 # the emulated HID devices
  fonts-wqy-microhei                       # the window's pictures: Chinese texts, not boxes
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
