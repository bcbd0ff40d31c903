#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "player/stream_pipe.h"

namespace zel::pipe_os {

bool open(int fds[2], size_t bufferBytes, int* error, std::string* message) {
  const unsigned size = bufferBytes > UINT_MAX ? UINT_MAX : static_cast<unsigned>(bufferBytes);
  if (_pipe(fds, size, _O_BINARY | _O_NOINHERIT) != 0) {
    *error = errno;
    *message = std::strerror(*error);
    fds[0] = fds[1] = -1;
    return false;
  }
  return true;
}

// An anonymous pipe here has no wait for room: the write blocks until the reader takes the bytes, so it is
// kept to one buffer's worth at a time.
int64_t writeSome(int fd, const uint8_t* data, size_t size, int, int* error, std::string* message) {
  const size_t part = size > (1u << 20) ? (1u << 20) : size;
  const int n = _write(fd, data, static_cast<unsigned>(part));
  if (n >= 0) return n;
  *error = errno;
  *message = std::strerror(*error);
  return -1;
}

void close(int fd) { _close(fd); }

}  // namespace zel::pipe_os
