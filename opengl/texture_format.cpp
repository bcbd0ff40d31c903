/*
 * Turns a pixel format into what OpenGL needs to hold it: one (internal format, format, type)
 * triple per plane and a 4x4 channel map for the shader. VideoFormat::toGL snapshots the current
 * context as a TextureTarget and goes through toGLChecked to toGLImpl. That one tries the fixed
 * tables first, then takes a row, by bytes and channels, from the set chooseTextureParameters
 * picks. toGLChecked afterwards replaces the packed 4:2:2 triple where the APPLE one can't be
 * used, and logs the result. No result is cached here, so each call chooses afresh.
 */
#include "opengl/texture_format.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "opengl/context.h"
#include "render/shader/shader_generator.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;
using zel::abi::PixelFormat;
using zel::abi::VideoFormat;

namespace {

struct SpecialRow {
  PixelFormat format;
  TextureParameters p;
};

// Table A: desktop GL only.
constexpr SpecialRow kDesktopRows[] = {
    {zel::abi::bgr565le, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5_REV}},
    {zel::abi::bgr565be, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5_REV}},
    {zel::abi::rgb555le, {GL_RGBA, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV}},
    {zel::abi::rgb555be, {GL_RGBA, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV}},
    {zel::abi::bgr555le, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV}},
    {zel::abi::bgr555be, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV}},
    {zel::abi::rgb48le, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT}},
    {zel::abi::bgr48le, {GL_RGB, GL_BGR, GL_UNSIGNED_SHORT}},
    {zel::abi::rgba64le, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT}},
    {zel::abi::bgra64le, {GL_RGBA, GL_BGRA, GL_UNSIGNED_SHORT}},
};
// Table B.
constexpr SpecialRow kPackedRows[] = {
    {zel::abi::rgb565le, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}},
    {zel::abi::rgb565be, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}},
    {zel::abi::x2rgb10le, {GL_RGBA, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV}},
    {zel::abi::x2bgr10le, {GL_RGBA, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV}},
};
// Table C: sampled with the format's own channel map.
constexpr SpecialRow kMappedRows[] = {
    {zel::abi::uyvy422, {GL_RGB8, GL_RGB_422_APPLE, GL_UNSIGNED_SHORT_8_8_APPLE}},
    {zel::abi::vyuy422, {GL_RGB8, GL_RGB_422_APPLE, GL_UNSIGNED_SHORT_8_8_APPLE}},
    {zel::abi::yuyv422, {GL_RGB8, GL_RGB_422_APPLE, GL_UNSIGNED_SHORT_8_8_REV_APPLE}},
    {zel::abi::yvyu422, {GL_RGB8, GL_RGB_422_APPLE, GL_UNSIGNED_SHORT_8_8_REV_APPLE}},
    {zel::abi::bgr565le, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}},
    {zel::abi::bgr565be, {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}},
    {zel::abi::rgb555le, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1}},
    {zel::abi::rgb555be, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1}},
    {zel::abi::bgr555le, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1}},
    {zel::abi::bgr555be, {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1}},
    {zel::abi::bgr0, {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE}},
    {zel::abi::_0bgr, {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE}},
    {zel::abi::rgb0, {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE}},
    {zel::abi::_0rgb, {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE}},
    {zel::abi::bc1, {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_RGBA, GL_UNSIGNED_BYTE}},
    {zel::abi::bc3, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE}},
    {zel::abi::bc3cocgsy, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE}},
    {zel::abi::bc4, {GL_COMPRESSED_RED_RGTC1_EXT, GL_RED, GL_UNSIGNED_BYTE}},
};

// Linear search where the first match wins. The pointer goes into a constexpr table and stays
// valid for the whole program; null sends the caller on to its next table.
const TextureParameters* findRow(const SpecialRow* rows, size_t count, PixelFormat format) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].format == format) return &rows[i].p;
  return nullptr;
}

