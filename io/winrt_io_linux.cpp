// No Windows Runtime on Linux: "WinRT" opens nothing.
#include <iostream>

#include "core/format_string.h"
#include "core/url_text.h"
#include "io/winrt_io.h"
#include "zel/log.h"

namespace zel {

WinRTIO::~WinRTIO() = default;
void WinRTIO::release() {}

// These give the same results as the Windows build does while no stream is open: 0 bytes, a
// refused seek and size 0.
int64_t WinRTIO::read(uint8_t*, int64_t) { return 0; }
int64_t WinRTIO::write(const uint8_t*, int64_t) { return 0; }
bool WinRTIO::seek(int64_t, int) { return false; }
int64_t WinRTIO::size() const { return 0; }

// Closing with an empty URL succeeds, as on Windows; a non-empty URL is logged and refused.
bool WinRTIO::onUrlChanged() {
  position_ = 0;
  if (url().empty()) return true;
  std::clog << abi::LogLevel::Warning
            << formatString("WinRT byte IO needs the Windows Runtime, not opened: %s", urlForLog(url()).c_str())
            << std::endl;
  return false;
}

}  // namespace zel
