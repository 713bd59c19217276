#!/usr/bin/env bash
# Sets up, builds, and runs the writer benchmark against the emulated boot loader.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
build/bin/writer_bench
