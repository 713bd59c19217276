// The top-level collections of report descriptors and their usages as the kernel reads them,
// over a table of descriptors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hid/hid_access.h"
#include "tests/emulator/emulated_devices.h"

namespace {

using hid::Collection;
using Collections = std::vector<Collection>;

// One row of the table, handed to both parameterised tests. walked is what top_level_collections
// must return; collections is compared only when walked is true, and first_collection_usage is
// expected to find collections.front() only then.
struct Case {
  std::string name;
  std::vector<uint8_t> descriptor;
  bool walked;              // the descriptor could be walked to its end
  Collections collections;  // its top-level collections
};

// Takes a by value so the caller's vector is left as it was, then appends b; used to lay two
// descriptors back to back so the walk meets two top-level collections in that order.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Expected results for the emulator's descriptors: boot_report_descriptor yields page 0xFF00 with
// usage 0xAA55, and keyboard_report_descriptor yields page 0x0001 with usage 0x0006.
const Collection kBoot{0xFF00, 0xAA55};
const Collection kKeyboard{0x0001, 0x0006};

// Built once, on the first call, as a function-local static; the reference it returns stays valid
// for testing::ValuesIn and for every test instance that reads it.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"boot_device", emulator::boot_report_descriptor(), true, {kBoot}},
      {"normal_device", emulator::vendor_report_descriptor(0x55AA), true, {{0xFF00, 0x55AA}}},
      {"keyboard", emulator::keyboard_report_descriptor(), true, {kKeyboard}},
      {"two_top_level_collections",
       concat(emulator::boot_report_descriptor(), emulator::keyboard_report_descriptor()), true,
       {kBoot, kKeyboard}},
      {"keyboard_first", concat(emulator::keyboard_report_descriptor(), emulator::boot_report_descriptor()),
       true, {kKeyboard, kBoot}},
      {"nested_collection_is_not_top_level",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x00, 0xC0, 0xC0,
        0x09, 0x02, 0xA1, 0x01, 0xC0},
       true, {{0xFF00, 0x0001}, {0x0001, 0x0002}}},
      {"usage_page_after_usage", {0x09, 0x06, 0x05, 0x01, 0xA1, 0x01, 0xC0}, true, {kKeyboard}},
      {"later_page_reaches_every_short_usage", {0x09, 0x06, 0x09, 0x01, 0x06, 0x00, 0xFF, 0xA1, 0x01},
       true, {{0xFF00, 0x0006}}},
      {"later_page_stops_at_a_usage_that_has_it",
       {0x05, 0x01, 0x09, 0x06, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}, true, {kKeyboard}},
      {"one_byte_usage_unsigned", {0x05, 0x0C, 0x09, 0x80, 0xA1, 0x01}, true, {{0x000C, 0x0080}}},
      {"four_byte_usage_carries_its_page",
       {0x05, 0x0C, 0x0B, 0x06, 0x00, 0x01, 0x00, 0xA1, 0x01}, true, {kKeyboard}},
      {"four_byte_usage_page_item", {0x07, 0x00, 0xFF, 0x00, 0x00, 0x09, 0x01, 0xA1, 0x01}, true,
       {{0xFF00, 0x0001}}},
      {"zero_byte_usage_page_item", {0x05, 0x01, 0x04, 0x09, 0x01, 0xA1, 0x01}, true, {{0x0000, 0x0001}}},
      {"long_item_stepped_over",
       {0xFE, 0x02, 0x10, 0xA1, 0x01, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}, true, {{0x0001, 0x0002}}},
      {"push_pop_restore_the_page",
       {0x05, 0x01, 0xA4, 0x06, 0x00, 0xFF, 0xB4, 0x09, 0x02, 0xA1, 0x01}, true, {{0x0001, 0x0002}}},
      {"pop_without_push_ignored", {0x05, 0x01, 0xB4, 0x09, 0x02, 0xA1, 0x01}, true, {{0x0001, 0x0002}}},
      {"first_usage_counts", {0x05, 0x01, 0x09, 0x02, 0x09, 0x03, 0xA1, 0x01}, true, {{0x0001, 0x0002}}},
      {"main_item_clears_usages",
       {0x05, 0x01, 0x09, 0x05, 0x81, 0x02, 0x09, 0x04, 0xA1, 0x01}, true, {{0x0001, 0x0004}}},
      {"collection_without_usage", {0x05, 0x01, 0xA1, 0x01, 0xC0}, true, {{0x0000, 0x0000}}},
      {"two_byte_page_and_usage", {0x06, 0x00, 0xFF, 0x0A, 0x01, 0x00, 0xA1, 0x01}, true,
       {{0xFF00, 0x0001}}},
      {"usage_minimum_gives_the_usage",
       {0x05, 0x01, 0x19, 0x06, 0x29, 0x06, 0x0B, 0x55, 0xAA, 0x00, 0xFF, 0xA1, 0x01, 0xC0}, true,
       {kKeyboard}},
      {"usage_before_a_range_comes_first", {0x05, 0x01, 0x09, 0x02, 0x19, 0x06, 0x29, 0x07, 0xA1, 0x01},
       true, {{0x0001, 0x0002}}},
      {"usage_minimum_above_the_maximum_still_first", {0x05, 0x01, 0x19, 0x07, 0x29, 0x06, 0xA1, 0x01},
       true, {{0x0001, 0x0007}}},
      {"usage_maximum_alone_starts_at_0", {0x05, 0x01, 0x29, 0x03, 0xA1, 0x01}, true, {{0x0001, 0x0000}}},
      {"usage_minimum_alone_adds_nothing", {0x05, 0x01, 0x19, 0x06, 0xA1, 0x01}, true, {{0x0000, 0x0000}}},
      {"first_delimiter_set_counts",
       {0x06, 0x00, 0xFF, 0xA9, 0x01, 0x0A, 0x55, 0xAA, 0xA9, 0x00, 0xA9, 0x01, 0x09, 0x01, 0xA9, 0x00,
        0xA1, 0x01},
       true, {kBoot}},
      {"second_delimiter_set_left_out",
       {0x06, 0x00, 0xFF, 0xA9, 0x01, 0xA9, 0x00, 0xA9, 0x01, 0x0A, 0x55, 0xAA, 0xA9, 0x00, 0xA1, 0x01},
       true, {{0x0000, 0x0000}}},
      {"nested_delimiter", {0x06, 0x00, 0xFF, 0xA9, 0x01, 0xA9, 0x01, 0x0A, 0x55, 0xAA, 0xA1, 0x01},
       false, {}},
      {"delimiter_closed_without_one", {0x06, 0x00, 0xFF, 0xA9, 0x00, 0x0A, 0x55, 0xAA, 0xA1, 0x01},
       false, {}},
      {"usages_beyond_the_kernels_limit",
       {0x05, 0x01, 0x19, 0x00, 0x2A, 0xFF, 0x2F, 0x09, 0x01, 0xA1, 0x01}, false, {}},
      {"usages_up_to_the_kernels_limit", {0x05, 0x01, 0x19, 0x00, 0x2A, 0xFF, 0x2F, 0xA1, 0x01}, true,
       {{0x0001, 0x0000}}},
      {"no_collection", {0x05, 0x01, 0x09, 0x02, 0x81, 0x02}, true, {}},
      {"empty", {}, true, {}},
      {"item_cut_short", {0x05, 0x01, 0x0A, 0x02}, false, {}},
      {"four_byte_item_cut_short", {0x0B, 0x06, 0x00, 0x01}, false, {}},
      {"long_item_cut_short", {0xFE, 0x05, 0x10, 0x00, 0x00, 0xA1, 0x01}, false, {}},
      {"long_item_header_cut_short", {0xFE, 0x05}, false, {}},
      {"cut_short_after_a_collection", concat(emulator::boot_report_descriptor(), {0x27, 0xFF}), false, {}},
  };
  return table;
}

