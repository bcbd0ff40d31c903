/*
 * Checks where uniform nodes land inside a block under the HLSL, Std140 and Metal rules, and what
 * bytes are written there. The layout tests build a vector of nodes, run one of the layout calls
 * over it and then read offset, size and stride back from the same nodes, because the layout
 * stores its results in them. The remaining tests cover paths and shader declarations, lookups
 * that miss, and what plain and deep copies share.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "render/shader/uniform_node.h"

namespace zel {
namespace {

using N = UniformNode;

std::vector<N> rootOnly() { return {N("u_colorMatrix", N::kMat4)}; }

TEST(UniformLayout, RootOnlyIs64BytesUnderEveryRule) {
  for (UniformLayout rule : {UniformLayout::HLSL, UniformLayout::Std140, UniformLayout::Metal}) {
    std::vector<N> list = rootOnly();
    EXPECT_EQ(uniformBlockData(list.data(), 1, rule).size(), 64u) << static_cast<int>(rule);
    EXPECT_EQ(list[0].offset(), 0u);
    EXPECT_EQ(list[0].size(), 64u);
  }
}

struct Placement {
  const char* what;
  UniformLayout rule;
  // The declaration test below shows the packing of these codes: 0x70101 prints as float[7],
  // 0x80104 as vec4[8].
  std::vector<int> shapes;  // laid out in this order
  int probe;                // index of the node checked
  uint32_t offset, size, stride;
};

// Worked example for the third row: the mat4 ends at 64, the float ends at 68, the vec2 moves up
// to 72 and ends at 80, and the mat3 takes three 16-byte columns there, 48 in all. Under HLSL the
// last column is not padded, so a mat3 is 16 + 16 + 12 = 44 bytes and a float fits right behind
// it.
TEST(UniformLayout, PlacementTable) {
  const Placement cases[] = {
      {"std140 float after mat4", UniformLayout::Std140, {N::kMat4, N::kScalar}, 1, 64, 4, 4},
      {"std140 vec2 after float", UniformLayout::Std140, {N::kMat4, N::kScalar, N::kVec2}, 2, 72, 8, 8},
      {"std140 mat3 after vec2", UniformLayout::Std140, {N::kMat4, N::kScalar, N::kVec2, N::kMat3}, 3, 80, 48, 16},
      {"std140 float in a vec3 slot", UniformLayout::Std140, {0x10103, N::kScalar}, 1, 12, 4, 4},
      {"metal float after vec3", UniformLayout::Metal, {0x10103, N::kScalar}, 1, 16, 4, 4},
      {"metal vec3 takes 16", UniformLayout::Metal, {0x10103}, 0, 0, 16, 16},
      {"hlsl mat3 is 44 bytes", UniformLayout::HLSL, {N::kMat3}, 0, 0, 44, 16},
      {"hlsl float after mat3 packs", UniformLayout::HLSL, {N::kMat3, N::kScalar}, 1, 44, 4, 4},
      {"hlsl vec3 does not straddle", UniformLayout::HLSL, {N::kVec2, 0x10103}, 1, 16, 12, 12},
      {"hlsl float[7] is 112", UniformLayout::HLSL, {0x70101}, 0, 0, 112, 0},
      {"std140 float[7] is 112", UniformLayout::Std140, {0x70101}, 0, 0, 112, 0},
  };
  for (const Placement& c : cases) {
    std::vector<N> list;
    for (size_t i = 0; i < c.shapes.size(); ++i) list.emplace_back("v" + std::to_string(i), c.shapes[i]);
    layoutUniforms(list.data(), static_cast<int>(list.size()), c.rule);
    const N& n = list[static_cast<size_t>(c.probe)];
    EXPECT_EQ(n.offset(), c.offset) << c.what;
    EXPECT_EQ(n.size(), c.size) << c.what;
    EXPECT_EQ(n.stride(), c.stride) << c.what;
  }
}

TEST(UniformLayout, HlslArrayElementsSit16BytesApart) {
  N a("a", 0x70101);
  uint32_t offset = 0;
  a.layout(&offset, UniformLayout::HLSL, 1);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i].offset(), 16u * static_cast<uint32_t>(i));
  // The last element starts at 96 and ends at 100; the placement table expects 112 for the whole
  // array, so the array's size includes the padding after it.
  EXPECT_EQ(a[6].offset() + a[6].size(), 100u);
}

// Under HLSL one such struct takes 7 * 16 = 112 bytes of pivots and 8 * 16 = 128 bytes of
// coefficients.
N curveStruct() {
  N s("DoviCurve", N::kScalar, N::Struct);
  s.setStructTypeName("DoviCurve");
  s.addChild(N("pivots_data", 0x70101)).addChild(N("coeffs_data", 0x80104));
  return s;
}

TEST(UniformLayout, ArrayOfStructsUnderHlslStartsEachElementOn16) {
  std::vector<N> list = rootOnly();
  list.emplace_back("u_Scale", N::kScalar);
  N curves("curves", 0x30101, N::Struct);
  // Elements need members of their own: offsets are stored in the nodes, and plain struct copies
  // share them.
  for (int i = 0; i < 3; ++i) curves.setElement(i, curveStruct().deepCopy());
  list.push_back(curves);
  const std::vector<uint8_t> data = uniformBlockData(list.data(), 3, UniformLayout::HLSL);
  // The scalar ends at 68, and the struct array starts at the next multiple of 16.
  EXPECT_EQ(list[2].offset(), 80u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[2][i].offset() % 16, 0u);
    EXPECT_EQ(list[2][i].size() % 16, 0u);
  }
  EXPECT_EQ(list[2][1].offset() - list[2][0].offset(), 112u + 128u);
  EXPECT_EQ(data.size() % 16, 0u);
}

TEST(UniformNode, PathsNamesAndDeclarations) {
  N curves("curves", 0x30101, N::Struct);
  for (int i = 0; i < 3; ++i) curves.setElement(i, curveStruct().deepCopy());
  EXPECT_EQ(curves[0].find("pivots_data").path(), "curves[0].pivots_data");
  EXPECT_EQ(curves[2].find("coeffs_data")[7].path(), "curves[2].coeffs_data[7]");
  EXPECT_EQ(curves.typeName(true), "DoviCurve[3]");
  std::string structs, members;
  // The struct is declared once although the array has three elements.
  declareUniforms(&curves, 1, structs, members);
  EXPECT_EQ(structs, "struct DoviCurve {\n  float pivots_data[7];\n  vec4 coeffs_data[8];\n};\n");
  EXPECT_EQ(members, "    DoviCurve curves[3];\n");
  N ints("p", 0x10102, N::Int);
  EXPECT_EQ(ints.typeName(false), "ivec2");
  EXPECT_EQ(N("m", N::kMat3).typeName(false), "mat3");
}

TEST(UniformNode, FindMissReturnsEmptyNodeThatIgnoresSet) {
  N s = curveStruct();
  N& miss = s.find("nothing");
  EXPECT_EQ(miss.type(), 0);
  const float v[16] = {1, 2, 3};
  miss.set(v);
  // A second miss still has type 0, so the set() above left no trace.
  EXPECT_EQ(s.find("also.nothing").type(), 0);
  EXPECT_EQ(N("leaf", N::kScalar).find("leaf").type(), 0);  // only structs search
}

TEST(UniformNode, StructCopySharesMembersDeepCopyDoesNot) {
  N s = curveStruct();
  const N copy = s;
  const N deep = s.deepCopy();
  const float v = 0.25f;
  // Set after both copies were made, so the value can reach a copy only through shared members.
  s.find("pivots_data")[3].set(&v);
  N& fromCopy = const_cast<N&>(copy).find("pivots_data")[3];
  EXPECT_FLOAT_EQ(fromCopy.floats()[0], 0.25f);
  EXPECT_FLOAT_EQ(const_cast<N&>(deep).find("pivots_data")[3].floats()[0], 0.0f);
}

TEST(UniformNode, WriteUsesLayoutOffsetsAndStrides) {
  std::vector<N> list = rootOnly();
  const float m3[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  list.emplace_back("u_primMatrix", N::kMat3, N::Float, m3);
  const std::vector<uint8_t> data = uniformBlockData(list.data(), 2, UniformLayout::Std140);
  ASSERT_EQ(data.size(), 112u);
  float col1[3];
  // The mat3 starts at 64 with 16 bytes per column, so column 1 holds 4, 5, 6 at byte 80. The
  // fourth float of column 0, at byte 76, is padding and stays zero.
  std::memcpy(col1, data.data() + 64 + 16, sizeof col1);
  EXPECT_FLOAT_EQ(col1[0], 4);
  EXPECT_FLOAT_EQ(col1[2], 6);
  float pad;
  std::memcpy(&pad, data.data() + 64 + 12, 4);
  EXPECT_EQ(pad, 0.0f);
}

}  // namespace
}  // namespace zel
