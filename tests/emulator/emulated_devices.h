// Emulated HID devices for tests, built on umockdev.
//
// A Testbed holds fake sysfs entries and /dev nodes; the program under test runs unmodified as
// a child process with libumockdev-preload and the testbed's UMOCKDEV_DIR, and its hidraw
// ioctls are answered here, on the testbed's worker thread.
//
// Every device is a hid parent device (HID_ID and report_descriptor in sysfs) with one hidraw
// child and its /dev node. What it answers is its Behaviour; the boot-mode device and the
// normal-mode device are two such behaviours. A device can vanish while a client runs: its node
// is removed and every later request on a handle opened to it fails, even when another device
// takes its node later.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
  std::map<unsigned, size_t> short_inputs;  // inputs (0, 1, ...) answered with only this many
                                       // bytes (report number included; 0: none), what a
                                       // device with a short or empty data stage gives
  std::set<unsigned> failing_outputs;  // output reports (0, 1, ...) refused (EIO): output 0 is
                                       // the information block, 1 the first announcement
  long outputs_fail_from = -1;         // every output report from this one (0, 1, ...) on is
                                       // refused (EIO), while inputs are answered; -1: none
  long vanish_after = -1;              // after this many reports in all (out, in and feature), the
                                       // device is gone: every later ioctl fails (ENODEV), the
                                       // node is removed; 0: gone at the first request
  std::vector<uint8_t> feature_answer; // what a feature get returns, report number in byte 0,
                                       // cut to the length asked for; empty: the get fails (EIO)
  long hang_after = -1;                // after this many reports in all (out, in and feature), the
                                       // device stops answering: each later request waits
                                       // hang_wait_ms, then fails (ETIMEDOUT), as a control request
                                       // to a hung USB device times out; -1: never
  unsigned hang_wait_ms = 0;
  long hang_count = -1;                // how many requests fail so before the device answers
                                       // again (counting on as if they had been answered);
                                       // -1: it never does
};

// Payload byte p of input n, other than the scripted bytes 8 and 9: distinct for every input,
// so that a test can tell which reply a later report carries on. Bytes p with p % 4 == 2 and
// p % 4 == 3 hold n's low and high byte (xor 0xA5), so any two inputs below 65536 differ in
// every run of two payload bytes.
uint8_t input_pattern(unsigned n, unsigned p);

struct Report {
  enum class Kind {
    Out,         // output report (HIDIOCSOUTPUT)
    In,          // input report (HIDIOCGINPUT)
    FeatureSet,  // feature report sent to the device (HIDIOCSFEATURE)
    FeatureGet,  // feature report read from the device (HIDIOCGFEATURE)
  } kind;
  std::array<uint8_t, 257> bytes{};   // report number and payload, cut to 257 bytes: for Out and
                                      // FeatureSet what came in, for In and FeatureGet what went
                                      // back; for a failed request, zeros
  size_t length = 0;                  // the request's length (may exceed bytes.size()); 0 for a
                                      // request that carried no report, refused (EINVAL)
  bool failed = false;                // the request was made to fail: a scripted failing input, a
                                      // get without an answer, a request of length 0, a request
                                      // to a hung device, or any request after the device vanished
                                      // (such an output never reached the device)
  std::chrono::steady_clock::time_point at{};  // when the request reached the device
};

// What a program run under the testbed did.
struct RunResult {
  int exit_code = -1;        // -1 when it did not exit normally
  int signal = 0;            // the signal that ended it, 0 when it exited
  bool timed_out = false;    // killed after the time limit
  std::string out;           // everything it wrote on standard output
  std::vector<std::string> writes;  // with split_writes: each write(2) on standard output
  double wall_seconds = 0;
  std::chrono::steady_clock::time_point ended{};  // when it ended (on the clock of Report::at)
  long max_rss_kib = 0;      // peak resident set size of the child
};

// One emulated HID interface, as a test sees it. All members may be called from any thread.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::string node_path() const = 0;      // "/dev/hidrawN" as the child sees it
  virtual std::string instance_id() const = 0;    // "HID\VID_8888&PID_1234\0003:8888:1234.0001"
  virtual std::string device_path() const = 0;    // the device path built from instance_id()
  virtual std::vector<Report> reports() const = 0;  // every report so far, in order
  virtual void clear_reports() = 0;
  virtual bool present() const = 0;               // false once it has vanished
};

class BootDevice : public virtual Device {};

// How a normal-mode device (running its firmware) answers the nine-byte mode-switch feature
// report. Output and input reports fail (EIO): the firmware takes no flash transfer.
struct NormalScript {
  std::optional<uint8_t> answer_byte1 = 0x55;  // byte 1 of what a feature get returns (the rest:
                                               // byte 0 report number 0, bytes 2..8 zero);
                                               // nullopt: the get fails (EIO)
  size_t answer_length = 9;                    // how many of those bytes the get gives back
                                               // (at most the length asked for); fewer than 2:
                                               // the device said nothing and does not reset
  bool set_fails = false;                      // the feature set fails (EIO)
  bool resets = true;                          // after a get answered with byte 1 == 0x55, the
                                               // device leaves the bus and a boot-mode device
                                               // appears reset_delay_ms later
  int reset_delay_ms = 300;
  BootScript boot_script;                      // how the boot-mode device it resets into answers
  uint16_t boot_vid = 0x8888, boot_pid = 0x1234;  // VID/PID the boot-mode device shows
};

