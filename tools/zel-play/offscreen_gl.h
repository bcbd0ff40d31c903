// An offscreen GL context of zel-play's own (no window): current on the thread that made it, with an
// RGBA frame buffer the renderer draws into and a read-back of it.
//
// Threads: made, used and destroyed on one thread. Ownership: the caller owns the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel_play {

class OffscreenGL {
 public:
  using Lookup = void* (*)(const char* name);
  virtual ~OffscreenGL() = default;
  // The frame buffer's GL name, or 0 when it could not be made.
  unsigned fbo() const { return fbo_; }
  // Rows of the frame buffer, top row first (width x height x 4 bytes).
  std::vector<uint8_t> readRgba() const;
  int width() const { return width_; }
  int height() const { return height_; }

 protected:
  // Makes the frame buffer with the platform's entry points; false when GL lacks them.
  bool makeFramebuffer(Lookup lookup, int width, int height);

 private:
  Lookup lookup_ = nullptr;
  unsigned fbo_ = 0;
  unsigned texture_ = 0;
  int width_ = 0, height_ = 0;
};

// Null with the reason in *why when this platform cannot make one here.
std::unique_ptr<OffscreenGL> makeOffscreenGL(int width, int height, std::string* why);

}  // namespace zel_play
