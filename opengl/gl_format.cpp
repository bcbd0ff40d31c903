/*
 * Holds the tables that turn a channel size and channel count into GL upload parameters, and the
 * functions that work on format/type pairs. Each table has two halves of four rows, one to four
 * channels each; the first half serves the smaller unit and the second the larger one.
 * sizedInternalFormat searches four of these tables backwards, from format and type to internal
 * format, so a changed row there also changes its answers. The two environment switches are
 * computed on first use and then stay fixed.
 */
#include "opengl/gl_format.h"

#include <iostream>

#include "core/env_number.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

// Integer textures keep raw values instead of scaling them to 0..1, so shaders must read them
// through unsigned integer samplers.
const TextureParameterSet kUnsignedIntegerSet = {
    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE},      {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE},    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGB16UI, GL_RGB_INTEGER, GL_UNSIGNED_SHORT},  {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT}};
// Two bytes with one channel gives index (2 - 1) * 4 + (1 - 1) = 4, the second RG8 row: a 16-bit
// sample travels as two 8-bit channels. The empty rows mark wider combinations as unsupported.
const TextureParameterSet kSized8BitRGSet = {
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},     {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}, {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}, {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}, {},
    {},                                    {}};
const TextureParameterSet kFloatSet = {
    {GL_R16F, GL_RED, GL_HALF_FLOAT},   {GL_RG16F, GL_RG, GL_HALF_FLOAT},   {GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}, {GL_R32F, GL_RED, GL_FLOAT},      {GL_RG32F, GL_RG, GL_FLOAT},
    {GL_RGB32F, GL_RGB, GL_FLOAT},      {GL_RGBA32F, GL_RGBA, GL_FLOAT}};
// Internal format and format are the same unsized name, which leaves the stored precision to the
// driver.
const TextureParameterSet kUnsizedRGSet = {
    {GL_RED, GL_RED, GL_UNSIGNED_BYTE},   {GL_RG, GL_RG, GL_UNSIGNED_BYTE}, {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE}, {GL_RG, GL_RG, GL_UNSIGNED_BYTE}, {},
    {},                                   {}};
// The internal formats repeat in both halves; only the type tells half float from float.
const TextureParameterSet kLuminanceFloatSet = {
    {GL_LUMINANCE, GL_LUMINANCE, GL_HALF_FLOAT}, {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_HALF_FLOAT},
    {GL_RGB, GL_RGB, GL_HALF_FLOAT},             {GL_RGBA, GL_RGBA, GL_HALF_FLOAT},
    {GL_LUMINANCE, GL_LUMINANCE, GL_FLOAT},      {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_FLOAT},
    {GL_RGB, GL_RGB, GL_FLOAT},                  {GL_RGBA, GL_RGBA, GL_FLOAT}};
const TextureParameterSet kSized16BitSet = {
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},      {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_R16, GL_RED, GL_UNSIGNED_SHORT},    {GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
    {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},  {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT}};
// Row 4 carries a 16-bit sample as luminance plus alpha, one byte in each.
const TextureParameterSet kLuminanceSet = {
    {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {},
    {},
    {}};
const TextureParameterSet kSizedLuminanceSet = {
    {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE16, GL_LUMINANCE, GL_UNSIGNED_SHORT},
    {GL_LUMINANCE16_ALPHA16, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT},
    {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT}};

// Packed types are settled first because one such value holds the whole pixel: GL_RGB with
// GL_UNSIGNED_SHORT_5_6_5 is 2 bytes, not 3 * 2.
int bytesOfGLFormat(GLenum format, GLenum type) {
  switch (type) {
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV:
      return 1;
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
    case GL_UNSIGNED_SHORT_8_8_APPLE:
    case GL_UNSIGNED_SHORT_8_8_REV_APPLE:
      return 2;
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
      return 4;
    default:
      break;
  }
  // Bytes per channel, multiplied by the channel count below: GL_RGB with GL_HALF_FLOAT gives 3 *
  // 2 = 6. A type not listed leaves 0.
  int size = 0;
  if (type == GL_UNSIGNED_BYTE) size = 1;
  else if (type == GL_UNSIGNED_SHORT || type == GL_HALF_FLOAT) size = 2;
  else if (type == GL_FLOAT) size = 4;
  switch (format) {
    case GL_RED:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_RED_INTEGER:
      return size;
    case GL_RG:
    case GL_RG_INTEGER:
    case GL_LUMINANCE_ALPHA:
      return 2 * size;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
      return 3 * size;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
      return 4 * size;
    // In 4:2:2 data two neighbouring pixels share their chroma, which averages 2 bytes per pixel
    // whatever the type.
    case GL_YCBCR_422_APPLE:
    case GL_RGB_422_APPLE:
      return 2;
    default:
      std::clog << LogLevel::Warning << "bytesOfGLFormat - Unknown format " << format << std::endl;
      return 1;
  }
}

GLint sizedInternalFormat(GLenum format, GLenum type) {
  // The order decides shared pairs: GL_RGB with GL_UNSIGNED_BYTE is already found in the first
  // set. GL_LUMINANCE with GL_UNSIGNED_SHORT misses there and gets GL_LUMINANCE16 from the second.
  for (const TextureParameterSet* set : {&kSized16BitSet, &kSizedLuminanceSet, &kFloatSet, &kUnsignedIntegerSet}) {
    for (int half = 0; half < 2; ++half) {
      const TextureParameters* rows = *set + half * 4;
      // The four rows of a half share one type, so testing the first row is enough.
      if (rows[0].type != type) continue;
      for (int c = 0; c < 4; ++c)
        if (rows[c].format == format) return rows[c].internalFormat;
      break;
    }
  }
  // None of the searched sets has an alpha row, so alpha is chosen here by type.
  if (format == GL_ALPHA) return type == GL_UNSIGNED_BYTE ? GL_ALPHA8 : GL_ALPHA16;
  return 0;
}

int texture16Depth() {
  // A static local is initialised once even with concurrent callers; later changes to the
  // environment have no effect.
  static const int depth = [] {
    int32_t value = 0;
    return zel::envInt32("GL_TEXTURE16_DEPTH", &value) && value == 8 ? 8 : 16;
  }();
  return depth;
}

bool legacyTextureParameters() {
  // Values other than 1, such as 2, count as off.
  static const bool legacy = [] {
    int32_t value = 0;
    return zel::envInt32("GL_LEGACY", &value) && value == 1;
  }();
  return legacy;
}

}  // namespace XRB::opengl
