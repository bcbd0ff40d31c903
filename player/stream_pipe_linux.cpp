#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

#include "core/format_string.h"
#include "player/stream_pipe.h"
#include "zel/log.h"

namespace zel::pipe_os {
namespace {

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the application. The signal is
// blocked on this thread for the write, and one the write raised is taken before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_) == 0;
  }
  ~SigpipeBlock() {
    if (!blocked_) return;
    if (raised_ && !wasPending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipeSet_, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t old_;
  bool blocked_ = false;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

bool open(int fds[2], size_t bufferBytes, int* error, std::string* message) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = errno;
    *message = std::strerror(*error);
    fds[0] = fds[1] = -1;
    return false;
  }
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // Best effort: a process gets at most /proc/sys/fs/pipe-max-size, and less once its user's pipes hold
  // pipe-user-pages-soft pages; the largest size accepted, halving from the one asked for down to 1 MiB.
  const int asked = bufferBytes > 0x40000000 ? 0x40000000 : static_cast<int>(bufferBytes);
  int refusal = 0;
  for (int size = asked; size >= (1 << 20); size /= 2) {
    if (fcntl(fds[1], F_SETPIPE_SZ, size) >= 0) {
      refusal = 0;
      break;
    }
    refusal = errno;
  }
  const int got = fcntl(fds[1], F_GETPIPE_SZ);
  std::clog << abi::LogLevel::Info
            << formatString("stream pipe %d/%d: buffer of %d bytes (asked %d%s%s)", fds[0], fds[1], got, asked,
                            refusal ? ", refused: " : "", refusal ? std::strerror(refusal) : "")
            << std::endl;
  return true;
}

int64_t writeSome(int fd, const uint8_t* data, size_t size, int waitMs, int* error, std::string* message) {
  pollfd p{fd, POLLOUT, 0};
  const int ready = poll(&p, 1, waitMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  SigpipeBlock block;
  const ssize_t n = ::write(fd, data, size);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EINTR) return 0;
  *error = errno;
  if (*error == EPIPE) block.raised();
  *message = std::strerror(*error);
  return -1;
}

void close(int fd) { ::close(fd); }

}  // namespace zel::pipe_os
