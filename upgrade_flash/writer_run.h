// One run of the flash writer: arguments, package, summary, device, transfer. Returns the
// process exit code (exit_codes.h).
#pragma once

int run_writer(int argc, char** argv);
