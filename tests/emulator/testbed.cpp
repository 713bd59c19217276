// The testbed: fake sysfs entries and /dev nodes in a umockdev testbed, one ioctl handler per
// node path that hands each request to the device its client opened, and the run of a program
// under the preload.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <linux/hidraw.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "hid/hid_access.h"
#include "tests/emulator/emulated_devices.h"
#include "tests/emulator/boot_behaviour.h"
#include "tests/emulator/delayed_steps.h"
#include "tests/emulator/normal_behaviour.h"

extern char** environ;

namespace emulator {
namespace {

constexpr char kSysDevicesDir[] = "/sys/devices/emulated";
constexpr char kClientDeviceKey[] = "emulator-device";
constexpr unsigned kHidrawMajor = 243;
// A sysfs attribute without a store operation: sysfs refuses to open it for writing (EACCES),
// also to root. A node that links to it cannot be opened for lack of permission.
constexpr char kReadOnlyAttribute[] = "/sys/devices/system/cpu/online";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "emulator: %s\n", what.c_str());
  std::abort();
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 0xF];
  }
  return hex;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// Deferred effects of one answer.
class Control : public DeviceControl {
 public:
  void vanish() override { vanish_ = true; }
  void then(std::function<void(Testbed&)> step) override { steps_.push_back(std::move(step)); }
  void later(int delay_ms, std::function<void(Testbed&)> step) override {
    delayed_.emplace_back(delay_ms, std::move(step));
  }
  void answer_after(unsigned milliseconds) override { answer_delay_ms_ = milliseconds; }
  bool vanish_ = false;
  std::vector<std::function<void(Testbed&)>> steps_;
  std::vector<std::pair<int, std::function<void(Testbed&)>>> delayed_;
  unsigned answer_delay_ms_ = 0;
};

}  // namespace

// One class stands for every kind of emulated device; the kind a test sees is the interface it
// was handed (Device, BootDevice or NormalDevice).
class EmulatedDevice final : public BootDevice, public NormalDevice {
 public:
  EmulatedDevice(int number, std::string parent_name, std::string instance_id,
                 std::vector<uint8_t> report_descriptor, std::unique_ptr<Behaviour> behaviour,
                 std::shared_ptr<std::atomic<BootDevice*>> boot)
      : number_(number),
        node_path_("/dev/hidraw" + std::to_string(number)),
        parent_syspath_(std::string(kSysDevicesDir) + "/" + parent_name),
        child_syspath_(parent_syspath_ + "/hidraw/hidraw" + std::to_string(number)),
        report_descriptor_(std::move(report_descriptor)),
        instance_id_(std::move(instance_id)),
        device_path_(hid::device_path_from_instance_id(instance_id_)),
        behaviour_(std::move(behaviour)),
        boot_(std::move(boot)) {}

  std::string node_path() const override { return node_path_; }
  std::string instance_id() const override { return instance_id_; }
  std::string device_path() const override { return device_path_; }
  std::vector<Report> reports() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  void clear_reports() override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }
  bool present() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
  }
  BootDevice* boot_device() const override { return boot_ ? boot_->load() : nullptr; }

  // Answers one request on the worker thread and records it; returns the result or -errno.
  // A vanishing device is marked gone by its removal, which follows before the client learns.
  long handle(Report::Kind kind, uint8_t* buffer, size_t length, Control& control) {
    const auto at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> answer_lock(answer_mutex_);
    long result = -ENODEV;
    if (present()) {
      if (length == 0) {
        result = -EINVAL;   // a request that carries no report
      } else {
        result = behaviour_ ? behaviour_->answer(kind, buffer, length, control) : -EIO;
      }
    }
    Report report{kind};
    report.at = at;
    report.length = length;
    report.failed = result < 0;
    if (!report.failed) {
      std::memcpy(report.bytes.data(), buffer, std::min(length, report.bytes.size()));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(report);
    return result;
  }

  void mark_gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = false;
  }

  const int number_;
  const std::string node_path_;
  const std::string parent_syspath_;
  const std::string child_syspath_;
  const std::vector<uint8_t> report_descriptor_;   // as sysfs shows it
  bool in_sysfs_ = false;      // under the testbed's lock
  bool node_blocked_ = false;  // under the testbed's lock

 private:
  const std::string instance_id_;
  const std::string device_path_;
  std::unique_ptr<Behaviour> behaviour_;
  const std::shared_ptr<std::atomic<BootDevice*>> boot_;   // a normal-mode device's; else null
  std::mutex answer_mutex_;      // one answer at a time
  mutable std::mutex mutex_;     // reports_, present_
  std::vector<Report> reports_;
  bool present_ = true;
};

