// The built-in shaders' packing: the compact SPIR-V encoding both ways, the LZ4 block decoder, and the blob
// unpacking with its bounds. Real SPIR-V comes from the host's glslangValidator on generated shader texts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/render/shader_cases.h"
#include "tests/vulkan/spirv_tools.h"
#include "vulkan/lz4_block.h"
#include "vulkan/shader_blobs.h"
#include "vulkan/spirv_compact.h"

namespace zel {
namespace {

using Words = std::vector<uint32_t>;

uint32_t op(uint32_t opcode, uint32_t words) { return opcode | words << 16; }

// A small module with the instruction kinds the encoding treats apart: types, constants, a member
// decoration group with offsets, decorations, loads and stores, shuffles (compact and not), raw words.
Words syntheticModule() {
  Words w = {0x07230203, 0x10000, 8, 40, 0};
  auto add = [&](std::initializer_list<uint32_t> ins) { w.insert(w.end(), ins); };
  add({op(17, 2), 1});                    // OpCapability Shader
  add({op(14, 3), 0, 1});                 // OpMemoryModel
  add({op(71, 4), 9, 30, 0});             // OpDecorate %9 Location 0
  add({op(71, 3), 12, 2});                // OpDecorate %12 Block
  add({op(72, 5), 12, 0, 35, 0});         // OpMemberDecorate %12 0 Offset 0
  add({op(72, 5), 12, 1, 35, 64});        // ... 1 Offset 64
  add({op(72, 4), 12, 1, 5});             // ... 1 ColMajor
  add({op(72, 5), 12, 2, 7, 16});         // ... 2 MatrixStride 16 (stored count)
  add({op(19, 2), 2});                    // OpTypeVoid
  add({op(22, 3), 3, 32});                // OpTypeFloat
  add({op(23, 4), 4, 3, 4});              // OpTypeVector
  add({op(43, 4), 3, 5, 0x3F800000});     // OpConstant 1.0
  add({op(44, 7), 4, 6, 5, 5, 5, 5});     // OpConstantComposite
  add({op(61, 4), 4, 7, 6});              // OpLoad
  add({op(79, 9), 4, 8, 7, 6, 3, 2, 1, 0});  // shuffle, compact
  add({op(79, 7), 4, 10, 7, 6, 5, 1});    // shuffle with a selector above 3
  add({op(79, 6), 4, 11, 7, 6, 0xFFFFFFFF});  // undefined selector
  add({op(62, 3), 9, 8});                 // OpStore
  add({op(300, 3), 0xDEADBEEF, 7});       // an opcode without a row: raw words
  add({op(253, 1)});                      // OpReturn
  add({op(56, 1)});                       // OpFunctionEnd
  return w;
}

Words decode(const std::vector<uint8_t>& compact) {
  const uint32_t size = Vk::compactDecodedSize(compact.data(), compact.size());
  Words out(size / 4);
  if (!size || !Vk::decodeSpirvCompact(compact.data(), compact.size(), reinterpret_cast<uint8_t*>(out.data()), size))
    return {};
  return out;
}

TEST(SpirvCompact, TheGivenOpcodeRows) {
  struct Row {
    uint32_t opcode;
    Vk::CompactOpcode row;
  };
  const Row rows[] = {{0, {0, 0, 0, 0}},   {1, {1, 1, 0, 0}},   {12, {1, 1, 0, 1}},  {13, {1, 1, 2, 1}},
                      {15, {0, 0, 0, 1}},  {19, {1, 0, 0, 1}},  {43, {1, 1, 0, 0}},  {44, {1, 1, 9, 0}},
                      {57, {1, 1, 9, 0}},  {61, {1, 1, 1, 1}},  {62, {0, 0, 2, 1}},  {65, {1, 1, 0, 1}},
                      {71, {0, 0, 0, 1}},  {72, {0, 0, 0, 1}},  {79, {1, 1, 2, 1}},  {127, {1, 1, 1, 0}},
                      {129, {1, 1, 2, 0}}, {133, {1, 1, 2, 0}}, {248, {1, 0, 0, 0}}, {249, {0, 0, 1, 0}},
                      {250, {0, 0, 3, 1}}};
  for (const Row& r : rows) {
    const Vk::CompactOpcode got = Vk::compactOpcode(r.opcode, 1);
    EXPECT_EQ(std::vector<int>({got.hasResult, got.hasType, got.deltaCount, got.variableRest}),
              std::vector<int>({r.row.hasResult, r.row.hasType, r.row.deltaCount, r.row.variableRest}))
        << r.opcode;
  }
  EXPECT_EQ(Vk::compactOpcode(250, 0).deltaCount, 3);
  EXPECT_EQ(Vk::compactOpcode(331, 0).hasResult + Vk::compactOpcode(367, 1).hasResult, 0);
}

TEST(SpirvCompact, SyntheticModuleRoundTripsWordExact) {
  const Words w = syntheticModule();
  const std::vector<uint8_t> compact = Vk::encodeSpirvCompact(w.data(), w.size());
  ASSERT_FALSE(compact.empty());
  EXPECT_LT(compact.size(), w.size() * 4);
  EXPECT_EQ(decode(compact), w);
}

TEST(SpirvCompact, HeadersAndTruncation) {
  const Words w = syntheticModule();
  const std::vector<uint8_t> good = Vk::encodeSpirvCompact(w.data(), w.size());
  ASSERT_FALSE(good.empty());
  struct Case {
    const char* name;
    uint32_t word1;  // 0: keep
    int sizeDelta;   // added to the decoded-size word
    bool valid;
  };
  const Case cases[] = {{"as made", 0, 0, true},
                        {"encoding version 2", 0x02010000, 0, false},
                        {"encoding version 0", 0x00010000, 0, true},
                        {"SPIR-V 1.6", 0x01010600, 0, false},
                        {"SPIR-V 1.5", 0x01010500, 0, true},
                        {"no major version", 0x01000500, 0, false},
                        {"one word more than written", 0, 4, false},
                        {"one word less", 0, -4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = good;
    uint32_t word1 = 0, size = 0;
    std::memcpy(&word1, &data[4], 4);
    std::memcpy(&size, &data[20], 4);
    if (c.word1) word1 = c.word1;
    size += c.sizeDelta;
    std::memcpy(&data[4], &word1, 4);
    std::memcpy(&data[20], &size, 4);
    const Words out = decode(data);
    EXPECT_EQ(!out.empty(), c.valid);
    if (c.valid) {
      EXPECT_EQ(out[1], word1 & 0xFFFFFF);
    }
  }
  // Capacity below the decoded size, no output, data cut inside an instruction.
  std::vector<uint8_t> out(w.size() * 4);
  EXPECT_FALSE(Vk::decodeSpirvCompact(good.data(), good.size(), out.data(), out.size() - 1));
  EXPECT_FALSE(Vk::decodeSpirvCompact(good.data(), good.size(), nullptr, out.size()));
  EXPECT_FALSE(Vk::decodeSpirvCompact(good.data(), good.size() - 1, out.data(), out.size()));
  EXPECT_TRUE(Vk::encodeSpirvCompact(w.data(), 4).empty());
  Words v16 = w;
  v16[1] = 0x10600;
  EXPECT_TRUE(Vk::encodeSpirvCompact(v16.data(), v16.size()).empty());
}

// Compact data written by hand: a header, then instruction bytes.
std::vector<uint8_t> compactData(uint32_t decodedSize, std::initializer_list<uint8_t> body) {
  std::vector<uint8_t> d;
  for (uint32_t w : {0x534D4F4Cu, 0x01010000u, 0u, 30u, 0u, decodedSize})
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(w >> (8 * i)));
  d.insert(d.end(), body);
  return d;
}

TEST(SpirvCompact, CompactShuffleAndMemberGroupsByHand) {
  // Opcode 13, length field 2 (W = 7): type 4, result +8, two deltas, then one selector byte.
  const std::vector<uint8_t> shuffle = compactData(4 * (5 + 7), {0x2D, 4, 16, 2, 4, 0xB4});
  const Words s = decode(shuffle);
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s[5], op(79, 7));
  EXPECT_EQ(Words(s.begin() + 6, s.end()), Words({4, 8, 7, 6, 2, 3}));  // 0xB4: 10 11 01 00
  // Member decoration (field 7 after the remap, W = 5), target +12, three entries: offsets 0, 16, 48.
  const std::vector<uint8_t> group =
      compactData(4 * (5 + 15), {0x47, 24, 3, 0, 35, 0, 1, 35, 16, 1, 35, 32});
  const Words g = decode(group);
  ASSERT_EQ(g.size(), 20u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Words(g.begin() + 5 + 5 * i, g.begin() + 10 + 5 * i),
              Words({op(72, 5), 12, static_cast<uint32_t>(i), 35, std::vector<uint32_t>{0, 16, 48}[i]}));
  }
  // The same group one word short of its decoded size, and an offset entry cut off.
  EXPECT_TRUE(decode(compactData(4 * (5 + 14), {0x47, 24, 3, 0, 35, 0, 1, 35, 16, 1, 35, 32})).empty());
  EXPECT_TRUE(decode(compactData(4 * (5 + 15), {0x47, 24, 3, 0, 35, 0, 1, 35, 16, 1, 35})).empty());
}

