// Start-up's writer file: deletion, the leftover rule, creation, writing and the log report.
#include "front_end/writer_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_files.h"

namespace {

// A writer image that a shell can run (it ends with status 7), long enough to be compared and
// written in several pieces, with bytes of every value behind the script.
Bytes make_image() {
  const std::string script = "#!/bin/sh\nexit 7\n";
  Bytes image(script.begin(), script.end());
  uint32_t state = 12345;
  while (image.size() < 200003) {
    state = state * 1103515245u + 12345u;
    image.push_back(static_cast<unsigned char>(state >> 16));
  }
  return image;
}

const Bytes kImage = make_image();

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// What stands in the way of start-up while it prepares the writer file.
enum class Limit {
  None,
  ReadOnlyDirectory,  // the directory's entries cannot be changed: no deletion, no creation
  MissingDirectory,   // the writer file's directory does not exist
  FileSizeLimit,      // the process may not write a file as long as the image
};

constexpr uid_t kNobody = 65534;

// The user that start-up runs as under a limit: as root, a read-only directory is one that the
// child may not write because it gives up its privileges for the user nobody (a mode without
// write bits does not stop root).
uid_t runner_uid(Limit limit) {
  return limit == Limit::ReadOnlyDirectory && geteuid() == 0 ? kNobody : geteuid();
}

// Waits for a child for at most 20 seconds; a child still running then is killed and counts as
// one that blocked.
bool wait_bounded(pid_t child, int* wait_status) {
  for (int i = 0; i < 2000; ++i) {
    if (waitpid(child, wait_status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, wait_status, 0);
  return false;
}

// Runs prepare_writer_file in a child process that lives under the limit and returns what it
// did.
WriterFileOutcome prepare_under(Limit limit, const std::string& dir, const std::string& path) {
  const bool as_root = geteuid() == 0;
  if (limit == Limit::ReadOnlyDirectory && !as_root) chmod(dir.c_str(), 0555);
  const pid_t child = fork();
  if (child == 0) {
    if (limit == Limit::ReadOnlyDirectory && as_root) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    }
    if (limit == Limit::FileSizeLimit) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit small = {1000, 1000};
      if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(101);
    }
    const WriterFileOutcome outcome = prepare_writer_file(path.c_str(), kImage.data(), kImage.size());
    _exit(static_cast<int>(outcome.status) * 10 + static_cast<int>(outcome.fault));
  }
  int wait_status = 0;
  const bool ended = wait_bounded(child, &wait_status);
  chmod(dir.c_str(), 0755);
  EXPECT_TRUE(ended) << "start-up blocked";
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) < 100)
      << "the child could not set up its limit: " << wait_status;
  const int code = WEXITSTATUS(wait_status);
  return {static_cast<WriterFileStatus>(code / 10), static_cast<WriterFault>(code % 10)};
}

// What is in the writer file's place before start-up.
enum class Leftover {
  None,
  SameAsImage,
  OtherBytes,
  Empty,
  ImagePlusByte,
  ImageLessByte,
  LastByteDiffers,
  NonEmptyDirectory,  // cannot be deleted, even by root, yet opens for reading
  DanglingLink,       // a symbolic link to a file that does not exist, in a directory that
                      // anyone may write: opening it for writing would create that file
  OtherOwner,         // the image, owned by another user
  GroupWritable,      // the image, writable by the group
  HardLinked,         // the image, with a second name in the directory
  Fifo,               // a named pipe: opening it for reading would wait for a writer
};

// Where the dangling link of a leftover points.
std::string link_target(const std::string& path) { return path + ".d/planted"; }

Bytes leftover_bytes(Leftover leftover) {
  Bytes bytes = kImage;
  switch (leftover) {
    case Leftover::OtherBytes: return Bytes{'M', 'Z', 0, 1, 2, 3};
    case Leftover::Empty: return Bytes();
    case Leftover::ImagePlusByte: bytes.push_back(0); break;
    case Leftover::ImageLessByte: bytes.pop_back(); break;
    case Leftover::LastByteDiffers: bytes.back() ^= 1; break;
    default: break;
  }
  return bytes;
}