struct Testbed::Impl {
  // The ioctl handler of one node path: hands each request to the device its client opened.
  struct NodeHandler {
    Impl* impl = nullptr;
    std::string node_path;
    UMockdevIoctlBase* base = nullptr;
    std::mutex mutex;                          // current
    std::weak_ptr<EmulatedDevice> current;     // the device that has the node now
  };

  Testbed* owner = nullptr;
  UMockdevTestbed* testbed = nullptr;
  std::string root;
  std::mutex mutex;   // sysfs changes, devices, handlers
  std::vector<std::shared_ptr<EmulatedDevice>> devices;
  std::map<std::string, std::unique_ptr<NodeHandler>> handlers;
  unsigned next_hid_number = 1;
  DelayedSteps delayed;   // what behaviours asked to happen later

  NodeHandler& handler_for(const std::string& node_path);
  EmulatedDevice& add(const DeviceShape& shape, std::unique_ptr<Behaviour> behaviour,
                      std::shared_ptr<std::atomic<BootDevice*>> boot = nullptr);
  void remove(EmulatedDevice& device);
  void remove_locked(EmulatedDevice& device);

  static void on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data);
  static gboolean on_handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data);
};

namespace {

bool report_kind(unsigned long request, Report::Kind* kind) {
  if (_IOC_TYPE(request) != 'H' || _IOC_DIR(request) != (_IOC_READ | _IOC_WRITE)) return false;
  switch (_IOC_NR(request)) {
    case _IOC_NR(HIDIOCSFEATURE(0)): *kind = Report::Kind::FeatureSet; return true;
    case _IOC_NR(HIDIOCGFEATURE(0)): *kind = Report::Kind::FeatureGet; return true;
    case _IOC_NR(HIDIOCGINPUT(0)): *kind = Report::Kind::In; return true;
    case _IOC_NR(HIDIOCSOUTPUT(0)): *kind = Report::Kind::Out; return true;
    default: return false;
  }
}

// The report-descriptor requests, answered as the hidraw driver answers them: from the
// descriptor the kernel holds (the one sysfs shows), without asking the device, so a hung
// device answers them too and a gone one fails them (ENODEV). HIDIOCGRDESC copies as many bytes
// as the caller's size field asks for, at most the descriptor's, and refuses a size above
// HID_MAX_DESCRIPTOR_SIZE - 1 (EINVAL). Neither is a report: nothing is recorded.
void answer_descriptor_request(UMockdevIoctlClient* client, unsigned long request,
                               const EmulatedDevice& device) {
  if (!device.present()) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  GError* error = nullptr;
  UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                          0, _IOC_SIZE(request), &error);
  if (buffer == nullptr) {
    if (error) g_error_free(error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  const std::vector<uint8_t>& descriptor = device.report_descriptor_;
  int result = 0;
  if (request == HIDIOCGRDESCSIZE) {
    const int size = static_cast<int>(descriptor.size());
    std::memcpy(buffer->data, &size, sizeof size);
  } else {
    auto* asked = reinterpret_cast<hidraw_report_descriptor*>(buffer->data);
    if (asked->size > HID_MAX_DESCRIPTOR_SIZE - 1) {
      result = EINVAL;
    } else {
      std::copy_n(descriptor.begin(), std::min<size_t>(asked->size, descriptor.size()),
                  asked->value);
    }
  }
  umockdev_ioctl_client_complete(client, result == 0 ? 0 : -1, result);
  g_object_unref(buffer);
}

}  // namespace

// A client is bound to the device that has the node when it opens it, for as long as it runs.
void Testbed::Impl::on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                        gpointer data) {
  auto* handler = static_cast<NodeHandler*>(data);
  std::weak_ptr<EmulatedDevice> device;
  {
    std::lock_guard<std::mutex> lock(handler->mutex);
    device = handler->current;
  }
  g_object_set_data_full(G_OBJECT(client), kClientDeviceKey,
                         new std::weak_ptr<EmulatedDevice>(device), [](gpointer p) {
                           delete static_cast<std::weak_ptr<EmulatedDevice>*>(p);
                         });
}

