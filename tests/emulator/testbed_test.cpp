// Testbed::run: the child's environment, its output, exit, time limit and figures.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/emulator/emulated_devices.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Remembers the old value only when the variable is set. An unset variable leaves old_ empty, so
  // the destructor unsets it rather than restoring an empty string. Testbed::run reads environ on
  // each call, so the change reaches the child.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Keeps the caller's pointer, not a copy: the name must outlive the object, as the literals here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

// The shell prints one line and exits 3. exit_code comes from WEXITSTATUS, signal stays 0, and
// max_rss_kib is the ru_maxrss that wait4 returns.
TEST(TestbedRun, ExitCodeOutputAndFigures) {
  emulator::Testbed testbed;
  const emulator::RunResult r = testbed.run({"/bin/sh", "-c", "echo hello; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_GT(r.wall_seconds, 0);
  EXPECT_GT(r.max_rss_kib, 0);
}

// "sh" has no slash, so find_program walks PATH and takes the first executable match.
TEST(TestbedRun, ProgramLookedUpInPath) {
  emulator::Testbed testbed;
  EXPECT_EQ(testbed.run({"sh", "-c", "exit 0"}).exit_code, 0);
}

// execve fails, so the child writes its message to stderr and calls _exit(127). That is reported
// as exit code 127.
TEST(TestbedRun, MissingProgram) {
  emulator::Testbed testbed;
  EXPECT_EQ(testbed.run({"/nonexistent/program"}).exit_code, 127);
}

// At the 0.5 s deadline run sends SIGKILL. WIFEXITED is false, so exit_code keeps -1. The line
// written before the kill is still drained.
TEST(TestbedRun, KilledAfterTheTimeLimit) {
  emulator::Testbed testbed;
  const emulator::RunResult r = testbed.run({"/bin/sh", "-c", "echo before; exec sleep 20"}, 0.5);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "before\n");
  EXPECT_LT(r.wall_seconds, 10);
}

// A grandchild that keeps standard output open does not hold the run up.
TEST(TestbedRun, EndsWithTheChild) {
  // The background sleep inherits standard output. run stops when the shell ends and drains
  // without blocking, so it returns long before the 5 s sleep does.
  emulator::Testbed testbed;
  const emulator::RunResult r = testbed.run({"/bin/sh", "-c", "sleep 5 2>/dev/null & echo done"}, 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_LT(r.wall_seconds, 4);
}

// Three million bytes are more than a pipe holds. The poll loop drains while the child writes;
// otherwise the child would block until the time limit.
TEST(TestbedRun, LargeOutput) {
  emulator::Testbed testbed;
  const emulator::RunResult r =
      testbed.run({"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' a"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(3000000, 'a'));
}

// Expects three lines: UMOCKDEV_DIR is the root, the preload shows the testbed's hidraw0 under
// /sys, and the timer slack set by prctl before exec is 1.
TEST(TestbedRun, ChildRunsUnderThePreloadWithTheTestbed) {
  emulator::Testbed testbed;
  testbed.add_boot_device();
  const emulator::RunResult r = testbed.run(
      {"/bin/sh", "-c",
       "echo \"$UMOCKDEV_DIR\"; ls /sys/class/hidraw; cat /proc/self/timerslack_ns"});
  EXPECT_EQ(r.out, testbed.root_dir() + "\nhidraw0\n1\n");
}

TEST(TestbedRun, PreloadAndSanitizerOptions) {
  emulator::Testbed testbed;
  {
    // An existing LD_PRELOAD stays in front of the umockdev preload, and verify_asan_link_order=0
    // is appended to the caller's options.
    ScopedEnv preload("LD_PRELOAD", "libm.so.6");
    ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0");
    const emulator::RunResult r =
        testbed.run({"/bin/sh", "-c", "echo \"$LD_PRELOAD\"; echo \"$ASAN_OPTIONS\""});
    EXPECT_EQ(r.out, "libm.so.6:libumockdev-preload.so.0\ndetect_leaks=0:verify_asan_link_order=0\n");
  }
  {
    // Options that already name verify_asan_link_order are passed through unchanged.
    ScopedEnv asan("ASAN_OPTIONS", "verify_asan_link_order=1");
    const emulator::RunResult r = testbed.run({"/bin/sh", "-c", "echo \"$ASAN_OPTIONS\""});
    EXPECT_EQ(r.out, "verify_asan_link_order=1\n");
  }
}

}  // namespace