void identity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// The packed 4:2:2 rows sample with the map of the alpha format of the other byte order.
void mappedRowChannelMap(PixelFormat format, float* m) {
  PixelFormat mapOf = format;
  if (format == zel::abi::uyvy422 || format == zel::abi::yuyv422) mapOf = zel::abi::vyua422;
  else if (format == zel::abi::vyuy422 || format == zel::abi::yvyu422) mapOf = zel::abi::uyva422;
  VideoFormat(mapOf).channelMap4x4(m);
}

bool sameTriple(const TextureParameters& a, const TextureParameters& b) {
  return a.internalFormat == b.internalFormat && a.format == b.format && a.type == b.type;
}

void set(GLint* internal, GLenum* format, GLenum* type, int plane, const TextureParameters& p) {
  internal[plane] = p.internalFormat;
  format[plane] = p.format;
  type[plane] = p.type;
}

struct ValueName {
  GLenum value;
  const char* name;
};
// Pastes GL_ onto the name for the value and turns the same token into text, so the two can't
// drift apart: RED gives GL_RED and "RED".
#define ZEL_GL_NAME(n) ValueName{GL_##n, #n}
constexpr ValueName kValueNames[] = {
    ZEL_GL_NAME(UNSIGNED_BYTE), ZEL_GL_NAME(UNSIGNED_SHORT), ZEL_GL_NAME(FLOAT), ZEL_GL_NAME(HALF_FLOAT),
    ZEL_GL_NAME(RED), ZEL_GL_NAME(ALPHA), ZEL_GL_NAME(RGB), ZEL_GL_NAME(RGBA), ZEL_GL_NAME(LUMINANCE),
    ZEL_GL_NAME(LUMINANCE_ALPHA), ZEL_GL_NAME(UNSIGNED_SHORT_5_5_5_1), ZEL_GL_NAME(ALPHA8), ZEL_GL_NAME(ALPHA16),
    ZEL_GL_NAME(LUMINANCE8), ZEL_GL_NAME(LUMINANCE16), ZEL_GL_NAME(LUMINANCE8_ALPHA8),
    ZEL_GL_NAME(LUMINANCE16_ALPHA16), ZEL_GL_NAME(RGB8), ZEL_GL_NAME(RGB16), ZEL_GL_NAME(RGBA8),
    ZEL_GL_NAME(RGBA16), ZEL_GL_NAME(BGR), ZEL_GL_NAME(BGRA), ZEL_GL_NAME(RG), ZEL_GL_NAME(RG_INTEGER),
    ZEL_GL_NAME(R8), ZEL_GL_NAME(R16), ZEL_GL_NAME(RG8), ZEL_GL_NAME(RG16), ZEL_GL_NAME(R16F), ZEL_GL_NAME(R32F),
    ZEL_GL_NAME(RG16F), ZEL_GL_NAME(RG32F), ZEL_GL_NAME(R8UI), ZEL_GL_NAME(R16UI), ZEL_GL_NAME(RG8UI),
    ZEL_GL_NAME(RG16UI), ZEL_GL_NAME(UNSIGNED_SHORT_5_6_5), ZEL_GL_NAME(UNSIGNED_SHORT_5_6_5_REV),
    ZEL_GL_NAME(UNSIGNED_SHORT_1_5_5_5_REV), ZEL_GL_NAME(UNSIGNED_INT_8_8_8_8_REV),
    ZEL_GL_NAME(UNSIGNED_INT_2_10_10_10_REV), ZEL_GL_NAME(COMPRESSED_RGB_S3TC_DXT1_EXT),
    ZEL_GL_NAME(COMPRESSED_RGBA_S3TC_DXT5_EXT), ZEL_GL_NAME(UNSIGNED_SHORT_8_8_APPLE),
    ZEL_GL_NAME(UNSIGNED_SHORT_8_8_REV_APPLE), ZEL_GL_NAME(RGBA32F), ZEL_GL_NAME(RGB32F), ZEL_GL_NAME(RGBA16F),
    ZEL_GL_NAME(RGB16F), ZEL_GL_NAME(RGB_422_APPLE), ZEL_GL_NAME(RGB_RAW_422_APPLE), ZEL_GL_NAME(RGBA16UI),
    ZEL_GL_NAME(RGB16UI), ZEL_GL_NAME(RGBA8UI), ZEL_GL_NAME(RGB8UI), ZEL_GL_NAME(RED_INTEGER),
    ZEL_GL_NAME(RGB_INTEGER), ZEL_GL_NAME(RGBA_INTEGER), ZEL_GL_NAME(COMPRESSED_RED_RGTC1_EXT),
};
#undef ZEL_GL_NAME
// Adding or removing a name above has to change this count too, or the build stops.
static_assert(sizeof kValueNames / sizeof kValueNames[0] == 60);

}  // namespace

