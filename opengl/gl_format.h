// Format functions shared by the texture code, and the two process-wide switches of the texture parameter
// choice.
//
// Threads: any thread; the switches are read from the environment once per process.
#pragma once

#include "opengl/gl_types.h"

namespace XRB::opengl {

// Bytes per pixel of a format/type pair (an unknown format is logged and gives 1).
int bytesOfGLFormat(GLenum format, GLenum type);
// The sized internal format of a format/type pair, or 0.
GLint sizedInternalFormat(GLenum format, GLenum type);
// 8 when GL_TEXTURE16_DEPTH is 8, otherwise 16.
int texture16Depth();
// True when GL_LEGACY is 1.
bool legacyTextureParameters();

// One row of a texture parameter set: internal format, format, type; all zero for an unsupported row.
struct TextureParameters {
  GLint internalFormat;
  GLenum format;
  GLenum type;
};
// A set holds eight rows, indexed by (bytes-per-channel unit u, channels c) as (u - 1) * 4 + (c - 1).
using TextureParameterSet = TextureParameters[8];
extern const TextureParameterSet kUnsignedIntegerSet;
extern const TextureParameterSet kSized8BitRGSet;
extern const TextureParameterSet kFloatSet;
extern const TextureParameterSet kUnsizedRGSet;
extern const TextureParameterSet kLuminanceFloatSet;
extern const TextureParameterSet kSized16BitSet;
extern const TextureParameterSet kLuminanceSet;
extern const TextureParameterSet kSizedLuminanceSet;

}  // namespace XRB::opengl
