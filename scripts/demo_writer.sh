#!/usr/bin/env bash
# The writer alone on a sample: builds, makes a package, writes it into the emulated boot loader
# with the flash writer (its output shown as it runs), and says whether the image the device
# received matches the package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p out
build/bin/make_package out/sample.ZPK 300000 120000
echo "== upgrade_flash DEVICE_PATH out/sample.ZPK y"
build/bin/emulate_boot_device --package out/sample.ZPK -- \
  build/bin/upgrade_flash @DEVICE@ out/sample.ZPK y
