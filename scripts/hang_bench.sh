#!/usr/bin/env bash
# Sets up, builds, and runs the benchmark of a boot loader that stops answering mid-transfer:
# how long the writer goes on after the device's last answer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
build/bin/hang_bench
