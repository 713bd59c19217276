// Linux backend of the HID access layer, over hidraw.
//
// The walk's elements are the entries of /sys/class/hidraw in numeric order. An element's
// instance identifier is built from its parent HID device: the VID and PID of HID_ID in the
// parent's uevent and the parent's directory name (the target of the `device` link).
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hid/hid_access.h"

namespace hid {
namespace {

constexpr char kClassDir[] = "/sys/class/hidraw";
constexpr char kDevicePathPrefix[] = "\\\\?\\";
constexpr char kDevicePathSuffix[] = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr size_t kMaxDescriptorBytes = 65536;   // the kernel's limit is 4096
constexpr size_t kMaxUeventBytes = 65536;
constexpr size_t kMaxReportBytes = (1u << _IOC_SIZEBITS) - 1;  // what the request's size field holds

struct Node {
  unsigned long number;
  std::string name;   // hidrawN
};

// The hidraw entries present, in numeric order.
std::vector<Node> present_nodes() {
  std::vector<Node> nodes;
  DIR* dir = opendir(kClassDir);   // glibc opens it close-on-exec
  if (dir == nullptr) return nodes;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "hidraw", 6) != 0) continue;
    const char* digits = name + 6;
    if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) continue;
    nodes.push_back({std::strtoul(digits, nullptr, 10), name});
  }
  closedir(dir);
  std::sort(nodes.begin(), nodes.end(),
            [](const Node& a, const Node& b) { return a.number < b.number; });
  return nodes;
}

