// upgrade_flash DEVICE_PATH PACKAGE_PATH FLAG
// Writes an upgrade package into a device running its boot loader, printing every step.
#include "upgrade_flash/writer_run.h"

int main(int argc, char** argv) { return run_writer(argc, argv); }
