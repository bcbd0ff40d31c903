/*
 * C runtime calls in binary mode, so bytes arrive untranslated.
 */
#include <fcntl.h>
#include <io.h>

#include <climits>

#include "support/fd_io.h"

namespace zel::test {

int openReadOnlyFd(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY); }
int64_t readFd(int fd, uint8_t* data, size_t size) {
  // _read rejects counts above INT_MAX; larger requests become short reads.
  return _read(fd, data, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
}
void closeFd(int fd) { _close(fd); }

}  // namespace zel::test
