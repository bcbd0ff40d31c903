// Pixel format to GL texture parameters: for each plane of a pixel format, the (internal format, format,
// type) triple of its texture and the 4x4 channel map the shader applies, chosen for a context's kind.
//
// Threads: any thread; the forms without a target read the calling thread's current context.
// Ownership: the caller's arrays hold at least planeCount() entries; nothing is kept.
#pragma once

#include "opengl/gl_format.h"
#include "opengl/gl_types.h"
#include "zel/video_format.h"

namespace XRB::opengl {

class Context;

// What the choice depends on, from a context or made up by tests.
struct TextureTarget {
  bool gles = false;
  int major = 0;
  int minor = 0;
  uint8_t profile = 0;  // 1 core
  uint32_t features = 0;  // Context::Feature bits
  bool hasTexture16 = false;
  TextureParameters texture16{};  // the probed 16-bit single-channel triple
  bool apple422 = false;  // GL_APPLE_rgb_422 or GL_APPLE_ycbcr_422
  bool coreProfile() const { return !gles && profile == 1; }
};
TextureTarget textureTarget(const Context& ctx);

// The parameter set for a format's float flag, bits per channel and byte order; never a luminance set on
// a core profile.
const TextureParameters* chooseTextureParameters(bool isFloat, int bits, bool bigEndian, bool useRG,
                                                 const TextureTarget& target);

// The mapping without the wrapper rules and without log lines per plane. False for unsupported formats;
// the arrays keep the planes filled before.
bool toGLImpl(zel::abi::VideoFormat format, GLint* internalFormats, GLenum* formats, GLenum* types, bool useRG,
              float* channelMap, const TextureTarget& target);
bool toGLImpl(zel::abi::VideoFormat format, GLint* internalFormats, GLenum* formats, GLenum* types, bool useRG,
              float* channelMap);
// toGLImpl with the wrapper rules (packed 4:2:2 without the APPLE extensions, the unsupported line) and one
// log line per plane; VideoFormat::toGL is this for the current context.
bool toGLChecked(zel::abi::VideoFormat format, GLint* internalFormats, GLenum* formats, GLenum* types, bool useRG,
                 float* channelMap, const TextureTarget& target);

// The GL name without its GL_ prefix for the values the per-plane log lines print; "" for any other.
const char* glValueName(GLenum value);

}  // namespace XRB::opengl
