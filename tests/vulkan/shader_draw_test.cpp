// Drawing with the shaders the library gets. Every built-in shader draws what the same generated text compiled
// at run time draws: each stored id's pair (built-in vertex and fragment) and the run-time pair (shaderc
// through the shim) draw one quad over the same planes with the same uniform block on the device this machine
// has (lavapipe here); the pictures must agree within rounding. And the SPIR-V an application's builder
// returns (glslangValidator's, made by the build) is kept as given and draws the expected picture, on both
// builds. The shaderc module and the builder option are fixed per process, so each case runs in a child.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/vulkan_driver_pin.h"
#include "tests/vulkan/blob_cases.h"
#include "tests/vulkan/quad_drawer.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/builtin_shaders.h"
#include "vulkan/spirv_build.h"
#include "vulkan/vk_buffer.h"
#include "vulkan/vk_formats.h"
#include "vulkan/vk_helpers.h"
#include "vulkan/vk_texture.h"
#include "zel/global_option.h"

namespace zel {
namespace {

constexpr uint32_t kSize = test::QuadDrawer::kDefaultSize;
using test::QuadDrawer;

std::string bytesOf(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// Draws every stored case with its built-in pair and, unless ZEL_TEST_BUILTIN_ONLY is set, with its
// run-time pair; prints how many drew, the ids that differ, the largest difference and how many built-in
// pictures were one flat colour.
TEST(ShaderDrawChild, DISABLED_BuiltinAgainstRuntime) {
  test::pinVulkanDriver();
  const bool compare = !std::getenv("ZEL_TEST_BUILTIN_ONLY");
  QuadDrawer drawer;
  if (!drawer.init()) {
    test::printChildValue("drawn", "no device");
    return;
  }
  const uint8_t* data = nullptr;
  const std::string builtinVertex = bytesOf(data, Vk::precompiledVertexShader(&data));
  int drawn = 0, flat = 0, largest = 0;
  std::string differing;
  for (const test::FrameSetup& c : test::blobCases()) {
    ShaderGenerator g;
    test::setUp(g, c);
    char id[24];
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(g.id()));
    if (!drawer.setPlanes(c.format) || !drawer.setFragmentBlock(g.uniformData(UniformLayout::Std140))) {
      differing += std::string(id) + "(no planes) ";
      continue;
    }
    std::vector<uint8_t> runtime;
    if (compare) {
      std::string vertex, fragment;
      if (!Vk::buildSpirv(g.id(), "#version 440\n" + g.source(), 0x10000, 0x400000) ||
          !Vk::findSpirv(g.id(), &vertex, &fragment)) {
        differing += std::string(id) + "(no run-time pair) ";
        continue;
      }
      runtime = drawer.draw(vertex, fragment);
    }
    data = nullptr;
    const std::string builtinFragment = bytesOf(data, Vk::precompiledFragmentShader(g.id(), &data));
    const std::vector<uint8_t> builtin = drawer.draw(builtinVertex, builtinFragment);
    if (builtin.empty() || (compare && runtime.size() != builtin.size())) {
      differing += std::string(id) + "(not drawn) ";
      continue;
    }
    ++drawn;
    int diff = 0;
    for (size_t i = 0; i < runtime.size(); ++i) diff = std::max(diff, std::abs(runtime[i] - builtin[i]));
    largest = std::max(largest, diff);
    if (diff > 2) differing += std::string(id) + " ";
    bool same = true;
    for (size_t i = 4; i < builtin.size() && same; ++i) same = builtin[i] == builtin[i % 4];
    flat += same;
  }
  test::printChildValue("drawn", std::to_string(drawn));
  test::printChildValue("differing", differing);
  test::printChildValue("largest", std::to_string(largest));
  test::printChildValue("flat", std::to_string(flat));
}

void expectEveryIdDrawn(const test::ChildResult& r) {
  EXPECT_EQ(test::childValue(r.output, "drawn"), std::to_string(test::kStoredIds)) << r.output;
  EXPECT_EQ(test::childValue(r.output, "differing"), "");
  EXPECT_EQ(test::childValue(r.output, "flat"), "0") << "a picture of one colour shows nothing of the planes";
}

// Where there is no shaderc (the Windows build), every built-in pair still makes a pipeline and draws the
// planes: the blobs' own decoders give the device valid modules.
TEST(ShaderDraw, EveryBuiltinShaderDrawsWithoutShaderc) {
#ifdef ZEL_TEST_SHADERC_SHIM
  GTEST_SKIP() << "this build compares the built-in shaders with shaderc's (the next test)";
#else
  if (!vulkanLoaded()) GTEST_SKIP() << "no Vulkan loader";
  const test::ChildResult r =
      test::runTestInChild("ShaderDrawChild.DISABLED_BuiltinAgainstRuntime", {{"ZEL_TEST_BUILTIN_ONLY", "1"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  if (test::childValue(r.output, "drawn") == "no device") GTEST_SKIP() << "no Vulkan device here";
  expectEveryIdDrawn(r);
#endif
}

TEST(ShaderDraw, EveryBuiltinShaderDrawsLikeItsRuntimeCompilation) {
#ifndef ZEL_TEST_SHADERC_SHIM
  GTEST_SKIP() << "no shaderc in this build (the Linux build makes a shim)";
#else
  if (!vulkanLoaded()) GTEST_SKIP() << "no Vulkan loader";
  const test::ChildResult r = test::runTestInChild("ShaderDrawChild.DISABLED_BuiltinAgainstRuntime",
                                                   {{"SHADERC_LIB", ZEL_TEST_SHADERC_SHIM}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  if (test::childValue(r.output, "drawn") == "no device") GTEST_SKIP() << "no Vulkan device here";
  expectEveryIdDrawn(r);
  std::printf("largest difference: %s\n", test::childValue(r.output, "largest").c_str());
#endif
}

// The application's builder of the builder case: hands out the build's SPIR-V of the quad text per stage and
// notes whether it was called with that text and the stage's macros.
std::string gBuilderText;
std::string gBuilderStages[2];
bool gBuilderCalledRight = true;

const void* fileBuilder(const char* source, const char* const* macros, int stage, int32_t* byteCount, int32_t) {
  const bool vertexMacros = macros && macros[0] && std::strcmp(macros[0], "GLSL_STAGE_VERTEX") == 0;
  gBuilderCalledRight = gBuilderCalledRight && source && gBuilderText == source &&
                        (stage == 0 ? vertexMacros : stage == 1 && !macros);
  if (stage != 0 && stage != 1) return nullptr;
  *byteCount = static_cast<int32_t>(gBuilderStages[stage].size());
  return gBuilderStages[stage].data();
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the quad text through the builder and draws it; prints what was built, whether the cached bytes are
// the builder's, and the largest difference from the expected picture (or that there is no device).
TEST(ShaderDrawChild, DISABLED_BuilderPair) {
#if defined(ZEL_TEST_BUILDER_TEXT) && defined(ZEL_TEST_BUILDER_SPIRV_DIR)
  gBuilderText = fileBytes(ZEL_TEST_BUILDER_TEXT);
  gBuilderStages[0] = fileBytes(std::string(ZEL_TEST_BUILDER_SPIRV_DIR) + "/vertex.spv");
  gBuilderStages[1] = fileBytes(std::string(ZEL_TEST_BUILDER_SPIRV_DIR) + "/fragment.spv");
#endif
  if (gBuilderText.empty() || gBuilderStages[0].empty() || gBuilderStages[1].empty()) {
    test::printChildValue("built", "no files");
    return;
  }
  abi::SetGlobalOption("shader.builder", reinterpret_cast<void*>(&fileBuilder));
  const uint64_t id = 0x5151;
  test::printChildValue("built", Vk::buildSpirv(id, gBuilderText, 0x10000, 0x400000) ? "1" : "0");
  std::string vertex, fragment;
  const bool found = Vk::findSpirv(id, &vertex, &fragment);
  test::printChildValue("bytes", found && vertex == gBuilderStages[0] && fragment == gBuilderStages[1] ? "1" : "0");
  test::printChildValue("called", gBuilderCalledRight ? "1" : "0");
  test::pinVulkanDriver();
  QuadDrawer drawer;
  if (!drawer.init()) {
    test::printChildValue("drawn", "no device");
    return;
  }
  // The colour matrix swaps red and green: the picture shows the block was read.
  const float swap[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<uint8_t> block(sizeof swap);
  std::memcpy(block.data(), swap, sizeof swap);
  if (!drawer.setPlanes(abi::rgba) || !drawer.setFragmentBlock(block)) {
    test::printChildValue("drawn", "no planes");
    return;
  }
  const std::vector<uint8_t> pixels = drawer.draw(vertex, fragment);
  if (pixels.empty()) {
    test::printChildValue("drawn", "0");
    return;
  }
  int largest = 0;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) {
      const int expected[4] = {int((y + 0.5) / kSize * 255 + 0.5), int((x + 0.5) / kSize * 255 + 0.5), 64, 255};
      for (int c = 0; c < 4; ++c) largest = std::max(largest, std::abs(pixels[(y * kSize + x) * 4 + c] - expected[c]));
    }
  test::printChildValue("drawn", "1");
  test::printChildValue("largest", std::to_string(largest));
}

// The builder path is the one way a generated shader gets SPIR-V where there is no shaderc (Windows): what it
// returns is cached as it stands and draws; without a Vulkan device only the building is checked.
TEST(ShaderDraw, TheBuildersSpirvIsKeptAndDraws) {
  const std::string noShaderc = test::testProgramDirectory() + "no-such-shaderc.so";
  const test::ChildResult r = test::runTestInChild("ShaderDrawChild.DISABLED_BuilderPair", {{"SHADERC_LIB", noShaderc}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  if (test::childValue(r.output, "built") == "no files") GTEST_SKIP() << "no glslangValidator when this was built";
  EXPECT_EQ(test::childValue(r.output, "built"), "1") << r.output;
  EXPECT_EQ(test::childValue(r.output, "bytes"), "1");
  EXPECT_EQ(test::childValue(r.output, "called"), "1");
  const std::string drawn = test::childValue(r.output, "drawn");
  if (drawn == "no device") {
    std::printf("no Vulkan device here: the builder's SPIR-V was built and cached, not drawn\n");
    return;
  }
  ASSERT_EQ(drawn, "1") << r.output;
  EXPECT_LE(std::stoi(test::childValue(r.output, "largest")), 1);
}

}  // namespace
}  // namespace zel