gboolean Testbed::Impl::on_handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                        gpointer data) {
  auto* handler = static_cast<NodeHandler*>(data);
  // The request as the client's 32-bit ioctl number (it may come sign-extended).
  const unsigned long request = static_cast<uint32_t>(umockdev_ioctl_client_get_request(client));
  const bool descriptor_request = request == HIDIOCGRDESCSIZE || request == HIDIOCGRDESC;
  Report::Kind kind = Report::Kind::Out;
  if (!descriptor_request && !report_kind(request, &kind)) {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
  }
  auto* bound = static_cast<std::weak_ptr<EmulatedDevice>*>(
      g_object_get_data(G_OBJECT(client), kClientDeviceKey));
  std::shared_ptr<EmulatedDevice> device = bound ? bound->lock() : nullptr;
  const size_t length = _IOC_SIZE(request);
  if (!device) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  if (descriptor_request) {
    answer_descriptor_request(client, request, *device);
    return TRUE;
  }
  if (length == 0) {
    // Nothing to resolve, but the device saw the request: it is recorded and refused.
    Control control;
    device->handle(kind, nullptr, 0, control);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return TRUE;
  }
  GError* error = nullptr;
  UMockdevIoctlData* buffer =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, length, &error);
  if (buffer == nullptr) {
    if (error) g_error_free(error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  Control control;
  const long result = device->handle(kind, buffer->data, length, control);
  // The effects take place before the client has the answer, so that what it does next sees
  // them: a vanished device is gone from sysfs, the device it reset into is there.
  Impl* impl = handler->impl;
  if (control.vanish_) impl->remove(*device);
  for (auto& step : control.steps_) step(*impl->owner);
  for (auto& [delay_ms, step] : control.delayed_) {
    impl->delayed.add(delay_ms, [impl, step = std::move(step)] { step(*impl->owner); });
  }
  const long client_result = result < 0 ? -1 : result;
  const int client_error = result < 0 ? static_cast<int>(-result) : 0;
  if (control.answer_delay_ms_ > 0) {
    // The client waits on while the worker thread answers the others. An answer dropped with
    // the testbed keeps its reference: umockdev complains of a client freed mid-request.
    g_object_ref(client);
    impl->delayed.add(static_cast<int>(control.answer_delay_ms_),
                      [client, client_result, client_error] {
                        umockdev_ioctl_client_complete(client, client_result, client_error);
                        g_object_unref(client);
                      });
  } else {
    umockdev_ioctl_client_complete(client, client_result, client_error);
  }
  g_object_unref(buffer);
  return TRUE;
}

Testbed::Impl::NodeHandler& Testbed::Impl::handler_for(const std::string& node_path) {
  auto found = handlers.find(node_path);
  if (found != handlers.end()) return *found->second;
  auto handler = std::make_unique<NodeHandler>();
  handler->impl = this;
  handler->node_path = node_path;
  handler->base = umockdev_ioctl_base_new();
  g_signal_connect(handler->base, "handle-ioctl", G_CALLBACK(on_handle_ioctl), handler.get());
  g_signal_connect(handler->base, "client-connected", G_CALLBACK(on_client_connected),
                   handler.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed, node_path.c_str(), handler->base, &error)) {
    fail("cannot attach the ioctl handler of " + node_path + ": " +
         (error ? error->message : "?"));
  }
  NodeHandler& result = *handler;
  handlers.emplace(node_path, std::move(handler));
  return result;
}

