/*
 * Tells named pipes from other paths with stat, then opens them for a blocking read or briefly for
 * writing to end such a read's wait.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ffmpeg/plugin/pipe_open_release.h"

namespace ffmpeg {

bool releasePipeOpen(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return true;
  // Fails with ENXIO while no reader has the pipe open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Other errors, such as EACCES, return true like a release.
  if (fd < 0) return errno != ENXIO;
  ::close(fd);
  return true;
}

int openNamedPipeForReading(const std::string& path, bool* isPipe) {
  struct stat st {};
  *isPipe = !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  if (!*isPipe) return -1;
  int fd = -1;
  // A signal can interrupt the wait for a writer; without the retry that would look like a failed
  // open.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void closePipeDescriptor(int fd) {
  // Accepts the -1 of a failed open.
  if (fd >= 0) ::close(fd);
}

}  // namespace ffmpeg
