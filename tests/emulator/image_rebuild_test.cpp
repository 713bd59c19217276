// rebuild_image and compare_with_package on report streams made here, as a writer sends them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/package_reading.h"
#include "tests/common/package_builder.h"
#include "tests/emulator/emulated_devices.h"

namespace {

using emulator::Report;

// The 256-byte payload goes into bytes[1..256], matching the payload() offset the rebuilder uses;
// byte 0 stays as constructed.
Report out_report(const uint8_t* payload) {
  Report r{Report::Kind::Out};
  r.length = 257;
  std::memcpy(r.bytes.data() + 1, payload, 256);
  return r;
}

// The tag goes at payload offset 0 and at8 at payload offset 8, where the rebuilder reads the
// closing report's "ok".
Report tag_report(const char* tag, const char* at8 = "") {
  uint8_t payload[256] = {0};
  std::memcpy(payload, tag, std::strlen(tag));
  std::memcpy(payload + 8, at8, std::strlen(at8));
  return out_report(payload);
}

// byte8 and byte9 land at payload offsets 8 and 9. The information reply uses them to flag code
// and constant; the rebuilder ignores input contents.
Report in_report(uint8_t byte8 = 0x55, uint8_t byte9 = 0x55) {
  Report r{Report::Kind::In};
  r.length = 257;
  r.bytes[1 + 8] = byte8;
  r.bytes[1 + 9] = byte9;
  return r;
}

void put32(uint8_t* p, uint32_t v) {
  // Little-endian, the inverse of le32 in image_rebuild.cpp.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The reports of a writer's run over package: information block and reply, the phases asked
// for (sectors 1..n-1, 0 of 16 data reports and an acknowledgement each), closing report.
struct Stream {
  // Zero-filled so that sector reads running past the end of the file pick up zeros, as a writer's
  // buffer would.
  std::vector<uint8_t> buffer;   // the package in a zero-filled package buffer
  zpk::PackageSummary summary;
  std::vector<Report> reports;

  Stream(const std::vector<uint8_t>& package, bool code, bool constant)
      : buffer(zpk::kPackageBufferSize, 0) {
    std::memcpy(buffer.data(), package.data(), package.size());
    const zpk::PackageReading reading =
        zpk::read_package(buffer.data(), static_cast<uint32_t>(package.size()));
    // EXPECT, not ASSERT: a refused package is reported, and the stream is still built from
    // whatever summary was returned.
    EXPECT_EQ(reading.refusal, zpk::Refusal::None);
    summary = reading.summary;
    // Same layout the rebuilder reads: "cxxx", then code length, constant length and constant
    // offset at 8, 12 and 16.
    uint8_t info[256] = {'c', 'x', 'x', 'x'};
    put32(info + 8, code_length());
    put32(info + 12, summary.const_length);
    put32(info + 16, summary.const_offset);
    reports.push_back(out_report(info));
    // The reply is always sent; only its two flag bytes depend on which phases follow.
    reports.push_back(in_report(code ? 0x55 : 0, constant ? 0x55 : 0));
    if (code) phase("codedata", summary.code_start, code_length());
    if (constant) phase("constdat", summary.const_start, summary.const_length);
    reports.push_back(tag_report("upinfo", "ok"));
  }

  // Same boot-excluding length that compare_with_package derives.
  uint32_t code_length() const { return summary.code_length - summary.boot_length; }

  void phase(const char* tag, uint32_t start, uint32_t length) {
    reports.push_back(tag_report(tag));
    // Same rounding as sectors_sent. std::max on the next line sends sector 0 for an empty region,
    // where k is 0 because i + 1 < 0 is false.
    const uint32_t n = (length >> 12) + ((length & 0xFFF) ? 1 : 0);
    for (uint32_t i = 0; i < std::max(n, 1u); ++i) {
      const uint32_t k = i + 1 < n ? i + 1 : 0;
      for (uint32_t j = 0; j < 16; ++j) {
        // Reads at start + k × 4096 + j × 256 can run past the file into the zero-filled part of
        // buffer.
        reports.push_back(out_report(buffer.data() + start + k * 4096 + j * 256));
      }
      reports.push_back(in_report());
    }
  }
};

std::vector<uint8_t> both_regions() {
  // Code of 10000 bytes rounds up to 3 sectors; the constant region of 12288 bytes is exactly 3.
  return testpkg::Builder().code(10000).constant(0x1000, 12288).bytes();
}

TEST(RebuildImage, BothPhases) {
  const std::vector<uint8_t> package = both_regions();
  const Stream s(package, true, true);
  const emulator::ReceivedImage image = emulator::rebuild_image(s.reports);
  EXPECT_EQ(image.problem, "");
  EXPECT_TRUE(image.info_block_seen);
  EXPECT_EQ(image.code_region_length, 10000u);
  EXPECT_EQ(image.const_region_length, 12288u);
  EXPECT_EQ(image.const_offset, 0x1000u);
  EXPECT_TRUE(image.code_phase);
  EXPECT_TRUE(image.const_phase);
  // 10000 bytes round up to 3 whole sectors.
  EXPECT_EQ(image.code.size(), 3u * 4096);
  EXPECT_EQ(image.constant.size(), 3u * 4096);
  EXPECT_TRUE(image.closing_seen);
  EXPECT_TRUE(image.closing_ok);
  EXPECT_EQ(emulator::compare_with_package(image, package), "");
  // Sector 1 went out first and sits at region byte 4096.
  EXPECT_EQ(0, std::memcmp(image.code.data() + 4096, s.buffer.data() + s.summary.code_start + 4096, 4096));
}

TEST(RebuildImage, SectorsPlacedByTheirOrder) {
  // Three sectors, each data report filled with its position in the stream.
  std::vector<Report> reports;
  uint8_t info[256] = {'c', 'x', 'x', 'x'};
  // Exactly three sectors of code; the constant length stays 0, and no constant phase is sent.
  put32(info + 8, 3 * 4096);
  reports.push_back(out_report(info));
  reports.push_back(in_report(0x55, 0));
  reports.push_back(tag_report("codedata"));
  for (uint8_t group = 0; group < 3; ++group) {
    for (uint8_t j = 0; j < 16; ++j) {
      uint8_t payload[256];
      // Group g, report j is filled with g × 16 + j. Group 0 is sector 1, group 1 is sector 2, and
      // group 2 (values 32..47) is sector 0.
      std::memset(payload, group * 16 + j, sizeof payload);
      reports.push_back(out_report(payload));
    }
    reports.push_back(in_report());
  }
  // "er" instead of "ok" makes closing_ok false while closing_seen is still true.
  reports.push_back(tag_report("upinfo", "er"));
  const emulator::ReceivedImage image = emulator::rebuild_image(reports);
  ASSERT_EQ(image.problem, "");
  ASSERT_EQ(image.code.size(), 3u * 4096);
  // code[0] is the first report of group 2: 2 × 16 + 0 = 32.
  EXPECT_EQ(image.code[0], 32);             // sector 0 went last
  EXPECT_EQ(image.code[4096], 0);           // sector 1 first
  EXPECT_EQ(image.code[4096 + 256], 1);
  // Sector 2, report 15 came from group 1: 16 + 15 = 31.
  EXPECT_EQ(image.code[8192 + 15 * 256], 31);
  EXPECT_FALSE(image.const_phase);
  EXPECT_TRUE(image.closing_seen);
  EXPECT_FALSE(image.closing_ok);
}

TEST(RebuildImage, CodeOnlyAndConstantOnly) {
  const std::vector<uint8_t> package = both_regions();
  const emulator::ReceivedImage code = emulator::rebuild_image(Stream(package, true, false).reports);
  EXPECT_TRUE(code.code_phase);
  EXPECT_FALSE(code.const_phase);
  EXPECT_EQ(emulator::compare_with_package(code, package), "");
  const emulator::ReceivedImage constant =
      emulator::rebuild_image(Stream(package, false, true).reports);
  EXPECT_FALSE(constant.code_phase);
  EXPECT_TRUE(constant.const_phase);
  EXPECT_EQ(emulator::compare_with_package(constant, package), "");
  const emulator::ReceivedImage neither =
      emulator::rebuild_image(Stream(package, false, false).reports);
  // With no phases, only the information exchange and the closing report remain, and they still
  // compare clean.
  EXPECT_TRUE(neither.closing_seen);
  EXPECT_EQ(emulator::compare_with_package(neither, package), "");
}

// No code record: the code region is empty, yet sector 0 goes out with the package's first
// 4096 bytes (zeros past the end of the file).
TEST(RebuildImage, EmptyRegionSendsSectorZero) {
  const std::vector<uint8_t> package = testpkg::Builder().constant(0, 100).bytes();
  const Stream s(package, true, true);
  // Information block and reply (2), code tag plus 16 data reports plus acknowledgement (18), the
  // same again for one constant sector, and the closing report.
  EXPECT_EQ(s.reports.size(), 2u + 18 + 18 + 1);
  const emulator::ReceivedImage image = emulator::rebuild_image(s.reports);
  EXPECT_EQ(image.problem, "");
  EXPECT_EQ(image.code_region_length, 0u);
  EXPECT_EQ(image.code.size(), 4096u);
  EXPECT_EQ(emulator::compare_with_package(image, package), "");
}

TEST(CompareWithPackage, ByteInsideTheRegion) {
  const std::vector<uint8_t> package = both_regions();
  Stream s(package, true, true);
  // Report 0 is the information block, 1 the reply, 2 the code tag, and 3 the first data report of
  // sector 1. Payload byte 5 is region byte 4096 + 5 = 4101.
  s.reports[3].bytes[1 + 5] ^= 0xFF;   // first data report: code sector 1, region byte 4101
  const std::string d = emulator::compare_with_package(emulator::rebuild_image(s.reports), package);
  EXPECT_NE(d.find("code region byte 4101 "), std::string::npos) << d;
}

TEST(CompareWithPackage, BytePastTheRegionsEnd) {
  const std::vector<uint8_t> package = both_regions();
  Stream s(package, true, true);
  // Sector 2 of the code region (the second group) holds region bytes 8192..9999, then the
  // package bytes behind the region.
  s.reports[3 + 17 + 15].bytes[1 + 255] ^= 0x01;
  const std::string d = emulator::compare_with_package(emulator::rebuild_image(s.reports), package);
  EXPECT_NE(d.find("code sector byte 12287, 2287 past the region's end"), std::string::npos) << d;
}

TEST(CompareWithPackage, ZerosPastTheEndOfTheFile) {
  const std::vector<uint8_t> package = testpkg::Builder().code(20000).constant(0, 10).bytes();
  Stream s(package, true, true);
  // The unmodified stream must compare clean first, so the later difference comes only from the
  // flipped byte.
  const std::string ok = emulator::compare_with_package(emulator::rebuild_image(s.reports), package);
  EXPECT_EQ(ok, "");
  // A writer that fills with 0xFF past the end of the file is caught.
  Report& last_data = s.reports[s.reports.size() - 3];
  last_data.bytes[1 + 255] = 0xFF;
  const std::string d = emulator::compare_with_package(emulator::rebuild_image(s.reports), package);
  // Payload byte 255 of report 15 is sector byte 4095, which is 4095 − 10 = 4085 past the 10-byte
  // constant region.
  EXPECT_NE(d.find("constant sector byte 4095, 4085 past the region's end"), std::string::npos) << d;
}

TEST(CompareWithPackage, SectorZeroSentFirstIsCaught) {
  const std::vector<uint8_t> package = both_regions();
  Stream s(package, true, false);
  // Swap the data of the first group (sector 1) and the last group (sector 0).
  for (int j = 0; j < 16; ++j) std::swap(s.reports[3 + j].bytes, s.reports[3 + 34 + j].bytes);
  const std::string d = emulator::compare_with_package(emulator::rebuild_image(s.reports), package);
  EXPECT_NE(d.find("code region byte 0 "), std::string::npos) << d;
}

TEST(CompareWithPackage, FailedOutputsAndFeatureReportsAreLeftOut) {
  const std::vector<uint8_t> package = both_regions();
  Stream s(package, true, true);
  Report failed = tag_report("garbage");
  failed.failed = true;
  Report feature{Report::Kind::FeatureSet};
  feature.length = 9;
  // The failed report is inserted before the feature report so that both positions count in the
  // unchanged stream. Both land among sector 1's data reports, and exchange() drops both.
  s.reports.insert(s.reports.begin() + 10, failed);
  s.reports.insert(s.reports.begin() + 5, feature);
  EXPECT_EQ(emulator::compare_with_package(emulator::rebuild_image(s.reports), package), "");
}

TEST(CompareWithPackage, StreamCutShort) {
  const std::vector<uint8_t> package = both_regions();
  Stream s(package, true, true);
  // Keeps 25 reports: information, reply, tag, 16 data, acknowledgement, then 5 of the 16 data
  // reports for sector 2.
  s.reports.resize(3 + 17 + 5);
  const emulator::ReceivedImage image = emulator::rebuild_image(s.reports);
  EXPECT_EQ(image.problem, "the stream ends before the end of code sector 2 (of 3)");
  // Any stream problem is passed on with the "report stream: " prefix.
  EXPECT_NE(emulator::compare_with_package(image, package).find("report stream: "),
            std::string::npos);
}

TEST(CompareWithPackage, MissingAcknowledgement) {
  const std::vector<uint8_t> package = both_regions();
  Stream s(package, true, true);
  // Index 19 is the acknowledgement after sector 1's data, so acknowledgement() meets sector 2's
  // first output report instead.
  s.reports.erase(s.reports.begin() + 3 + 16);
  EXPECT_EQ(emulator::rebuild_image(s.reports).problem, "no input report for code sector 1");
}

TEST(CompareWithPackage, NoClosingReport) {
  const std::vector<uint8_t> package = both_regions();
  Stream s(package, true, true);
  // Removes the closing report. The rebuild sets no problem, so compare_with_package reaches its
  // final check.
  s.reports.pop_back();
  EXPECT_EQ(emulator::compare_with_package(emulator::rebuild_image(s.reports), package),
            "no closing report");
}

TEST(CompareWithPackage, InformationBlockDisagrees) {
  const std::vector<uint8_t> package = both_regions();
  Stream s(package, true, true);
  // Same code region, but the constant offset differs, so the information block check fails before
  // any bytes are compared.
  const std::vector<uint8_t> other = testpkg::Builder().code(10000).constant(0x2000, 12288).bytes();
  const std::string d = emulator::compare_with_package(emulator::rebuild_image(s.reports), other);
  EXPECT_EQ(d.rfind("information block says", 0), 0u) << d;
}

TEST(CompareWithPackage, NoInformationBlock) {
  // An empty stream fails at next_out. A stream that starts with a tag fails the "cxxx" check.
  EXPECT_EQ(emulator::rebuild_image({}).problem, "the stream ends before the information block");
  EXPECT_EQ(emulator::rebuild_image({tag_report("codedata")}).problem,
            "the first output report is not the information block");
}

}  // namespace
