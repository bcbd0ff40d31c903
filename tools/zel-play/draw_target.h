// Where zel-play draws: an offscreen GL context (the tests' native contexts: Mesa EGL surfaceless on Linux,
// a hidden WGL window on Windows) with an RGBA frame buffer the renderer draws into, or a window of its own
// whose frame buffer is shown after each picture (window_gl.h); current on the thread that made it, with a
// read-back of what was drawn.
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

class DrawTarget {
 public:
  explicit DrawTarget(std::unique_ptr<zel::test::GLTestContext> native);
  ~DrawTarget();
  DrawTarget(const DrawTarget&) = delete;
  DrawTarget& operator=(const DrawTarget&) = delete;
  // The GL name of the frame buffer to draw into (0: the window's own).
  unsigned fbo() const { return fbo_; }
  // Shows what was drawn: a buffer swap in a window, nothing offscreen. False when the swap failed.
  bool present();
  // Rows of the frame buffer, top row first (width x height x 4 bytes).
  std::vector<uint8_t> readRgba() const;
  int width() const { return width_; }
  int height() const { return height_; }
  // The driver's GL entry point of that name, null when it has none.
  void* lookup(const char* name) const;

  // Makes the frame buffer; false when GL lacks the entry points or the buffer is incomplete.
  bool makeFramebuffer(int width, int height);
  // Draws into the window of a window context (the native context given to the constructor).
  void useWindow(int width, int height);

 private:
  std::unique_ptr<zel::test::GLTestContext> native_;
  unsigned fbo_ = 0;
  unsigned texture_ = 0;
  int width_ = 0, height_ = 0;
  bool windowed_ = false;
};

// Null with the reason in *why when this platform cannot make one here.
std::unique_ptr<DrawTarget> makeOffscreenGL(int width, int height, std::string* why);
std::unique_ptr<DrawTarget> makeWindowGL(int width, int height, std::string* why);

}  // namespace zel_play
