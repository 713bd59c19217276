// The udev rule's parts: the checker it runs on report descriptors, its vendor/product pattern,
// and the install script putting the checker where the rule runs it.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/emulator/emulated_devices.h"
#include "tests/front_end/temp_files.h"

namespace {

const std::string kRule = std::string(SOURCE_DIR) + "/udev/70-upgrade-tool.rules";
const char kCheckerInstalled[] = "/usr/local/libexec/upgrade_tool/hid_usage_check";

struct Outcome {
  int exit_code = -1;
  std::string out;
};

// Runs a shell command line; its standard output and exit code.
Outcome run(const std::string& command) {
  Outcome result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

std::string rule_text() {
  std::ifstream in(kRule);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CheckerCase {
  const char* name;
  std::vector<uint8_t> descriptor;
  int exit_code;
  const char* out;
};

TEST(HidUsageCheck, DescriptorFiles) {
  const CheckerCase cases[] = {
      {"boot", emulator::boot_report_descriptor(), 0, "FF00 AA55\n"},
      {"normal", emulator::vendor_report_descriptor(0x55AA), 0, "FF00 55AA\n"},
      {"normal, page inside a 4-byte usage", {0x0B, 0xAA, 0x55, 0x00, 0xFF, 0xA1, 0x01, 0xC0}, 0,
       "FF00 55AA\n"},
      {"vendor usage 0001", emulator::vendor_report_descriptor(0x0001), 1, "FF00 0001\n"},
      {"vendor usage AA56", emulator::vendor_report_descriptor(0xAA56), 1, "FF00 AA56\n"},
      {"boot usage on another page", {0x06, 0x01, 0xFF, 0x0A, 0x55, 0xAA, 0xA1, 0x01, 0xC0}, 1,
       "FF01 AA55\n"},
      {"keyboard", emulator::keyboard_report_descriptor(), 1, "0001 0006\n"},
      {"empty", {}, 1, ""},
      {"garbage", {0x06, 0x00, 0xFF, 0x0A, 0x55, 0xAA, 0x27, 0xFF}, 1, ""},
  };
  TempDir dir;
  for (const CheckerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string descriptor = dir.path() + "/descriptor";
    ASSERT_TRUE(write_file(descriptor, c.descriptor));
    const Outcome r = run(shell_quoted(CHECKER) + " " + shell_quoted(descriptor));
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(HidUsageCheck, MissingFileAndWrongArguments) {
  EXPECT_EQ(run(shell_quoted(CHECKER) + " /nonexistent/report_descriptor 2>/dev/null").exit_code, 1);
  EXPECT_EQ(run(shell_quoted(CHECKER) + " 2>/dev/null").exit_code, 2);
  EXPECT_EQ(run(shell_quoted(CHECKER) + " a b 2>/dev/null").exit_code, 2);
}

// The rule hands the checker $sys$devpath/device/report_descriptor: the hidraw node's parent
// HID device's descriptor, laid out here by the emulator as sysfs has it.
TEST(HidUsageCheck, DescriptorOfAHidrawNodeInSysfs) {
  emulator::Testbed testbed;
  testbed.add_boot_device();
  testbed.add_normal_device();
  testbed.add_device(emulator::keyboard_shape());
  testbed.add_device(emulator::normal_shape(0x0001));
  const std::string rule = rule_text();
  const std::string argument = "$sys$devpath/device/report_descriptor";
  ASSERT_NE(rule.find(" " + argument + "\""), std::string::npos);
  const int expected[] = {0, 0, 1, 1};
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    const std::string descriptor = testbed.root_dir() + "/sys/class/hidraw/hidraw" +
                                   std::to_string(n) + "/device/report_descriptor";
    EXPECT_EQ(run(shell_quoted(CHECKER) + " " + shell_quoted(descriptor)).exit_code, expected[n]);
  }
}

// udev matches KERNELS as a shell glob against the hid parent's name, BUS:VENDOR:PRODUCT.ID.
TEST(UdevRule, VendorAndProductPattern) {
  const std::string rule = rule_text();
  const std::string head = "SUBSYSTEMS==\"hid\", KERNELS==\"";
  const size_t begin = rule.find(head);
  ASSERT_NE(begin, std::string::npos);
  const size_t end = rule.find('"', begin + head.size());
  ASSERT_NE(end, std::string::npos);
  const std::string tail = "\", TAG+=\"uaccess\"";
  ASSERT_EQ(rule.compare(end, tail.size(), tail), 0);
  const std::string pattern = rule.substr(begin + head.size(), end - begin - head.size());
  const struct {
    const char* parent;
    bool matches;
  } cases[] = {
      {"0003:8888:1234.0001", true},  {"0005:8888:1234.000A", true},
      {"0003:8888:4321.0002", false}, {"0003:8888:12345.0003", false},
      {"0003:1234:8888.0004", false}, {"0003:18888:1234.0005", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnmatch(pattern.c_str(), c.parent, 0) == 0, c.matches) << c.parent;
  }
}

// The install script puts the checker where the rule runs it, and the rule into udev's rules.
TEST(UdevRule, InstallScriptPutsTheCheckerWhereTheRuleRunsIt) {
  const Outcome r = run("bash " + shell_quoted(std::string(SOURCE_DIR) + "/scripts/install-udev-rule.sh") +
                    " --dry-run");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "would build build/bin/hid_usage_check\n"
            "would install build/bin/hid_usage_check as " + std::string(kCheckerInstalled) + "\n"
            "would install udev/70-upgrade-tool.rules as /etc/udev/rules.d/70-upgrade-tool.rules\n"
            "would reload the udev rules (udevadm control --reload)\n"
            "would apply them to the hidraw nodes present (udevadm trigger --subsystem-match=hidraw)\n");
  EXPECT_NE(rule_text().find("\nPROGRAM==\"" + std::string(kCheckerInstalled) +
                             " $sys$devpath/device/report_descriptor\", TAG+=\"uaccess\"\n"),
            std::string::npos);
}

}  // namespace
