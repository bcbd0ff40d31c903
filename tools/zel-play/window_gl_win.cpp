#include "window_gl.h"

namespace zel_play {

// The Windows build draws offscreen only (its benchmarks run on Linux).
std::unique_ptr<WindowContext> makeWindowContext(int, int, std::string* why) {
  if (why) *why = "zel-play has no window mode on Windows";
  return nullptr;
}

}  // namespace zel_play
