// Runs the flash writer binary under an emulated HID testbed and keeps its package files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/emulator/emulated_devices.h"

class WriterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/writer_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  // Writes bytes into a file of the temporary directory and returns its path.
  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return path;
    if (!bytes.empty()) {
      EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    fclose(f);
    return path;
  }

  emulator::RunResult run_writer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {WRITER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    emulator::RunResult result = testbed_.run(argv, 60);
    EXPECT_FALSE(result.timed_out) << "the writer hung";
    return result;
  }

  emulator::Testbed testbed_;
  std::string dir_;
};
