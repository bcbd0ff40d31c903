#include "player/stream_pipe.h"

namespace zel {
namespace {
constexpr int kWriteStepMs = 20;
}

StreamPipe::~StreamPipe() {
  closeWriteEnd();
  closeReadEnd();
}

bool StreamPipe::open(size_t bufferBytes, int* error, std::string* message) {
  closeWriteEnd();
  closeReadEnd();
  int fds[2] = {-1, -1};
  if (!pipe_os::open(fds, bufferBytes, error, message)) return false;
  std::lock_guard lock(write_mutex_);
  fds_[0] = fds[0];
  fds_[1] = fds[1];
  closing_ = false;
  return true;
}

bool StreamPipe::write(const uint8_t* data, size_t size, int* error, std::string* message) {
  std::lock_guard lock(write_mutex_);
  const int fd = fds_[1].load();
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    if (closing_) return false;
    const int64_t n = pipe_os::writeSome(fd, data + done, size - done, kWriteStepMs, error, message);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void StreamPipe::closeWriteEnd() {
  closing_ = true;
  std::lock_guard lock(write_mutex_);
  const int fd = fds_[1].exchange(-1);
  if (fd >= 0) pipe_os::close(fd);
}

void StreamPipe::closeReadEnd() {
  const int fd = fds_[0].exchange(-1);
  if (fd >= 0) pipe_os::close(fd);
}

}  // namespace zel
