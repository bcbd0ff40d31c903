// C runtime file descriptors in tests: opening a file read-only, reading and closing, for the tests that
// hand the library a descriptor or read the pipe it made.
//
// Threads: any test thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::test {

// -1 when the file cannot be opened (binary mode where that matters).
int openReadOnlyFd(const std::string& path);
// The bytes read (0 at the end), -1 on failure.
int64_t readFd(int fd, uint8_t* data, size_t size);
void closeFd(int fd);

}  // namespace zel::test
