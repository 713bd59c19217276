// Seeing whether a file was opened, for tests of what the programs open as a package: an
// inotify watch for IN_OPEN, and package paths that lead to a FIFO, a device or a regular file.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

// Watches one file (a link is followed to it) for openings. inotify tells of every open of the
// file, by any process, except one with O_PATH, which only locates it.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool ready() const { return watch_ >= 0; }

  // Whether the file was opened since the watch began or since the last call. Takes every
  // event queued, without waiting: the kernel queues an open's event before the open returns.
  bool opened() {
    bool seen = false;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
};

// Makes a character device with /dev/null's numbers at path and opens it once, to know that it
// can be opened at all (do it before watching it). Returns 0, or the errno of the step that
// failed.
inline int make_null_device(const std::string& path) {
  if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return errno;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// Whether make_null_device's error means that this machine keeps tests from device nodes of
// their own: EPERM when the process may not make one or may not open devices, EACCES on a file
// system mounted nodev.
inline bool device_nodes_refused(int error) { return error == EPERM || error == EACCES; }

// What a package path leads to, and whether through a symbolic link.
enum class PackageKind { Fifo, Device, Regular };
struct PackageAt {
  const char* name;
  PackageKind kind;
  bool through_link;
};
inline void PrintTo(const PackageAt& c, std::ostream* out) { *out << c.name; }   // for GoogleTest

// Only the last, a regular file, is a package to open; it comes through a link, which must still
// be followed.
const PackageAt kPackagesAt[] = {
    {"FifoAtTheName", PackageKind::Fifo, false},
    {"FifoThroughALink", PackageKind::Fifo, true},
    {"DeviceAtTheName", PackageKind::Device, false},
    {"DeviceThroughALink", PackageKind::Device, true},
    {"RegularThroughALink", PackageKind::Regular, true},
};

struct PlacedPackage {
  std::string target;   // the file itself: the one to watch
  std::string path;     // the package path to hand over: the target or a link to it
  int error;            // 0, or the errno of the step that failed
};

// Puts the file of c's kind into dir (a regular one holding bytes), and the link to it when c
// asks for one.
inline PlacedPackage place_package(const std::string& dir, const PackageAt& c,
                                   const std::vector<uint8_t>& bytes) {
  PlacedPackage placed{dir + "/target", dir + "/firmware.ZPK", 0};
  if (!c.through_link) placed.path = placed.target;
  if (c.kind == PackageKind::Fifo && mkfifo(placed.target.c_str(), 0600) != 0) placed.error = errno;
  if (c.kind == PackageKind::Device) placed.error = make_null_device(placed.target);
  if (c.kind == PackageKind::Regular) {
    FILE* file = fopen(placed.target.c_str(), "wb");
    const bool written = file != nullptr && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file == nullptr || fclose(file) != 0 || !written) placed.error = EIO;
  }
  if (placed.error == 0 && c.through_link && symlink(placed.target.c_str(), placed.path.c_str()) != 0)
    placed.error = errno;
  return placed;
}