// Renders each collection as four uppercase hex digits, a slash, four digits and a space, so
// {0x0001, 0x0006} gives "0001/0006 ". Comparing these strings makes a failure print readable
// lists. Each entry is 10 characters plus the terminator, which fits in the 16 bytes of one.
std::string text(const Collections& collections) {
  std::string out;
  char one[16];
  for (const Collection& c : collections) {
    std::snprintf(one, sizeof one, "%04X/%04X ", c.usage_page, c.usage);
    out += one;
  }
  return out;
}

class ReportDescriptor : public testing::TestWithParam<Case> {};

TEST_P(ReportDescriptor, TopLevelCollections) {
  const Case& c = GetParam();
  // found starts with a stale 0x1111/0x2222 entry, so the comparison below passes only if the call
  // replaces what the vector held rather than appending to it; an empty expected list then needs
  // an emptied vector.
  Collections found{{0x1111, 0x2222}};
  // ASSERT ends the test when the walk's result differs from the table. The collections are
  // compared only for a descriptor that could be walked to its end.
  ASSERT_EQ(hid::top_level_collections(c.descriptor.data(), c.descriptor.size(), &found), c.walked);
  if (c.walked) {
    EXPECT_EQ(text(found), text(c.collections));
  }
}

// The first collection is read by the same walk: found only when there is one.
TEST_P(ReportDescriptor, FirstCollectionUsage) {
  const Case& c = GetParam();
  // Sentinel values as above; they are read only when the call reports a find.
  uint16_t page = 0x1111, usage = 0x2222;
  const bool found = hid::first_collection_usage(c.descriptor.data(), c.descriptor.size(), &page, &usage);
  // A find is expected only when the walk succeeds and yields at least one collection. For
  // example, "no_collection" walks but has none, so false is expected; "item_cut_short" does not
  // walk, so false is expected as well.
  ASSERT_EQ(found, c.walked && !c.collections.empty());
  if (found) {
    EXPECT_EQ(text({{page, usage}}), text({c.collections.front()}));
  }
}

// Each row's name becomes the test's suffix, so every name in the table must be unique and made of
// letters, digits and underscores, as gtest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(Table, ReportDescriptor, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// With a null descriptor both calls return false, and top_level_collections does so even when it
// is given a size of 4.
TEST(ReportDescriptorNull, NoDescriptor) {
  uint16_t page = 0, usage = 0;
  Collections collections;
  EXPECT_FALSE(hid::first_collection_usage(nullptr, 0, &page, &usage));
  EXPECT_FALSE(hid::top_level_collections(nullptr, 4, &collections));
}

}  // namespace