// Reads a whole file of at most limit bytes (sysfs attributes may hold zero bytes).
bool read_whole_file(const std::string& path, size_t limit, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char chunk[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (out->size() + static_cast<size_t>(n) > limit) {
      ok = false;
      break;
    }
    out->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

bool parse_hex_field(const std::string& text, size_t begin, size_t end, unsigned long* value) {
  if (begin >= end || end - begin > 8) return false;
  for (size_t i = begin; i < end; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  *value = std::strtoul(text.substr(begin, end - begin).c_str(), nullptr, 16);
  return true;
}

// VID and PID of a uevent's HID_ID line ("HID_ID=0003:00008888:00001234").
bool vid_pid_from_uevent(const std::string& uevent, unsigned long* vid, unsigned long* pid) {
  size_t line = 0;
  while (line < uevent.size()) {
    size_t end = uevent.find('\n', line);
    if (end == std::string::npos) end = uevent.size();
    if (uevent.compare(line, 7, "HID_ID=") == 0) {
      const size_t bus = line + 7;
      const size_t colon1 = uevent.find(':', bus);
      if (colon1 == std::string::npos || colon1 >= end) return false;
      const size_t colon2 = uevent.find(':', colon1 + 1);
      if (colon2 == std::string::npos || colon2 >= end) return false;
      unsigned long bus_value = 0;
      return parse_hex_field(uevent, bus, colon1, &bus_value) &&
             parse_hex_field(uevent, colon1 + 1, colon2, vid) &&
             parse_hex_field(uevent, colon2 + 1, end, pid);
    }
    line = end + 1;
  }
  return false;
}

std::string node_dir(const Node& node) { return std::string(kClassDir) + "/" + node.name; }

// The instance identifier of a node; false when it cannot be read.
bool instance_id_of(const Node& node, std::string* instance_id) {
  const std::string device_link = node_dir(node) + "/device";
  char target[4096];
  const ssize_t n = readlink(device_link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  std::string parent_name(target);
  while (!parent_name.empty() && parent_name.back() == '/') parent_name.pop_back();
  const size_t slash = parent_name.rfind('/');
  if (slash != std::string::npos) parent_name.erase(0, slash + 1);
  if (parent_name.empty() || parent_name == "." || parent_name == "..") return false;

  std::string uevent;
  unsigned long vid = 0, pid = 0;
  if (!read_whole_file(device_link + "/uevent", kMaxUeventBytes, &uevent) ||
      !vid_pid_from_uevent(uevent, &vid, &pid)) {
    return false;
  }
  char head[64];
  std::snprintf(head, sizeof head, "HID\\VID_%04lX&PID_%04lX\\", vid, pid);
  *instance_id = head + parent_name;
  return true;
}

std::string descriptor_path(const Node& node) { return node_dir(node) + "/device/report_descriptor"; }

// The interface's collections, and the first one's usages; false without any.
bool read_collections(const Node& node, Interface* itf) {
  if (!descriptor_file_collections(descriptor_path(node), &itf->collections) ||
      itf->collections.empty()) {
    return false;
  }
  itf->usage_page = itf->collections.front().usage_page;
  itf->usage = itf->collections.front().usage;
  return true;
}

// Opens a node for report traffic; on failure *error (when given) gets the errno.
Handle open_node(const std::string& path, int* error = nullptr) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && error != nullptr) *error = errno;
  return fd < 0 ? kNoHandle : fd;
}

bool same_device_path(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The request's result: bytes taken or given, or -1 when it failed.
int report_ioctl_result(Handle handle, unsigned long request, void* buffer) {
  if (handle < 0) return -1;
  int result;
  do {
    result = ioctl(handle, request, buffer);
  } while (result < 0 && errno == EINTR);
  return result;
}

bool report_ioctl(Handle handle, unsigned long request, void* buffer) {
  return report_ioctl_result(handle, request, buffer) >= 0;
}

// Sends a report from a copy, so that the caller's bytes are never written, whatever answers.
bool send_report(Handle handle, unsigned long request, const uint8_t* report, size_t length) {
  if (report == nullptr || length == 0 || length > kMaxReportBytes) return false;
  uint8_t copy[kMaxReportBytes];
  std::memcpy(copy, report, length);
  return report_ioctl(handle, request, copy);
}

// A report read counts only when the whole report came: the request gives how many bytes the
// device answered with (the report number included), and a device may answer with fewer, down
// to none, which leaves the rest of the buffer as it was.
bool receive_report(Handle handle, unsigned long request, uint8_t* buffer, size_t length) {
  if (buffer == nullptr || length == 0 || length > kMaxReportBytes) return false;
  return report_ioctl_result(handle, request, buffer) == static_cast<int>(length);
}

}  // namespace

bool descriptor_file_collections(const std::string& path, std::vector<Collection>* collections) {
  std::string descriptor;
  collections->clear();
  return read_whole_file(path, kMaxDescriptorBytes, &descriptor) &&
         report_collections(reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size(),
                            collections);
}

std::string device_path_from_instance_id(const std::string& instance_id) {
  std::string path = kDevicePathPrefix;
  for (char c : instance_id) {
    path += c == '\\' ? '#' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return path + kDevicePathSuffix;
}

namespace {

// The present node that a device path names, looked up among the instance identifiers.
bool find_node(const std::string& device_path, Node* found) {
  for (const Node& node : present_nodes()) {
    std::string instance_id;
    if (instance_id_of(node, &instance_id) &&
        same_device_path(device_path_from_instance_id(instance_id), device_path)) {
      *found = node;
      return true;
    }
  }
  return false;
}

}  // namespace

Handle open_device(const std::string& path) {
  if (path.compare(0, std::strlen(kDevicePathPrefix), kDevicePathPrefix) != 0) {
    return open_node(path);
  }
  Node node;
  return find_node(path, &node) ? open_node("/dev/" + node.name) : kNoHandle;
}

void close_device(Handle handle) {
  if (handle >= 0) close(handle);
}

bool handle_usage(Handle handle, uint16_t* usage_page, uint16_t* usage) {
  int size = 0;
  if (!report_ioctl(handle, HIDIOCGRDESCSIZE, &size)) return false;
  // The driver hands out at most HID_MAX_DESCRIPTOR_SIZE - 1 bytes; the first collection comes
  // long before that.
  hidraw_report_descriptor descriptor{};
  descriptor.size = std::min<uint32_t>(static_cast<uint32_t>(size), HID_MAX_DESCRIPTOR_SIZE - 1);
  return report_ioctl(handle, HIDIOCGRDESC, &descriptor) &&
         first_collection_usage(descriptor.value, descriptor.size, usage_page, usage);
}

bool set_output_report(Handle handle, const uint8_t* report, size_t length) {
  return send_report(handle, HIDIOCSOUTPUT(length), report, length);
}

bool get_input_report(Handle handle, uint8_t* buffer, size_t length) {
  return receive_report(handle, HIDIOCGINPUT(length), buffer, length);
}

bool set_feature(Handle handle, const uint8_t* report, size_t length) {
  return send_report(handle, HIDIOCSFEATURE(length), report, length);
}

bool get_feature(Handle handle, uint8_t* buffer, size_t length) {
  return receive_report(handle, HIDIOCGFEATURE(length), buffer, length);
}

void walk_interfaces(const std::function<Visit(Interface&)>& rule,
                     const std::function<void(int index)>& end_of_visit,
                     const std::function<void(const Interface&)>& not_opened) {
  const std::vector<Node> nodes = present_nodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    Interface itf;
    itf.index = static_cast<int>(i);
    if (!instance_id_of(nodes[i], &itf.instance_id)) continue;   // passed over
    itf.device_path = device_path_from_instance_id(itf.instance_id);
    itf.node_path = "/dev/" + nodes[i].name;
    itf.handle = open_node(itf.node_path, &itf.open_error);
    Visit visit = Visit::Continue;
    if (itf.handle != kNoHandle) {
      itf.usage_known = read_collections(nodes[i], &itf);
      if (itf.usage_known && rule) visit = rule(itf);
    } else if (not_opened) {
      itf.usage_known = read_collections(nodes[i], &itf);
      not_opened(itf);
    }
    close_device(itf.handle);
    if (end_of_visit) end_of_visit(itf.index);
    if (visit == Visit::Stop) break;
  }
}

}  // namespace hid
