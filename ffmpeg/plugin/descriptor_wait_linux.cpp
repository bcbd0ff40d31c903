#include <poll.h>

#include <cerrno>

#include "ffmpeg/plugin/descriptor_wait.h"

namespace ffmpeg {
namespace {
constexpr int kSliceMs = 20;
}

bool waitForDescriptorInput(int fd, const std::function<bool()>& stop) {
  for (;;) {
    if (stop()) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kSliceMs);
    // Readable, hung up or invalid: the read itself reports what it is.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;
  }
}

}  // namespace ffmpeg
