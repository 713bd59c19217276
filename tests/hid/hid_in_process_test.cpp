// The HID access layer called by the test process itself, run under umockdev-wrapper, as the
// window's tests do: the testbed's worker thread answers while the test thread waits.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_access.h"
#include "tests/emulator/emulated_devices.h"

namespace {

using emulator::Report;

class InProcess : public testing::Test {
 protected:
  void SetUp() override {
    void* preload = dlopen("libumockdev-preload.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (preload == nullptr) {
      GTEST_SKIP() << "the umockdev preload is not loaded: run under umockdev-wrapper";
    }
    dlclose(preload);
  }
};

TEST_F(InProcess, WalkOpenAndReports) {
  emulator::Testbed testbed;
  emulator::BootScript script;
  script.reply_byte9 = 0x00;
  script.feature_answer = {0x00, 0xAA, 0, 0, 0, 0, 0, 0, 0};
  emulator::BootDevice& device = testbed.add_boot_device(script);

  std::vector<std::string> seen;
  std::vector<int> ends;
  hid::walk_interfaces(
      [&](const hid::Interface& itf) {
        seen.push_back(itf.device_path);
        EXPECT_EQ(itf.usage_page, 0xFF00);
        EXPECT_EQ(itf.usage, 0xAA55);
        return hid::Visit::Continue;
      },
      [&](int index) { ends.push_back(index); });
  EXPECT_EQ(seen, std::vector<std::string>{device.device_path()});
  EXPECT_EQ(ends, std::vector<int>{0});

  const hid::Handle handle = hid::open_device(device.device_path());
  ASSERT_NE(handle, hid::kNoHandle);
  uint8_t report[257] = {0};
  report[1] = 'c';
  EXPECT_TRUE(hid::set_output_report(handle, report, sizeof report));
  uint8_t reply[257] = {0};
  EXPECT_TRUE(hid::get_input_report(handle, reply, sizeof reply));
  EXPECT_EQ(reply[1 + 8], 0x55);
  EXPECT_EQ(reply[1 + 9], 0x00);
  EXPECT_EQ(reply[1 + 10], emulator::input_pattern(0, 10));
  uint8_t feature[9] = {0x00, 0x55, 1, 2, 3, 4, 0, 0, 0};
  EXPECT_TRUE(hid::set_feature(handle, feature, sizeof feature));
  EXPECT_TRUE(hid::get_feature(handle, feature, sizeof feature));
  EXPECT_EQ(feature[1], 0xAA);
  hid::close_device(handle);

  const std::vector<Report> reports = device.reports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].kind, Report::Kind::Out);
  EXPECT_EQ(reports[0].bytes[1], 'c');
  EXPECT_EQ(reports[1].kind, Report::Kind::In);
  EXPECT_EQ(reports[2].kind, Report::Kind::FeatureSet);
  EXPECT_EQ(reports[3].kind, Report::Kind::FeatureGet);
}

