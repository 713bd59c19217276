// The HID access layer against emulated devices: hid_probe runs under the testbed's preload
// and prints what it sees.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_access.h"
#include "tests/emulator/emulated_devices.h"
#include "tests/hid/probe_fixture.h"

namespace {

using emulator::Report;

// Payload bytes 0..11 of input n of a boot device, bytes 8 and 9 as given, in hex.
std::string payload_hex(unsigned n, uint8_t byte8, uint8_t byte9) {
  // Bytes 8 and 9 are overridden and the other ten come from emulator::input_pattern for input n;
  // each byte becomes two hex digits, so the result is always 24 characters, e.g. n=0 with 0x55,
  // 0x55 puts "5555" at characters 16 to 19.
  std::string hex;
  // Two hex digits plus the terminating NUL that snprintf writes.
  char two[3];
  for (unsigned p = 0; p < 12; ++p) {
    const uint8_t v = p == 8 ? byte8 : p == 9 ? byte9 : emulator::input_pattern(n, p);
    // A uint8_t never exceeds FF, so "%02X" always fits and always gives two upper-case digits,
    // matching the probe's output.
    std::snprintf(two, sizeof two, "%02X", v);
    hex += two;
  }
  return hex;
}

// Adds nothing to ProbeTest; each test works on the fixture's testbed_ and reads the probe's
// printed lines.
class HidDevice : public ProbeTest {};

TEST_F(HidDevice, WalkSeesOneBootDevice) {
  emulator::BootDevice& device = testbed_.add_boot_device();
  // The first device added takes node number 0, and its instance identifier and device path follow
  // from its vendor and product ids and the .0001 suffix.
  EXPECT_EQ(device.node_path(), "/dev/hidraw0");
  EXPECT_EQ(device.instance_id(), R"(HID\VID_8888&PID_1234\0003:8888:1234.0001)");
  EXPECT_EQ(device.device_path(),
            R"(\\?\HID#VID_8888&PID_1234#0003:8888:1234.0001#{4d1e55b2-f16f-11cf-88cb-001111000030})");
  // A walk prints one visit line per interface the rule saw, an "end" line with its index, and the
  // "closed" lines only after the whole walk.
  EXPECT_EQ(probe({"walk"}), (std::vector<std::string>{visit_line(0, device, "FF00 AA55"),
                                                       "end 0", "closed 0 yes"}));
  // Walking reads identifiers and descriptors only, so no report reaches the device.
  EXPECT_TRUE(device.reports().empty());
}

TEST_F(HidDevice, WalkWithoutDevicesVisitsNothing) {
  // With no interface at all, not even an "end" line is printed.
  EXPECT_TRUE(probe({"walk"}).empty());
}

// Numeric order, an unreadable identifier passed over (its index still counts), an interface
// that cannot be queried (end of visit, no rule), a keyboard and a normal-mode device.
TEST_F(HidDevice, WalkOfSeveralDevices) {
  emulator::DeviceShape keyboard;
  keyboard.vid = 0x046D;
  keyboard.pid = 0xC52B;
  keyboard.report_descriptor = emulator::keyboard_report_descriptor();
  // Added first but numbered 10, so it must come last: the walk goes by node number, not by the
  // order devices were added.
  keyboard.hidraw_number = 10;
  emulator::Device& keyboard_device = testbed_.add_device(keyboard);

  emulator::BootScript script;
  emulator::Device& boot = testbed_.add_boot_device(script);   // hidraw0

  emulator::DeviceShape no_id;
  no_id.report_descriptor = emulator::boot_report_descriptor();
  // An empty identifier, and below one with non-hex "zz", make hidraw2 and hidraw3 unreadable;
  // they print nothing yet take indices 1 and 2, which is why hidraw4 ends as "end 3".
  no_id.hid_id = "";
  no_id.hidraw_number = 2;
  testbed_.add_device(no_id);

  emulator::DeviceShape bad_id = no_id;
  bad_id.hid_id = "0003:zz:1234";
  bad_id.hidraw_number = 3;
  testbed_.add_device(bad_id);

  emulator::DeviceShape no_descriptor;
  // Without a report descriptor the interface cannot be queried, so it gets an "end" line but no
  // visit line and no rule call.
  no_descriptor.hidraw_number = 4;
  testbed_.add_device(no_descriptor);

  emulator::DeviceShape unopenable;
  unopenable.report_descriptor = emulator::boot_report_descriptor();
  unopenable.hidraw_number = 6;
  // The node exists but cannot be opened, so it is reported through not_opened with EISDIR instead
  // of reaching the rule.
  unopenable.node_openable = false;
  emulator::Device& unopenable_device = testbed_.add_device(unopenable);

  emulator::DeviceShape normal;
  normal.report_descriptor = emulator::vendor_report_descriptor(0x55AA);
  normal.hidraw_number = 5;
  emulator::Device& normal_device = testbed_.add_device(normal);

  // Indices run 0, 3, 4, 5, 6 over hidraw0, 4, 5, 6 and 10; only the visited interfaces 0, 4 and 6
  // are closed, and unopened or skipped ones never are.
  EXPECT_EQ(probe({"walk"}), (std::vector<std::string>{
                                 visit_line(0, boot, "FF00 AA55"),   // hidraw0
                                 "end 0",                            // hidraw2, hidraw3 passed over
                                 "end 3",                            // hidraw4: no descriptor
                                 visit_line(4, normal_device, "FF00 55AA"),   // hidraw5
                                 "end 4",
                                 not_opened_line(5, unopenable_device, "FF00 AA55", "EISDIR"),
                                 "end 5",                            // hidraw6: cannot be opened
                                 visit_line(6, keyboard_device, "0001 0006"),   // hidraw10
                                 "end 6",
                                 "closed 0 yes",
                                 "closed 4 yes",
                                 "closed 6 yes",
                             }));
}

TEST_F(HidDevice, RuleEndsTheWalk) {
  emulator::Device& first = testbed_.add_boot_device();
  testbed_.add_boot_device();
  // With walk-stop 0 the rule ends the walk at index 0, so the second boot device is never visited
  // or closed.
  EXPECT_EQ(probe({"walk-stop", "0"}),
            (std::vector<std::string>{visit_line(0, first, "FF00 AA55"), "end 0", "closed 0 yes"}));
}

TEST_F(HidDevice, OpenByDevicePathFindsTheRightDevice) {
  emulator::BootDevice& first = testbed_.add_boot_device();
  // Same vendor id, different product id, so only the device path tells the two apart.
  emulator::BootDevice& second = testbed_.add_boot_device({}, 0x8888, 0x4321);
  // The third open names a product id no device has, so it fails, and the following open by node
  // path still succeeds; the input of the first device carries its default 0x55 in bytes 8 and 9.
  EXPECT_EQ(probe({"open", second.device_path(), "cloexec", "out", "5A", "close", "open",
                   "\\\\?\\HID#VID_8888&PID_9999#0003:8888:9999.0009#{4d1e55b2-f16f-11cf-88cb-"
                   "001111000030}",
                   "open", first.node_path(), "in"}),
            (std::vector<std::string>{"open ok", "cloexec yes", "out ok", "close", "open failed",
                                      "open ok", "in ok " + payload_hex(0, 0x55, 0x55)}));
  // The device logs confirm the output went to the second device and the input to the first, none
  // crossing over.
  ASSERT_EQ(second.reports().size(), 1u);
  EXPECT_EQ(second.reports()[0].kind, Report::Kind::Out);
  ASSERT_EQ(first.reports().size(), 1u);
  EXPECT_EQ(first.reports()[0].kind, Report::Kind::In);
}

TEST_F(HidDevice, DevicePathIsComparedWithoutRegardToCase) {
  emulator::BootDevice& device = testbed_.add_boot_device();
  std::string lower = device.device_path();
  // Lower-cases the whole path, braces and hex digits included; the cast to unsigned char keeps
  // std::tolower defined for any byte.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(probe({"open", lower}), std::vector<std::string>{"open ok"});
}

TEST_F(HidDevice, OutputInputAndFeatureReports) {
  emulator::BootScript script;
  // Input 0 answers with 0x55 and 0x00 in bytes 8 and 9; input 1 keeps byte 8 at 0x55 with its
  // pattern byte 9; input 2, listed as unacknowledged, gets 0x00 in byte 8.
  script.reply_byte8 = 0x55;
  script.reply_byte9 = 0x00;
  script.unacknowledged = {2};
  // Returned as is by the later "fget 9", printed as 005501020304050607.
  script.feature_answer = {0x00, 0x55, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  emulator::BootDevice& device = testbed_.add_boot_device(script);
  EXPECT_EQ(probe({"open", device.device_path(), "out", "11", "in", "in", "in", "fset",
                   "00AA01020304000000", "fget", "9", "close"}),
            (std::vector<std::string>{
                "open ok", "out ok", "in ok " + payload_hex(0, 0x55, 0x00),
                "in ok " + payload_hex(1, 0x55, emulator::input_pattern(1, 9)),
                "in ok " + payload_hex(2, 0x00, emulator::input_pattern(2, 9)), "fset ok",
                "fget ok 005501020304050607", "close"}));

  const std::vector<Report> reports = device.reports();
  ASSERT_EQ(reports.size(), 6u);
  EXPECT_EQ(reports[0].kind, Report::Kind::Out);
  // 257 bytes: a leading report id of 0 followed by a 256-byte payload, so payload byte p sits at
  // index p + 1.
  EXPECT_EQ(reports[0].length, 257u);
  EXPECT_EQ(reports[0].bytes[0], 0);
  // The output payload is 0x11 XOR its position, e.g. position 1 holds 0x10 and position 0x11
  // holds 0x00.
  for (unsigned p = 0; p < 256; ++p) EXPECT_EQ(reports[0].bytes[p + 1], 0x11 ^ p) << p;
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(reports[i].kind, Report::Kind::In);
    EXPECT_EQ(reports[i].length, 257u);
    EXPECT_FALSE(reports[i].failed);
  }
  for (unsigned p = 0; p < 256; ++p) {
    // The first input, reports[1], is checked in full over 256 bytes, not only the 12 the probe
    // prints.
    const uint8_t expected = p == 8 ? 0x55 : p == 9 ? 0x00 : emulator::input_pattern(0, p);
    EXPECT_EQ(reports[1].bytes[p + 1], expected) << p;
  }
  // Index 9 is payload byte 8 because of the report id byte in front.
  EXPECT_EQ(reports[3].bytes[9], 0x00);   // input 2 not acknowledged
  EXPECT_EQ(reports[4].kind, Report::Kind::FeatureSet);
  EXPECT_EQ(reports[4].length, 9u);
  // The feature set is logged with exactly the nine bytes sent, no padding to 257.
  EXPECT_EQ(std::vector<uint8_t>(reports[4].bytes.begin(), reports[4].bytes.begin() + 9),
            (std::vector<uint8_t>{0x00, 0xAA, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(reports[5].kind, Report::Kind::FeatureGet);
  EXPECT_EQ(std::vector<uint8_t>(reports[5].bytes.begin(), reports[5].bytes.begin() + 9),
            script.feature_answer);

  // clear_reports empties the device's log.
  device.clear_reports();
  EXPECT_TRUE(device.reports().empty());
}

TEST_F(HidDevice, FeatureGetWithoutAnAnswerFails) {
  emulator::BootDevice& device = testbed_.add_boot_device();
  // The default script has no feature answer, so fset succeeds and fget fails.
  EXPECT_EQ(probe({"open", device.node_path(), "fset", "00AA00000000000000", "fget", "9"}),
            (std::vector<std::string>{"open ok", "fset ok", "fget failed"}));
  const std::vector<Report> reports = device.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[0].failed);
  EXPECT_EQ(reports[1].kind, Report::Kind::FeatureGet);
  // A failed request is still logged, with failed set.
  EXPECT_TRUE(reports[1].failed);
}

TEST_F(HidDevice, ScriptedInputFails) {
  emulator::BootScript script;
  // Input 1 fails; its log entry stays all zeros, and input 2 still uses pattern 2, so a failed
  // input counts in the numbering.
  script.failing_inputs = {1};
  emulator::BootDevice& device = testbed_.add_boot_device(script);
  EXPECT_EQ(probe({"open", device.device_path(), "in", "in", "in"}),
            (std::vector<std::string>{"open ok", "in ok " + payload_hex(0, 0x55, 0x55),
                                      "in failed",
                                      "in ok " + payload_hex(2, 0x55, emulator::input_pattern(2, 9))}));
  const std::vector<Report> reports = device.reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_TRUE(reports[1].failed);
  EXPECT_EQ(reports[1].kind, Report::Kind::In);
  for (uint8_t b : reports[1].bytes) EXPECT_EQ(b, 0);
  EXPECT_FALSE(reports[2].failed);
}

// After its last report the device is gone: later requests fail at once, the node and the
// sysfs entries are removed, and the client neither hangs nor crashes.
TEST_F(HidDevice, DeviceVanishes) {
  emulator::BootScript script;
  // Three reports, out, in and out, are answered; from the fourth on, every request fails at once.
  script.vanish_after = 3;
  emulator::BootDevice& device = testbed_.add_boot_device(script);
  const std::string path = device.device_path();
  // After close the walk prints nothing because the device is gone, and opening by path and by
  // node both fail.
  EXPECT_EQ(probe({"open", path, "out", "01", "in", "out", "02", "in", "out", "03", "fget", "9",
                   "close", "walk", "open", path, "open", device.node_path()}),
            (std::vector<std::string>{"open ok", "out ok", "in ok " + payload_hex(0, 0x55, 0x55),
                                      "out ok", "in failed", "out failed", "fget failed", "close",
                                      "open failed", "open failed"}));
  EXPECT_FALSE(device.present());
  const std::vector<Report> reports = device.reports();
  ASSERT_EQ(reports.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(reports[i].failed) << i;
  // The failed in, out and fget are still logged, making six entries.
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(reports[i].failed) << i;
}

// A hung device: each request waits, then fails with a time-out; after the scripted number of
// failures it answers again, its inputs counted on as if it had answered all along.
TEST_F(HidDevice, DeviceHangsThenAnswersAgain) {
  emulator::BootScript script;
  // The first input is answered; the next two requests each wait 20 ms and fail; the last input is
  // answered as input 2, since the hung input 1 still counted.
  script.hang_after = 1;
  script.hang_wait_ms = 20;
  script.hang_count = 2;
  emulator::BootDevice& device = testbed_.add_boot_device(script);
  EXPECT_EQ(probe({"open", device.node_path(), "in", "out", "01", "in", "in"}),
            (std::vector<std::string>{
                "open ok", "in ok " + payload_hex(0, 0x55, 0x55), "out failed", "in failed",
                "in ok " + payload_hex(2, 0x55, emulator::input_pattern(2, 9))}));
  EXPECT_TRUE(device.present());
  const std::vector<Report> reports = device.reports();
  ASSERT_EQ(reports.size(), 4u);
  const bool failed[] = {false, true, true, false};
  for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].failed, failed[i]) << i;
}

// A run cut off by its time limit while its request to a hung device waits: the testbed still
// ends, at the end of the test.
TEST_F(HidDevice, TestbedEndsWhileARequestWaits) {
  emulator::BootScript script;
  // Hangs from the first request with a wait far longer than the run's limit, so only the limit
  // can end the run.
  script.hang_after = 0;
  script.hang_wait_ms = 600000;
  emulator::BootDevice& device = testbed_.add_boot_device(script);
  // Calls testbed_.run directly, not probe, to get timed_out and the raw output of HID_PROBE.
  const emulator::RunResult r = testbed_.run({HID_PROBE, "open", device.node_path(), "in"}, 0.5);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "open ok\n");
  const std::vector<Report> reports = device.reports();
  ASSERT_EQ(reports.size(), 1u);
  // The request cut off mid-wait is still logged, marked failed.
  EXPECT_TRUE(reports[0].failed);
}

// A normal-mode device that resets into the boot loader when asked: it answers the feature
// get with 0x55 in byte 1, vanishes and a boot-mode device takes its node. A handle opened to
// the old device stays dead; a new open reaches the new device.
class ResetIntoBootLoader : public emulator::Behaviour {
 public:
  // Points at an atomic owned by the test, which loads it after the probe to find the boot device
  // added in place of this one.
  explicit ResetIntoBootLoader(std::atomic<emulator::BootDevice*>* added) : added_(added) {}
  long answer(Report::Kind kind, uint8_t* buffer, size_t length,
              emulator::DeviceControl& control) override {
    // Every other request is answered in full length with the buffer untouched.
    if (kind != Report::Kind::FeatureGet) return static_cast<long>(length);
    // Only byte 1 changes, so the zeroed nine-byte buffer prints as 005500000000000000.
    buffer[1] = 0x55;
    control.vanish();
    // Captures the atomic pointer by value, so the callback does not use this object after its
    // device has vanished.
    control.then([added = added_](emulator::Testbed& testbed) {
      added->store(&testbed.add_boot_device());
    });
    return static_cast<long>(length);
  }

