// replay_output CHUNK_FILE [...]: stands in for the writer in the window's tests. Writes the
// chunks of CHUNK_FILE to standard output one by one, each in one write, and before each next
// chunk waits until the reader has taken everything from the pipe, so that every chunk
// reaches the reader as one read of its own.
// CHUNK_FILE: records of a 4-byte little-endian length and that many bytes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

bool wait_until_taken() {
  for (int tries = 0; tries < 20000; ++tries) {   // 20 s at most
    int unread = 0;
    if (ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0) return false;
    if (unread == 0) return true;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

bool write_all(const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 2;
  std::vector<uint8_t> chunk;
  uint8_t header[4];
  while (std::fread(header, 1, 4, in) == 4) {
    const uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | uint32_t{header[3]} << 24;
    chunk.resize(length);
    if (std::fread(chunk.data(), 1, length, in) != length) return 3;
    if (!wait_until_taken() || !write_all(chunk.data(), length)) return 4;
  }
  std::fclose(in);
  return wait_until_taken() ? 0 : 4;
}
