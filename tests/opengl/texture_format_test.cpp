// Pixel format to texture parameters over made-up context kinds: the documented examples as table rows,
// and the whole pixel table against every kind (nothing fails hard, no luminance set on a core profile).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "opengl/context.h"
#include "opengl/texture_format.h"
#include "render/shader/shader_generator.h"
#include "support/child_process.h"
#include "support/log_capture.h"

namespace {

using namespace XRB::opengl;
using zel::abi::VideoFormat;

TextureTarget desktop(int major, int minor, uint8_t profile, uint32_t features) {
  TextureTarget t;
  t.major = major, t.minor = minor, t.profile = profile, t.features = features;
  return t;
}
TextureTarget gles(int major, uint32_t features) {
  TextureTarget t;
  t.gles = true, t.major = major, t.features = features;
  return t;
}
// Works on its own copy, so a shared target such as modern stays unchanged and the helpers can be
// nested. The flag, the triple and the feature bit are set together to describe one consistent
// context.
TextureTarget with16(TextureTarget t, TextureParameters triple) {
  t.hasTexture16 = true;
  t.texture16 = triple;
  t.features |= Context::Texture16;
  return t;
}
TextureTarget withApple(TextureTarget t) {
  t.apple422 = true;
  return t;
}

// Contexts built without these bits take the luminance and alpha path: yuv420p on desktop 2.1 with
// PBO alone expects GL_LUMINANCE8 for two planes and GL_ALPHA for the third.
constexpr uint32_t kModern = Context::PBO | Context::RGTexture;
// Each triple is internal format, transfer format, component type. The R16UI one needs
// GL_RED_INTEGER, because GL does not accept a normalised transfer format for an integer texture.
const TextureParameters kR16{GL_R16, GL_RED, GL_UNSIGNED_SHORT};
const TextureParameters kR16UI{GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT};
const TextureParameters kL16{GL_LUMINANCE16, GL_LUMINANCE, GL_UNSIGNED_SHORT};

// planes holds the expected triples in plane order and is empty for a format that must be refused.
// For a supported row its length is also the number of log lines expected, so a missing plane
// fails the test.
struct Example {
  const char* what;
  zel::abi::PixelFormat format;
  TextureTarget target;
  bool supported;
  std::vector<TextureParameters> planes;
  const char* logged;  // a line the call logs, or null
};

// The rows pair a format with contexts that lead to different answers. p010le, for instance, is
// refused with the 8-bit RG set, but with R16 it becomes GL_R16 for the first plane and GL_RG16
// for the second.
TEST(TextureFormat, Examples) {
  const TextureParameters r8{GL_R8, GL_RED, GL_UNSIGNED_BYTE}, rg8{GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
  const TextureParameters l8{GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE};
  const TextureParameters rgba8{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
  const std::vector<Example> examples = {
      {"nv12 on 3.3 core", zel::abi::nv12, desktop(3, 3, 1, kModern), true, {r8, rg8}, nullptr},
      {"yuv420p10le on GLES 3 with R16UI", zel::abi::yuv420p10le, with16(gles(3, kModern), kR16UI), true,
       {kR16UI, kR16UI, kR16UI}, nullptr},
      {"yuv420p on 2.1 without RG", zel::abi::yuv420p, desktop(2, 1, 0, Context::PBO), true,
       {l8, l8, {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE}}, "la sized texture parameters"},
      {"yuv420p on GLES 2 without RG", zel::abi::yuv420p, gles(2, 0), true,
       {{GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE}, {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE},
        {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE}},
       "fallback to la(compat) texture parameters"},
      {"yuv420p10le on 2.1 with LUMINANCE16", zel::abi::yuv420p10le, with16(desktop(2, 1, 0, 0), kL16), true,
       {kL16, kL16, {GL_ALPHA16, GL_ALPHA, GL_UNSIGNED_SHORT}}, nullptr},
      {"rgb48be is big-endian packed", zel::abi::rgb48be, desktop(4, 5, 2, kModern), false, {},
       "No OpenGL support for rgb48be"},
      {"bgr565le on desktop", zel::abi::bgr565le, desktop(4, 5, 2, kModern), true,
       {{GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5_REV}}, nullptr},
      {"bgr565le on GLES", zel::abi::bgr565le, gles(3, kModern), true, {{GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}},
       nullptr},
      {"uyvy422 with the APPLE extension", zel::abi::uyvy422, withApple(desktop(4, 5, 2, kModern)), true,
       {{GL_RGB8, GL_RGB_422_APPLE, GL_UNSIGNED_SHORT_8_8_APPLE}}, nullptr},
      {"uyvy422 without it: RGBA texels", zel::abi::uyvy422, desktop(4, 5, 2, kModern), true, {rgba8},
       "No OpenGL extension for uyvy422"},
      {"yuyv422 on GLES 2 without it", zel::abi::yuyv422, gles(2, 0), true, {{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE}},
       "No OpenGL extension for yuyv422"},
      {"p010le with the 8-bit RG set: two 16-bit channels", zel::abi::p010le, desktop(3, 3, 1, kModern), false, {},
       "No OpenGL support for p010le"},
      {"p010le with R16", zel::abi::p010le, with16(desktop(3, 3, 1, kModern), kR16), true,
       {kR16, {GL_RG16, GL_RG, GL_UNSIGNED_SHORT}}, nullptr},
      {"pal8 has a palette", zel::abi::pal8, desktop(4, 5, 2, kModern), false, {}, "No OpenGL support for pal8"},
      {"bc34cocgsy: two compressed planes", zel::abi::bc34cocgsy, desktop(4, 5, 2, kModern), true,
       {{GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_COMPRESSED_RED_RGTC1_EXT, GL_RED, GL_UNSIGNED_BYTE}},
       nullptr},
      {"grayf32le on 3.3 core", zel::abi::grayf32le, desktop(3, 3, 1, kModern), true, {{GL_R32F, GL_RED, GL_FLOAT}},
       nullptr},
      {"yuv444p16be with R16 on 4.5: two 8-bit halves", zel::abi::yuv444p16be, with16(desktop(4, 5, 2, kModern), kR16),
       true, {{GL_RG, GL_RG, GL_UNSIGNED_BYTE}, {GL_RG, GL_RG, GL_UNSIGNED_BYTE}, {GL_RG, GL_RG, GL_UNSIGNED_BYTE}},
       "desktop_fallback for 16bit big endian channel"},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.what);
    // A new capture for each row keeps the line count and the text search below from seeing what
    // earlier rows logged.
    zel::test::LogCapture log;
    GLint internal[4] = {};
    GLenum formats[4] = {}, types[4] = {};
    float map[16] = {};
    // The map output is passed here on purpose: without it, and without the environment switch,
    // the packed 4:2:2 rows that fall back to RGBA texels would be refused.
    EXPECT_EQ(toGLChecked(e.format, internal, formats, types, false, map, e.target), e.supported);
    // Bounded by the expected planes, so a refused row compares nothing here and rests on the
    // return value and the logged text.
    for (size_t i = 0; i < e.planes.size(); ++i) {
      EXPECT_EQ(internal[i], e.planes[i].internalFormat) << "plane " << i;
      EXPECT_EQ(formats[i], e.planes[i].format) << "plane " << i;
      EXPECT_EQ(types[i], e.planes[i].type) << "plane " << i;
    }
    if (e.logged) {
      EXPECT_FALSE(log.containing(e.logged).empty()) << e.logged;
    }
    if (e.supported) {
      EXPECT_EQ(log.containing(" | ").size(), e.planes.size());  // one line a plane
    }
  }
}

// The arrays are reused from call to call, so each conversion is asserted before its map is read;
// otherwise a failed call could leave the previous result to be compared.
TEST(TextureFormat, ChannelMaps) {
  float map[16], expected[16];
  GLint internal[4];
  GLenum formats[4], types[4];
  const TextureTarget modern = desktop(4, 5, 2, kModern);
  // Packed and table-B rows sample as stored.
  ASSERT_TRUE(toGLChecked(zel::abi::bgr565le, internal, formats, types, false, map, modern));
  // Indexes 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this expects the identity,
  // whichever way rows and columns are stored.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(map[i], i % 5 == 0 ? 1.0f : 0.0f);
  // GLES takes the table-C row with the format's own map.
  ASSERT_TRUE(toGLChecked(zel::abi::bgr565le, internal, formats, types, false, map, gles(3, kModern)));
  VideoFormat(zel::abi::bgr565le).channelMap4x4(expected);
  // A bytewise comparison of 16 floats, with no tolerance: the map has to be the very values the
  // format reports, not merely close ones.
  EXPECT_EQ(0, std::memcmp(map, expected, sizeof map));
  // The packed 4:2:2 rows borrow the map of the alpha format of the other byte order.
  ASSERT_TRUE(toGLChecked(zel::abi::vyuy422, internal, formats, types, false, map, withApple(modern)));
  VideoFormat(zel::abi::uyva422).channelMap4x4(expected);
  EXPECT_EQ(0, std::memcmp(map, expected, sizeof map));
  // Without the extension: the generic packed map.
  ASSERT_TRUE(toGLChecked(zel::abi::yuyv422, internal, formats, types, false, map, modern));
  // Asserted because expected still holds the uyva422 map from the step before, and a refusal must
  // not let that be compared.
  ASSERT_TRUE(zel::genericPackedYUVChannelMap(zel::abi::yuyv422, expected));
  EXPECT_EQ(0, std::memcmp(map, expected, sizeof map));
  // ... which without a map output fails unless GPU_GENERIC_PACKED_YUV asks for it.
  EXPECT_FALSE(toGLChecked(zel::abi::yuyv422, internal, formats, types, false, nullptr, modern));
  // useRG forces the unsized set.
  ASSERT_TRUE(toGLChecked(zel::abi::nv12, internal, formats, types, true, map, modern));
  // The same format gives GL_R8 and GL_RG8 in the 3.3 core example, where useRG is false.
  EXPECT_EQ(internal[0], static_cast<GLint>(GL_RED));
  EXPECT_EQ(internal[1], static_cast<GLint>(GL_RG));
}

// Built on the first call and kept for the rest of the process, so the returned reference and the
// names used in traces stay valid. A kind added here is run against the whole pixel table, and
// must support more than 100 formats.
const std::vector<std::pair<const char*, TextureTarget>>& contextKinds() {
  static const std::vector<std::pair<const char*, TextureTarget>> kinds = {
      {"GLES 2", gles(2, 0)},
      {"GLES 2 with RG", gles(2, Context::RGTexture)},
      {"GLES 3", gles(3, kModern)},
      {"GLES 3 R16UI", with16(gles(3, kModern), kR16UI)},
      {"GLES 3 R16", with16(gles(3, kModern), kR16)},
      {"desktop 2.1", desktop(2, 1, 0, Context::PBO)},
      {"desktop 2.1 L16", with16(desktop(2, 1, 0, Context::PBO), kL16)},
      {"3.3 core", desktop(3, 3, 1, kModern)},
      {"3.3 core R16", with16(desktop(3, 3, 1, kModern), kR16)},
      {"4.5 core L16", with16(desktop(4, 5, 1, kModern), kL16)},
      {"4.5 compat R16 APPLE", withApple(with16(desktop(4, 5, 2, kModern), kR16))},
  };
  return kinds;
}

// Meant for the transfer format, not the internal format, so sized names such as GL_LUMINANCE8 do
// not match.
bool luminance(GLenum format) { return format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA; }

TEST(TextureFormat, WholeTableOnEveryContextKind) {
  // One capture spans the loop over the kinds, because the check after it looks for a message
  // logged along the way by the core context that was given the luminance triple.
  zel::test::LogCapture log;
  for (const auto& [name, target] : contextKinds()) {
    SCOPED_TRACE(name);
    int supported = 0;
    // Passing null yields the first row and a null result ends the walk, so formats added to the
    // table are covered without a change here.
    for (const zel::abi::PixelLayout* row = VideoFormat::next(nullptr); row; row = VideoFormat::next(row)) {
      const VideoFormat format(row);
      GLint internal[4] = {};
      GLenum formats[4] = {}, types[4] = {};
      float map[16];
      // A refusal is an acceptable answer for a single format, which is why the count after the
      // loop is needed.
      if (!toGLChecked(format, internal, formats, types, false, map, target)) continue;
      ++supported;
      // At least one entry is checked even if a format reports no planes.
      for (int i = 0; i < std::max(1, format.planeCount()); ++i) {
        // The arrays start at zero for each format, so a nonzero value shows that the call filled
        // in this plane.
        EXPECT_NE(formats[i], 0u) << format << " plane " << i;
        if (target.coreProfile()) {
          EXPECT_FALSE(luminance(formats[i])) << format << " plane " << i;
        }
        // GL_BGR is not a GLES transfer format, and GL_BGRA comes to GLES through extensions, so
        // neither may be chosen for these targets.
        if (target.gles) {
          EXPECT_FALSE(formats[i] == GL_BGR || formats[i] == GL_BGRA) << format;
        }
      }
    }
    // Counted per kind. Without this floor, a conversion that refused everything would skip each
    // check above and still pass.
    EXPECT_GT(supported, 100);
  }
  // The core-profile kind with a luminance probe says so instead of choosing it.
  EXPECT_FALSE(log.containing("ERROR! Deprecated APIs in core profile").empty());
}

// The switches come from the environment, so they are set for a child process. In this process
// they would upset the other tests, such as the nv12 example that expects GL_R8. The name passed
// must match the test below exactly.
TEST(TextureFormat, LegacyAndGenericSwitches) {
  const zel::test::ChildResult r = zel::test::runTestInChild(
      "TextureFormatChild.DISABLED_Switches", {{"GL_LEGACY", "1"}, {"GPU_GENERIC_PACKED_YUV", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The DISABLED_ prefix keeps this out of an ordinary run, where the switches are not set and its
// expectations would not hold. The test above starts it by name.
TEST(TextureFormatChild, DISABLED_Switches) {
  zel::test::LogCapture log;
  GLint internal[4];
  GLenum formats[4], types[4];
  float map[16];
  // GL_LEGACY picks luminance, except on a core profile, which goes on as without it.
  ASSERT_TRUE(toGLChecked(zel::abi::yuv420p, internal, formats, types, false, map, desktop(4, 5, 2, kModern)));
  // GL_RED would be the normal choice, since this context has the RG feature bit; luminance here
  // shows that the switch overrides it.
  EXPECT_EQ(formats[0], GL_LUMINANCE);
  EXPECT_FALSE(log.containing("Force la(compat) texture parameters").empty());
  ASSERT_TRUE(toGLChecked(zel::abi::yuv420p, internal, formats, types, false, map, desktop(4, 5, 1, kModern)));
  EXPECT_EQ(formats[0], GL_RED);
  EXPECT_FALSE(log.containing("ERROR!. Deprecated APIs in core profile").empty());
  // GPU_GENERIC_PACKED_YUV samples packed 4:2:2 as RGBA even with the extension, also without a map.
  ASSERT_TRUE(toGLChecked(zel::abi::uyvy422, internal, formats, types, false, nullptr, withApple(gles(3, kModern))));
  // The target does have the APPLE extension, which otherwise gives uyvy422 GL_RGB8 with
  // GL_RGB_422_APPLE. The null map is accepted here, while the same kind of call in ChannelMaps
  // fails without the switch.
  EXPECT_EQ(internal[0], static_cast<GLint>(GL_RGBA8));
  EXPECT_EQ(formats[0], GL_RGBA);
}

// Each call must return false rather than crash, whether the fault lies in the format, the output
// arrays or the missing context.
TEST(TextureFormat, BadInput) {
  zel::test::LogCapture log;
  GLint internal[4];
  GLenum formats[4], types[4];
  EXPECT_FALSE(toGLChecked(zel::abi::unknown, internal, formats, types, false, nullptr, gles(3, kModern)));
  EXPECT_FALSE(toGLChecked(static_cast<zel::abi::PixelFormat>(100000), internal, formats, types, false, nullptr,
                           gles(3, kModern)));
  // nv12 is supported on this target, so the null internal format array is the reason for the
  // refusal. The map output differs in that null is permitted there.
  EXPECT_FALSE(toGLChecked(zel::abi::nv12, nullptr, formats, types, false, nullptr, gles(3, kModern)));
  // No current context.
  EXPECT_FALSE(VideoFormat(zel::abi::nv12).toGL(internal, formats, types));
  // This toGL takes no target and depends on the current GL context. The message proves that the
  // call failed for want of one and not because of the format.
  EXPECT_FALSE(log.containing("no current GL context").empty());
}

}  // namespace
