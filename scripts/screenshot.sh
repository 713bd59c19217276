#!/usr/bin/env bash
# Draws the window as build/bin/upgrade_tool starts (before its first watch tick) into
# docs/window.png. With --after-run: the window at the end of a whole emulated upgrade
# (scripts/demo.sh's road), into docs/window_after_run.png. Both are drawn offscreen.
# BUILD_DIR chooses another build directory (default: build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

# A CJK font, so that the Chinese texts are not boxes.
bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target window_picture whole_road make_package

# The window writes upgrade_flash.exe into its working directory: give it a scratch one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="default.debug=false"

if [ "${1:-}" = "--after-run" ]; then
  picture=$root/docs/window_after_run.png
  "$build/bin/make_package" "$work/sample.ZPK" 300000 120000 >/dev/null
  (cd "$work" && umockdev-wrapper "$build/bin/whole_road" sample.ZPK "$picture" >/dev/null)
else
  picture=$root/docs/window.png
  (cd "$work" && "$build/bin/window_picture" "$picture")
fi
echo "wrote $picture"
