// The usage of the first top-level collection, over a table of report descriptors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hid/hid_access.h"
#include "tests/emulator/emulated_devices.h"

namespace {

struct Case {
  std::string name;
  std::vector<uint8_t> descriptor;
  bool found;
  uint16_t usage_page;
  uint16_t usage;
};

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"boot_device", emulator::boot_report_descriptor(), true, 0xFF00, 0xAA55},
      {"normal_device", emulator::vendor_report_descriptor(0x55AA), true, 0xFF00, 0x55AA},
      {"keyboard", emulator::keyboard_report_descriptor(), true, 0x0001, 0x0006},
      {"first_of_two_top_level_collections",
       concat(emulator::boot_report_descriptor(), emulator::keyboard_report_descriptor()), true,
       0xFF00, 0xAA55},
      {"usage_page_after_usage", {0x09, 0x06, 0x05, 0x01, 0xA1, 0x01, 0xC0}, true, 0x0001, 0x0006},
      {"one_byte_usage_unsigned", {0x05, 0x0C, 0x09, 0x80, 0xA1, 0x01}, true, 0x000C, 0x0080},
      {"four_byte_usage_carries_its_page",
       {0x05, 0x0C, 0x0B, 0x06, 0x00, 0x01, 0x00, 0xA1, 0x01}, true, 0x0001, 0x0006},
      {"four_byte_usage_page_item", {0x07, 0x00, 0xFF, 0x00, 0x00, 0x09, 0x01, 0xA1, 0x01}, true,
       0xFF00, 0x0001},
      {"zero_byte_usage_page_item", {0x05, 0x01, 0x04, 0x09, 0x01, 0xA1, 0x01}, true, 0x0000,
       0x0001},
      {"long_item_stepped_over",
       {0xFE, 0x02, 0x10, 0xA1, 0x01, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}, true, 0x0001, 0x0002},
      {"push_pop_restore_the_page",
       {0x05, 0x01, 0xA4, 0x06, 0x00, 0xFF, 0xB4, 0x09, 0x02, 0xA1, 0x01}, true, 0x0001, 0x0002},
      {"pop_without_push_ignored", {0x05, 0x01, 0xB4, 0x09, 0x02, 0xA1, 0x01}, true, 0x0001,
       0x0002},
      {"first_usage_counts", {0x05, 0x01, 0x09, 0x02, 0x09, 0x03, 0xA1, 0x01}, true, 0x0001,
       0x0002},
      {"main_item_clears_usages",
       {0x05, 0x01, 0x09, 0x05, 0x81, 0x02, 0x09, 0x04, 0xA1, 0x01}, true, 0x0001, 0x0004},
      {"collection_without_usage", {0x05, 0x01, 0xA1, 0x01, 0xC0}, true, 0x0001, 0x0000},
      {"two_byte_page_and_usage", {0x06, 0x00, 0xFF, 0x0A, 0x01, 0x00, 0xA1, 0x01}, true, 0xFF00,
       0x0001},
      {"no_collection", {0x05, 0x01, 0x09, 0x02, 0x81, 0x02}, false, 0, 0},
      {"empty", {}, false, 0, 0},
      {"item_cut_short", {0x05, 0x01, 0x0A, 0x02}, false, 0, 0},
      {"four_byte_item_cut_short", {0x0B, 0x06, 0x00, 0x01}, false, 0, 0},
      {"long_item_cut_short", {0xFE, 0x05, 0x10, 0x00, 0x00, 0xA1, 0x01}, false, 0, 0},
      {"long_item_header_cut_short", {0xFE, 0x05}, false, 0, 0},
  };
  return table;
}

class FirstCollectionUsage : public testing::TestWithParam<Case> {};

TEST_P(FirstCollectionUsage, Reads) {
  const Case& c = GetParam();
  uint16_t page = 0x1111, usage = 0x2222;
  const bool found = hid::first_collection_usage(c.descriptor.data(), c.descriptor.size(), &page, &usage);
  ASSERT_EQ(found, c.found);
  if (c.found) {
    EXPECT_EQ(page, c.usage_page);
    EXPECT_EQ(usage, c.usage);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FirstCollectionUsage, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(FirstCollectionUsageNull, NoDescriptor) {
  uint16_t page = 0, usage = 0;
  EXPECT_FALSE(hid::first_collection_usage(nullptr, 0, &page, &usage));
}

}  // namespace