const char* glValueName(GLenum value) {
  for (const ValueName& v : kValueNames)
    if (v.value == value) return v.name;
  return "";
}

TextureTarget textureTarget(const Context& ctx) {
  TextureTarget t;
  t.gles = ctx.isGLES();
  t.major = ctx.major();
  t.minor = ctx.minor();
  t.profile = ctx.profile();
  t.features = ctx.features();
  t.hasTexture16 = ctx.texture16(&t.texture16.internalFormat, &t.texture16.format, &t.texture16.type);
  t.apple422 = ctx.hasExtension({"GL_APPLE_rgb_422", "GL_APPLE_ycbcr_422"});
  return t;
}

// The tests run from strongest to weakest: useRG, the legacy setting, the probed 16-bit textures,
// then the context's version and features. The result points to the first row of a set; toGLImpl
// uses rows 0 to 3 for the smaller channel size and 4 to 7 for the larger, by channel count within
// each group.
const TextureParameters* chooseTextureParameters(bool isFloat, int bits, bool bigEndian, bool useRG,
                                                 const TextureTarget& t) {
  if (useRG) {
    std::clog << LogLevel::Debug << "force gl parameters: " << static_cast<const void*>(kUnsizedRGSet)
              << std::endl;
    return kUnsizedRGSet;
  }
  if (legacyTextureParameters()) {
    std::clog << LogLevel::Info << "Force la(compat) texture parameters" << std::endl;
    // A core profile has no luminance textures: the choice goes on as without GL_LEGACY.
    if (t.coreProfile())
      std::clog << LogLevel::Error << "ERROR!. Deprecated APIs in core profile won't work! ABORT!!!!!!!!!!"
                << std::endl;
    else
      return isFloat ? kLuminanceFloatSet : kLuminanceSet;
  }
  const TextureParameters* chosen = nullptr;
  // Row 4 is the two-byte, one-channel entry, (2 - 1) * 4 + (1 - 1), the kind of texture the probe
  // describes, so an equal triple there identifies the whole set. A 10-bit format gets here, an
  // 8-bit one doesn't.
  if (texture16Depth() == 16 && bits > 8 && t.hasTexture16) {
    if (isFloat) chosen = kFloatSet;
    else if (sameTriple(kSized16BitSet[4], t.texture16)) chosen = kSized16BitSet;
    else if (sameTriple(kUnsignedIntegerSet[4], t.texture16)) chosen = kUnsignedIntegerSet;
    else if (sameTriple(kSizedLuminanceSet[4], t.texture16)) {
      // On a core profile chosen stays null and the version test below decides. Core profiles
      // start at 3.2, so major > 2 keeps them off luminance.
      if (t.coreProfile())
        std::clog << LogLevel::Error << "ERROR! Deprecated APIs in core profile won't work! ABORT!!!!!!!!!!"
                  << std::endl;
      else
        chosen = kSizedLuminanceSet;
    }
  }
  if (!chosen) {
    // Below version 3 a float format takes the luminance float set even where RG textures exist,
    // while an 8-bit format on GLES 2 takes kUnsizedRGSet with the RG feature and kLuminanceSet
    // without it.
    if (t.major > 2) {
      chosen = isFloat ? kFloatSet : kSized8BitRGSet;
    } else if (isFloat) {
      chosen = kLuminanceFloatSet;
    } else if (t.features & Context::RGTexture) {
      chosen = kUnsizedRGSet;
    } else if (t.gles) {
      std::clog << LogLevel::Debug << "fallback to la(compat) texture parameters" << std::endl;
      chosen = kLuminanceSet;
    } else {
      std::clog << LogLevel::Debug << "la sized texture parameters" << std::endl;
      chosen = kSizedLuminanceSet;
    }
  }
  // GL takes 16-bit components in the host's byte order, so big-endian samples would arrive
  // swapped on a little-endian machine. Comparing pointers is enough, because a set is identified
  // by its address.
  if (chosen == kSized16BitSet && texture16Depth() == 16 && (t.features & Context::Texture16) && bigEndian &&
      bits > 8) {
    std::clog << LogLevel::Debug << "desktop_fallback for 16bit big endian channel" << std::endl;
    chosen = kUnsizedRGSet;
  }
  return chosen;
}

