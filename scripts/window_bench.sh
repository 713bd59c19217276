#!/usr/bin/env bash
# Sets up, builds, and prints the window's figures: opening an 8 MiB package, the writer's
# output in the window, the watch tick, idle CPU (SECONDS, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
QT_QPA_PLATFORM=offscreen umockdev-wrapper build/bin/window_bench "${1:-30}"
