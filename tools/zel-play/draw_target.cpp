/*
 * Sets up a GL context to draw into and reads the picture back as RGBA rows. The offscreen path
 * pairs a native context with a texture-backed frame buffer, while the window path uses the
 * window's own frame buffer, numbered 0. GL calls go through pointers fetched by lookup(), so the
 * context has to be current on the calling thread. The size and the windowed flag set during
 * creation decide what present() and readRgba() do later.
 */
#include "draw_target.h"

#include <cstring>

#include "support/gl_test_context.h"
#include "window_gl.h"

namespace zel_play {
namespace {
using GenFn = void (*)(int, unsigned*);
using BindFn = void (*)(unsigned, unsigned);
using TexImageFn = void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
using ParamFn = void (*)(unsigned, unsigned, int);
using AttachFn = void (*)(unsigned, unsigned, unsigned, unsigned, int);
using StatusFn = unsigned (*)(unsigned);
using ReadFn = void (*)(int, int, int, int, unsigned, unsigned, void*);
using IntFn = void (*)(unsigned, int*);
constexpr unsigned kTexture2D = 0x0DE1, kRgba = 0x1908, kRgba8 = 0x8058, kUnsignedByte = 0x1401, kFramebuffer = 0x8D40,
                   kColor0 = 0x8CE0, kComplete = 0x8CD5, kMinFilter = 0x2801, kNearest = 0x2600,
                   kFramebufferBinding = 0x8CA6;

}  // namespace

DrawTarget::DrawTarget(std::unique_ptr<zel::test::GLTestContext> native) : native_(std::move(native)) {}
// Defined here because the header only forward-declares the context type, and unique_ptr needs the
// complete type to delete it.
DrawTarget::~DrawTarget() = default;

void* DrawTarget::lookup(const char* name) const { return native_ ? native_->lookup(name) : nullptr; }

std::unique_ptr<DrawTarget> makeOffscreenGL(int width, int height, std::string* why) {
  for (const char* flavour : {"egl-core", "egl-gles", "wgl"}) {
    auto native = zel::test::makeGLTestContext(flavour, why);
    // The context must be current before makeFramebuffer, whose GL calls act on the current one. A
    // flavour that fails at either step is destroyed before the next is tried.
    if (!native || !native->makeCurrent()) continue;
    auto gl = std::make_unique<DrawTarget>(std::move(native));
    if (gl->makeFramebuffer(width, height)) return gl;
    if (why) *why = "no frame buffer";
  }
  return nullptr;
}

std::unique_ptr<DrawTarget> makeWindowGL(int width, int height, std::string* why) {
  std::unique_ptr<WindowContext> native = makeWindowContext(width, height, why);
  if (!native) return nullptr;
  auto gl = std::make_unique<DrawTarget>(std::move(native));
  gl->useWindow(width, height);
  return gl;
}

void DrawTarget::useWindow(int width, int height) {
  fbo_ = 0;
  width_ = width;
  height_ = height;
  // Tells a window's frame buffer 0 apart from an offscreen target that has none.
  windowed_ = true;
}

// The cast holds only because makeWindowGL hands over a WindowContext before calling useWindow; on
// another kind of context it would be undefined.
bool DrawTarget::present() { return !windowed_ || static_cast<WindowContext*>(native_.get())->swapBuffers(); }

bool DrawTarget::makeFramebuffer(int width, int height) {
  auto genTextures = reinterpret_cast<GenFn>(lookup("glGenTextures"));
  auto bindTexture = reinterpret_cast<BindFn>(lookup("glBindTexture"));
  auto texImage = reinterpret_cast<TexImageFn>(lookup("glTexImage2D"));
  auto texParameter = reinterpret_cast<ParamFn>(lookup("glTexParameteri"));
  auto genFramebuffers = reinterpret_cast<GenFn>(lookup("glGenFramebuffers"));
  auto bindFramebuffer = reinterpret_cast<BindFn>(lookup("glBindFramebuffer"));
  auto attach = reinterpret_cast<AttachFn>(lookup("glFramebufferTexture2D"));
  auto status = reinterpret_cast<StatusFn>(lookup("glCheckFramebufferStatus"));
  // Checked before any GL object is created, so a missing entry point changes nothing.
  if (!genTextures || !bindTexture || !texImage || !texParameter || !genFramebuffers || !bindFramebuffer || !attach ||
      !status)
    return false;
  genTextures(1, &texture_);
  bindTexture(kTexture2D, texture_);
  // GL's default minifying filter expects mipmaps, and this texture has level 0 only.
  texParameter(kTexture2D, kMinFilter, static_cast<int>(kNearest));
  texImage(kTexture2D, 0, static_cast<int>(kRgba8), width, height, 0, kRgba, kUnsignedByte, nullptr);
  genFramebuffers(1, &fbo_);
  bindFramebuffer(kFramebuffer, fbo_);
  attach(kFramebuffer, kColor0, kTexture2D, texture_, 0);
  const bool complete = status(kFramebuffer) == kComplete;
  bindFramebuffer(kFramebuffer, 0);
  if (!complete) fbo_ = 0;
  width_ = width;
  height_ = height;
  return complete;
}

std::vector<uint8_t> DrawTarget::readRgba() const {
  std::vector<uint8_t> px(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
  auto bindFramebuffer = reinterpret_cast<BindFn>(lookup("glBindFramebuffer"));
  auto readPixels = reinterpret_cast<ReadFn>(lookup("glReadPixels"));
  auto getIntegerv = reinterpret_cast<IntFn>(lookup("glGetIntegerv"));
  // Zero is a valid frame buffer only for a window; otherwise the result is empty.
  if ((!fbo_ && !windowed_) || !bindFramebuffer || !readPixels || !getIntegerv) return {};
  int previous = 0;
  // The caller's binding is put back after the read, so reading mid-drawing does not redirect
  // later draws.
  getIntegerv(kFramebufferBinding, &previous);
  bindFramebuffer(kFramebuffer, fbo_);
  // Four-byte pixels meet GL's default row alignment, so rows arrive without padding and fill px
  // exactly, bottom row first.
  readPixels(0, 0, width_, height_, kRgba, kUnsignedByte, px.data());
  bindFramebuffer(kFramebuffer, static_cast<unsigned>(previous));
  // Turned top row first in place: a second picture-sized buffer would only raise the peak memory.
  const size_t row = static_cast<size_t>(width_) * 4;
  std::vector<uint8_t> spare(row);
  // With 5 rows this swaps 0 with 4 and 1 with 3, leaving the middle one.
  for (int y = 0, z = height_ - 1; y < z; ++y, --z) {
    uint8_t* a = &px[static_cast<size_t>(y) * row];
    uint8_t* b = &px[static_cast<size_t>(z) * row];
    std::memcpy(spare.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, spare.data(), row);
  }
  return px;
}

}  // namespace zel_play
