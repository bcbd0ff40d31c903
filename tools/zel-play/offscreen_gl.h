// An offscreen GL context (the tests' native contexts: Mesa EGL surfaceless on Linux, a hidden WGL window
// on Windows), current on the thread that made it, with an RGBA frame buffer the renderer draws into and
// a read-back of it.
//
// Threads: made, used and destroyed on one thread. Ownership: the caller owns the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel::test {
class GLTestContext;
}

namespace zel_play {

class OffscreenGL {
 public:
  explicit OffscreenGL(std::unique_ptr<zel::test::GLTestContext> native);
  ~OffscreenGL();
  OffscreenGL(const OffscreenGL&) = delete;
  OffscreenGL& operator=(const OffscreenGL&) = delete;
  // The frame buffer's GL name, or 0 when it could not be made.
  unsigned fbo() const { return fbo_; }
  // Rows of the frame buffer, top row first (width x height x 4 bytes).
  std::vector<uint8_t> readRgba() const;
  int width() const { return width_; }
  int height() const { return height_; }
  // The driver's GL entry point of that name, null when it has none.
  void* lookup(const char* name) const;

  // Makes the frame buffer; false when GL lacks the entry points or the buffer is incomplete.
  bool makeFramebuffer(int width, int height);

 private:
  std::unique_ptr<zel::test::GLTestContext> native_;
  unsigned fbo_ = 0;
  unsigned texture_ = 0;
  int width_ = 0, height_ = 0;
};

// Null with the reason in *why when this platform cannot make one here.
std::unique_ptr<OffscreenGL> makeOffscreenGL(int width, int height, std::string* why);

}  // namespace zel_play
