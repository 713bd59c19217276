#!/usr/bin/env bash
# The main job, the whole road from the window: builds, makes a sample package, and runs the
# window (offscreen) against an emulated device that starts in normal mode. The watch asks for
# the package and gets it typed into its dialog, start is pressed, the device resets into its
# boot loader, the watch starts the writer, and the log pane is printed as it grows. Ends with
# the verdict on the image the device received and a picture of the window in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p out/road
build/bin/make_package out/sample.ZPK 300000 120000
# The window writes its writer file into its working directory: out/road/.
cd out/road
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="default.debug=false" \
  umockdev-wrapper ../../build/bin/whole_road ../sample.ZPK ../window_after_upgrade.png
