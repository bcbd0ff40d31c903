/*
 * Checks two lookups keyed by pixel format and component type, bytes per pixel and sized internal
 * format, against tables of expected answers; a failed row prints its pair and the loop carries
 * on.
 */
#include <gtest/gtest.h>

#include "opengl/gl_format.h"
#include "support/log_capture.h"

namespace {

using namespace XRB::opengl;

TEST(GLFormat, BytesOfGLFormat) {
  struct Case {
    GLenum format;
    GLenum type;
    int bytes;
  };
  // Unpacked types multiply channels by component size (GL_RGB half float: 3 * 2 = 6), while a
  // packed type covers the whole pixel. GL_YCBCR_422_APPLE stays 2 even with GL_FLOAT.
  const Case cases[] = {
      {GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 4}, {GL_RGB, GL_HALF_FLOAT, 6},
      {GL_RGB, GL_UNSIGNED_BYTE_3_3_2, 1},       {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2},
      {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4}, {GL_RED, GL_UNSIGNED_BYTE, 1},
      {GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT, 4}, {GL_RG_INTEGER, GL_UNSIGNED_BYTE, 2},
      {GL_BGRA, GL_FLOAT, 16},                    {GL_BGR, GL_UNSIGNED_SHORT, 6},
      {GL_YCBCR_422_APPLE, GL_FLOAT, 2},          {GL_RED, 0x1404 /* GL_INT */, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(bytesOfGLFormat(c.format, c.type), c.bytes) << c.format << "/" << c.type;
  zel::test::LogCapture log;
  // An unknown format still yields 1 for a one-byte type, not 0, and is logged in decimal: 0x1234
  // is 4660.
  EXPECT_EQ(bytesOfGLFormat(0x1234, GL_UNSIGNED_BYTE), 1);
  EXPECT_EQ(log.containing("bytesOfGLFormat - Unknown format 4660").size(), 1u);
}

TEST(GLFormat, SizedInternalFormat) {
  struct Case {
    GLenum format;
    GLenum type;
    GLint internal;
  };
  // Zero means no sized format for the pair. GL_ALPHA with GL_FLOAT expects GL_ALPHA16, not a
  // float format.
  const Case cases[] = {
      {GL_RED, GL_UNSIGNED_SHORT, GL_R16},          {GL_RED, GL_UNSIGNED_BYTE, GL_R8},
      {GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16},      {GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_LUMINANCE8},
      {GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT, GL_LUMINANCE16_ALPHA16},
      {GL_RG, GL_HALF_FLOAT, GL_RG16F},             {GL_RGB, GL_FLOAT, GL_RGB32F},
      {GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_R16UI}, {GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, GL_RGBA8UI},
      {GL_ALPHA, GL_FLOAT, GL_ALPHA16},             {GL_ALPHA, GL_UNSIGNED_BYTE, GL_ALPHA8},
      {GL_BGRA, GL_UNSIGNED_BYTE, 0},               {GL_RED, GL_UNSIGNED_INT_8_8_8_8_REV, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sizedInternalFormat(c.format, c.type), c.internal) << c.format << "/" << c.type;
}

}  // namespace