// A read counts only when the whole report of the length asked for came back: a device may
// answer with fewer bytes, down to none, and the bytes not answered would be the caller's own.
TEST_F(InProcess, ShortAnswerIsNoAnswer) {
  struct Case {
    const char* name;
    bool input;         // an input report of 257 bytes, else a feature report of 9
    size_t answered;    // bytes the device gives back
    bool counts;
  };
  const Case cases[] = {
      {"input, whole", true, 257, true},   {"input, one byte short", true, 256, false},
      {"input, 10 bytes", true, 10, false}, {"input, empty", true, 0, false},
      {"feature, whole", false, 9, true},  {"feature, one byte short", false, 8, false},
      {"feature, 1 byte", false, 1, false}, {"feature, empty", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::Testbed testbed;
    emulator::BootScript boot;
    boot.short_inputs[0] = c.answered;
    emulator::NormalScript normal;
    normal.answer_length = c.answered;
    normal.resets = false;
    emulator::Device& device =
        c.input ? static_cast<emulator::Device&>(testbed.add_boot_device(boot))
                : testbed.add_normal_device(normal);
    const hid::Handle handle = hid::open_device(device.node_path());
    ASSERT_NE(handle, hid::kNoHandle);
    uint8_t buffer[257] = {0};
    EXPECT_EQ(c.input ? hid::get_input_report(handle, buffer, 257) : hid::get_feature(handle, buffer, 9),
              c.counts);
    hid::close_device(handle);
    ASSERT_EQ(device.reports().size(), 1u);
    EXPECT_FALSE(device.reports()[0].failed);
  }
}

// The longest report a hidraw request holds (its 14-bit size field) goes out; one byte more is
// refused before any request is made. Such a request would carry size 0, and the device would
// still see it: the emulator records it, as the raw request first shows. The emulated device
// answers an input report with 257 bytes only, which is no whole answer to the longest one.
TEST_F(InProcess, LongestReportGoesOutAndOneByteMoreIsRefused) {
  constexpr size_t kLongest = (1u << _IOC_SIZEBITS) - 1;
  ASSERT_EQ(kLongest, 16383u);
  emulator::Testbed testbed;
  emulator::BootScript script;
  script.feature_answer = std::vector<uint8_t>(kLongest, 0xAA);
  emulator::BootDevice& device = testbed.add_boot_device(script);
  const hid::Handle handle = hid::open_device(device.node_path());
  ASSERT_NE(handle, hid::kNoHandle);

  std::vector<uint8_t> report(kLongest + 1, 0);
  EXPECT_LT(ioctl(handle, HIDIOCSOUTPUT(kLongest + 1), report.data()), 0);
  ASSERT_EQ(device.reports().size(), 1u);
  EXPECT_EQ(device.reports()[0].length, 0u);
  device.clear_reports();

  using Operation = std::function<bool(hid::Handle, uint8_t*, size_t)>;
  struct Case { const char* name; Operation operation; Report::Kind kind; bool whole; };
  const Case cases[] = {
      {"output", hid::set_output_report, Report::Kind::Out, true},
      {"input", hid::get_input_report, Report::Kind::In, false},
      {"feature set", hid::set_feature, Report::Kind::FeatureSet, true},
      {"feature get", hid::get_feature, Report::Kind::FeatureGet, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.operation(handle, report.data(), kLongest), c.whole) << c.name;
    std::vector<Report> reports = device.reports();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].kind, c.kind) << c.name;
    EXPECT_EQ(reports[0].length, kLongest) << c.name;
    device.clear_reports();

    EXPECT_FALSE(c.operation(handle, report.data(), kLongest + 1)) << c.name;
    EXPECT_TRUE(device.reports().empty()) << c.name;
    device.clear_reports();
  }
  hid::close_device(handle);
}

TEST_F(InProcess, VanishedDeviceFailsAtOnce) {
  emulator::Testbed testbed;
  emulator::BootScript script;
  script.vanish_after = 1;
  emulator::BootDevice& device = testbed.add_boot_device(script);
  const hid::Handle handle = hid::open_device(device.node_path());
  ASSERT_NE(handle, hid::kNoHandle);
  uint8_t buffer[257] = {0};
  EXPECT_TRUE(hid::get_input_report(handle, buffer, sizeof buffer));
  EXPECT_FALSE(hid::get_input_report(handle, buffer, sizeof buffer));
  EXPECT_FALSE(hid::set_output_report(handle, buffer, sizeof buffer));
  hid::close_device(handle);
  EXPECT_EQ(hid::open_device(device.device_path()), hid::kNoHandle);
  int visits = 0;
  hid::walk_interfaces([&](const hid::Interface&) {
    ++visits;
    return hid::Visit::Continue;
  });
  EXPECT_EQ(visits, 0);
}

