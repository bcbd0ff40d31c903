/*
 * Builds the RGBA texture and frame buffer that offscreen drawing goes to, and reads the picture
 * back. Every GL function is fetched by name through the lookup the platform code passes in, so
 * nothing here links against GL. makeFramebuffer must succeed first, because readRgba depends on
 * the lookup, size and frame buffer name it stores. Both need the context to be current on the
 * calling thread.
 */
#include "offscreen_gl.h"

#include <cstring>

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

template <typename F>
F entry(OffscreenGL::Lookup lookup, const char* name) {
  return reinterpret_cast<F>(lookup(name));
}
}  // namespace

bool OffscreenGL::makeFramebuffer(Lookup lookup, int width, int height) {
  lookup_ = lookup;
  auto genTextures = entry<GenFn>(lookup, "glGenTextures");
  auto bindTexture = entry<BindFn>(lookup, "glBindTexture");
  auto texImage = entry<TexImageFn>(lookup, "glTexImage2D");
  auto texParameter = entry<ParamFn>(lookup, "glTexParameteri");
  auto genFramebuffers = entry<GenFn>(lookup, "glGenFramebuffers");
  auto bindFramebuffer = entry<BindFn>(lookup, "glBindFramebuffer");
  auto attach = entry<AttachFn>(lookup, "glFramebufferTexture2D");
  auto status = entry<StatusFn>(lookup, "glCheckFramebufferStatus");
  // Checked before the first GL call, so a missing entry point leaves no GL objects behind and
  // fbo_ stays 0.
  if (!genTextures || !bindTexture || !texImage || !texParameter || !genFramebuffers || !bindFramebuffer || !attach ||
      !status)
    return false;
  genTextures(1, &texture_);
  bindTexture(kTexture2D, texture_);
  // GL's default minifying filter expects mipmaps, and this texture has level 0 only; without this
  // line, sampling it would find it incomplete.
  texParameter(kTexture2D, kMinFilter, static_cast<int>(kNearest));
  texImage(kTexture2D, 0, static_cast<int>(kRgba8), width, height, 0, kRgba, kUnsignedByte, nullptr);
  genFramebuffers(1, &fbo_);
  bindFramebuffer(kFramebuffer, fbo_);
  attach(kFramebuffer, kColor0, kTexture2D, texture_, 0);
  const bool complete = status(kFramebuffer) == kComplete;
  bindFramebuffer(kFramebuffer, 0);
  // A zero name is how fbo() and readRgba learn that there is no usable buffer.
  if (!complete) fbo_ = 0;
  width_ = width;
  height_ = height;
  return complete;
}

std::vector<uint8_t> OffscreenGL::readRgba() const {
  std::vector<uint8_t> px(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
  auto bindFramebuffer = entry<BindFn>(lookup_, "glBindFramebuffer");
  auto readPixels = entry<ReadFn>(lookup_, "glReadPixels");
  auto getIntegerv = entry<IntFn>(lookup_, "glGetIntegerv");
  if (!fbo_ || !bindFramebuffer || !readPixels || !getIntegerv) return {};
  // The caller's binding is put back after the read, so a read between two draws doesn't redirect
  // the second one.
  int previous = 0;
  getIntegerv(kFramebufferBinding, &previous);
  bindFramebuffer(kFramebuffer, fbo_);
  readPixels(0, 0, width_, height_, kRgba, kUnsignedByte, px.data());
  bindFramebuffer(kFramebuffer, static_cast<unsigned>(previous));
  std::vector<uint8_t> top(px.size());
  const size_t row = static_cast<size_t>(width_) * 4;
  // GL returns the bottom row first, so rows are copied in reverse: with height_ 3, output rows 0,
  // 1, 2 come from px rows 2, 1, 0.
  for (int y = 0; y < height_; ++y)
    std::memcpy(&top[static_cast<size_t>(y) * row], &px[static_cast<size_t>(height_ - 1 - y) * row], row);
  return top;
}

}  // namespace zel_play
