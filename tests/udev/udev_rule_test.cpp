// The udev rule as udev runs it: its lines that grant access, their vendor/product pattern and
// the checker they run on the report descriptors of emulated hidraw nodes in sysfs; the
// checker's own output and exit codes; and the install script putting the checker where the
// rule runs it.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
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

// A line of the rule that grants access: the keys it matches on.
struct GrantingLine {
  std::string kernels;   // KERNELS's pattern; empty when the line has none
  std::string program;   // PROGRAM's command line
};

// The lines that add the uaccess tag, in order. Each may hold only keys whose meaning the test
// plays below; anything else fails the test.
std::vector<GrantingLine> granting_lines() {
  std::vector<GrantingLine> lines;
  std::istringstream text(rule_text());
  std::string line;
  while (std::getline(text, line)) {
    if (line.empty() || line[0] == '#' || line.find("TAG+=\"uaccess\"") == std::string::npos) continue;
    GrantingLine granting;
    std::istringstream keys(line);
    std::string key;
    while (std::getline(keys, key, ',')) {
      while (!key.empty() && key.front() == ' ') key.erase(0, 1);
      const size_t quote = key.find('"');
      const std::string name = key.substr(0, quote);
      const std::string value = quote == std::string::npos || key.back() != '"'
                                    ? std::string()
                                    : key.substr(quote + 1, key.size() - quote - 2);
      if (name == "KERNELS==") {
        granting.kernels = value;
      } else if (name == "PROGRAM==") {
        granting.program = value;
      } else if (key != "SUBSYSTEMS==\"hid\"" && key != "TAG+=\"uaccess\"" &&
                 key != "GOTO=\"upgrade_tool_end\"") {
        ADD_FAILURE() << "a key the test does not know: " << key;
      }
    }
    lines.push_back(granting);
  }
  return lines;
}

// Whether udev, running the rule for a hidraw node, tags it: the first line whose pattern (if
// any) matches the hid parent's name and whose program (if any) exits with 0. The program runs as udev runs
// it, the built checker in place of the installed one and $sys$devpath naming the node in the
// testbed's sysfs.
bool udev_tags(const std::vector<GrantingLine>& lines, const std::string& node_sysfs_dir,
                 const std::string& parent_name) {
  for (const GrantingLine& line : lines) {
    if (!line.kernels.empty() && fnmatch(line.kernels.c_str(), parent_name.c_str(), 0) != 0) continue;
    if (line.program.empty()) return true;
    std::string command = line.program;
    const std::string devpath = "$sys$devpath";
    EXPECT_EQ(command.compare(0, std::strlen(kCheckerInstalled), kCheckerInstalled), 0) << command;
    command.replace(0, std::strlen(kCheckerInstalled), shell_quoted(CHECKER));
    const size_t at = command.find(devpath);
    EXPECT_NE(at, std::string::npos) << command;
    if (at == std::string::npos) return false;
    command.replace(at, devpath.size(), node_sysfs_dir);
    if (run(command + " >/dev/null 2>&1").exit_code == 0) return true;
  }
  return false;
}

using Descriptor = std::vector<uint8_t>;

