#include <io.h>
#include <windows.h>

#include "ffmpeg/plugin/descriptor_wait.h"

namespace ffmpeg {
namespace {
constexpr DWORD kSliceMs = 20;
}

// Only pipes wait for a writer; PeekNamedPipe tells whether bytes are there without taking them.
bool waitForDescriptorInput(int fd, const std::function<bool()>& stop) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_PIPE) return true;
  for (;;) {
    if (stop()) return false;
    DWORD available = 0;
    // A failure (the writer closed the pipe) is the end of input, which the read reports.
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
    Sleep(kSliceMs);
  }
}

}  // namespace ffmpeg
