// Usage page and usage of the first top-level collection of a HID report descriptor.
//
// Items are walked as the USB HID class definition lays them out: short items (a prefix byte
// with size, type and tag, then 0, 1, 2 or 4 data bytes, little-endian) and long items (prefix
// 0xFE, a data size byte, a tag byte, then the data), which carry nothing we read and are stepped
// over. The first Collection main item is the first top-level one, since depth only grows at a
// collection. Its usage is the first Usage local item in front of it; a 4-byte usage carries
// its own usage page in its upper 16 bits, a shorter one takes the usage page in force when the
// collection item is met (so a Usage Page item may stand before or after the usage).
// Push and Pop save and restore the usage page.
#include "hid/hid_access.h"

namespace hid {
namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint8_t kTagCollection = 0xA;   // main
constexpr uint8_t kTagUsagePage = 0x0;    // global
constexpr uint8_t kTagPush = 0xA;         // global
constexpr uint8_t kTagPop = 0xB;          // global
constexpr uint8_t kTagUsage = 0x0;        // local
constexpr int kMaxPushDepth = 16;

}  // namespace

bool first_collection_usage(const uint8_t* descriptor, size_t length, uint16_t* usage_page,
                            uint16_t* usage) {
  if (descriptor == nullptr) return false;
  uint32_t page = 0;
  uint32_t pushed[kMaxPushDepth];
  int push_depth = 0;
  bool have_usage = false;
  uint32_t first_usage = 0;
  bool first_usage_extended = false;

  size_t i = 0;
  while (i < length) {
    const uint8_t prefix = descriptor[i];
    if (prefix == kLongItemPrefix) {
      if (length - i < 3) return false;
      const size_t data_size = descriptor[i + 1];
      if (length - i - 3 < data_size) return false;
      i += 3 + data_size;
      continue;
    }
    size_t size = prefix & 0x3;
    if (size == 3) size = 4;
    if (length - i - 1 < size) return false;  // item cut short by the descriptor's end
    uint32_t data = 0;
    for (size_t b = 0; b < size; ++b) data |= static_cast<uint32_t>(descriptor[i + 1 + b]) << (8 * b);
    const uint8_t type = (prefix >> 2) & 0x3;
    const uint8_t tag = prefix >> 4;
    i += 1 + size;

    if (type == kMain) {
      if (tag == kTagCollection) {
        if (have_usage && first_usage_extended) {
          *usage_page = static_cast<uint16_t>(first_usage >> 16);
          *usage = static_cast<uint16_t>(first_usage & 0xFFFF);
        } else {
          *usage_page = static_cast<uint16_t>(page & 0xFFFF);
          *usage = static_cast<uint16_t>(first_usage & 0xFFFF);
        }
        return true;
      }
      have_usage = false;  // local items end with every main item
      first_usage = 0;
      first_usage_extended = false;
    } else if (type == kGlobal) {
      if (tag == kTagUsagePage) {
        page = data;
      } else if (tag == kTagPush) {
        if (push_depth < kMaxPushDepth) pushed[push_depth++] = page;
      } else if (tag == kTagPop) {
        if (push_depth > 0) page = pushed[--push_depth];
      }
    } else if (type == kLocal) {
      if (tag == kTagUsage && !have_usage) {
        have_usage = true;
        first_usage = data;
        first_usage_extended = size == 4;
      }
    }
  }
  return false;
}

}  // namespace hid