// A normal-mode device asked to reset: the worker thread answers and, a little later, the timer
// thread brings the boot-mode device, while this thread walks until it sees it.
TEST_F(InProcess, NormalDeviceResetsWhileTheTestThreadWalks) {
  emulator::Testbed testbed;
  emulator::NormalScript script;
  script.reset_delay_ms = 50;
  emulator::NormalDevice& normal = testbed.add_normal_device(script);

  const hid::Handle handle = hid::open_device(normal.device_path());
  ASSERT_NE(handle, hid::kNoHandle);
  uint8_t feature[9] = {0x00, 0xAA, 1, 2, 3, 4, 0, 0, 0};
  EXPECT_TRUE(hid::set_feature(handle, feature, sizeof feature));
  EXPECT_TRUE(hid::get_feature(handle, feature, sizeof feature));
  EXPECT_EQ(feature[1], 0x55);
  hid::close_device(handle);
  EXPECT_FALSE(normal.present());

  std::string boot_path;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((boot_path.empty() || normal.boot_device() == nullptr) &&
         std::chrono::steady_clock::now() < deadline) {
    hid::walk_interfaces([&](const hid::Interface& itf) {
      if (itf.usage_page == 0xFF00 && itf.usage == 0xAA55) boot_path = itf.device_path;
      return hid::Visit::Continue;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(normal.boot_device(), nullptr);
  EXPECT_EQ(boot_path, normal.boot_device()->device_path());
  const std::vector<Report> reports = normal.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].bytes[1], 0xAA);
  EXPECT_EQ(reports[1].bytes[1], 0x55);
}

// An open interface tells its usages through its handle, from the report descriptor that sysfs
// shows for it; the handle of anything else tells none.
TEST_F(InProcess, UsageThroughTheHandle) {
  emulator::Testbed testbed;
  // The longest descriptor the kernel takes: the driver hands out all of it but its last byte.
  std::vector<uint8_t> longest = emulator::boot_report_descriptor();
  longest.resize(HID_MAX_DESCRIPTOR_SIZE, 0x00);
  struct Case { const char* name; std::vector<uint8_t> descriptor; bool known; uint16_t page, usage; };
  const std::vector<Case> cases = {
      {"boot loader", emulator::boot_report_descriptor(), true, 0xFF00, 0xAA55},
      {"normal mode", emulator::vendor_report_descriptor(0x55AA), true, 0xFF00, 0x55AA},
      {"keyboard", emulator::keyboard_report_descriptor(), true, 0x0001, 0x0006},
      {"no descriptor", {}, false, 0, 0},
      {"longest descriptor", longest, true, 0xFF00, 0xAA55},
  };
  for (const Case& c : cases) {
    emulator::DeviceShape shape;
    shape.report_descriptor = c.descriptor;
    emulator::Device& device = testbed.add_device(shape);
    const hid::Handle handle = hid::open_device(device.node_path());
    ASSERT_NE(handle, hid::kNoHandle) << c.name;
    uint16_t page = 0, usage = 0;
    EXPECT_EQ(hid::handle_usage(handle, &page, &usage), c.known) << c.name;
    EXPECT_EQ(page, c.page) << c.name;
    EXPECT_EQ(usage, c.usage) << c.name;
    EXPECT_TRUE(device.reports().empty()) << c.name << ": the descriptor is no report";
    testbed.remove_device(device);
    EXPECT_FALSE(hid::handle_usage(handle, &page, &usage)) << c.name << " gone";
    hid::close_device(handle);
  }

  char file[] = "/tmp/hid_usage_XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> descriptor = emulator::boot_report_descriptor();
  ASSERT_EQ(write(fd, descriptor.data(), descriptor.size()), static_cast<ssize_t>(descriptor.size()));
  close(fd);
  const hid::Handle file_handle = hid::open_device(file);
  ASSERT_NE(file_handle, hid::kNoHandle);
  uint16_t page = 0, usage = 0;
  EXPECT_FALSE(hid::handle_usage(file_handle, &page, &usage)) << "a regular file";
  hid::close_device(file_handle);
  unlink(file);
  EXPECT_FALSE(hid::handle_usage(hid::kNoHandle, &page, &usage));
}

// The emulated node answers the descriptor requests as the hidraw driver does: the size, and as
// many of the descriptor's bytes as the caller asks for, up to HID_MAX_DESCRIPTOR_SIZE - 1.
TEST_F(InProcess, DescriptorRequestsAsTheDriverAnswersThem) {
  emulator::Testbed testbed;
  emulator::BootDevice& device = testbed.add_boot_device();
  const hid::Handle handle = hid::open_device(device.node_path());
  ASSERT_NE(handle, hid::kNoHandle);
  const std::vector<uint8_t> expected = emulator::boot_report_descriptor();
  int size = 0;
  ASSERT_EQ(ioctl(handle, HIDIOCGRDESCSIZE, &size), 0);
  EXPECT_EQ(size, static_cast<int>(expected.size()));

  struct Case { uint32_t asked; size_t given; int error; };
  const Case cases[] = {
      {static_cast<uint32_t>(expected.size()), expected.size(), 0},
      {3, 3, 0},
      {HID_MAX_DESCRIPTOR_SIZE - 1, expected.size(), 0},
      {HID_MAX_DESCRIPTOR_SIZE, 0, EINVAL},
  };
  for (const Case& c : cases) {
    hidraw_report_descriptor descriptor;
    std::memset(&descriptor, 0xEE, sizeof descriptor);
    descriptor.size = c.asked;
    errno = 0;
    EXPECT_EQ(ioctl(handle, HIDIOCGRDESC, &descriptor), c.error == 0 ? 0 : -1) << c.asked;
    EXPECT_EQ(errno, c.error) << c.asked;
    std::vector<uint8_t> received(descriptor.value, descriptor.value + c.given);
    EXPECT_EQ(received, std::vector<uint8_t>(expected.begin(), expected.begin() + c.given)) << c.asked;
    EXPECT_EQ(descriptor.value[c.given], 0xEE) << c.asked << ": written past what was asked";
  }
  hid::close_device(handle);
}

// What not_opened hands over, and where it stands among the other callbacks.
TEST_F(InProcess, InterfaceWithoutPermission) {
  emulator::Testbed testbed;
  emulator::DeviceShape shape = emulator::normal_shape();
  shape.node_permitted = false;
  emulator::Device& denied = testbed.add_device(shape);
  emulator::BootDevice& boot = testbed.add_boot_device();

  std::vector<std::string> calls;
  hid::walk_interfaces(
      [&](const hid::Interface& itf) {
        calls.push_back("rule " + std::to_string(itf.index));
        EXPECT_TRUE(itf.usage_known);
        EXPECT_EQ(itf.open_error, 0);
        EXPECT_EQ(itf.device_path, boot.device_path());
        return hid::Visit::Continue;
      },
      [&](int index) { calls.push_back("end " + std::to_string(index)); },
      [&](const hid::Interface& itf) {
        calls.push_back("not opened " + std::to_string(itf.index));
        EXPECT_EQ(itf.instance_id, denied.instance_id());
        EXPECT_EQ(itf.device_path, denied.device_path());
        EXPECT_EQ(itf.node_path, denied.node_path());
        EXPECT_EQ(itf.handle, hid::kNoHandle);
        EXPECT_EQ(itf.open_error, EACCES);
        EXPECT_TRUE(itf.usage_known);
        EXPECT_EQ(itf.usage_page, 0xFF00);
        EXPECT_EQ(itf.usage, 0x55AA);
      });
  EXPECT_EQ(calls, (std::vector<std::string>{"not opened 0", "end 0", "rule 1", "end 1"}));
}

// While a request to a hung device waits for its time-out, the testbed answers other devices.
TEST_F(InProcess, OtherDevicesAnswerWhileOneHangs) {
  emulator::Testbed testbed;
  emulator::BootScript script;
  script.hang_after = 0;
  script.hang_wait_ms = 3000;
  emulator::BootDevice& hung = testbed.add_boot_device(script);
  emulator::BootDevice& other = testbed.add_boot_device();
  const hid::Handle hung_handle = hid::open_device(hung.node_path());
  const hid::Handle other_handle = hid::open_device(other.node_path());
  ASSERT_NE(hung_handle, hid::kNoHandle);
  ASSERT_NE(other_handle, hid::kNoHandle);

  // One input report: 0 when it was answered, else the request's errno.
  const auto input_error = [](hid::Handle handle) {
    uint8_t buffer[257] = {0};
    return ioctl(handle, HIDIOCGINPUT(sizeof buffer), buffer) < 0 ? errno : 0;
  };
  std::atomic<bool> waiting{true};
  int hung_error = 0;
  std::thread client([&] {
    hung_error = input_error(hung_handle);
    waiting = false;
  });
  while (hung.reports().empty()) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(input_error(other_handle), 0) << i;
  EXPECT_TRUE(waiting) << "the other device's answers waited for the hung device";
  client.join();
  EXPECT_EQ(hung_error, ETIMEDOUT);
  hid::close_device(hung_handle);
  hid::close_device(other_handle);
  EXPECT_EQ(other.reports().size(), 20u);
}

}  // namespace