class NormalDevice : public virtual Device {
 public:
  // The boot-mode device it reset into, once that has appeared; nullptr before.
  virtual BootDevice* boot_device() const = 0;
};

class Testbed;

// What a behaviour may do from inside an answer. Its effects take place after the answer was
// made and before the client receives it, outside the device's locks, on the worker thread.
class DeviceControl {
 public:
  virtual ~DeviceControl() = default;
  virtual void vanish() = 0;                                 // remove this device
  virtual void then(std::function<void(Testbed&)> step) = 0; // e.g. add the device it resets into
  // Runs step delay_ms later on the testbed's own timer thread, so that the worker thread goes
  // on answering meanwhile; a step not yet run when the testbed is destroyed never runs.
  virtual void later(int delay_ms, std::function<void(Testbed&)> step) = 0;
  // The client receives this answer only after the given time; meanwhile the testbed answers
  // every other request. A testbed that ends first never gives it.
  virtual void answer_after(unsigned milliseconds) = 0;
};

// How a device answers report requests. Runs on the testbed's worker thread, one request at a
// time per device.
class Behaviour {
 public:
  virtual ~Behaviour() = default;
  // buffer holds length bytes: what the client sent, for Out and FeatureSet; the client's
  // buffer to fill, for In and FeatureGet (byte 0 holds the report number asked for).
  // Returns the request's result: the number of bytes taken or given, or -errno to fail it.
  virtual long answer(Report::Kind kind, uint8_t* buffer, size_t length,
                      DeviceControl& control) = 0;
};

// A device for walk tests and other behaviours: how it shows in sysfs.
struct DeviceShape {
  uint16_t bus = 0x0003;                  // USB
  uint16_t vid = 0x8888;
  uint16_t pid = 0x1234;
  std::vector<uint8_t> report_descriptor; // the sysfs report_descriptor, byte for byte
  std::optional<std::string> hid_id;      // the parent's HID_ID value; unset: "%04X:%08X:%08X"
                                          // of bus, vid, pid; "": no HID_ID line at all
  int hidraw_number = -1;                 // N of /dev/hidrawN; -1: the lowest one not in use
  std::string name = "Emulated HID device";  // HID_NAME
  bool node_openable = true;              // false: the node cannot be opened (EISDIR)
  bool node_permitted = true;             // false: opening the node fails for lack of
                                          // permission (EACCES), also for root
};

// Report descriptors of the emulated interfaces.
std::vector<uint8_t> boot_report_descriptor();       // page 0xFF00, usage 0xAA55, 256-byte reports
std::vector<uint8_t> vendor_report_descriptor(uint16_t usage);  // page 0xFF00, the given usage
std::vector<uint8_t> keyboard_report_descriptor();   // page 0x0001, usage 0x0006

// Shapes of normal-mode interfaces for tests: VID 8888 / PID 1234 unless changed.
DeviceShape normal_shape(uint16_t usage = 0x55AA);   // page 0xFF00, the given usage
DeviceShape keyboard_shape();                         // page 0x0001, usage 0x0006

// One testbed per process at a time: it sets UMOCKDEV_DIR in the process's environment, which
// the preload reads when the test process itself runs under umockdev-wrapper.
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

  // Adds a normal-mode device that answers the mode-switch feature report as script says and,
  // asked to, resets into a boot-mode device.
  NormalDevice& add_normal_device(const NormalScript& script = {},
                                  const DeviceShape& shape = normal_shape());

  // Adds a device as shape says that answers with behaviour; without one, every report request
  // fails (EIO) and is recorded as failed.
  Device& add_device(const DeviceShape& shape, std::unique_ptr<Behaviour> behaviour = nullptr);

  // Removes a device as if it was unplugged (a device that has vanished already stays so).
  void remove_device(Device& device);

  // Makes /dev/NAME (as the child sees it) a link to the device's node and returns that path:
  // a client that opens it reaches the device as through the node itself.
  std::string link_node(const Device& device, const std::string& name);

  // The testbed's root directory (the child's UMOCKDEV_DIR).
  std::string root_dir() const;

  // Runs argv[0] with its arguments under the preload. echo copies its standard output to ours
  // as it arrives. After timeout_seconds the child is killed and timed_out set.
  // split_writes gives the child a datagram socket as standard output in place of a pipe, so
  // that every write(2) it makes arrives whole and on its own in RunResult::writes.
  RunResult run(const std::vector<std::string>& argv, double timeout_seconds = 120,
                bool echo = false, bool split_writes = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The regions a boot-mode device received, rebuilt from its reports: sectors placed by their
// order 1..n-1, 0 after each "codedata" / "constdat" announcement. Failed requests are left out.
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
  std::string problem;                // empty, or the first way the stream broke the exchange
                                      // (a phase cut short, a report out of place)
};

ReceivedImage rebuild_image(const std::vector<Report>& reports);

// Compares what the device received with the package file's regions. Empty when they match,
// else a one-line description of the first difference.
std::string compare_with_package(const ReceivedImage& image, const std::vector<uint8_t>& package);

}  // namespace emulator
