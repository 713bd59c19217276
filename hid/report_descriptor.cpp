// The collections of a HID report descriptor, each with its usage page and usage as the Linux
// kernel (5.4 and later) reads them, since the kernel decides what a hidraw node carries and
// which drivers take its device.
//
// Items are walked as the USB HID class definition lays them out: short items (a prefix byte
// with size, type and tag, then 0, 1, 2 or 4 data bytes, little-endian) and long items (prefix
// 0xFE, a data size byte, a tag byte, then the data), which carry nothing we read and are
// stepped over. A collection met outside every other collection is a top-level one; each
// collection's depth counts the collections it lies in. Its kind is the low byte of the
// Collection item's data.
//
// A collection's usage is the first usage of the local items in front of it: a Usage, or the
// Usage Minimum of a Usage Minimum / Usage Maximum pair, which the kernel adds, minimum first,
// at the Usage Maximum (a maximum below the minimum still starts at the minimum when no usage
// came before). A 4-byte usage carries its own usage page in its upper 16 bits. A shorter one
// takes the usage page in force when it is added; at the collection item the kernel then walks
// the short usages back from the last and gives each the usage page in force there, stopping at
// the first that already has it (so a usage page declared after the usages still reaches them).
// Without any usage the collection's usage page and usage are 0. Usages in the second and later
// set of a delimiter are left out. Every main item ends the local items. Push and Pop save and
// restore the usage page.
#include <algorithm>
#include <vector>

#include "hid/hid_access.h"

namespace hid {
namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint8_t kTagCollection = 0xA;      // main
constexpr uint8_t kTagEndCollection = 0xC;   // main
constexpr uint8_t kTagUsagePage = 0x0;       // global
constexpr uint8_t kTagPush = 0xA;            // global
constexpr uint8_t kTagPop = 0xB;             // global
constexpr uint8_t kTagUsage = 0x0;           // local
constexpr uint8_t kTagUsageMinimum = 0x1;    // local
constexpr uint8_t kTagUsageMaximum = 0x2;    // local
constexpr uint8_t kTagDelimiter = 0xA;       // local
constexpr int kMaxPushDepth = 16;
constexpr uint32_t kMaxUsages = 12288;       // the kernel's usages per main item

// The local items in front of the next main item, as far as a collection's usage needs them.
struct Usages {
  uint32_t count = 0;            // usages added
  uint32_t first = 0;            // the first usage added, short ones completed by their page
  bool first_short = false;
  std::vector<uint16_t> short_pages;   // the page each short usage was completed with
  uint32_t minimum = 0;          // of the last Usage Minimum
  int delimiter_depth = 0;
  int delimiter_set = 0;         // delimiter sets opened so far

  bool ignored() const { return delimiter_set > 1; }

  // Adds n usages from value on, all of one item size, as the kernel does.
  bool add(uint32_t value, uint64_t n, size_t size, uint32_t page) {
    if (n == 0) return true;
    if (count + n > kMaxUsages) return false;
    if (count == 0) {
      first = value;
      first_short = size <= 2;
      if (first_short) first = (page & 0xFFFF) << 16 | (value & 0xFFFF);
    }
    if (size <= 2) short_pages.push_back(static_cast<uint16_t>(page));
    count += static_cast<uint32_t>(n);
    return true;
  }

  // Usage Maximum: the kernel's arithmetic, unsigned 32-bit throughout.
  bool add_range(uint32_t maximum, size_t size, uint32_t page) {
    uint32_t last = maximum;
    if (maximum - minimum + count >= kMaxUsages) {
      last = kMaxUsages - count + minimum - 1;
      if (last == 0) return false;
    }
    if (last < minimum) return true;
    return add(minimum, uint64_t{last} - minimum + 1, size, page);
  }

  // The collection's usage, with the usage page in force at the collection item.
  Collection usage_at_main(uint32_t page) const {
    if (count == 0) return {};
    uint32_t usage = first;
    const bool page_met = std::find(short_pages.begin(), short_pages.end(), page) != short_pages.end();
    if (first_short && !page_met) usage = (page & 0xFFFF) << 16 | (usage & 0xFFFF);
    return {static_cast<uint16_t>(usage >> 16), static_cast<uint16_t>(usage & 0xFFFF)};
  }
};

}  // namespace

bool report_collections(const uint8_t* descriptor, size_t length,
                        std::vector<Collection>* collections) {
  collections->clear();
  if (descriptor == nullptr) return length == 0;
  uint32_t page = 0;
  uint32_t pushed[kMaxPushDepth];
  int push_depth = 0;
  int depth = 0;
  Usages usages;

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
        Collection collection = usages.usage_at_main(page);
        collection.kind = static_cast<uint8_t>(data & 0xFF);
        collection.depth = depth++;
        collections->push_back(collection);
      } else if (tag == kTagEndCollection && depth > 0) {
        --depth;
      }
      usages = Usages();  // local items end with every main item
    } else if (type == kGlobal) {
      if (tag == kTagUsagePage) {
        page = data;
      } else if (tag == kTagPush) {
        if (push_depth < kMaxPushDepth) pushed[push_depth++] = page;
      } else if (tag == kTagPop) {
        if (push_depth > 0) page = pushed[--push_depth];
      }
    } else if (type == kLocal) {
      bool ok = true;
      if (tag == kTagDelimiter) {
        // Opened within an open one, or closed without one: the kernel refuses the descriptor.
        ok = data != 0 ? usages.delimiter_depth++ == 0 : usages.delimiter_depth-- > 0;
        if (data != 0) ++usages.delimiter_set;
      } else if (tag == kTagUsage && !usages.ignored()) {
        ok = usages.add(data, 1, size, page);
      } else if (tag == kTagUsageMinimum && !usages.ignored()) {
        usages.minimum = data;
      } else if (tag == kTagUsageMaximum && !usages.ignored()) {
        ok = usages.add_range(data, size, page);
      }
      if (!ok) return false;
    }
  }
  return true;
}

bool first_collection_usage(const uint8_t* descriptor, size_t length, uint16_t* usage_page,
                            uint16_t* usage) {
  std::vector<Collection> collections;
  if (!report_collections(descriptor, length, &collections) || collections.empty()) return false;
  *usage_page = collections.front().usage_page;
  *usage = collections.front().usage;
  return true;
}

}  // namespace hid
