// hid_usage_check: tells the udev rule whether a HID interface is one of the tool's vendor
// interfaces, which udev cannot match by itself: the boot loader's or the normal firmware's,
// whose first top-level collection is on usage page 0xFF00 with usage 0xAA55 or 0x55AA.
//
//   hid_usage_check REPORT_DESCRIPTOR_FILE
//
// Prints the usage page and usage found ("FF00 AA55"). Exit code 0: one of ours; 1: another
// interface, or a descriptor that cannot be read or holds no collection; 2: wrong arguments.
#include <cstdio>

#include "hid/device_usages.h"
#include "hid/hid_access.h"

namespace {

using hid::kBootUsage;
using hid::kNormalUsage;
using hid::kVendorUsagePage;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hid_usage_check REPORT_DESCRIPTOR_FILE\n");
    return 2;
  }
  uint16_t usage_page = 0, usage = 0;
  if (!hid::descriptor_file_usage(argv[1], &usage_page, &usage)) {
    std::fprintf(stderr, "hid_usage_check: no usage in %s\n", argv[1]);
    return 1;
  }
  std::printf("%04X %04X\n", usage_page, usage);
  return usage_page == kVendorUsagePage && (usage == kBootUsage || usage == kNormalUsage) ? 0 : 1;
}
