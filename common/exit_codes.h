// Exit codes of the flash writer: a script, and the window, can tell every outcome apart.
#pragma once

enum ExitCode {
  kExitUpgradeOk = 0,        // "upgrade ok"
  kExitUpgradeError = 1,     // "upgrade error": a sector not acknowledged, or the device gone
  kExitArgvError = 2,        // wrong argument count, or an argument over its limit
  kExitEmptyPackage = 3,     // "Please open zpk file|"
  kExitBadPackage = 4,       // "ZPK file error" or "boot_code_len error\n"
  kExitFileOpenError = 5,    // "file open error\n" (also not a regular file, or a short read)
  kExitFileSizeError = 6,    // "file size error\n"
  kExitCodeLength = 7,       // "code_len %d|"
  kExitOpenDeviceError = 8,  // "open device error|"
  kExitMalformed = 9,        // "ZPK file malformed: ...|"
};