 private:
  std::atomic<emulator::BootDevice*>* added_;
};

TEST_F(HidDevice, ResetIntoTheBootLoader) {
  std::atomic<emulator::BootDevice*> added{nullptr};
  emulator::DeviceShape shape;
  shape.report_descriptor = emulator::vendor_report_descriptor(0x55AA);
  emulator::Device& normal =
      testbed_.add_device(shape, std::make_unique<ResetIntoBootLoader>(&added));
  // The reply with 0x55 makes the device vanish, so the second fget and the input on the old
  // handle fail, and the walk then finds the replacement at index 0.
  const std::vector<std::string> lines =
      probe({"open", normal.device_path(), "fset", "00AA01020304000000", "fget", "9", "fget",
             "9", "in", "walk", "open", "/dev/hidraw0", "in"});
  emulator::BootDevice* boot = added.load();
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "open ok", "fset ok", "fget ok 005500000000000000", "fget failed",
                       "in failed", visit_line(0, *boot, "FF00 AA55"), "end 0", "closed 0 yes",
                       "open ok", "in ok " + payload_hex(0, 0x55, 0x55)}));
  EXPECT_FALSE(normal.present());
  EXPECT_TRUE(boot->present());
  EXPECT_EQ(boot->node_path(), "/dev/hidraw0");
  // The suffix .0002 differs from the .0001 of a lone boot device.
  EXPECT_EQ(boot->instance_id(), R"(HID\VID_8888&PID_1234\0003:8888:1234.0002)");
  ASSERT_EQ(boot->reports().size(), 1u);
  // fset, both fget and the failed input went to the old device; only the last input reached the
  // new one.
  EXPECT_EQ(normal.reports().size(), 4u);
}