EmulatedDevice& Testbed::Impl::add(const DeviceShape& shape, std::unique_ptr<Behaviour> behaviour,
                                   std::shared_ptr<std::atomic<BootDevice*>> boot) {
  std::lock_guard<std::mutex> lock(mutex);
  std::set<int> used;
  for (const auto& device : devices) {
    if (device->in_sysfs_) used.insert(device->number_);
  }
  int number = shape.hidraw_number;
  if (number < 0) {
    number = 0;
    while (used.count(number)) ++number;
  } else if (used.count(number)) {
    fail("hidraw" + std::to_string(number) + " is in use");
  }
  const std::string parent_name =
      format("%04X:%04X:%04X.%04X", shape.bus, shape.vid, shape.pid, next_hid_number++);
  const std::string instance_id =
      format("HID\\VID_%04X&PID_%04X\\", shape.vid, shape.pid) + parent_name;
  auto device = std::make_shared<EmulatedDevice>(number, parent_name, instance_id,
                                                 shape.report_descriptor, std::move(behaviour),
                                                 std::move(boot));

  // The handler first, then the node (a node without one would fall through to the real /dev).
  NodeHandler& handler = handler_for(device->node_path_);
  {
    std::lock_guard<std::mutex> handler_lock(handler.mutex);
    handler.current = device;
  }

  const std::string hid_id = shape.hid_id ? *shape.hid_id
                                         : format("%04X:%08X:%08X", shape.bus, shape.vid, shape.pid);
  std::string description = "P: " + device->parent_syspath_.substr(4) + "\n";
  description += "E: SUBSYSTEM=hid\n";
  if (!hid_id.empty()) description += "E: HID_ID=" + hid_id + "\n";
  description += "E: HID_NAME=" + shape.name + "\n";
  description += format("E: MODALIAS=hid:b%04Xg0001v%08Xp%08X\n", shape.bus, shape.vid, shape.pid);
  if (!shape.report_descriptor.empty()) {
    description += "H: report_descriptor=" + hex_of(shape.report_descriptor) + "\n";
  }
  description += "\n";
  description += "P: " + device->child_syspath_.substr(4) + "\n";
  description += "E: SUBSYSTEM=hidraw\n";
  description += format("E: DEVNAME=/dev/hidraw%d\n", number);
  description += format("E: MAJOR=%u\nE: MINOR=%d\n", kHidrawMajor, number);
  description += format("A: dev=%u:%d\n", kHidrawMajor, number);
  description += "L: device=../../../" + parent_name + "\n";   // relative, as sysfs has it
  description += format("N: hidraw%d=00\n", number);
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
    fail("cannot add " + instance_id + ": " + (error ? error->message : "?"));
  }
  device->in_sysfs_ = true;
  if (!shape.node_openable || !shape.node_permitted) {
    // A directory in the node's place fails every open (EISDIR); a link to a read-only sysfs
    // attribute fails an open for reading and writing (EACCES). Both also for root.
    const std::string node = root + device->node_path_;
    const bool blocked =
        unlink(node.c_str()) == 0 &&
        (!shape.node_openable ? mkdir(node.c_str(), 0755) == 0
                              : symlink(kReadOnlyAttribute, node.c_str()) == 0);
    if (!blocked) fail("cannot block " + node);
    device->node_blocked_ = true;
  }
  devices.push_back(device);
  return *device;
}

void Testbed::Impl::remove_locked(EmulatedDevice& device) {
  device.mark_gone();
  if (!device.in_sysfs_) return;
  if (device.node_blocked_) {
    const std::string node = root + device.node_path_;
    std::remove(node.c_str());   // the directory or the link
    close(open(node.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));   // for umockdev to remove
    device.node_blocked_ = false;
  }
  // The child before its parent: removing the parent would leave the child's node behind.
  umockdev_testbed_remove_device(testbed, device.child_syspath_.c_str());
  umockdev_testbed_remove_device(testbed, device.parent_syspath_.c_str());
  device.in_sysfs_ = false;
  auto handler = handlers.find(device.node_path_);
  if (handler != handlers.end()) {
    std::lock_guard<std::mutex> handler_lock(handler->second->mutex);
    if (handler->second->current.lock().get() == &device) handler->second->current.reset();
  }
}

void Testbed::Impl::remove(EmulatedDevice& device) {
  std::lock_guard<std::mutex> lock(mutex);
  remove_locked(device);
}

Testbed::Testbed() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
  impl_->root = root;
  g_free(root);
}

Testbed::~Testbed() {
  impl_->delayed.stop();   // before anything a step could reach goes
  for (auto& entry : impl_->handlers) {
    g_signal_handlers_disconnect_by_data(entry.second->base, entry.second.get());
  }
  g_object_unref(impl_->testbed);
  for (auto& entry : impl_->handlers) g_object_unref(entry.second->base);
}

BootDevice& Testbed::add_boot_device(const BootScript& script, uint16_t vid, uint16_t pid) {
  DeviceShape shape;
  shape.vid = vid;
  shape.pid = pid;
  shape.report_descriptor = boot_report_descriptor();
  shape.name = "Emulated boot-mode device";
  return impl_->add(shape, make_boot_behaviour(script));
}

NormalDevice& Testbed::add_normal_device(const NormalScript& script, const DeviceShape& shape) {
  auto boot = std::make_shared<std::atomic<BootDevice*>>(nullptr);
  return impl_->add(shape, make_normal_behaviour(script, boot), boot);
}

