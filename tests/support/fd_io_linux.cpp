/*
 * Plain POSIX calls; a read may return fewer bytes than asked for before the end.
 */
#include <fcntl.h>
#include <unistd.h>

#include "support/fd_io.h"

namespace zel::test {

int openReadOnlyFd(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int64_t readFd(int fd, uint8_t* data, size_t size) { return ::read(fd, data, size); }
void closeFd(int fd) { ::close(fd); }

}  // namespace zel::test
