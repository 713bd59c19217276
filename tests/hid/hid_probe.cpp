// hid_probe: a small client of the HID access layer, run under the emulator's testbed by the
// tests. It carries out its arguments in order and prints one line per step.
//
//   walk               walk the interfaces; one "visit" line per rule call, one "not-opened"
//                      line per interface that could not be opened, one "end" line per end of
//                      visit, then "closed <index> yes|no" for every handle the rule saw (no: it
//                      still points to the node it pointed to during the rule)
//   walk-stop INDEX    the same, the rule ends the walk at INDEX
//   open PATH          open_device(PATH): "open ok" or "open failed"
//   out BYTE           an output report of 257 bytes, report number 0, payload bytes p = BYTE ^ p
//   out-tag TEXT       an output report whose payload starts with TEXT (the rest zeros)
//   in                 an input report of 257 bytes: "in ok <payload bytes 0..11 in hex>" or
//                      "in failed"
//   fset HEX           a feature report of the given bytes
//   fget LENGTH        a feature get of LENGTH bytes: "fget ok <hex>" or "fget failed"
//   close              close the open handle
//   cloexec            "cloexec yes|no" for the open handle
//   fds                "fds" and what every open descriptor above 2 points to
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hid/hid_access.h"

namespace {

std::string hex(const uint8_t* bytes, size_t length) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    text += two;
  }
  return text;
}

std::vector<uint8_t> from_hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

// What a descriptor points to now ("" when it is closed).
std::string fd_target(int fd) {
  char target[512] = {0};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (readlink(link.c_str(), target, sizeof target - 1) < 0) return "";
  return target;
}

struct Seen {
  int index;
  int handle;
  std::string target;   // what the handle pointed to during the rule
};

void walk(int stop_at) {
  std::vector<Seen> seen;
  hid::walk_interfaces(
      [&](const hid::Interface& itf) {
        const int fd_flags = fcntl(itf.handle, F_GETFD);
        std::printf("visit %d %s %s %s %04X %04X handle=%s cloexec=%s\n", itf.index,
                    itf.instance_id.c_str(), itf.device_path.c_str(), itf.node_path.c_str(),
                    itf.usage_page, itf.usage, fd_flags >= 0 ? "open" : "bad",
                    fd_flags >= 0 && (fd_flags & FD_CLOEXEC) ? "yes" : "no");
        seen.push_back({itf.index, itf.handle, fd_target(itf.handle)});
        return itf.index == stop_at ? hid::Visit::Stop : hid::Visit::Continue;
      },
      [&](int index) { std::printf("end %d\n", index); },
      [&](const hid::Interface& itf) {
        char usage[16] = "unknown";
        if (itf.usage_known) std::snprintf(usage, sizeof usage, "%04X %04X", itf.usage_page, itf.usage);
        const char* error = strerrorname_np(itf.open_error);
        std::printf("not-opened %d %s %s %s %s error=%s handle=%d\n", itf.index,
                    itf.instance_id.c_str(), itf.device_path.c_str(), itf.node_path.c_str(), usage,
                    error ? error : "none", itf.handle);
      });
  // Closed: the descriptor is gone, or its number now stands for something else (the umockdev
  // preload keeps a socket open after a failed open of an emulated node).
  for (const Seen& s : seen) {
    std::printf("closed %d %s\n", s.index, fd_target(s.handle) != s.target ? "yes" : "no");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  hid::Handle handle = hid::kNoHandle;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (step == "walk") {
      walk(-1);
    } else if (step == "walk-stop") {
      walk(std::atoi(value));
      ++i;
    } else if (step == "open") {
      handle = hid::open_device(value);
      std::printf("open %s\n", handle != hid::kNoHandle ? "ok" : "failed");
      ++i;
    } else if (step == "out" || step == "out-tag") {
      uint8_t report[257] = {0};
      if (step == "out") {
        const unsigned byte = static_cast<unsigned>(std::strtoul(value, nullptr, 16));
        for (unsigned p = 0; p < 256; ++p) report[p + 1] = static_cast<uint8_t>(byte ^ p);
      } else {
        std::memcpy(report + 1, value, std::min<size_t>(std::strlen(value), 256));
      }
      std::printf("out %s\n", hid::set_output_report(handle, report, sizeof report) ? "ok" : "failed");
      ++i;
    } else if (step == "in") {
      uint8_t report[257] = {0};
      if (hid::get_input_report(handle, report, sizeof report)) {
        std::printf("in ok %s\n", hex(report + 1, 12).c_str());
      } else {
        std::printf("in failed\n");
      }
    } else if (step == "fset") {
      const std::vector<uint8_t> bytes = from_hex(value);
      std::printf("fset %s\n", hid::set_feature(handle, bytes.data(), bytes.size()) ? "ok" : "failed");
      ++i;
    } else if (step == "fget") {
      std::vector<uint8_t> buffer(static_cast<size_t>(std::atoi(value)), 0);
      if (hid::get_feature(handle, buffer.data(), buffer.size())) {
        std::printf("fget ok %s\n", hex(buffer.data(), buffer.size()).c_str());
      } else {
        std::printf("fget failed\n");
      }
      ++i;
    } else if (step == "close") {
      hid::close_device(handle);
      handle = hid::kNoHandle;
      std::printf("close\n");
    } else if (step == "fds") {
      std::string line = "fds";
      if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
          const int fd = std::atoi(entry->d_name);
          if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
          char target[512] = {0};
          const std::string link = std::string("/proc/self/fd/") + entry->d_name;
          (void)!readlink(link.c_str(), target, sizeof target - 1);
          line += " " + std::to_string(fd) + "=" + target;
        }
        closedir(dir);
      }
      std::printf("%s\n", line.c_str());
    } else if (step == "cloexec") {
      const int flags = fcntl(handle, F_GETFD);
      std::printf("cloexec %s\n", flags >= 0 && (flags & FD_CLOEXEC) ? "yes" : "no");
    } else {
      std::fprintf(stderr, "hid_probe: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  return 0;
}
