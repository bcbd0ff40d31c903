// Quad vertex data: corner order by primitive, texture-coordinate sets and their attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "opengl/geometry.h"

namespace {

using namespace XRB::opengl;

std::vector<float> positions(const TexturedGeometry& g) {
  std::vector<float> out;
  for (int i = 0; i < g.vertexCount; ++i) {
    float xy[2];
    std::memcpy(xy, g.vertexData.data() + static_cast<size_t>(i) * g.stride(), sizeof xy);
    out.insert(out.end(), xy, xy + 2);
  }
  return out;
}

TEST(TexturedGeometry, CornerOrderByPrimitive) {
  struct Case {
    GLenum primitive;
    std::vector<float> expected;
  };
  // Rect (1, 2, 3, 4): top-left, bottom-left, then the right corners in strip or fan order.
  const Case cases[] = {
      {GL_TRIANGLE_STRIP, {1, 2, 1, 6, 4, 2, 4, 6}},
      {GL_TRIANGLE_FAN, {1, 2, 1, 6, 4, 6, 4, 2}},
      {0x0004 /* GL_TRIANGLES: only the first two */, {1, 2, 1, 6, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primitive);
    TexturedGeometry g;
    g.primitive = c.primitive;
    g.setTextureCount(1);
    g.setRect({1, 2, 3, 4});
    EXPECT_EQ(positions(g), c.expected);
  }
}

TEST(TexturedGeometry, TextureSets) {
  TexturedGeometry g;
  g.setTextureCount(0);  // counts as one
  EXPECT_EQ(g.textureCount(), 1);
  EXPECT_EQ(g.stride(), 16);
  EXPECT_EQ(g.vertexData.size(), 4u * 16);
  g.setTextureCount(3);
  ASSERT_EQ(g.attributes().size(), 4u);
  EXPECT_EQ(g.stride(), 32);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(g.attributes()[t + 1].offset, 8 + 8 * t);
  g.setTexRect({0, 0, 1, 1}, 2);
  float uv[2];
  std::memcpy(uv, g.vertexData.data() + 3 * 32 + 24, sizeof uv);  // last vertex, set 2
  EXPECT_EQ(uv[0], 1.0f);
  EXPECT_EQ(uv[1], 1.0f);
  g.setTextureCount(1);
  EXPECT_EQ(g.attributes().size(), 2u);
  EXPECT_EQ(g.stride(), 16);
  EXPECT_EQ(g.indexDataSize(), 0);
  g.indexCount = 6;
  EXPECT_EQ(g.indexDataSize(), 12);
  g.indexType = GL_UNSIGNED_INT;
  EXPECT_EQ(g.indexDataSize(), 24);
}

}  // namespace
