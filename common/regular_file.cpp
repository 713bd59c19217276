#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

int open_regular_file(const char* path) {
  // An O_PATH handle only locates the file: no driver's open runs, no FIFO is waited on.
  const int located = open(path, O_PATH | O_CLOEXEC);
  if (located < 0) return -1;
  struct stat st;
  int fd = -1;
  if (fstat(located, &st) == 0 && S_ISREG(st.st_mode)) {
    // The link in /proc/self/fd leads to the handle's own file, not back to the name.
    const std::string handle = "/proc/self/fd/" + std::to_string(located);
    fd = open(handle.c_str(), O_RDONLY | O_CLOEXEC);
  }
  close(located);
  return fd;
}