Descriptor concat(Descriptor a, const Descriptor& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Descriptor kKeyboard = emulator::keyboard_report_descriptor();
const Descriptor kBoot = emulator::boot_report_descriptor();
const Descriptor kNormal = emulator::vendor_report_descriptor(0x55AA);
const Descriptor kVendor0001 = emulator::vendor_report_descriptor(0x0001);
// A keyboard collection to the kernel: its usage is the Usage Minimum's (page 0x0001, usage
// 0x0006); the 4-byte usage 0xFF00/0xAA55 comes second.
const Descriptor kKeyboardByUsageMinimum = {0x05, 0x01, 0x19, 0x06, 0x29, 0x06, 0x0B, 0x55,
                                            0xAA, 0x00, 0xFF, 0xA1, 0x01, 0xC0};
// The boot loader's collection holding a keyboard's application collection: the kernel makes the
// device a keyboard.
const Descriptor kKeyboardInBoot = {
    0x06, 0x00, 0xFF, 0x0A, 0x55, 0xAA, 0xA1, 0x01, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05,
    0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05,
    0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0, 0xC0};

// A vendor collection (page 0xFF00, the given usage) around inner.
Descriptor vendor_around(uint16_t usage, const Descriptor& inner) {
  Descriptor d = {0x06, 0x00, 0xFF, 0x0A, static_cast<uint8_t>(usage & 0xFF),
                  static_cast<uint8_t>(usage >> 8), 0xA1, 0x01};
  d = concat(d, inner);
  d.push_back(0xC0);
  return d;
}

struct RuleCase {
  const char* name;
  Descriptor descriptor;
  bool our_numbers;   // 0x8888/0x1234, else 0x0483/0x5750
  bool granted;
};

TEST(UdevRule, GrantsOnlyNodesWhoseCollectionsAreAllVendorDefined) {
  const RuleCase cases[] = {
      {"boot loader, other numbers", kBoot, false, true},
      {"normal firmware, other numbers", kNormal, false, true},
      {"boot loader, our numbers", kBoot, true, true},
      {"vendor then keyboard, other numbers", concat(kBoot, kKeyboard), false, false},
      {"vendor then keyboard, our numbers", concat(kNormal, kKeyboard), true, false},
      {"keyboard then vendor", concat(kKeyboard, kBoot), false, false},
      {"keyboard by Usage Minimum, other numbers", kKeyboardByUsageMinimum, false, false},
      {"keyboard by Usage Minimum, our numbers", kKeyboardByUsageMinimum, true, false},
      {"keyboard, our numbers", kKeyboard, true, false},
      {"vendor 0xFF00/0x0001, our numbers", kVendor0001, true, true},
      {"vendor 0xFF00/0x0001, other numbers", kVendor0001, false, false},
      {"two vendor collections, one the boot loader's", concat(kVendor0001, kBoot), false, true},
      {"two vendor collections, neither ours, other numbers",
       concat(kVendor0001, {0x06, 0x34, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0xC0}), false, false},
      {"two vendor collections, our numbers",
       concat(kVendor0001, {0x06, 0xFF, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0xC0}), true, true},
      {"page 0xFEFF, our numbers", {0x06, 0xFF, 0xFE, 0x09, 0x01, 0xA1, 0x01, 0xC0}, true, false},
      {"long item in front of the boot loader's collection",
       concat({0xFE, 0x02, 0x10, 0xA1, 0x01}, kBoot), false, true},
      // The long item's data bytes read as items would make a boot loader's collection first.
      {"long item whose data looks like a vendor collection, then a keyboard",
       concat({0xFE, 0x08, 0x10, 0x06, 0x00, 0xFF, 0x0A, 0x55, 0xAA, 0xA1, 0x01}, kKeyboard),
       false, false},
      {"page pushed, changed and popped back to 0xFF00",
       {0x06, 0x00, 0xFF, 0xA4, 0x05, 0x01, 0xB4, 0x0A, 0x55, 0xAA, 0xA1, 0x01, 0xC0}, false, true},
      {"page 0xFF00 pushed and popped back to 0x0001, our numbers",
       {0x05, 0x01, 0xA4, 0x06, 0x00, 0xFF, 0xB4, 0x09, 0x06, 0xA1, 0x01, 0xC0}, true, false},
      // The kernel gives the later page to the usage only when no usage has it already.
      {"keyboard usage, then page 0xFF00 and a usage of it, our numbers",
       {0x05, 0x01, 0x09, 0x06, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}, true, false},
      {"usage, then page 0xFF00", {0x0A, 0x55, 0xAA, 0x06, 0x00, 0xFF, 0xA1, 0x01, 0xC0}, false, true},
      {"vendor collection without a usage, our numbers", {0x06, 0x00, 0xFF, 0xA1, 0x01, 0xC0}, true,
       false},
      {"keyboard application nested in the boot loader's, other numbers", kKeyboardInBoot, false,
       false},
      {"keyboard application nested in 0xFF00/0x0001, our numbers", vendor_around(0x0001, kKeyboard),
       true, false},
      {"physical mouse collection nested in the boot loader's, other numbers",
       vendor_around(0xAA55, {0x05, 0x01, 0x09, 0x02, 0xA1, 0x00, 0xC0}), false, false},
      {"physical collection without a usage nested, our numbers",
       vendor_around(0x0001, {0xA1, 0x00, 0xC0}), true, false},
      {"keyboard two deep, under a vendor logical collection",
       vendor_around(0xAA55, {0x09, 0x02, 0xA1, 0x02, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0, 0xC0}),
       false, false},
      {"vendor logical collection nested in the boot loader's, other numbers",
       vendor_around(0xAA55, {0x09, 0x01, 0xA1, 0x02, 0xC0}), false, true},
      {"logical collection on page 0x0001 nested in the boot loader's, other numbers",
       vendor_around(0xAA55, {0x05, 0x01, 0x09, 0x06, 0xA1, 0x02, 0xC0}), false, true},
      {"vendor application collection nested in the normal firmware's, other numbers",
       vendor_around(0x55AA, {0x06, 0x34, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}), false, true},
      {"the boot loader's usage only on a nested collection, other numbers",
       vendor_around(0x0001, {0x0A, 0x55, 0xAA, 0xA1, 0x01, 0xC0}), false, false},
      // A usage after the second delimiter set is left out, as the kernel leaves it: the
      // collection has no usage.
      {"boot loader's usage after a second delimiter set, other numbers",
       {0x06, 0x00, 0xFF, 0xA9, 0x01, 0xA9, 0x00, 0xA9, 0x01, 0xA9, 0x00, 0x0A, 0x55, 0xAA, 0xA1,
        0x01, 0xC0},
       false, false},
      // The later page 0x0001 reaches the short usage 0x0006 over a 4-byte one: a keyboard.
      {"keyboard whose page comes after a 4-byte vendor usage, our numbers",
       {0x06, 0x00, 0xFF, 0x09, 0x06, 0x05, 0x01, 0x0B, 0x01, 0x00, 0x00, 0xFF, 0xA1, 0x01, 0xC0},
       true, false},
      {"no collection, our numbers", {0x06, 0x00, 0xFF, 0x09, 0x01}, true, false},
      {"no report descriptor, our numbers", {}, true, false},
  };
  const std::vector<GrantingLine> lines = granting_lines();
  ASSERT_EQ(lines.size(), 2u);
  emulator::Testbed testbed;
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::DeviceShape shape;
    shape.report_descriptor = c.descriptor;
    if (!c.our_numbers) {
      shape.vid = 0x0483;
      shape.pid = 0x5750;
    }
    const emulator::Device& device = testbed.add_device(shape);
    const std::string instance_id = device.instance_id();
    const std::string parent_name = instance_id.substr(instance_id.rfind('\\') + 1);
    const std::string node_dir =
        testbed.root_dir() + "/sys/class/hidraw/" + device.node_path().substr(std::strlen("/dev/"));
    EXPECT_EQ(udev_tags(lines, node_dir, parent_name), c.granted);
  }
}

