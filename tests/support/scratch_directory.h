// A directory for the files one test process writes, named by a prefix and the process id, made on
// construction and removed with everything in it on destruction. Held in a function-local static, it goes at
// the program's normal exit, after every user of the path: gtest runs each case in a process of its own under
// CTest, so a directory left behind per process soon fills the disk.
//
// Threads: constructed once (function-local static); path() from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace zel::test {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
    std::error_code ignored;
    std::filesystem::create_directories(path_, ignored);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zel::test
