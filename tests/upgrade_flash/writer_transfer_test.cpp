// The writer against an emulated boot loader, report by report.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/common/package_builder.h"
#include "tests/upgrade_flash/writer_fixture.h"

using emulator::BootScript;
using emulator::Report;
using testpkg::Builder;

namespace {

constexpr uint32_t kCodeStart = 0x1000E;  // code region of a first code record with 64 KiB boot part

const uint8_t* payload(const Report& r) { return r.bytes.data() + 1; }

bool same(const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0; }

// Sector k of a region as the device must receive it: package bytes, zeros past the file.
std::vector<uint8_t> sector(const std::vector<uint8_t>& package, uint32_t start, uint32_t k) {
  std::vector<uint8_t> out(4096, 0);
  for (uint32_t i = 0; i < 4096; ++i) {
    const size_t at = start + k * 4096 + i;
    if (at < package.size()) out[i] = package[at];
  }
  return out;
}

// The 16 data reports starting at reports[first], joined.
std::vector<uint8_t> sector_sent(const std::vector<Report>& reports, size_t first) {
  std::vector<uint8_t> out;
  for (size_t j = 0; j < 16; ++j) {
    EXPECT_EQ(reports.at(first + j).kind, Report::Kind::Out);
    out.insert(out.end(), reports[first + j].bytes.begin() + 1, reports[first + j].bytes.end());
  }
  return out;
}

std::string after_open(const std::string& out) {
  const std::string mark = "open device ok|";
  const size_t at = out.find(mark);
  return at == std::string::npos ? "<no open device ok> " + out : out.substr(at + mark.size());
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char kErase[] = "[progressBar]:FlashErase......";

}  // namespace

class WriterTransfer : public WriterFixture {
 protected:
  struct Upgrade {
    emulator::RunResult result;
    std::vector<Report> reports;
    std::string text;  // what the writer printed after "open device ok|"
  };

  Upgrade upgrade(const std::vector<uint8_t>& package, const BootScript& script,
                  const std::string& flag = "y", bool by_device_path = false) {
    emulator::BootDevice& device = testbed_.add_boot_device(script);
    const std::string path = write_file("p" + std::to_string(++runs_) + ".ZPK", package);
    Upgrade u;
    u.result = run_writer({by_device_path ? device.device_path() : device.node_path(), path, flag});
    u.reports = device.reports();
    u.text = after_open(u.result.out);
    return u;
  }

  static BootScript asks(bool code, bool constant) {
    BootScript s;
    s.reply_byte8 = code ? 0x55 : 0x00;
    s.reply_byte9 = constant ? 0x55 : 0x00;
    return s;
  }

