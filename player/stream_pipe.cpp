/*
 * Manages the life of a pipe's two descriptors. The write end is closed directly, while the read
 * end moves to retired_, on the next open to unreachable_, and is closed from those lists.
 * write_mutex_ covers writing and closing, retired_mutex_ covers both lists.
 */
#include "player/stream_pipe.h"

#include <vector>

namespace zel {
namespace {
constexpr int kWriteStepMs = 20;
}

StreamPipe::~StreamPipe() {
  closeWriteEnd();
  closeReadEnds();
}

bool StreamPipe::open(size_t bufferBytes, int* error, std::string* message) {
  closeWriteEnd();
  retireReadEnd();
  {
    std::lock_guard lock(retired_mutex_);
    unreachable_.insert(unreachable_.end(), retired_.begin(), retired_.end());
    retired_.clear();
  }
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
  // Set before taking the lock: a writer holds write_mutex_ for its whole buffer and leaves early
  // only when it sees this flag.
  closing_ = true;
  std::lock_guard lock(write_mutex_);
  const int fd = fds_[1].exchange(-1);
  if (fd >= 0) pipe_os::close(fd);
}

void StreamPipe::retireReadEnd() {
  std::lock_guard lock(retired_mutex_);
  if (const int fd = fds_[0].exchange(-1); fd >= 0) retired_.push_back(fd);
}

bool StreamPipe::holdsUnreachable() {
  std::lock_guard lock(retired_mutex_);
  return !unreachable_.empty();
}

void StreamPipe::closeUnreachable() {
  std::vector<int> ends;
  {
    std::lock_guard lock(retired_mutex_);
    ends.swap(unreachable_);
  }
  // Closed outside the lock; the swap has already made this call their sole owner.
  for (int fd : ends) pipe_os::close(fd);
}

void StreamPipe::closeReadEnds() {
  // Must come before the lock, since it takes the same non-recursive mutex.
  retireReadEnd();
  std::lock_guard lock(retired_mutex_);
  for (int fd : retired_) pipe_os::close(fd);
  for (int fd : unreachable_) pipe_os::close(fd);
  retired_.clear();
  unreachable_.clear();
}

}  // namespace zel