// udev matches KERNELS as a shell glob against the hid parent's name, BUS:VENDOR:PRODUCT.ID.
TEST(UdevRule, VendorAndProductPattern) {
  const std::vector<GrantingLine> lines = granting_lines();
  ASSERT_FALSE(lines.empty());
  const std::string pattern = lines.front().kernels;
  ASSERT_FALSE(pattern.empty());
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

struct CheckerCase {
  const char* name;
  const char* option;
  std::vector<uint8_t> descriptor;
  int exit_code;
  const char* out;
};

// What the checker prints and returns for a descriptor file, with and without --our-numbers.
TEST(HidUsageCheck, DescriptorFiles) {
  const CheckerCase cases[] = {
      {"boot", "", kBoot, 0, "FF00 AA55\n"},
      {"normal, page inside a 4-byte usage", "", {0x0B, 0xAA, 0x55, 0x00, 0xFF, 0xA1, 0x01, 0xC0}, 0,
       "FF00 55AA\n"},
      {"vendor usage 0001", "", kVendor0001, 1, "FF00 0001\n"},
      {"vendor usage 0001, our numbers", "--our-numbers", kVendor0001, 0, "FF00 0001\n"},
      {"vendor usage AA56", "", emulator::vendor_report_descriptor(0xAA56), 1, "FF00 AA56\n"},
      {"boot usage on another vendor page", "", {0x06, 0x01, 0xFF, 0x0A, 0x55, 0xAA, 0xA1, 0x01, 0xC0},
       1, "FF01 AA55\n"},
      {"boot then keyboard", "", concat(kBoot, kKeyboard), 1, "FF00 AA55\n0001 0006\n"},
      {"keyboard, our numbers", "--our-numbers", kKeyboard, 1, "0001 0006\n"},
      {"keyboard by Usage Minimum", "", kKeyboardByUsageMinimum, 1, "0001 0006\n"},
      {"keyboard nested in the boot loader's", "", kKeyboardInBoot, 1, "FF00 AA55\n  0001 0006\n"},
      {"vendor collections nested, our numbers", "--our-numbers",
       vendor_around(0x0001, {0x09, 0x02, 0xA1, 0x02, 0x09, 0x03, 0xA1, 0x00, 0xC0, 0xC0}), 0,
       "FF00 0001\n  FF00 0002\n    FF00 0003\n"},
      {"no collection", "--our-numbers", {0x06, 0x00, 0xFF}, 1, ""},
      {"empty", "", {}, 1, ""},
      {"garbage", "", {0x06, 0x00, 0xFF, 0x0A, 0x55, 0xAA, 0x27, 0xFF}, 1, ""},
      {"garbage after the boot loader's collection", "--our-numbers", concat(kBoot, {0x27, 0xFF}), 1,
       ""},
  };
  TempDir dir;
  for (const CheckerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string descriptor = dir.path() + "/descriptor";
    ASSERT_TRUE(write_file(descriptor, c.descriptor));
    const Outcome r = run(shell_quoted(CHECKER) + " " + c.option + " " + shell_quoted(descriptor) +
                          " 2>/dev/null");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
  }
}

// udev keeps only the start of a checker's output, and a udev that stops reading leaves a
// checker with more than a pipe's 64 KiB to write stalled until the event times out: the
// listing of any descriptor of up to 4,096 bytes (sysfs's limit) stays well under that.
TEST(HidUsageCheck, ListingOfTheDeepestDescriptorsStaysSmall) {
  const size_t kSysfsLimit = 4096;
  // The boot loader's collection around vendor logical collections nested as deep as the limit
  // allows, 3 bytes a level (Collection (Logical), End Collection): granted.
  Descriptor nested;
  const size_t levels = (kSysfsLimit - vendor_around(0xAA55, {}).size()) / 3;
  for (size_t i = 0; i < levels; ++i) nested.insert(nested.end(), {0xA1, 0x02});
  nested.insert(nested.end(), levels, 0xC0);
  // One-byte physical collections, never closed: as many collections as bytes, each deeper
  // than the one before. The kernel takes no such descriptor; the checker refuses it.
  const Descriptor unclosed(kSysfsLimit, 0xA0);
  struct Case {
    const char* name;
    Descriptor descriptor;
    int exit_code;
    const char* last_line;
  };
  const Case cases[] = {
      {"logical collections nested in the boot loader's", vendor_around(0xAA55, nested), 0,
       "    0000 0000\n"},
      {"physical collections never closed", unclosed, 1, "    0000 0000\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.descriptor.size(), kSysfsLimit);
    ASSERT_GT(c.descriptor.size(), kSysfsLimit - 3);
    const std::string descriptor = dir.path() + "/descriptor";
    ASSERT_TRUE(write_file(descriptor, c.descriptor));
    const Outcome r = run(shell_quoted(CHECKER) + " " + shell_quoted(descriptor) + " 2>/dev/null");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_LT(r.out.size(), 60000u);
    EXPECT_EQ(r.out.compare(0, 10, c.exit_code == 0 ? "FF00 AA55\n" : "0000 0000\n"), 0);
    const size_t last = r.out.rfind('\n', r.out.size() - 2);
    EXPECT_EQ(r.out.substr(last + 1), c.last_line);
  }
}

TEST(HidUsageCheck, MissingFileAndWrongArguments) {
  TempDir dir;
  const std::string descriptor = dir.path() + "/descriptor";
  ASSERT_TRUE(write_file(descriptor, kBoot));
  const std::string checker = shell_quoted(CHECKER);
  EXPECT_EQ(run(checker + " /nonexistent/report_descriptor 2>/dev/null").exit_code, 1);
  EXPECT_EQ(run(checker + " 2>/dev/null").exit_code, 2);
  EXPECT_EQ(run(checker + " --our-numbers 2>/dev/null").exit_code, 2);
  EXPECT_EQ(run(checker + " " + descriptor + " " + descriptor + " 2>/dev/null").exit_code, 2);
  EXPECT_EQ(run(checker + " --other " + descriptor + " 2>/dev/null").exit_code, 2);
  EXPECT_EQ(run(checker + " --our-numbers " + descriptor + " x 2>/dev/null").exit_code, 2);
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
  // Every line that grants runs the checker from there (udev_tags checks the path too).
  const std::vector<GrantingLine> lines = granting_lines();
  ASSERT_FALSE(lines.empty());
  for (const GrantingLine& line : lines) {
    EXPECT_EQ(line.program.compare(0, std::strlen(kCheckerInstalled) + 1,
                                   std::string(kCheckerInstalled) + " "),
              0)
        << line.program;
  }
}

}  // namespace