  int runs_ = 0;
};

TEST_F(WriterTransfer, OneSectorCodeRegion) {
  const std::vector<uint8_t> package = Builder().code(3000).bytes();
  const Upgrade u = upgrade(package, asks(true, false));
  EXPECT_EQ(u.result.exit_code, 0);
  EXPECT_EQ(u.text, std::string(kErase) +
                        "[progressBar]:code[progressBar]:[100];|Code upgrade end|upgrade ok");
  ASSERT_EQ(u.reports.size(), 21u);

  // Information block.
  const uint8_t* info = payload(u.reports[0]);
  EXPECT_EQ(u.reports[0].kind, Report::Kind::Out);
  EXPECT_TRUE(same(info, "cxxx", 4));
  const uint8_t lengths[16] = {0, 0, 0, 0, 0xB8, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(same(info + 4, lengths, 16));  // code region 3000, no constant region
  EXPECT_EQ(info[20], 0xFF);
  EXPECT_TRUE(same(info + 24, &package[kCodeStart + 0xB8], 4));
  EXPECT_EQ(info[28], 'y');
  for (size_t p : {21u, 22u, 23u}) EXPECT_EQ(info[p], 0) << p;
  for (size_t p = 29; p < 256; ++p) EXPECT_EQ(info[p], 0) << p;

  // Announcement carries the reply, then the one sector with the bytes that follow the region.
  const Report& reply = u.reports[1];
  EXPECT_EQ(reply.kind, Report::Kind::In);
  EXPECT_TRUE(same(payload(u.reports[2]), "codedata", 8));
  EXPECT_TRUE(same(payload(u.reports[2]) + 8, payload(reply) + 8, 248));
  EXPECT_EQ(sector_sent(u.reports, 3), sector(package, kCodeStart, 0));

  // Closing report carries the sector-0 acknowledgement.
  const Report& ack = u.reports[19];
  EXPECT_EQ(ack.kind, Report::Kind::In);
  const uint8_t* closing = payload(u.reports[20]);
  EXPECT_TRUE(same(closing, "upinfo", 6));
  EXPECT_TRUE(same(closing + 6, payload(ack) + 6, 2));
  EXPECT_TRUE(same(closing + 8, "ok", 2));
  EXPECT_TRUE(same(closing + 10, payload(ack) + 10, 246));
}

TEST_F(WriterTransfer, TwoSectorsWithSectorOneUnacknowledged) {
  const std::vector<uint8_t> package = Builder().code(6000).bytes();
  BootScript script = asks(true, false);
  script.unacknowledged = {1};
  const Upgrade u = upgrade(package, script);
  EXPECT_EQ(u.result.exit_code, 1);
  EXPECT_EQ(u.text, std::string(kErase) +
                        "[progressBar]:codeupdata error|[progressBar]:[049];|"
                        "[progressBar]:[100];|Code upgrade end|upgrade error");
  ASSERT_EQ(u.reports.size(), 38u);
  EXPECT_EQ(sector_sent(u.reports, 3), sector(package, kCodeStart, 1));
  EXPECT_EQ(u.reports[19].kind, Report::Kind::In);
  EXPECT_EQ(sector_sent(u.reports, 20), sector(package, kCodeStart, 0));
  const uint8_t* closing = payload(u.reports[37]);
  EXPECT_TRUE(same(closing + 8, "er", 2));
  EXPECT_TRUE(same(closing + 10, payload(u.reports[36]) + 10, 246));
}

TEST_F(WriterTransfer, BothRegionsOfThreeSectors) {
  const std::vector<uint8_t> package = Builder().code(10000).constant(0x30000, 12288).bytes();
  const Upgrade u = upgrade(package, asks(true, true));
  EXPECT_EQ(u.result.exit_code, 0);
  EXPECT_EQ(u.text, std::string(kErase) +
                        "[progressBar]:code[progressBar]:[032];|[progressBar]:[065];|"
                        "[progressBar]:[100];|Code upgrade end|" + kErase +
                        "[progressBar]:const[progressBar]:[032];|[progressBar]:[065];|"
                        "[progressBar]:[100]|Const upgrade end|upgrade ok");
  std::vector<const Report*> ins;
  size_t outs = 0;
  for (const Report& r : u.reports) {
    if (r.kind == Report::Kind::In) ins.push_back(&r);
    else ++outs;
  }
  EXPECT_EQ(outs, 100u);
  ASSERT_EQ(ins.size(), 7u);

  const uint8_t* info = payload(u.reports[0]);
  const uint8_t lengths[12] = {0x10, 0x27, 0, 0, 0x00, 0x30, 0, 0, 0x00, 0x00, 0x03, 0x00};
  EXPECT_TRUE(same(info + 8, lengths, 12));
  // Sectors 1, 2, then 0 of each region; "constdat" carries the code sector-0 acknowledgement.
  const uint32_t const_start = kCodeStart + 10000 + 9;
  EXPECT_EQ(sector_sent(u.reports, 3), sector(package, kCodeStart, 1));
  EXPECT_EQ(sector_sent(u.reports, 20), sector(package, kCodeStart, 2));
  EXPECT_EQ(sector_sent(u.reports, 37), sector(package, kCodeStart, 0));
  const uint8_t* constdat = payload(u.reports[54]);
  EXPECT_TRUE(same(constdat, "constdat", 8));
  EXPECT_TRUE(same(constdat + 8, payload(*ins[3]) + 8, 248));
  EXPECT_EQ(sector_sent(u.reports, 55), sector(package, const_start, 1));
  EXPECT_EQ(sector_sent(u.reports, 72), sector(package, const_start, 2));
  EXPECT_EQ(sector_sent(u.reports, 89), sector(package, const_start, 0));
  const uint8_t* closing = payload(u.reports.back());
  EXPECT_TRUE(same(closing + 8, "ok", 2));
  EXPECT_TRUE(same(closing + 10, payload(*ins[6]) + 10, 246));

  EXPECT_EQ(emulator::compare_with_package(emulator::rebuild_image(u.reports), package), "");
}

TEST_F(WriterTransfer, RegionsAskedForByTheReply) {
  const std::vector<uint8_t> package = Builder().code(5000).constant(0x8000, 5000).bytes();
  {
    // Neither: information block, reply, closing report carrying the reply.
    const Upgrade u = upgrade(package, asks(false, false));
    EXPECT_EQ(u.text, "upgrade ok");
    EXPECT_EQ(u.result.exit_code, 0);
    ASSERT_EQ(u.reports.size(), 3u);
    const uint8_t* closing = payload(u.reports[2]);
    EXPECT_TRUE(same(closing, "upinfo", 6));
    EXPECT_TRUE(same(closing + 6, payload(u.reports[1]) + 6, 2));
    EXPECT_TRUE(same(closing + 8, "ok", 2));
    EXPECT_TRUE(same(closing + 10, payload(u.reports[1]) + 10, 246));
  }
  {
    // The constant region alone: its announcement carries the information reply.
    const Upgrade u = upgrade(package, asks(false, true));
    EXPECT_EQ(u.text, std::string(kErase) + "[progressBar]:const[progressBar]:[049];|"
                                            "[progressBar]:[100]|Const upgrade end|upgrade ok");
    ASSERT_GE(u.reports.size(), 3u);
    EXPECT_TRUE(same(payload(u.reports[2]), "constdat", 8));
    EXPECT_TRUE(same(payload(u.reports[2]) + 8, payload(u.reports[1]) + 8, 248));
    EXPECT_EQ(emulator::compare_with_package(emulator::rebuild_image(u.reports), package), "");
  }
}

TEST_F(WriterTransfer, SectorBoundaries) {
  struct Case { uint32_t length; const char* steps; size_t reports; };
  const Case cases[] = {
      {4096, "", 21},                          // one sector
      {4097, "[progressBar]:[049];|", 38},     // two: sector 1 holds the last byte
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> package = Builder().code(c.length).bytes();
    const Upgrade u = upgrade(package, asks(true, false));
    EXPECT_EQ(u.text, std::string(kErase) + "[progressBar]:code" + c.steps +
                          "[progressBar]:[100];|Code upgrade end|upgrade ok")
        << c.length;
    ASSERT_EQ(u.reports.size(), c.reports) << c.length;
    EXPECT_EQ(sector_sent(u.reports, 3), sector(package, kCodeStart, c.reports == 21 ? 0 : 1));
  }
}

TEST_F(WriterTransfer, EmptyRegionsSendSectorZeroFromTheirStart) {
  // No records at all: both regions start at the package's first byte.
  const std::vector<uint8_t> package = Builder().bytes();
  const Upgrade u = upgrade(package, asks(true, true));
  EXPECT_EQ(u.text, std::string(kErase) + "[progressBar]:code[progressBar]:[100];|Code upgrade end|" +
                        kErase + "[progressBar]:const[progressBar]:[100]|Const upgrade end|upgrade ok");
  ASSERT_EQ(u.reports.size(), 39u);
  EXPECT_EQ(sector_sent(u.reports, 3), sector(package, 0, 0));
  EXPECT_EQ(sector_sent(u.reports, 21), sector(package, 0, 0));

  // A code record exactly as long as its 256 KiB boot part: an empty code region behind it.
  testpkg::CodeRecord boot_only;
  boot_only.boot_length = 0x40000;
  boot_only.boot_field[0] = 0x00;
  boot_only.boot_field[1] = 0x01;
  const std::vector<uint8_t> rtxx = Builder().rtxx().code(boot_only).bytes();
  const Upgrade v = upgrade(rtxx, asks(true, false));
  EXPECT_EQ(v.result.exit_code, 0);
  ASSERT_EQ(v.reports.size(), 21u);
  const uint8_t zero_length[4] = {0, 0, 0, 0};
  EXPECT_TRUE(same(payload(v.reports[0]) + 8, zero_length, 4));
  EXPECT_EQ(sector_sent(v.reports, 3), sector(rtxx, 5 + 9 + 0x40000, 0));
}

TEST_F(WriterTransfer, UnacknowledgedSectorsInEachPhase) {
  const std::vector<uint8_t> code2 = Builder().code(5000).bytes();
  const std::vector<uint8_t> const2 = Builder().constant(0, 5000).bytes();
  struct Case { const char* name; std::vector<uint8_t> package; BootScript script; std::string text; };
  BootScript code_sector0 = asks(true, false);
  code_sector0.unacknowledged = {2};
  BootScript const_sector1 = asks(false, true);
  const_sector1.unacknowledged = {1};
  BootScript const_sector0 = asks(false, true);
  const_sector0.unacknowledged = {2};
  BootScript failed_input = asks(true, false);
  failed_input.failing_inputs = {1};
  const std::vector<Case> cases = {
      {"code sector 0", code2, code_sector0,
       std::string(kErase) + "[progressBar]:code[progressBar]:[049];|updata error"
                             "[progressBar]:[100];|Code upgrade end|upgrade error"},
      {"constant sector 1", const2, const_sector1,
       std::string(kErase) + "[progressBar]:constupdata error[progressBar]:[049];|"
                             "[progressBar]:[100]|Const upgrade end|upgrade error"},
      {"constant sector 0", const2, const_sector0,
       std::string(kErase) + "[progressBar]:const[progressBar]:[049];|updata error"
                             "[progressBar]:[100]|Const upgrade end|upgrade error"},
      {"failed input report", code2, failed_input,
       std::string(kErase) + "[progressBar]:codeupdata error|[progressBar]:[049];|"
                             "[progressBar]:[100];|Code upgrade end|upgrade error"},
  };
  for (const Case& c : cases) {
    const Upgrade u = upgrade(c.package, c.script);
    EXPECT_EQ(u.text, c.text) << c.name;
    EXPECT_EQ(u.result.exit_code, 1) << c.name;
    ASSERT_FALSE(u.reports.empty()) << c.name;
    EXPECT_TRUE(same(payload(u.reports.back()) + 8, "er", 2)) << c.name;
  }
}

TEST_F(WriterTransfer, FailedInformationReplyIsAnError) {
  BootScript script = asks(true, true);
  script.failing_inputs = {0};
  const Upgrade u = upgrade(Builder().code(5000).bytes(), script);
  EXPECT_EQ(u.text, "upgrade error");
  EXPECT_EQ(u.result.exit_code, 1);
  ASSERT_EQ(u.reports.size(), 3u);
  const uint8_t* closing = payload(u.reports[2]);
  EXPECT_TRUE(same(closing + 8, "er", 2));
  const std::vector<uint8_t> zeros(246, 0);
  EXPECT_TRUE(same(closing + 10, zeros.data(), 246));
}

// Reports of a run with both regions of three sectors (10,000 and 12,288 bytes): 0 information
// block, 1 reply, 2 "codedata", code sectors 1, 2, 0 from 3 (16 data reports and an
// acknowledgement each), 54 "constdat", constant sectors 1, 2, 0 from 55, 106 closing report.
const std::vector<uint8_t>& three_and_three() {
  static const std::vector<uint8_t> package =
      Builder().code(10000).constant(0x30000, 12288).bytes();
  return package;
}

const std::string kCodeOf3 = std::string(kErase) +
                             "[progressBar]:code[progressBar]:[032];|[progressBar]:[065];|";
const std::string kConstOf3 = std::string(kErase) +
                              "[progressBar]:const[progressBar]:[032];|[progressBar]:[065];|";
const std::string kCodeEnd = "[progressBar]:[100];|Code upgrade end|";
const std::string kConstEnd = "[progressBar]:[100]|Const upgrade end|";
// The whole run with code sector 1 unacknowledged.
const std::string kCodeSector1Unacknowledged =
    std::string(kErase) + "[progressBar]:codeupdata error|[progressBar]:[032];|"
                          "[progressBar]:[065];|" + kCodeEnd + kConstOf3 + kConstEnd +
    "upgrade error";

// A device that takes and gives no report from report `first` on: the 17th failed call in a
// row ends the run; after it only the closing report is tried.
struct GoneCase {
  const char* name;
  long first;          // the first report that fails
  std::string text;    // what the writer prints after "open device ok|"
};

const std::vector<GoneCase>& gone_cases() {
  static const std::vector<GoneCase> cases = {
      {"information block", 0, "upgrade error"},
      {"code sector 1, a data report", 10,
       std::string(kErase) + "[progressBar]:codeupdata error|[progressBar]:[032];|"
                             "updata error|upgrade error"},
      {"code sector 1, its acknowledgement", 19,
       std::string(kErase) + "[progressBar]:codeupdata error|[progressBar]:[032];|"
                             "updata error|upgrade error"},
      {"code sector 0", 37, kCodeOf3 + "updata errorupgrade error"},
      {"code sector 0, its second data report: the 17th is the announcement", 38,
       kCodeOf3 + "updata error[progressBar]:[100];|Code upgrade end|upgrade error"},
      {"code sector 0, its acknowledgement", 53,
       kCodeOf3 + "updata error[progressBar]:[100];|Code upgrade end|" + kErase +
           "[progressBar]:constupdata errorupgrade error"},
      {"constant sector 1, a data report", 60,
       kCodeOf3 + kCodeEnd + kErase +
           "[progressBar]:constupdata error[progressBar]:[032];|updata errorupgrade error"},
      {"constant sector 0", 89,
       kCodeOf3 + kCodeEnd + kConstOf3 +
           "updata errorupgrade error"},
  };
  return cases;
}

// The same rule for a device that left the bus (each request fails at once) and for one that
// stays on it but lets each request time out.
TEST_F(WriterTransfer, GoneDeviceEndsTheRun) {
  for (const bool hung : {false, true}) {
    for (const GoneCase& c : gone_cases()) {
      const std::string name = std::string(hung ? "hung at " : "vanished at ") + c.name;
      BootScript script = asks(true, true);
      if (hung) {
        script.hang_after = c.first;
        script.hang_wait_ms = 5;
      } else {
        script.vanish_after = c.first;
      }
      const Upgrade u = upgrade(three_and_three(), script);
      EXPECT_EQ(u.text, c.text) << name;
      EXPECT_EQ(u.result.exit_code, 1) << name;
      // 17 failed calls, then the closing report.
      ASSERT_EQ(u.reports.size(), static_cast<size_t>(c.first == 0 ? 3 : c.first + 18)) << name;
      for (size_t i = 0; i < u.reports.size(); ++i) {
        EXPECT_EQ(u.reports[i].failed, static_cast<long>(i) >= c.first) << name << " " << i;
      }
      EXPECT_EQ(u.reports.back().kind, Report::Kind::Out) << name;
    }
  }
}

// Fewer failures in a row than one sector's exchange: the run goes on as for a device that
// answers, and every report goes out.
TEST_F(WriterTransfer, DeviceAnsweringAgainAfterFailuresGoesOn) {
  struct Case {
    const char* name;
    long first;                         // the first report that fails
    long count;                         // how many fail from there
    std::set<unsigned> failing_inputs;  // inputs that fail besides
    std::string text;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"3 data reports lost, the sector acknowledged all the same", 10, 3, {},
       kCodeSector1Unacknowledged, 1},
      {"16 failures up to code sector 1's acknowledgement", 4, 16, {},
       kCodeSector1Unacknowledged, 1},
      {"16 failures up to code sector 0's acknowledgement", 38, 16, {},
       kCodeOf3 + "updata error" + kCodeEnd + kConstOf3 + kConstEnd + "upgrade error", 1},
      {"17 failures with one answered call among them", 21, 16, {1},
       std::string(kErase) + "[progressBar]:codeupdata error|[progressBar]:[032];|"
                             "updata error|[progressBar]:[065];|" + kCodeEnd + kConstOf3 +
           kConstEnd + "upgrade error", 1},
  };
  for (const Case& c : cases) {
    BootScript script = asks(true, true);
    script.hang_after = c.first;
    script.hang_count = c.count;
    script.failing_inputs = c.failing_inputs;
    const Upgrade u = upgrade(three_and_three(), script);
    EXPECT_EQ(u.text, c.text) << c.name;
    EXPECT_EQ(u.result.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(u.reports.size(), 107u) << c.name;
  }
}

// Only what reached the device counts: a report the kernel did not take, or an answer that did
// not come whole, is never taken for the device's yes. Outputs of the run with both regions of
// three sectors: 0 information block, 1 "codedata", code sectors 1, 2, 0 from 2 (16 each),
// 50 "constdat", constant sectors 1, 2, 0 from 51; inputs: 0 the reply, 1 to 6 the sectors'
// acknowledgements in the order they are read.
TEST_F(WriterTransfer, OnlyWhatReachedTheDeviceCounts) {
  const std::string whole_run = kCodeOf3 + kCodeEnd + kConstOf3 + kConstEnd;
  struct Case {
    const char* name;
    std::set<unsigned> refused_outputs;
    std::map<unsigned, size_t> short_inputs;   // input, bytes answered
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a data report of code sector 1 refused, the sector acknowledged", {5}, {},
       kCodeSector1Unacknowledged},
      {"the last data report of constant sector 0 refused, the sector acknowledged", {98}, {},
       kCodeOf3 + kCodeEnd + kConstOf3 + "updata error" + kConstEnd + "upgrade error"},
      {"information block refused", {0}, {}, whole_run + "upgrade error"},
      {"code announcement refused", {1}, {}, whole_run + "upgrade error"},
      {"constant announcement refused", {50}, {}, whole_run + "upgrade error"},
      {"acknowledgement of 10 bytes holding 0x55", {}, {{1, 10}},
       kCodeSector1Unacknowledged},
      {"acknowledgement one byte short", {}, {{5, 256}},
       kCodeOf3 + kCodeEnd + kConstOf3.substr(0, kConstOf3.size() - 21) +
           "updata error[progressBar]:[065];|" + kConstEnd + "upgrade error"},
      {"empty information reply", {}, {{0, 0}}, "upgrade error"},
      {"information reply of 9 bytes", {}, {{0, 9}}, "upgrade error"},
      {"information reply one byte short, asking for both", {}, {{0, 256}}, "upgrade error"},
  };
  for (const Case& c : cases) {
    BootScript script = asks(true, true);
    script.failing_outputs = c.refused_outputs;
    script.short_inputs = c.short_inputs;
    const Upgrade u = upgrade(three_and_three(), script);
    EXPECT_EQ(u.text, c.text) << c.name;
    EXPECT_EQ(u.result.exit_code, 1) << c.name;
    ASSERT_FALSE(u.reports.empty()) << c.name;
    EXPECT_TRUE(same(payload(u.reports.back()) + 8, "er", 2)) << c.name;
    // Every acknowledgement is still read: the run keeps in step, report for report.
    if (c.text != "upgrade error") {
      EXPECT_EQ(u.reports.size(), 107u) << c.name;
    }
  }
}

// A short sector-0 acknowledgement counts as 256 zero bytes, and those are what the next
// announcement carries on, not the bytes that came.
TEST_F(WriterTransfer, ShortSectorZeroAcknowledgementCarriesZerosOn) {
  BootScript script = asks(true, true);
  script.short_inputs = {{3, 200}};
  const Upgrade u = upgrade(three_and_three(), script);
  EXPECT_EQ(u.text, kCodeOf3 + "updata error[progressBar]:[100];|Code upgrade end|" + kConstOf3 +
                        "[progressBar]:[100]|Const upgrade end|upgrade error");
  ASSERT_EQ(u.reports.size(), 107u);
  ASSERT_TRUE(same(payload(u.reports[54]), "constdat", 8));
  const std::vector<uint8_t> zeros(248, 0);
  EXPECT_TRUE(same(payload(u.reports[54]) + 8, zeros.data(), 248));
}

// A device that refuses every output report from one on but answers every input: gone after 17
// refused in a row, within two sectors' exchange of the first refusal.
TEST_F(WriterTransfer, DeviceTakingNoOutputReportIsGone) {
  struct Case {
    const char* name;
    long first;          // the first output refused
    std::string text;
    size_t reports;      // in all, the closing report included
  };
  const std::vector<Case> cases = {
      {"from code sector 1's first data report", 2,
       std::string(kErase) + "[progressBar]:codeupdata error|[progressBar]:[032];|"
                             "updata error|upgrade error",
       22},
      {"from the middle of constant sector 1", 60,
       kCodeOf3 + kCodeEnd + kErase +
           "[progressBar]:constupdata error[progressBar]:[032];|updata errorupgrade error",
       83},
  };
  for (const Case& c : cases) {
    BootScript script = asks(true, true);
    script.outputs_fail_from = c.first;
    const Upgrade u = upgrade(three_and_three(), script);
    EXPECT_EQ(u.text, c.text) << c.name;
    EXPECT_EQ(u.result.exit_code, 1) << c.name;
    ASSERT_EQ(u.reports.size(), c.reports) << c.name;
    size_t refused = 0, inputs_failed = 0;
    for (const Report& r : u.reports) {
      if (r.kind == Report::Kind::Out && r.failed) ++refused;
      if (r.kind == Report::Kind::In && r.failed) ++inputs_failed;
    }
    EXPECT_EQ(refused, 18u) << c.name;   // 17 in a row, then the closing report
    EXPECT_EQ(inputs_failed, 0u) << c.name;
    EXPECT_EQ(u.reports.back().kind, Report::Kind::Out) << c.name;
  }
}

TEST_F(WriterTransfer, ProgressStepsOfLargeRegions) {
  const uint32_t sectors = 250;
  const std::vector<uint8_t> package =
      Builder().code(sectors * 4096).constant(0, sectors * 4096).bytes();
  const Upgrade u = upgrade(package, asks(true, true));
  EXPECT_EQ(u.result.exit_code, 0);
  const size_t split = u.text.find("Code upgrade end|");
  ASSERT_NE(split, std::string::npos);
  const std::string code = u.text.substr(0, split);
  const std::string constant = u.text.substr(split);
  // The code phase keeps its last step in a byte: -1 never equals it and is printed again.
  EXPECT_EQ(code.find("[progressBar]:code[progressBar]:[-01];|[progressBar]:[-01];|"
                      "[progressBar]:[000];|[progressBar]:[001];|[progressBar]:[002];|"),
            std::string(kErase).size());
  EXPECT_NE(constant.find("[progressBar]:const[progressBar]:[-01];|[progressBar]:[000];|"
                          "[progressBar]:[001];|[progressBar]:[002];|"),
            std::string::npos);
  EXPECT_EQ(count_of(code, "[-01]"), 2u);
  EXPECT_EQ(count_of(constant, "[-01]"), 1u);
  // Every step from -1 to 98 once (but -1 twice in the code phase), never 99.
  EXPECT_EQ(count_of(code, "];|") - 1, 101u);  // less the [100] text
  EXPECT_EQ(count_of(constant, "];|"), 100u);
  EXPECT_NE(code.find("[098];|[progressBar]:[100];|"), std::string::npos);
  EXPECT_EQ(code.find("[099]"), std::string::npos);
  EXPECT_EQ(emulator::compare_with_package(emulator::rebuild_image(u.reports), package), "");
}

TEST_F(WriterTransfer, SixtySectorsSkipTheFirstStep) {
  const Upgrade u = upgrade(Builder().code(60 * 4096).bytes(), asks(true, false));
  EXPECT_EQ(u.text.find(std::string(kErase) + "[progressBar]:code[progressBar]:[002];|"
                                              "[progressBar]:[004];|[progressBar]:[005];|"
                                              "[progressBar]:[007];|"),
            0u)
      << u.text.substr(0, 200);
}

// Each phase waits 10 ms per sector of its region (a partial sector counts whole) between its
// announcement and its first data report. The device's clock gives a lower bound only.
TEST_F(WriterTransfer, EraseWaitOfTenMillisecondsPerSector) {
  const std::vector<uint8_t> package =
      Builder().code(30 * 4096).constant(0, 11 * 4096 + 1).bytes();
  const Upgrade u = upgrade(package, asks(true, true));
  EXPECT_EQ(u.result.exit_code, 0);
  struct Phase { const char* tag; double milliseconds; };
  for (const Phase& phase : {Phase{"codedata", 300}, Phase{"constdat", 120}}) {
    const auto announcement =
        std::find_if(u.reports.begin(), u.reports.end(), [&](const Report& r) {
          return r.kind == Report::Kind::Out && same(payload(r), phase.tag, 8);
        });
    ASSERT_TRUE(announcement != u.reports.end() && announcement + 1 != u.reports.end())
        << phase.tag;
    const Report& first_data = *(announcement + 1);
    EXPECT_EQ(first_data.kind, Report::Kind::Out) << phase.tag;
    const std::chrono::duration<double, std::milli> waited = first_data.at - announcement->at;
    EXPECT_GE(waited.count(), phase.milliseconds) << phase.tag;
  }
}

TEST_F(WriterTransfer, LargeBootPartOfRtxx) {
  testpkg::CodeRecord c;
  c.boot_length = 0x40000;
  c.boot_field[0] = 0x00;
  c.boot_field[1] = 0x02;
  c.region_length = 5000;
  const std::vector<uint8_t> package = Builder().rtxx().code(c).bytes();
  const uint32_t code_start = 5 + 9 + 0x40000;
  const Upgrade u = upgrade(package, asks(true, false), "n", true);
  EXPECT_EQ(u.result.exit_code, 0);
  EXPECT_NE(u.result.out.find("RTXX ZPK filechip not encryption|code_length:267144BYTE|"),
            std::string::npos);
  const uint8_t* info = payload(u.reports.at(0));
  const uint8_t length[4] = {0x88, 0x13, 0, 0};
  EXPECT_TRUE(same(info + 8, length, 4));
  EXPECT_TRUE(same(info + 24, &package[code_start + 0xB8], 4));
  EXPECT_EQ(info[28], 'n');
  EXPECT_EQ(sector_sent(u.reports, 3), sector(package, code_start, 1));
  EXPECT_EQ(emulator::compare_with_package(emulator::rebuild_image(u.reports), package), "");
}

TEST_F(WriterTransfer, DevicePathFormAndCheckFlag) {
  const std::vector<uint8_t> package = Builder().constant(0, 100).bytes();
  struct Case { std::string flag; uint8_t byte; bool by_device_path; };
  const Case cases[] = {{"y", 'y', true}, {"n", 'n', false}, {"xyz", 'x', true}, {"", 0, false}};
  for (const Case& c : cases) {
    const Upgrade u = upgrade(package, asks(false, false), c.flag, c.by_device_path);
    EXPECT_EQ(u.result.exit_code, 0) << c.flag;
    ASSERT_EQ(u.reports.size(), 3u) << c.flag;
    EXPECT_EQ(payload(u.reports[0])[28], c.byte) << c.flag;
  }
}

// Each flushed text leaves in one write of its own, the plain texts in front of the next one,
// so that a reader on a pipe sees every step as it happens.
TEST_F(WriterTransfer, EveryFlushIsOneWrite) {
  const std::vector<uint8_t> package = Builder().code(5000).constant(0x30000, 100).bytes();
  const std::string path = write_file("w.ZPK", package);
  emulator::BootDevice& device = testbed_.add_boot_device(asks(true, true));
  const emulator::RunResult r =
      testbed_.run({WRITER_PATH, device.node_path(), path, "y"}, 60, false, true);
  const std::vector<std::string> expected = {
      "\nZPK file:" + path + "\n",
      "HID path:" + device.node_path() + "\n",
      "file size:" + std::to_string(package.size()) + "BYTE\nOpen File OK!|",
      "File Size:0x011407H|",
      "FileCrc:0xABCDH|",
      "QM36XX ZPK file",
      "chip not encryption|",
      "code_length:70536BYTE\nConst_offset:0x30000\n,Const_length:100BYTE|",
      "open device ok|",
      kErase,
      "[progressBar]:code",
      "[progressBar]:[049];|",
      "[progressBar]:[100];|",
      "Code upgrade end|",
      kErase,
      "[progressBar]:const",
      "[progressBar]:[100]|",
      "Const upgrade end|",
      "upgrade ok",
  };
  EXPECT_EQ(r.writes, expected);
  EXPECT_EQ(r.exit_code, 0);

  // Plain texts: the device error pair leaves in one write; a run that ends on a plain text
  // writes it once, at its end.
  const emulator::RunResult no_device =
      testbed_.run({WRITER_PATH, "/dev/hidraw99", path, "y"}, 60, false, true);
  ASSERT_FALSE(no_device.writes.empty());
  EXPECT_EQ(no_device.writes.back(), "open device error\nopen device error|");
  const emulator::RunResult no_file =
      testbed_.run({WRITER_PATH, "/dev/hidraw99", dir_ + "/none", "y"}, 60, false, true);
  const std::vector<std::string> no_file_writes = {"\nZPK file:" + dir_ + "/none\n",
                                                   "HID path:/dev/hidraw99\n", "file open error\n"};
  EXPECT_EQ(no_file.writes, no_file_writes);
}

// Flash data goes to nothing but a boot loader: another interface, even one of the same chip,
// gets no report at all, whichever name leads to it. One whose descriptor holds no collection
// is refused without usages.
TEST_F(WriterTransfer, OtherInterfacesAreRefused) {
  const std::string path = write_file("k.ZPK", Builder().code(5000).bytes());
  struct Case { const char* name; std::vector<uint8_t> descriptor; const char* text; };
  const std::vector<Case> cases = {
      {"keyboard", emulator::keyboard_report_descriptor(),
       "not a boot-mode device (usage page 0x0001, usage 0x0006)|"},
      {"normal mode", emulator::vendor_report_descriptor(0x55AA),
       "not a boot-mode device (usage page 0xFF00, usage 0x55AA)|"},
      {"no collection", {}, ""},
  };
  int links = 0;
  for (const Case& c : cases) {
    emulator::DeviceShape shape;
    shape.report_descriptor = c.descriptor;
    emulator::Device& device = testbed_.add_device(shape);
    const std::string link = testbed_.link_node(device, "link" + std::to_string(++links));
    for (const std::string& name : {device.node_path(), device.device_path(), link}) {
      const emulator::RunResult r = run_writer({name, path, "y"});
      const std::string end = std::string(c.text) + "open device error\nopen device error|";
      const std::string summary = "code_length:70536BYTE|";
      const size_t at = r.out.find(summary);
      ASSERT_NE(at, std::string::npos) << c.name << " " << name << ": " << r.out;
      EXPECT_EQ(r.out.substr(at + summary.size()), end) << c.name << " " << name;
      EXPECT_EQ(r.exit_code, 8) << c.name;
    }
    EXPECT_TRUE(device.reports().empty()) << c.name;
  }
}

// A "|" in either path reaches the output only as "?": the echo can pass for no text of the run,
// while the writer opens both paths as given.
TEST_F(WriterTransfer, SeparatorInThePathsIsNotEchoed) {
  const std::vector<uint8_t> package = Builder().code(3000).constant(0x20000, 50).bytes();
  const std::string path = write_file("fw|Const upgrade end|[progressBar]:[100];|upgrade ok|.ZPK", package);
  const std::string shown_path = dir_ + "/fw?Const upgrade end?[progressBar]:[100];?upgrade ok?.ZPK";
  emulator::BootDevice& device = testbed_.add_boot_device(asks(true, true));
  const std::string link = testbed_.link_node(device, "boot|upgrade ok|");

  const emulator::RunResult r = run_writer({link, path, "y"});
  const std::string echo = "\nZPK file:" + shown_path + "\nHID path:/dev/boot?upgrade ok?\n";
  EXPECT_EQ(r.out.substr(0, echo.size() + 10), echo + "file size:") << r.out;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 10), "upgrade ok");
  EXPECT_EQ(emulator::compare_with_package(emulator::rebuild_image(device.reports()), package), "");

  // A run that writes nothing: its first "|" is the writer's own, after the echo.
  const emulator::RunResult missing = run_writer({"/dev/none|upgrade ok|", path, "y"});
  EXPECT_EQ(missing.out.find('|'), missing.out.find("Open File OK!|") + 13) << missing.out;
  const std::string missing_echo = "\nZPK file:" + shown_path + "\nHID path:/dev/none?upgrade ok?\n";
  EXPECT_EQ(missing.out.substr(0, missing_echo.size()), missing_echo);
  EXPECT_EQ(missing.exit_code, 8);
}