// Puts the leftover in place, owned by owner (as root; else by the test's user).
void place_leftover(Leftover leftover, const std::string& path, uid_t owner) {
  if (leftover == Leftover::None) return;
  if (leftover == Leftover::DanglingLink) {
    const std::string target_dir = path + ".d";
    ASSERT_EQ(mkdir(target_dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(target_dir.c_str(), 0777), 0);
    ASSERT_EQ(symlink(link_target(path).c_str(), path.c_str()), 0);
    return;
  }
  if (leftover == Leftover::NonEmptyDirectory) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(path + "/inside", Bytes{1}));
    return;
  }
  if (leftover == Leftover::Fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  } else {
    ASSERT_TRUE(write_file(path, leftover_bytes(leftover)));
    ASSERT_EQ(chmod(path.c_str(), leftover == Leftover::GroupWritable ? 0775 : 0755), 0);
  }
  if (leftover == Leftover::HardLinked) {
    ASSERT_EQ(link(path.c_str(), (path + ".2").c_str()), 0);
  }
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(path.c_str(), leftover == Leftover::OtherOwner ? 4242 : owner, 0), 0);
  }
}

// What is in the writer file's place afterwards.
enum class After { Image, LeftoverUnchanged, NoFile, PartOfImage, LinkUnfollowed, Fifo };

struct Case {
  const char* name;
  Leftover leftover;
  Limit limit;
  WriterFileStatus status;
  After after;
  WriterFault fault = WriterFault::None;
};

const Case kCases[] = {
    {"no file there", Leftover::None, Limit::None, WriterFileStatus::Written, After::Image},
    {"other contents replaced", Leftover::OtherBytes, Limit::None, WriterFileStatus::Written,
     After::Image},
    {"empty file replaced", Leftover::Empty, Limit::None, WriterFileStatus::Written, After::Image},
    {"identical undeletable leftover kept", Leftover::SameAsImage, Limit::ReadOnlyDirectory,
     WriterFileStatus::KeptIdentical, After::LeftoverUnchanged},
    {"other undeletable leftover refused", Leftover::OtherBytes, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged, WriterFault::OtherBytes},
    {"empty undeletable leftover refused", Leftover::Empty, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged, WriterFault::OtherBytes},
    {"leftover one byte longer refused", Leftover::ImagePlusByte, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged, WriterFault::OtherBytes},
    {"leftover one byte shorter refused", Leftover::ImageLessByte, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged, WriterFault::OtherBytes},
    {"leftover with another last byte refused", Leftover::LastByteDiffers,
     Limit::ReadOnlyDirectory, WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged,
     WriterFault::OtherBytes},
    {"identical leftover of another user refused", Leftover::OtherOwner,
     Limit::ReadOnlyDirectory, WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged,
     WriterFault::OtherOwner},
    {"identical group-writable leftover refused", Leftover::GroupWritable,
     Limit::ReadOnlyDirectory, WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged,
     WriterFault::WritableByOthers},
    {"identical hard-linked leftover refused", Leftover::HardLinked, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged, WriterFault::SeveralLinks},
    {"undeletable FIFO refused without waiting", Leftover::Fifo, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::Fifo, WriterFault::NotRegular},
    {"non-empty directory in the way refused", Leftover::NonEmptyDirectory, Limit::None,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged, WriterFault::NotRegular},
    {"read-only directory without a file", Leftover::None, Limit::ReadOnlyDirectory,
     WriterFileStatus::CreateFailed, After::NoFile},
    {"missing directory", Leftover::None, Limit::MissingDirectory,
     WriterFileStatus::CreateFailed, After::NoFile},
    {"file size limit", Leftover::None, Limit::FileSizeLimit, WriterFileStatus::ShortWrite,
     After::PartOfImage},
    {"undeletable dangling link not followed", Leftover::DanglingLink, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LinkUnfollowed, WriterFault::NotRegular},
};

class PrepareWriterFile : public testing::TestWithParam<Case> {};

