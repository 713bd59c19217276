// One run of the flash writer: arguments, package, summary, device, transfer. Returns the
// process exit code (common/exit_codes.h).
#pragma once

int run_writer(int argc, char** argv);
