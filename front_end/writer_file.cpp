#include "front_end/writer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Whether the open file holds exactly the size bytes of image, no more and no fewer.
// A file that cannot be read (a directory, an I/O error) holds nothing that matches.
bool has_contents(FILE* file, const unsigned char* image, size_t size) {
  unsigned char chunk[65536];
  size_t compared = 0;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got == 0) break;
    if (got > size - compared || std::memcmp(chunk, image + compared, got) != 0) return false;
    compared += got;
  }
  return !std::ferror(file) && compared == size;
}

// Creates the file anew with read, write and execute bits for everyone, less the umask, so that
// the writer can be run from it. Whatever took the name since the deletion (a link planted to
// make us write elsewhere) makes the creation fail instead.
FILE* create_executable(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

WriterFileStatus prepare_writer_file(const char* path, const unsigned char* image,
                                     size_t image_size,
                                     const std::function<void()>& before_creation) {
  // The result does not matter: what counts is whether a file is still there afterwards.
  std::remove(path);

  if (FILE* leftover = std::fopen(path, "rb")) {
    const bool identical = has_contents(leftover, image, image_size);
    std::fclose(leftover);
    return identical ? WriterFileStatus::KeptIdentical : WriterFileStatus::LeftoverDiffers;
  }

  if (before_creation) before_creation();
  FILE* out = create_executable(path);
  if (out == nullptr) return WriterFileStatus::CreateFailed;
  // The whole image in one write of one element.
  const bool written = image_size == 0 || std::fwrite(image, image_size, 1, out) == 1;
  const bool closed = std::fclose(out) == 0;
  return written && closed ? WriterFileStatus::Written : WriterFileStatus::ShortWrite;
}

bool writer_file_matches(const char* path, const unsigned char* image, size_t image_size) {
  if (image == nullptr) return false;
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  FILE* file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    close(fd);
    return false;
  }
  const bool identical = has_contents(file, image, image_size);
  std::fclose(file);
  return identical;
}

bool writer_may_start(WriterFileStatus status) {
  return status == WriterFileStatus::Written || status == WriterFileStatus::KeptIdentical;
}

std::string writer_file_message(WriterFileStatus status) {
  const std::string name = kWriterFileName;
  switch (status) {
    case WriterFileStatus::NotPrepared:
      return name + " was not prepared: the writer will not be started";
    case WriterFileStatus::LeftoverDiffers:
      return name + " could not be deleted and differs from the built-in writer: "
             "the writer will not be started";
    case WriterFileStatus::CreateFailed:
      return name + " could not be created: the writer will not be started";
    case WriterFileStatus::ShortWrite:
      return name + " could not be written completely: the writer will not be started";
    case WriterFileStatus::Written:
    case WriterFileStatus::KeptIdentical:
      break;
  }
  return std::string();
}