TEST_P(PrepareWriterFile, LeavesTheExpectedFile) {
  const Case& c = GetParam();
  if (c.leftover == Leftover::OtherOwner && geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = c.limit == Limit::MissingDirectory ? temp.path() + "/missing" : temp.path();
  const std::string path = dir + "/" + kWriterFileName;
  place_leftover(c.leftover, path, runner_uid(c.limit));

  const WriterFileOutcome outcome =
      c.limit == Limit::None ? prepare_writer_file(path.c_str(), kImage.data(), kImage.size())
                             : prepare_under(c.limit, dir, path);
  EXPECT_EQ(static_cast<int>(outcome.status), static_cast<int>(c.status));
  EXPECT_EQ(static_cast<int>(outcome.fault), static_cast<int>(c.fault));

  Bytes now;
  switch (c.after) {
    case After::Image:
      ASSERT_TRUE(read_file(path, &now));
      EXPECT_TRUE(now == kImage) << "size " << now.size();
      break;
    case After::LeftoverUnchanged:
      if (c.leftover == Leftover::NonEmptyDirectory) {
        EXPECT_TRUE(is_directory(path));
      } else {
        ASSERT_TRUE(read_file(path, &now));
        EXPECT_TRUE(now == leftover_bytes(c.leftover)) << "size " << now.size();
      }
      break;
    case After::Fifo: {
      struct stat st;
      EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
      break;
    }
    case After::NoFile:
      EXPECT_FALSE(exists(path));
      break;
    case After::LinkUnfollowed:
      EXPECT_TRUE(exists(path));
      EXPECT_FALSE(exists(link_target(path))) << "the writer was written through the link";
      break;
    case After::PartOfImage:
      ASSERT_TRUE(read_file(path, &now));
      EXPECT_LT(now.size(), kImage.size());
      EXPECT_TRUE(std::equal(now.begin(), now.end(), kImage.begin()));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrepareWriterFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return test_name(info.param.name);
                         });

TEST(WriterFile, WrittenFileRunsAsAProgram) {
  TempDir temp;
  const std::string path = temp.path() + "/" + kWriterFileName;
  ASSERT_TRUE(write_file(path, Bytes{'o', 'l', 'd'}));
  ASSERT_EQ(static_cast<int>(prepare_writer_file(path.c_str(), kImage.data(), kImage.size()).status),
            static_cast<int>(WriterFileStatus::Written));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  const int status = std::system(("'" + path + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// Executable by everyone and writable by its owner only, less the umask: a umask that would let
// others write grants them nothing.
TEST(WriterFile, WrittenFileKeepsTheUmask) {
  struct Case { mode_t mask; mode_t mode; };
  const Case cases[] = {{027, 0750}, {0, 0755}, {002, 0755}, {077, 0700}};
  for (const Case& c : cases) {
    TempDir temp;
    const std::string path = temp.path() + "/" + kWriterFileName;
    const mode_t old_mask = umask(c.mask);
    const WriterFileStatus status =
        prepare_writer_file(path.c_str(), kImage.data(), kImage.size()).status;
    umask(old_mask);
    ASSERT_EQ(static_cast<int>(status), static_cast<int>(WriterFileStatus::Written)) << c.mask;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mask;
  }
}

// Another process may take the name after the leftover check and before the creation: with a
// file of its own, or a hard link to a file elsewhere. Neither is written to.
TEST(WriterFile, NameTakenBeforeTheCreationIsNeverWrittenThrough) {
  const Bytes planted = {'M', 'Z', 9, 8, 7};
  for (const bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "hard link" : "file");
    TempDir temp;
    const std::string path = temp.path() + "/" + kWriterFileName;
    const std::string elsewhere = temp.path() + "/elsewhere";
    ASSERT_TRUE(write_file(elsewhere, planted));
    const auto take_the_name = [&] {
      if (hard_link) {
        ASSERT_EQ(link(elsewhere.c_str(), path.c_str()), 0);
      } else {
        ASSERT_TRUE(write_file(path, planted));
      }
    };
    const WriterFileStatus status =
        prepare_writer_file(path.c_str(), kImage.data(), kImage.size(), take_the_name).status;
    EXPECT_EQ(static_cast<int>(status), static_cast<int>(WriterFileStatus::CreateFailed));
    for (const std::string& file : {path, elsewhere}) {
      Bytes now;
      ASSERT_TRUE(read_file(file, &now)) << file;
      EXPECT_TRUE(now == planted) << file << ": size " << now.size();
    }
  }
}

struct Report {
  WriterFileStatus status;
  bool may_start;
  bool has_message;
};

TEST(WriterFile, OnlyAWrittenOrIdenticalFileMayStartAndTheRestIsReported) {
  const Report reports[] = {
      {WriterFileStatus::Written, true, false},
      {WriterFileStatus::KeptIdentical, true, false},
      {WriterFileStatus::LeftoverDiffers, false, true},
      {WriterFileStatus::CreateFailed, false, true},
      {WriterFileStatus::ShortWrite, false, true},
      {WriterFileStatus::NotPrepared, false, true},
  };
  for (const Report& r : reports) {
    SCOPED_TRACE(static_cast<int>(r.status));
    EXPECT_EQ(writer_may_start(r.status), r.may_start);
    const std::string message = writer_file_message({r.status});
    EXPECT_EQ(!message.empty(), r.has_message);
    if (r.has_message) {
      EXPECT_EQ(message.rfind(kWriterFileName, 0), 0u) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// What the launch opens: a handle on the file only when the file behind the handle is fit to
// run; the fault says why not.
TEST(WriterFile, OpenedOnlyWhenFitToRun) {
  struct Case {
    const char* name;
    Leftover file;
    WriterFault fault;
  };
  const Case cases[] = {
      {"the image", Leftover::SameAsImage, WriterFault::None},
      {"missing", Leftover::None, WriterFault::CannotOpen},
      {"another last byte", Leftover::LastByteDiffers, WriterFault::OtherBytes},
      {"one byte longer", Leftover::ImagePlusByte, WriterFault::OtherBytes},
      {"owned by another user", Leftover::OtherOwner, WriterFault::OtherOwner},
      {"writable by the group", Leftover::GroupWritable, WriterFault::WritableByOthers},
      {"hard-linked", Leftover::HardLinked, WriterFault::SeveralLinks},
      {"a FIFO", Leftover::Fifo, WriterFault::NotRegular},
      {"a link", Leftover::DanglingLink, WriterFault::NotRegular},
      {"a directory", Leftover::NonEmptyDirectory, WriterFault::NotRegular},
  };
  // An open that waits for a FIFO's writer would wait forever: the alarm ends the test instead.
  alarm(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file == Leftover::OtherOwner && geteuid() != 0) continue;
    TempDir temp;
    const std::string path = temp.path() + "/" + kWriterFileName;
    place_leftover(c.file, path, geteuid());
    if (c.file == Leftover::DanglingLink) {
      ASSERT_TRUE(write_file(link_target(path), kImage));
    }
    const OpenedWriter opened = open_checked_writer(path.c_str(), kImage.data(), kImage.size());
    EXPECT_EQ(static_cast<int>(opened.fault), static_cast<int>(c.fault));
    EXPECT_EQ(opened.fd >= 0, c.fault == WriterFault::None);
    if (c.fault == WriterFault::CannotOpen) {
      EXPECT_EQ(opened.error, ENOENT);
    }
    if (opened.fd >= 0) {
      EXPECT_EQ(fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      EXPECT_EQ(fcntl(opened.fd, F_GETFL) & O_ACCMODE, O_RDONLY);
      close(opened.fd);
    }
  }
  alarm(0);
}

// Each fault has its own words in the log.
TEST(WriterFile, EachFaultIsNamed) {
  const WriterFault faults[] = {WriterFault::CannotOpen, WriterFault::NotRegular,
                                WriterFault::OtherOwner, WriterFault::WritableByOthers,
                                WriterFault::SeveralLinks, WriterFault::OtherBytes};
  std::vector<std::string> texts;
  for (const WriterFault fault : faults) texts.push_back(writer_fault_text(fault));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string()), 0);
  EXPECT_EQ(writer_file_message({WriterFileStatus::LeftoverDiffers, WriterFault::SeveralLinks}),
            "upgrade_flash.exe could not be deleted and has more than one link: "
            "the writer will not be started");
}

}  // namespace
