// Tests that run hid_probe under an emulated testbed and read what it prints.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/emulator/emulated_devices.h"

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs hid_probe with the steps under the testbed; its output, line by line.
inline std::vector<std::string> run_probe(emulator::Testbed& testbed,
                                          std::vector<std::string> steps) {
  steps.insert(steps.begin(), HID_PROBE);
  const emulator::RunResult result = testbed.run(steps, 30);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.out;
  return lines_of(result.out);
}

// The line hid_probe prints for an interface its walk's rule saw.
inline std::string visit_line(int index, const emulator::Device& device, const char* usage) {
  return "visit " + std::to_string(index) + " " + device.instance_id() + " " +
         device.device_path() + " " + device.node_path() + " " + usage +
         " handle=open cloexec=yes";
}

// The line hid_probe prints for an interface its walk could not open; usage "unknown" when
// sysfs has none.
inline std::string not_opened_line(int index, const emulator::Device& device, const char* usage,
                                   const char* error) {
  return "not-opened " + std::to_string(index) + " " + device.instance_id() + " " +
         device.device_path() + " " + device.node_path() + " " + usage + " error=" + error +
         " handle=-1";
}

class ProbeTest : public testing::Test {
 protected:
  std::vector<std::string> probe(std::vector<std::string> steps) {
    return run_probe(testbed_, std::move(steps));
  }

  emulator::Testbed testbed_;
};