// The channel map is written only on the way to a true result, so a refused format leaves the
// caller's map as it was. The order of the lookups matters because some formats stand in more than
// one table.
bool toGLImpl(VideoFormat fmt, GLint* internal, GLenum* format, GLenum* type, bool useRG, float* channelMap,
              const TextureTarget& t) {
  if (!internal || !format || !type || !fmt.layout() || fmt.hasPalette()) return false;
  const PixelFormat pf = fmt.format();
  if (pf == zel::abi::bc34cocgsy) {
    set(internal, format, type, 0, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE});
    set(internal, format, type, 1, {GL_COMPRESSED_RED_RGTC1_EXT, GL_RED, GL_UNSIGNED_BYTE});
    if (channelMap) fmt.channelMap4x4(channelMap);
    return true;
  }
  // Desktop GL finds bgr565le here with its _REV type and needs no reordering. On GLES the same
  // format falls through to kMappedRows, is read as GL_UNSIGNED_SHORT_5_6_5 and is put in order by
  // its channel map.
  const TextureParameters* special = t.gles ? nullptr : findRow(kDesktopRows, std::size(kDesktopRows), pf);
  if (!special) special = findRow(kPackedRows, std::size(kPackedRows), pf);
  if (special) {
    set(internal, format, type, 0, *special);
    if (channelMap) identity(channelMap);
    return true;
  }
  if ((special = findRow(kMappedRows, std::size(kMappedRows), pf))) {
    set(internal, format, type, 0, *special);
    if (channelMap) mappedRowChannelMap(pf, channelMap);
    return true;
  }
  const bool isFloat = fmt.isFloat();
  const int bits = fmt.bitsPerChannel();
  const TextureParameters* params = chooseTextureParameters(isFloat, bits, fmt.isBigEndian(), useRG, t);
  const int planes = fmt.planeCount();
  if (!params || planes < 1 || planes > 4) return false;
  // The tables above have already taken the packed big-endian formats they list; one that is left
  // with several channels in a single plane is refused.
  if (fmt.isBigEndian() && planes == 1 && fmt.channels() > 1) return false;
  for (int i = 0; i < planes; ++i) {
    // Bytes per channel, rounded up, with float sizes halved so that half float uses the first
    // four rows. 8 bits give 1, 10 bits give 17 / 8 = 2, a 16-bit float 2 / 2 = 1 and a 32-bit
    // float 4 / 2 = 2.
    const int u = ((bits + 7) / 8) / (isFloat ? 2 : 1);
    const int c = fmt.isBayer() ? 1 : fmt.channels(i);
    // In 8-bit NV12, plane 0 with one channel is row 0 and plane 1 with two is row 1. At 10 bits
    // plane 1 becomes (2 - 1) * 4 + 1 = row 5.
    const int row = (u - 1) * 4 + (c - 1);
    // A zero internal format marks a combination the set has no texture for. Refusing here leaves
    // the planes before this one filled.
    if (u < 1 || c < 1 || row < 0 || row > 7 || !params[row].internalFormat) return false;
    set(internal, format, type, i, params[row]);
  }
  // With luminance textures the third plane moves to the alpha channel: GL_LUMINANCE16 becomes
  // GL_ALPHA16, other internal formats become unsized GL_ALPHA, and the type stays.
  if (planes >= 3 && format[2] == GL_LUMINANCE) {
    format[2] = GL_ALPHA;
    internal[2] = internal[2] == static_cast<GLint>(GL_LUMINANCE16) ? GL_ALPHA16 : GL_ALPHA;
  }
  // Runs after the alpha rewrite, so a fourth plane follows the third into alpha; the loop has
  // already set its type.
  if (planes == 4) {
    internal[3] = internal[2];
    format[3] = format[2];
  }
  if (channelMap) fmt.channelMap4x4(channelMap);
  return true;
}