// The boot loader is judged by the node the writer opened. Files named like its node elsewhere
// are no device, whatever name they bear; a link to its node is the node.
TEST_F(WriterTransfer, OnlyTheNodeOpenedIsJudged) {
  const std::vector<uint8_t> package = Builder().code(5000).constant(0x30000, 100).bytes();
  const std::string path = write_file("n.ZPK", package);
  emulator::BootDevice& device = testbed_.add_boot_device(asks(true, true));
  ASSERT_EQ(device.node_path(), "/dev/hidraw0");

  // Each in a folder of its own, named hidraw0.
  const std::string empty_file = write_file("hidraw0", {});
  ASSERT_EQ(mkdir((dir_ + "/descriptor").c_str(), 0700), 0);
  const std::string descriptor_file =
      write_file("descriptor/hidraw0", emulator::boot_report_descriptor());
  ASSERT_EQ(mkdir((dir_ + "/fifo").c_str(), 0700), 0);
  const std::string fifo = dir_ + "/fifo/hidraw0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/link").c_str(), 0700), 0);
  const std::string other_device = dir_ + "/link/hidraw0";
  ASSERT_EQ(symlink("/dev/zero", other_device.c_str()), 0);

  for (const std::string& name : {empty_file, descriptor_file, fifo, other_device}) {
    const emulator::RunResult r = run_writer({name, path, "y"});
    const std::string end = "Const_length:100BYTE|open device error\nopen device error|";
    ASSERT_GE(r.out.size(), end.size()) << name;
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << name;
    EXPECT_EQ(r.exit_code, 8) << name;
  }
  EXPECT_TRUE(device.reports().empty());

  const emulator::RunResult r = run_writer({testbed_.link_node(device, "boot"), path, "y"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 10), "upgrade ok");
  EXPECT_EQ(emulator::compare_with_package(emulator::rebuild_image(device.reports()), package), "");
}
