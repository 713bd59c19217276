// The usages by which the tool's device tells what it runs: the first top-level collection of
// its vendor interface.
#pragma once

#include <cstdint>

namespace hid {

constexpr uint16_t kVendorUsagePage = 0xFF00;
constexpr uint16_t kFirstVendorDefinedPage = 0xFF00;  // pages 0xFF00 to 0xFFFF: any vendor's own
constexpr uint16_t kBootUsage = 0xAA55;    // the boot loader, which takes the flash transfer
constexpr uint16_t kNormalUsage = 0x55AA;  // the normal firmware, which takes the mode switch

}  // namespace hid