Device& Testbed::add_device(const DeviceShape& shape, std::unique_ptr<Behaviour> behaviour) {
  return impl_->add(shape, std::move(behaviour));
}

void Testbed::remove_device(Device& device) {
  impl_->remove(dynamic_cast<EmulatedDevice&>(device));
}

std::string Testbed::link_node(const Device& device, const std::string& name) {
  const std::string node_name = device.node_path().substr(std::strlen("/dev/"));
  // The preload sends the requests on a node opened as /dev/X to the socket ioctl/dev/X.
  for (const char* dir : {"/dev/", "/ioctl/dev/"}) {
    const std::string link = impl_->root + dir + name;
    if (symlink(node_name.c_str(), link.c_str()) != 0) fail("cannot make the link " + link);
  }
  return "/dev/" + name;
}

std::string Testbed::root_dir() const { return impl_->root; }

// ---------------------------------------------------------------------------------------------
// Running a program under the preload.

namespace {

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = (end > begin ? dirs.substr(begin, end - begin) : ".") + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return name;
}

std::vector<std::string> child_environment(const std::string& root) {
  std::vector<std::string> env;
  std::string preload = "libumockdev-preload.so.0";
  std::string asan_options;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    if (item.compare(0, 13, "UMOCKDEV_DIR=") == 0) continue;
    if (item.compare(0, 11, "LD_PRELOAD=") == 0) {
      // What was preloaded already (libasan, say) must stay in front.
      if (item.size() > 11) preload = item.substr(11) + ":" + preload;
      continue;
    }
    if (item.compare(0, 13, "ASAN_OPTIONS=") == 0) {
      asan_options = item.substr(13);
      continue;
    }
    env.push_back(item);
  }
  if (asan_options.find("verify_asan_link_order") == std::string::npos) {
    asan_options += (asan_options.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
  }
  env.push_back("UMOCKDEV_DIR=" + root);
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("ASAN_OPTIONS=" + asan_options);
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// Reads what the pipe holds now; false at its end.
bool drain(int fd, RunResult* result, bool echo, bool split_writes) {
  thread_local char chunk[1 << 16];  // holds any one datagram of a split-writes run whole
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      result->out.append(chunk, static_cast<size_t>(n));
      if (split_writes) result->writes.emplace_back(chunk, static_cast<size_t>(n));
      if (echo) write_all(STDOUT_FILENO, chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0;   // EAGAIN: open but empty; 0: end of the stream
  }
}

bool child_has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace

RunResult Testbed::run(const std::vector<std::string>& argv, double timeout_seconds, bool echo,
                       bool split_writes) {
  RunResult result;
  if (argv.empty()) return result;
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(impl_->root);
  const std::string program = find_program(argv[0]);
  std::vector<char*> arg_pointers = pointers_to(args);
  std::vector<char*> env_pointers = pointers_to(env);

  int out_pipe[2];
  if (split_writes ? socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out_pipe) != 0
                   : pipe2(out_pipe, O_CLOEXEC) != 0) {
    fail("cannot make the child's standard output");
  }
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::fflush(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    execve(program.c_str(), arg_pointers.data(), env_pointers.data());
    static const char message[] = "emulator: cannot execute the program\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(127);
  }
  close(out_pipe[1]);
  if (null_fd >= 0) close(null_fd);
  const int out_fd = out_pipe[0];
  fcntl(out_fd, F_SETFL, fcntl(out_fd, F_GETFL) | O_NONBLOCK);
  const int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(timeout_seconds));
  bool out_open = true;
  for (;;) {
    if (child_has_ended(pid)) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    long wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {out_fd, POLLIN, 0};
    if (pid_fd >= 0) {
      fds[count++] = {pid_fd, POLLIN, 0};
    } else if (wait_ms > 10) {
      wait_ms = 10;   // no pidfd: look at the child now and then
    }
    poll(fds, count, static_cast<int>(std::min<long>(wait_ms, 1000)));
    if (out_open) out_open = drain(out_fd, &result, echo, split_writes);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto end = std::chrono::steady_clock::now();
  result.ended = end;
  // What the child wrote before it ended; a grandchild that holds the pipe cannot stall us.
  if (out_open) drain(out_fd, &result, echo, split_writes);
  close(out_fd);
  if (pid_fd >= 0) close(pid_fd);

  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.wall_seconds = std::chrono::duration<double>(end - start).count();
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

}  // namespace emulator
