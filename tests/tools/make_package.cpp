// make_package OUT CODE_BYTES CONST_BYTES [rtxx]
// Writes a sample upgrade package: a code record whose code region holds CODE_BYTES behind its
// boot part (none when 0), and a constant record of CONST_BYTES at flash offset 0x40000 (none
// when 0). With "rtxx" the package is of the RTXX family with a 256 KiB boot part.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/common/package_builder.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && strcmp(argv[4], "rtxx") != 0)) {
    fprintf(stderr, "usage: make_package OUT CODE_BYTES CONST_BYTES [rtxx]\n");
    return 2;
  }
  const unsigned long code_bytes = strtoul(argv[2], nullptr, 0);
  const unsigned long const_bytes = strtoul(argv[3], nullptr, 0);
  const bool rtxx = argc == 5;

  testpkg::Builder builder;
  if (rtxx) builder.rtxx();
  if (code_bytes > 0) {
    testpkg::CodeRecord code;
    code.region_length = static_cast<uint32_t>(code_bytes);
    if (rtxx) {
      code.boot_length = 0x40000;
      code.boot_field[0] = 0x00;
      code.boot_field[1] = 0x01;
    }
    builder.code(code);
  }
  if (const_bytes > 0) builder.constant(0x40000, static_cast<uint32_t>(const_bytes));
  const std::vector<uint8_t> bytes = builder.bytes();
  if (bytes.size() > 8388608) {
    fprintf(stderr, "make_package: %zu bytes is over the 8 MiB a package may hold\n", bytes.size());
    return 2;
  }

  FILE* out = fopen(argv[1], "wb");
  if (out == nullptr || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      fclose(out) != 0) {
    perror(argv[1]);
    return 1;
  }
  printf("%s: %zu bytes\n", argv[1], bytes.size());
  return 0;
}
