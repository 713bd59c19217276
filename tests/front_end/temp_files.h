// Small helpers of the front end's GoogleTest tests: temporary directories, whole-file reading,
// and test names from case names.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline bool read_file(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

inline bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// A fresh directory under /tmp that everyone may enter and read, removed with its contents.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/front_end_test_XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
    chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    if (path_.empty()) return;
    chmod(path_.c_str(), 0755);
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A test name made of a case's name: every character other than a letter or digit becomes '_'.
inline std::string test_name(std::string name) {
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}
