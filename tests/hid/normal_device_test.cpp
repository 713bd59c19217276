// The emulated normal-mode device, seen through the HID access layer: hid_probe runs under the
// testbed's preload and talks to it; the flash writer writes into the device it resets into.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/package_builder.h"
#include "tests/emulator/emulated_devices.h"
#include "tests/hid/probe_fixture.h"
#include "tests/upgrade_flash/writer_fixture.h"

namespace {

using emulator::Report;
using Clock = std::chrono::steady_clock;

// A mode-switch request: report number 0, request byte 0x55, four version bytes.
const char kRequest[] = "005501020304000000";
const std::vector<uint8_t> kRequestBytes = {0x00, 0x55, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00};

std::vector<uint8_t> first_bytes(const Report& report, size_t n) {
  return std::vector<uint8_t>(report.bytes.begin(), report.bytes.begin() + n);
}

// Waits until the normal-mode device has reset into a boot-mode device; nullptr after 20 s.
emulator::BootDevice* wait_for_boot_device(const emulator::NormalDevice& device) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (device.boot_device() == nullptr && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return device.boot_device();
}

class NormalMode : public ProbeTest {};

// What the device answers and records, and that only a 0x55 answer makes it leave the bus.
struct ExchangeCase {
  const char* name;
  std::optional<uint8_t> answer_byte1;
  bool set_fails;
  bool resets;
  std::vector<std::string> lines;   // after "open ok"
  bool present_after;
};

TEST_F(NormalMode, FeatureExchange) {
  const ExchangeCase cases[] = {
      {"answers 55, no reset", 0x55, false, false,
       {"fset ok", "fget ok 005500000000000000"}, true},
      {"answers 55 and resets", 0x55, false, true,
       {"fset ok", "fget ok 005500000000000000"}, false},
      {"answers AA", 0xAA, false, true, {"fset ok", "fget ok 00AA00000000000000"}, true},
      {"answers 00", 0x00, false, true, {"fset ok", "fget ok 000000000000000000"}, true},
      {"get fails", std::nullopt, false, true, {"fset ok", "fget failed"}, true},
      {"set fails", 0x55, true, false, {"fset failed", "fget ok 005500000000000000"}, true},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::Testbed testbed;
    emulator::NormalScript script;
    script.answer_byte1 = c.answer_byte1;
    script.set_fails = c.set_fails;
    script.resets = c.resets;
    script.reset_delay_ms = 0;
    emulator::NormalDevice& device = testbed.add_normal_device(script);
    std::vector<std::string> expected = {"open ok"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(run_probe(testbed, {"open", device.device_path(), "fset", kRequest, "fget", "9"}),
              expected);
    EXPECT_EQ(device.present(), c.present_after);

    const std::vector<Report> reports = device.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, Report::Kind::FeatureSet);
    EXPECT_EQ(reports[0].length, 9u);
    EXPECT_EQ(reports[0].failed, c.set_fails);
    if (!c.set_fails) {
      EXPECT_EQ(first_bytes(reports[0], 9), kRequestBytes);
    }
    EXPECT_EQ(reports[1].kind, Report::Kind::FeatureGet);
    EXPECT_EQ(reports[1].length, 9u);
    EXPECT_EQ(reports[1].failed, !c.answer_byte1);
    if (c.answer_byte1) {
      EXPECT_EQ(first_bytes(reports[1], 9),
                (std::vector<uint8_t>{0x00, *c.answer_byte1, 0, 0, 0, 0, 0, 0, 0}));
    }
  }
}

TEST_F(NormalMode, TakesNoFlashTransfer) {
  emulator::NormalDevice& device = testbed_.add_normal_device();
  EXPECT_EQ(probe({"open", device.node_path(), "out", "00", "in"}),
            (std::vector<std::string>{"open ok", "out failed", "in failed"}));
  const std::vector<Report> reports = device.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].failed);
  EXPECT_TRUE(reports[1].failed);
}

// After its 0x55 answer the device is gone at once; the boot-mode device arrives no sooner than
// the delay, with the script's VID/PID, and the walk sees it as a boot loader.
TEST_F(NormalMode, ResetsIntoABootModeDevice) {
  emulator::NormalScript script;
  script.reset_delay_ms = 1000;
  script.boot_pid = 0x4321;
  emulator::NormalDevice& normal = testbed_.add_normal_device(script);
  const auto asked = Clock::now();
  EXPECT_EQ(probe({"open", normal.device_path(), "fset", kRequest, "fget", "9", "fget", "9",
                   "walk"}),
            (std::vector<std::string>{"open ok", "fset ok", "fget ok 005500000000000000",
                                      "fget failed"}));
  EXPECT_FALSE(normal.present());

  emulator::BootDevice* boot = wait_for_boot_device(normal);
  ASSERT_NE(boot, nullptr);
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(script.reset_delay_ms));
  EXPECT_TRUE(boot->present());
  EXPECT_EQ(boot->instance_id(), R"(HID\VID_8888&PID_4321\0003:8888:4321.0002)");
  EXPECT_EQ(probe({"walk"}),
            (std::vector<std::string>{visit_line(0, *boot, "FF00 AA55"), "end 0", "closed 0 yes"}));
  EXPECT_EQ(normal.reports().size(), 3u);   // the second get reached a device already gone
  EXPECT_TRUE(normal.reports()[2].failed);
}