// SPIR-V from the host's glslangValidator for both stages of generated texts; empty without the tool.
std::vector<Words> generatedSpirv() {
  std::vector<Words> modules;
  if (!test::glslangAvailable()) return modules;
  const test::FrameSetup setups[] = {
      {abi::nv12, test::sdr709()},
      {abi::p010le, test::pq2100(1000)},
      {abi::yuv420p10le, test::hlg2100(), test::outPq()},
      {abi::rgba, test::sdr709(), test::outSdr(), ShaderLanguage::GLSL, true},
  };
  for (test::FrameSetup s : setups) {
    s.language = ShaderLanguage::VulkanGLSL;
    ShaderGenerator g;
    test::setUp(g, s);
    for (bool vertex : {true, false}) {
      Words w;
      if (!test::compileWithGlslang("#version 440\n" + g.source(), vertex, &w)) return {};
      modules.push_back(std::move(w));
    }
  }
  return modules;
}

TEST(SpirvCompact, GeneratedShadersRoundTripWordExact) {
  const std::vector<Words> modules = generatedSpirv();
  if (modules.empty()) GTEST_SKIP() << "no glslangValidator on this host";
  size_t raw = 0, packed = 0;
  for (size_t i = 0; i < modules.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> compact = Vk::encodeSpirvCompact(modules[i].data(), modules[i].size());
    ASSERT_FALSE(compact.empty());
    EXPECT_EQ(decode(compact), modules[i]);
    raw += modules[i].size() * 4;
    packed += compact.size();
  }
  EXPECT_LT(packed * 10, raw * 7) << "the encoding should shrink SPIR-V";
}

