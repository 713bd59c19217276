#include "front_end/writer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Whether the open file holds exactly the size bytes of image, no more and no fewer.
// A file that cannot be read holds nothing that matches.
bool has_contents(int fd, const unsigned char* image, size_t size) {
  unsigned char chunk[65536];
  size_t compared = 0;
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    const size_t n = static_cast<size_t>(got);
    if (n > size - compared || std::memcmp(chunk, image + compared, n) != 0) return false;
    compared += n;
  }
  return compared == size;
}

// What makes the file behind fd unfit to run; None when it is fit.
WriterFault judge(int fd, const unsigned char* image, size_t image_size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return WriterFault::NotRegular;
  if (st.st_uid != geteuid()) return WriterFault::OtherOwner;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return WriterFault::WritableByOthers;
  if (st.st_nlink != 1) return WriterFault::SeveralLinks;
  if (image == nullptr || static_cast<unsigned long long>(st.st_size) != image_size ||
      !has_contents(fd, image, image_size)) {
    return WriterFault::OtherBytes;
  }
  return WriterFault::None;
}

// Creates the file anew, executable by everyone and writable by its owner only, less the umask.
// Whatever took the name since the deletion (a link planted to make us write elsewhere) makes
// the creation fail instead.
FILE* create_executable(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

OpenedWriter open_checked_writer(const char* path, const unsigned char* image, size_t image_size) {
  OpenedWriter opened;
  // No link is followed, and a FIFO does not wait for a writer.
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    opened.error = errno;
    opened.fault = errno == ELOOP ? WriterFault::NotRegular : WriterFault::CannotOpen;
    return opened;
  }
  opened.fault = judge(fd, image, image_size);
  if (opened.fault == WriterFault::None) {
    opened.fd = fd;
  } else {
    close(fd);
  }
  return opened;
}

WriterFileOutcome prepare_writer_file(const char* path, const unsigned char* image,
                                      size_t image_size,
                                      const std::function<void()>& before_creation) {
  // The result does not matter: what counts is whether a file is still there afterwards.
  std::remove(path);

  const OpenedWriter leftover = open_checked_writer(path, image, image_size);
  if (leftover.fd >= 0) {
    close(leftover.fd);
    return {WriterFileStatus::KeptIdentical, WriterFault::None};
  }
  if (leftover.fault != WriterFault::CannotOpen) {
    return {WriterFileStatus::LeftoverDiffers, leftover.fault};
  }

  if (before_creation) before_creation();
  FILE* out = create_executable(path);
  if (out == nullptr) return {WriterFileStatus::CreateFailed, WriterFault::None};
  // The whole image in one write of one element.
  const bool written = image_size == 0 || std::fwrite(image, image_size, 1, out) == 1;
  const bool closed = std::fclose(out) == 0;
  return {written && closed ? WriterFileStatus::Written : WriterFileStatus::ShortWrite,
          WriterFault::None};
}

std::string writer_fault_text(WriterFault fault) {
  switch (fault) {
    case WriterFault::CannotOpen: return "cannot be opened";
    case WriterFault::NotRegular: return "is not a regular file";
    case WriterFault::OtherOwner: return "is owned by another user";
    case WriterFault::WritableByOthers: return "is writable by other users";
    case WriterFault::SeveralLinks: return "has more than one link";
    case WriterFault::OtherBytes: return "differs from the built-in writer";
    case WriterFault::None: break;
  }
  return std::string();
}

bool writer_may_start(WriterFileStatus status) {
  return status == WriterFileStatus::Written || status == WriterFileStatus::KeptIdentical;
}

std::string writer_file_message(const WriterFileOutcome& outcome) {
  const std::string name = kWriterFileName;
  switch (outcome.status) {
    case WriterFileStatus::NotPrepared:
      return name + " was not prepared: the writer will not be started";
    case WriterFileStatus::LeftoverDiffers:
      return name + " could not be deleted and " + writer_fault_text(outcome.fault) +
             ": the writer will not be started";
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