// While the reset waits, the worker thread answers other devices; the testbed can go before
// the boot-mode device arrives, and then it never does.
TEST_F(NormalMode, DelayHoldsNothingUp) {
  emulator::Testbed testbed;
  emulator::NormalScript script;
  script.reset_delay_ms = 3600 * 1000;
  emulator::NormalDevice& normal = testbed.add_normal_device(script);
  emulator::BootDevice& other = testbed.add_boot_device();
  const std::vector<std::string> lines =
      run_probe(testbed, {"open", normal.device_path(), "fset", kRequest, "fget", "9", "open",
                          other.device_path(), "in"});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "fget ok 005500000000000000");
  EXPECT_EQ(lines[4].substr(0, 5), "in ok");
  EXPECT_EQ(normal.boot_device(), nullptr);
}

// Testbeds destroyed while the boot-mode device is due, about to arrive or arriving.
TEST_F(NormalMode, TestbedGoesWhileTheResetIsDue) {
  for (int delay_ms : {0, 1, 2, 5, 10, 20}) {
    emulator::Testbed testbed;
    emulator::NormalScript script;
    script.reset_delay_ms = delay_ms;
    emulator::NormalDevice& normal = testbed.add_normal_device(script);
    EXPECT_EQ(run_probe(testbed, {"open", normal.node_path(), "fget", "9"}),
              (std::vector<std::string>{"open ok", "fget ok 005500000000000000"}));
  }
}

// Every shape of a normal-mode interface walks with its usages and VID/PID.
TEST_F(NormalMode, ShapesWalkWithTheirUsages) {
  emulator::DeviceShape other_pid = emulator::normal_shape(0x0001);
  other_pid.pid = 0x4321;
  emulator::NormalDevice& vendor = testbed_.add_normal_device({}, emulator::normal_shape());
  emulator::NormalDevice& usage1 = testbed_.add_normal_device({}, emulator::normal_shape(0x0001));
  emulator::NormalDevice& usage1_other = testbed_.add_normal_device({}, other_pid);
  emulator::NormalDevice& keyboard = testbed_.add_normal_device({}, emulator::keyboard_shape());
  EXPECT_EQ(usage1_other.instance_id(), R"(HID\VID_8888&PID_4321\0003:8888:4321.0003)");
  EXPECT_EQ(keyboard.instance_id(), R"(HID\VID_8888&PID_1234\0003:8888:1234.0004)");
  EXPECT_EQ(probe({"walk"}), (std::vector<std::string>{
                                 visit_line(0, vendor, "FF00 55AA"), "end 0",
                                 visit_line(1, usage1, "FF00 0001"), "end 1",
                                 visit_line(2, usage1_other, "FF00 0001"), "end 2",
                                 visit_line(3, keyboard, "0001 0006"), "end 3",
                                 "closed 0 yes", "closed 1 yes", "closed 2 yes", "closed 3 yes"}));
}

// The device the reset produced takes a whole upgrade from the real writer by its device path.
class NormalDeviceUpgrade : public WriterFixture {};

TEST_F(NormalDeviceUpgrade, WriterWritesIntoTheBootDeviceOfTheReset) {
  emulator::NormalDevice& normal = testbed_.add_normal_device();
  EXPECT_EQ(run_probe(testbed_, {"open", normal.device_path(), "fset", kRequest, "fget", "9"})
                .back(),
            "fget ok 005500000000000000");
  emulator::BootDevice* boot = wait_for_boot_device(normal);
  ASSERT_NE(boot, nullptr);

  const std::vector<uint8_t> package =
      testpkg::Builder().code(3 * 4096 + 100).constant(0x2000, 5000).bytes();
  const emulator::RunResult run = run_writer({boot->device_path(), write_file("p.ZPK", package), "y"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("upgrade ok"), std::string::npos) << run.out;
  EXPECT_EQ(emulator::compare_with_package(emulator::rebuild_image(boot->reports()), package), "");
}

}  // namespace