// A node that cannot be opened, for either cause; once its device is removed the node number
// is free for a device that opens.
TEST_F(HidDevice, UnopenableNodeCanBeRemovedAndTakenAgain) {
  // Each round uses its own local Testbed, not testbed_, so both start from an empty node
  // numbering.
  for (const bool permission_only : {false, true}) {
    SCOPED_TRACE(permission_only ? "no permission" : "not a node");
    emulator::Testbed testbed;
    emulator::DeviceShape shape;
    shape.report_descriptor = emulator::boot_report_descriptor();
    (permission_only ? shape.node_permitted : shape.node_openable) = false;
    emulator::Device& blocked = testbed.add_device(shape);
    // Opening by node path and by device path both fail; the walk still lists the interface via
    // not_opened with the error for its cause.
    EXPECT_EQ(run_probe(testbed, {"open", blocked.node_path(), "open", blocked.device_path(), "walk"}),
              (std::vector<std::string>{
                  "open failed", "open failed",
                  not_opened_line(0, blocked, "FF00 AA55", permission_only ? "EACCES" : "EISDIR"),
                  "end 0"}));
    testbed.remove_device(blocked);
    emulator::BootDevice& device = testbed.add_boot_device();
    // Once the blocked device is removed, node number 0 is free again.
    EXPECT_EQ(device.node_path(), "/dev/hidraw0");
    EXPECT_EQ(run_probe(testbed, {"open", device.node_path()}), std::vector<std::string>{"open ok"});
  }
}

