#!/usr/bin/env bash
# Renders the window of build/bin/upgrade_tool under Xvfb into docs/window.png.
# With --after-run: the window at the end of a whole emulated upgrade (scripts/demo.sh's road),
# into docs/window_after_run.png.
# BUILD_DIR chooses another build directory (default: build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
picture=$root/docs/window.png

# Xvfb and xauth for the display, a CJK font so that the Chinese texts are not boxes.
bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target upgrade_tool screen_grab whole_road make_package

# The tool writes upgrade_flash.exe into its working directory: give it a scratch one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = "--after-run" ]; then
  picture=$root/docs/window_after_run.png
  "$build/bin/make_package" "$work/sample.ZPK" 300000 120000 >/dev/null
  (cd "$work" && QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="default.debug=false" \
    umockdev-wrapper "$build/bin/whole_road" sample.ZPK "$picture" >/dev/null)
  echo "wrote $picture"
  exit 0
fi

# A screen of the window's own size: with no window manager the window fills it exactly.
xvfb-run -a -s "-screen 0 830x463x24" bash -c '
  cd "$1"
  "$2" & tool=$!
  sleep 3
  "$3" "$4"
  kill "$tool"
  wait "$tool" || true
' _ "$work" "$build/bin/upgrade_tool" "$build/bin/screen_grab" "$picture"

echo "wrote $picture"
