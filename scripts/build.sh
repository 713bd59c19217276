#!/usr/bin/env bash
# Builds everything into DIR (default build/); further arguments go to cmake.
# scripts/build.sh build-asan -DSANITIZE=ON builds with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir"