// Interfaces that cannot be opened go to not_opened in the walk's order, with their usages from
// sysfs where it has them, and never to the rule; every handle the rule saw is closed.
TEST_F(HidDevice, WalkReportsInterfacesItCouldNotOpen) {
  // Builds a shape from a descriptor and an optional product id, defaulting to 0x1234.
  auto shape = [](std::vector<uint8_t> descriptor, uint16_t pid = 0x1234) {
    emulator::DeviceShape s;
    s.report_descriptor = std::move(descriptor);
    s.pid = pid;
    return s;
  };
  emulator::Device& boot = testbed_.add_boot_device();                              // hidraw0
  emulator::DeviceShape denied_boot = shape(emulator::boot_report_descriptor(), 0x5678);
  denied_boot.node_permitted = false;
  emulator::Device& denied_boot_device = testbed_.add_device(denied_boot);          // hidraw1
  // With an empty descriptor no usages are known, so not_opened reports "unknown".
  emulator::DeviceShape denied_bare = shape({});
  denied_bare.node_permitted = false;
  emulator::Device& denied_bare_device = testbed_.add_device(denied_bare);          // hidraw2
  emulator::DeviceShape not_a_node = shape(emulator::vendor_report_descriptor(0x55AA));
  not_a_node.node_openable = false;
  emulator::Device& not_a_node_device = testbed_.add_device(not_a_node);            // hidraw3
  // Denied yet still reported with keyboard usages 0001 0006, taken from sysfs without opening the
  // node.
  emulator::DeviceShape denied_keyboard = emulator::keyboard_shape();
  denied_keyboard.node_permitted = false;
  emulator::Device& denied_keyboard_device = testbed_.add_device(denied_keyboard);  // hidraw4
  emulator::Device& normal = testbed_.add_normal_device();                          // hidraw5

  // Only indices 0 and 5 are closed, the two interfaces the rule saw.
  EXPECT_EQ(probe({"walk"}),
            (std::vector<std::string>{
                visit_line(0, boot, "FF00 AA55"), "end 0",
                not_opened_line(1, denied_boot_device, "FF00 AA55", "EACCES"), "end 1",
                not_opened_line(2, denied_bare_device, "unknown", "EACCES"), "end 2",
                not_opened_line(3, not_a_node_device, "FF00 55AA", "EISDIR"), "end 3",
                not_opened_line(4, denied_keyboard_device, "0001 0006", "EACCES"), "end 4",
                visit_line(5, normal, "FF00 55AA"), "end 5",
                "closed 0 yes", "closed 5 yes"}));
  // A rule that ends the walk ends it before the interfaces behind.
  EXPECT_EQ(probe({"walk-stop", "0"}), (std::vector<std::string>{visit_line(0, boot, "FF00 AA55"),
                                                                 "end 0", "closed 0 yes"}));
}

TEST_F(HidDevice, RemovedDeviceIsGoneFromTheWalk) {
  emulator::BootDevice& first = testbed_.add_boot_device();
  emulator::BootDevice& second = testbed_.add_boot_device();
  // Removing the first device leaves the second alone, and the walk lists it at index 0.
  testbed_.remove_device(first);
  EXPECT_FALSE(first.present());
  EXPECT_TRUE(second.present());
  EXPECT_EQ(probe({"walk"}),
            (std::vector<std::string>{visit_line(0, second, "FF00 AA55"), "end 0", "closed 0 yes"}));
}

}  // namespace
