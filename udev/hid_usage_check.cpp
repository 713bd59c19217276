// hid_usage_check: tells the udev rule whether a hidraw node may be opened to the user at the
// seat, which udev cannot judge by itself. It reads the node's report descriptor and applies
// hid::rule_grants (hid/seat_access.h): every top-level collection, and every application or
// physical collection at any depth, on a vendor-defined usage page, and then either the
// device's numbers are ours or a top-level collection is the boot loader's or the normal
// firmware's.
//
//   hid_usage_check [--our-numbers] REPORT_DESCRIPTOR_FILE
//
// --our-numbers: the device carries vendor 0x8888 / product 0x1234 (the rule matched them).
// Prints the usage page and usage of each collection, one line each ("FF00 AA55"), a nested one
// indented by two spaces for each collection it lies in, up to two: the listing grows with the
// number of collections only, so that even a descriptor of 4,096 bytes (sysfs's limit) nested
// to its end lists well under the 64 KiB of a pipe that udev may stop reading.
// Exit code 0: the rule grants the node; 1: it does not, or the descriptor cannot be read or
// walked to its end (nothing printed); 2: wrong arguments.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hid/hid_access.h"
#include "hid/seat_access.h"

namespace {

constexpr int kMaxIndentLevels = 2;

}  // namespace

int main(int argc, char** argv) {
  const bool our_numbers = argc > 1 && std::strcmp(argv[1], "--our-numbers") == 0;
  if (argc != (our_numbers ? 3 : 2)) {
    std::fprintf(stderr, "usage: hid_usage_check [--our-numbers] REPORT_DESCRIPTOR_FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  std::vector<hid::Collection> collections;
  if (!hid::descriptor_file_collections(path, &collections)) {
    std::fprintf(stderr, "hid_usage_check: cannot read a report descriptor in %s\n", path);
    return 1;
  }
  for (const hid::Collection& c : collections) {
    std::printf("%*s%04X %04X\n", 2 * std::min(c.depth, kMaxIndentLevels), "", c.usage_page,
                c.usage);
  }
  return hid::rule_grants(collections, our_numbers) ? 0 : 1;
}
