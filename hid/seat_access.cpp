#include "hid/seat_access.h"

#include <algorithm>

#include "hid/device_usages.h"

namespace hid {

bool rule_grants(const std::vector<Collection>& collections, bool our_numbers) {
  const auto vendor_defined = [](const Collection& c) { return c.usage_page >= kFirstVendorDefinedPage; };
  const auto tools_own = [](const Collection& c) {
    return c.usage_page == kVendorUsagePage && (c.usage == kBootUsage || c.usage == kNormalUsage);
  };
  if (collections.empty() || !std::all_of(collections.begin(), collections.end(), vendor_defined)) {
    return false;
  }
  return our_numbers || std::any_of(collections.begin(), collections.end(), tools_own);
}

}  // namespace hid
