/*
 * Grants a node only when its collections include a top-level one, no top-level, application or
 * physical collection lies below the vendor-defined pages, and either our_numbers holds or a
 * top-level collection has the vendor page with the boot or normal usage.
 */
#include "hid/seat_access.h"

#include <algorithm>

#include "hid/device_usages.h"

namespace hid {

bool rule_grants(const std::vector<Collection>& collections, bool our_numbers) {
  const auto top_level = [](const Collection& c) { return c.depth == 0; };
  // A nested logical (or other) collection binds no driver to the device.
  const auto judged = [](const Collection& c) {
    return c.depth == 0 || c.kind == kApplicationCollection || c.kind == kPhysicalCollection;
  };
  const auto off_vendor_pages = [&](const Collection& c) {
    return judged(c) && c.usage_page < kFirstVendorDefinedPage;
  };
  const auto tools_own = [&](const Collection& c) {
    return top_level(c) && c.usage_page == kVendorUsagePage &&
           (c.usage == kBootUsage || c.usage == kNormalUsage);
  };
  if (std::none_of(collections.begin(), collections.end(), top_level) ||
      std::any_of(collections.begin(), collections.end(), off_vendor_pages)) {
    return false;
  }
  // A lone top-level collection with page 0xFF00 and usage 0x1234 passes only when our_numbers is
  // true.
  return our_numbers || std::any_of(collections.begin(), collections.end(), tools_own);
}

}  // namespace hid
