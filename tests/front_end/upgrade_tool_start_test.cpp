// The window's program as built: started in a working directory that is not its own, it writes
// the embedded writer there, byte for byte the writer as built. Runs with QT_QPA_PLATFORM=offscreen.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_files.h"

namespace {

// The window's program, running in dir with the given arguments until the test ends it.
class RunningTool {
 public:
  RunningTool(const std::string& dir, const std::vector<std::string>& args) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::vector<char*> argv = {const_cast<char*>(UPGRADE_TOOL_PATH)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(UPGRADE_TOOL_PATH, argv.data());
      _exit(127);
    }
  }
  ~RunningTool() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// Waits until the file at path holds exactly expected, for at most 30 seconds.
bool becomes(const std::string& path, const Bytes& expected) {
  Bytes now;
  for (int i = 0; i < 1500; ++i) {
    if (read_file(path, &now) && now == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct Case {
  const char* name;
  const char* leftover;  // contents of an upgrade_flash.exe already there, or none
  std::vector<std::string> args;
};

const Case kCases[] = {
    {"no writer file there", nullptr, {}},
    {"another writer file replaced", "not the writer", {}},
    {"unknown arguments ignored", "x", {"--no-such-option", "some.zpk"}},
};

class UpgradeToolStart : public testing::TestWithParam<Case> {};

TEST_P(UpgradeToolStart, WritesTheWriterIntoItsWorkingDirectory) {
  const Case& c = GetParam();
  Bytes writer;
  ASSERT_TRUE(read_file(UPGRADE_FLASH_PATH, &writer));
  ASSERT_FALSE(writer.empty());

  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string path = temp.path() + "/upgrade_flash.exe";
  if (c.leftover != nullptr) {
    ASSERT_TRUE(write_file(path, Bytes(c.leftover, c.leftover + std::strlen(c.leftover))));
  }

  RunningTool tool(temp.path(), c.args);
  EXPECT_TRUE(becomes(path, writer));
  EXPECT_TRUE(tool.running()) << "the window's program ended on its own";
  EXPECT_EQ(access(path.c_str(), X_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpgradeToolStart, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return test_name(info.param.name);
                         });

}  // namespace