using test::blobOf;
using test::Lz4Compressor;

TEST(Lz4Block, HandMadeBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    size_t capacity;
    long result;
  };
  const Case cases[] = {
      {"literals only", {0x30, 'a', 'b', 'c'}, 3, 3},
      {"overlapping match", {0x10, 'a', 1, 0, 0x20, 'x', 'y'}, 7, 7},  // a + 4 x a, then 2 literals
      {"long literal run", [] { std::vector<uint8_t> b = {0xF0, 5}; b.resize(2 + 20, 'q'); return b; }(), 20, 20},
      {"match offset 0", {0x10, 'a', 0, 0, 0x10, 'x'}, 16, -1},
      {"match before the start", {0x10, 'a', 2, 0, 0x10, 'x'}, 16, -1},
      {"output past the capacity", {0x10, 'a', 1, 0, 0x20, 'x', 'y'}, 6, -1},
      {"literals past the block", {0x50, 'a', 'b'}, 16, -1},
      {"ends after a match", {0x10, 'a', 1, 0}, 16, -1},
      {"length run cut off", {0xF0, 255}, 1000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.capacity);
    EXPECT_EQ(Vk::decodeLz4Block(c.block.data(), c.block.size(), out.data(), out.size()), c.result);
  }
}

TEST(Lz4Block, DecodesTheSystemCompressorsBlocks) {
  const Lz4Compressor lz4;
  if (!lz4.compress) GTEST_SKIP() << "no liblz4 here";
  std::mt19937 rng(5);
  for (size_t size : {1u, 15u, 300u, 70000u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> in(size);
    for (size_t i = 0; i < size; ++i) in[i] = static_cast<uint8_t>(i % 97 < 60 ? i % 7 : rng());
    const std::vector<uint8_t> block = lz4(in);
    ASSERT_FALSE(block.empty());
    std::vector<uint8_t> out(size);
    ASSERT_EQ(Vk::decodeLz4Block(block.data(), block.size(), out.data(), out.size()), static_cast<long>(size));
    EXPECT_EQ(out, in);
  }
}

TEST(ShaderBlob, UnpacksAndRefusesBadBlobs) {
  const Lz4Compressor lz4;
  if (!lz4.compress) GTEST_SKIP() << "no liblz4 here";
  const Words w = syntheticModule();
  const std::vector<uint8_t> compact = Vk::encodeSpirvCompact(w.data(), w.size());
  const std::vector<uint8_t> blob = blobOf(compact, lz4(compact));
  const std::vector<uint8_t> spirv = Vk::loadShaderBlob(blob.data(), blob.size());
  ASSERT_EQ(spirv.size(), w.size() * 4);
  EXPECT_EQ(std::memcmp(spirv.data(), w.data(), spirv.size()), 0);
  // The stored byte count must be what the block yields, exactly.
  for (int delta : {-1, 1}) {
    std::vector<uint8_t> b = blob;
    b[3] = static_cast<uint8_t>(b[3] + delta);
    EXPECT_TRUE(Vk::loadShaderBlob(b.data(), b.size()).empty()) << delta;
  }
  // Sizes beyond the bounds are refused before anything is allocated.
  std::vector<uint8_t> huge = blob;
  huge[0] = 0x7F;
  EXPECT_TRUE(Vk::loadShaderBlob(huge.data(), huge.size()).empty());
  std::vector<uint8_t> inflated = compact;
  const uint32_t big = static_cast<uint32_t>(blob.size() * 64 + 4);
  std::memcpy(&inflated[20], &big, 4);
  const std::vector<uint8_t> inflatedBlob = blobOf(inflated, lz4(inflated));
  EXPECT_TRUE(Vk::loadShaderBlob(inflatedBlob.data(), inflatedBlob.size()).empty());
  EXPECT_TRUE(Vk::loadShaderBlob(blob.data(), 4).empty());
  EXPECT_TRUE(Vk::loadShaderBlob(nullptr, 100).empty());
}

// Mutated blobs unpack to nothing or to exactly their decoded size, never past their buffers (the
// sanitizer build checks the reads and writes).
TEST(ShaderBlob, MutatedBlobsStayInBounds) {
  const Lz4Compressor lz4;
  if (!lz4.compress) GTEST_SKIP() << "no liblz4 here";
  const Words w = syntheticModule();
  const std::vector<uint8_t> compact = Vk::encodeSpirvCompact(w.data(), w.size());
  const std::vector<uint8_t> blob = blobOf(compact, lz4(compact));
  std::mt19937 rng(11);
  int empty = 0;
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> b = blob;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (rng() % 4 == 0) b.resize(4 + rng() % (b.size() - 4));
    const std::vector<uint8_t> out = Vk::loadShaderBlob(b.data(), b.size());
    if (out.empty()) {
      ++empty;
      continue;
    }
    ASSERT_EQ(out.size() % 4, 0u);
  }
  EXPECT_GT(empty, 5000);
}

}  // namespace
}  // namespace zel
