// Start-up's writer file: deletion, the leftover rule, creation, writing and the log report.
#include "front_end/writer_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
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

// Runs prepare_writer_file in a child process that lives under the limit and returns its status.
// A read-only directory is one that the child may not write: as root, the child gives up its
// privileges for the user nobody, since a mode without write bits does not stop root.
WriterFileStatus prepare_under(Limit limit, const std::string& dir, const std::string& path) {
  const bool as_root = geteuid() == 0;
  if (limit == Limit::ReadOnlyDirectory && !as_root) chmod(dir.c_str(), 0555);
  const pid_t child = fork();
  if (child == 0) {
    if (limit == Limit::ReadOnlyDirectory && as_root) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    }
    if (limit == Limit::FileSizeLimit) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit small = {1000, 1000};
      if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(101);
    }
    _exit(static_cast<int>(prepare_writer_file(path.c_str(), kImage.data(), kImage.size())));
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  chmod(dir.c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) < 100)
      << "the child could not set up its limit: " << wait_status;
  return static_cast<WriterFileStatus>(WEXITSTATUS(wait_status));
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

void place_leftover(Leftover leftover, const std::string& path) {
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
  ASSERT_TRUE(write_file(path, leftover_bytes(leftover)));
}

// What is in the writer file's place afterwards.
enum class After { Image, LeftoverUnchanged, NoFile, PartOfImage, LinkUnfollowed };

struct Case {
  const char* name;
  Leftover leftover;
  Limit limit;
  WriterFileStatus status;
  After after;
};

const Case kCases[] = {
    {"no file there", Leftover::None, Limit::None, WriterFileStatus::Written, After::Image},
    {"other contents replaced", Leftover::OtherBytes, Limit::None, WriterFileStatus::Written,
     After::Image},
    {"empty file replaced", Leftover::Empty, Limit::None, WriterFileStatus::Written, After::Image},
    {"identical undeletable leftover kept", Leftover::SameAsImage, Limit::ReadOnlyDirectory,
     WriterFileStatus::KeptIdentical, After::LeftoverUnchanged},
    {"other undeletable leftover refused", Leftover::OtherBytes, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged},
    {"empty undeletable leftover refused", Leftover::Empty, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged},
    {"leftover one byte longer refused", Leftover::ImagePlusByte, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged},
    {"leftover one byte shorter refused", Leftover::ImageLessByte, Limit::ReadOnlyDirectory,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged},
    {"leftover with another last byte refused", Leftover::LastByteDiffers,
     Limit::ReadOnlyDirectory, WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged},
    {"non-empty directory in the way refused", Leftover::NonEmptyDirectory, Limit::None,
     WriterFileStatus::LeftoverDiffers, After::LeftoverUnchanged},
    {"read-only directory without a file", Leftover::None, Limit::ReadOnlyDirectory,
     WriterFileStatus::CreateFailed, After::NoFile},
    {"missing directory", Leftover::None, Limit::MissingDirectory,
     WriterFileStatus::CreateFailed, After::NoFile},
    {"file size limit", Leftover::None, Limit::FileSizeLimit, WriterFileStatus::ShortWrite,
     After::PartOfImage},
    {"undeletable dangling link not followed", Leftover::DanglingLink, Limit::ReadOnlyDirectory,
     WriterFileStatus::CreateFailed, After::LinkUnfollowed},
};

class PrepareWriterFile : public testing::TestWithParam<Case> {};

TEST_P(PrepareWriterFile, LeavesTheExpectedFile) {
  const Case& c = GetParam();
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = c.limit == Limit::MissingDirectory ? temp.path() + "/missing" : temp.path();
  const std::string path = dir + "/" + kWriterFileName;
  place_leftover(c.leftover, path);

  const WriterFileStatus status =
      c.limit == Limit::None ? prepare_writer_file(path.c_str(), kImage.data(), kImage.size())
                             : prepare_under(c.limit, dir, path);
  EXPECT_EQ(static_cast<int>(status), static_cast<int>(c.status));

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
  ASSERT_EQ(static_cast<int>(prepare_writer_file(path.c_str(), kImage.data(), kImage.size())),
            static_cast<int>(WriterFileStatus::Written));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  const int status = std::system(("'" + path + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// Created with every permission bit, less the umask.
TEST(WriterFile, WrittenFileKeepsTheUmask) {
  struct Case { mode_t mask; mode_t mode; };
  const Case cases[] = {{027, 0750}, {0, 0777}, {002, 0775}};
  for (const Case& c : cases) {
    TempDir temp;
    const std::string path = temp.path() + "/" + kWriterFileName;
    const mode_t old_mask = umask(c.mask);
    const WriterFileStatus status = prepare_writer_file(path.c_str(), kImage.data(), kImage.size());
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
        prepare_writer_file(path.c_str(), kImage.data(), kImage.size(), take_the_name);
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
    const std::string message = writer_file_message(r.status);
    EXPECT_EQ(!message.empty(), r.has_message);
    if (r.has_message) {
      EXPECT_EQ(message.rfind(kWriterFileName, 0), 0u) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

}  // namespace