bool toGLImpl(VideoFormat fmt, GLint* internal, GLenum* format, GLenum* type, bool useRG, float* channelMap) {
  const Context* ctx = Context::current();
  if (!ctx) return false;
  return toGLImpl(fmt, internal, format, type, useRG, channelMap, textureTarget(*ctx));
}

bool toGLChecked(VideoFormat fmt, GLint* internal, GLenum* format, GLenum* type, bool useRG, float* channelMap,
                 const TextureTarget& t) {
  if (!toGLImpl(fmt, internal, format, type, useRG, channelMap, t)) {
    std::clog << LogLevel::Warning << "No OpenGL support for " << fmt << std::endl;
    return false;
  }
  if (format[0] == GL_RGB_422_APPLE) {
    // With null this is just a yes-or-no question. A format that has a generic map is sampled as
    // RGBA even when the APPLE extension exists.
    const bool generic = zel::genericPackedYUVChannelMap(fmt.format(), nullptr);
    if (generic || !t.apple422) {
      std::clog << LogLevel::Info << "No OpenGL extension for " << fmt << std::endl;
      // Two pixels a texel, sampled as RGBA and split by the map.
      if (channelMap) zel::genericPackedYUVChannelMap(fmt.format(), channelMap);
      else if (!generic) {
        std::clog << LogLevel::Warning << "No OpenGL support for " << fmt << std::endl;
        return false;
      }
      // GLES 2 demands that the internal format equals the format, so the unsized GL_RGBA is
      // needed there; elsewhere the sized form asks for 8 bits per channel.
      internal[0] = t.gles && t.major < 3 ? static_cast<GLint>(GL_RGBA) : static_cast<GLint>(GL_RGBA8);
      format[0] = GL_RGBA;
      type[0] = GL_UNSIGNED_BYTE;
    }
  }
  const int planes = fmt.format() == zel::abi::bc34cocgsy ? 2 : fmt.planeCount();
  for (int i = 0; i < planes; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%6s |%6s | %s", glValueName(static_cast<GLenum>(internal[i])),
                  glValueName(format[i]), glValueName(type[i]));
    std::clog << LogLevel::Debug << line << std::endl;
  }
  return true;
}

}  // namespace XRB::opengl

namespace zel::abi {

// Needs a current context on the calling thread. Null arrays give false, and channelMap may be
// null when the caller has no use for the map.
bool VideoFormat::toGL(int32_t* internalFormats, uint32_t* formats, uint32_t* types, bool useRG,
                       float* channelMap) const {
  using namespace XRB::opengl;
  const Context* ctx = Context::current();
  if (!ctx) {
    std::clog << LogLevel::Warning << "VideoFormat::toGL: no current GL context" << std::endl;
    return false;
  }
  return toGLChecked(*this, internalFormats, formats, types, useRG, channelMap, textureTarget(*ctx));
}

}  // namespace zel::abi
