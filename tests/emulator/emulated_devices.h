// Emulated HID devices for tests, built on umockdev.
//
// A Testbed holds fake sysfs entries and /dev nodes; the program under test runs unmodified as
// a child process with libumockdev-preload and the testbed's UMOCKDEV_DIR, and its hidraw
// ioctls are answered here, on the testbed's worker thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace emulator {

// How a boot-mode device answers. Input reports are counted from 0: input 0 is the information
// reply, inputs 1, 2, ... are the sector acknowledgements in the order they are read.
struct BootScript {
  uint8_t reply_byte8 = 0x55;          // information reply byte 8: 0x55 asks for the code region
  uint8_t reply_byte9 = 0x55;          // information reply byte 9: 0x55 asks for the constant region
  std::set<unsigned> unacknowledged;   // inputs (1, 2, ...) whose byte 8 is 0x00 instead of 0x55
  std::set<unsigned> failing_inputs;   // inputs (0, 1, ...) whose ioctl fails (EIO)
  long vanish_after = -1;              // after this many reports in all (out and in), the device
                                       // is gone: every later ioctl fails, the node is removed
};

// Payload byte p of input n, other than the scripted bytes 8 and 9: distinct for every input,
// so that a test can tell which reply a later report carries on.
uint8_t input_pattern(unsigned n, unsigned p);

struct Report {
  enum class Kind { Out, In } kind;
  std::array<uint8_t, 257> bytes{};   // report number and payload; for a failed input, zeros
  bool failed = false;                // an input report whose ioctl was made to fail
};

// What a program run under the testbed did.
struct RunResult {
  int exit_code = -1;        // -1 when it did not exit normally
  bool timed_out = false;    // killed after the time limit
  std::string out;           // everything it wrote on standard output
  double wall_seconds = 0;
  long max_rss_kib = 0;      // peak resident set size of the child
};

class BootDevice {
 public:
  virtual ~BootDevice() = default;
  virtual std::string node_path() const = 0;      // "/dev/hidrawN" as the child sees it
  virtual std::string instance_id() const = 0;    // "HID\VID_8888&PID_1234\0003:8888:1234.0001"
  virtual std::string device_path() const = 0;    // the device path built from instance_id()
  virtual std::vector<Report> reports() const = 0;  // every report so far, in order
  virtual void clear_reports() = 0;
};

class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Adds a boot-mode device (usage page 0xFF00, usage 0xAA55, 256-byte reports without
  // report IDs) that answers as script says.
  BootDevice& add_boot_device(const BootScript& script = {}, uint16_t vid = 0x8888,
                              uint16_t pid = 0x1234);

  // Runs argv[0] with its arguments under the preload. echo copies its standard output to ours
  // as it arrives. After timeout_seconds the child is killed and timed_out set.
  RunResult run(const std::vector<std::string>& argv, double timeout_seconds = 120,
                bool echo = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The regions a boot-mode device received, rebuilt from its reports: sectors placed by their
// order 1..n-1, 0 after each "codedata" / "constdat" announcement.
struct ReceivedImage {
  bool info_block_seen = false;
  uint32_t code_region_length = 0;    // from the information block
  uint32_t const_region_length = 0;
  uint32_t const_offset = 0;
  bool code_phase = false;            // a "codedata" report was seen
  bool const_phase = false;           // a "constdat" report was seen
  std::vector<uint8_t> code;          // every byte of every code sector sent
  std::vector<uint8_t> constant;      // every byte of every constant sector sent
  bool closing_seen = false;
  bool closing_ok = false;            // "ok" at closing payload bytes 8..9
};

ReceivedImage rebuild_image(const std::vector<Report>& reports);

// Compares what the device received with the package file's regions. Empty when they match,
// else a one-line description of the first difference.
std::string compare_with_package(const ReceivedImage& image, const std::vector<uint8_t>& package);

}  // namespace emulator
