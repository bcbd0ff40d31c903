// The built-in shader table against the generator: ShaderBlobTable.DISABLED_Write makes
// vulkan/shader_blob_table.cpp (run it with ZEL_BLOB_TABLE_OUT naming that file and
// --gtest_also_run_disabled_tests), and the Linux tests fail when a stored id or blob is stale.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/vulkan/blob_cases.h"
#include "tests/vulkan/spirv_tools.h"
#include "vulkan/builtin_shaders.h"
#include "vulkan/shader_blob_table.h"
#include "vulkan/spirv_compact.h"
#include "core/config.h"

namespace zel {
namespace {

using Words = std::vector<uint32_t>;

struct FreshShader {
  uint64_t id;
  Words vertex, fragment;
};

std::vector<FreshShader> freshShaders() {
  std::vector<FreshShader> out;
  for (const test::FrameSetup& s : test::blobCases()) {
    ShaderGenerator g;
    test::setUp(g, s);
    FreshShader f{g.id(), {}, {}};
    const std::string text = "#version 440\n" + g.source();
    if (!test::compileWithGlslang(text, true, &f.vertex) || !test::compileWithGlslang(text, false, &f.fragment)) {
      ADD_FAILURE() << "does not compile: format " << static_cast<int>(s.format) << ", id " << g.id();
      return {};
    }
    out.push_back(std::move(f));
  }
  return out;
}

void writeArray(std::ostream& os, const std::string& name, const std::vector<uint8_t>& bytes) {
  os << "const uint8_t " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) os << (i % 20 ? " " : "\n    ") << static_cast<int>(bytes[i]) << ",";
  os << "\n};\n";
}

TEST(ShaderBlobTable, DISABLED_Write) {
  const char* path = std::getenv("ZEL_BLOB_TABLE_OUT");
  ASSERT_NE(path, nullptr) << "ZEL_BLOB_TABLE_OUT names the file to write";
  const test::Lz4Compressor lz4;
  ASSERT_NE(lz4.compress, nullptr);
  const std::vector<FreshShader> shaders = freshShaders();
  ASSERT_EQ(shaders.size(), test::kStoredIds) << "too few distinct cases, or one that does not compile";
  auto pack = [&](const Words& w) {
    const std::vector<uint8_t> compact = Vk::encodeSpirvCompact(w.data(), w.size());
    return test::blobOf(compact, lz4(compact));
  };
  std::ostringstream os;
  os << "// Written by ShaderBlobTable.DISABLED_Write (tests/vulkan/shader_blob_table_test.cpp): do not edit.\n"
     << "#include \"vulkan/shader_blob_table.h\"\n\nnamespace Vk {\n\nnamespace {\n\n";
  writeArray(os, "kVertex", pack(shaders[0].vertex));
  std::vector<std::string> rows;
  for (size_t i = 0; i < shaders.size(); ++i) {
    const std::string name = "kFragment" + std::to_string(i);
    writeArray(os, name, pack(shaders[i].fragment));
    char id[32];
    std::snprintf(id, sizeof(id), "0x%016" PRIx64 "ull", shaders[i].id);
    rows.push_back(std::string("    {") + id + ", " + name + ", sizeof(" + name + ")},\n");
  }
  os << "\n}  // namespace\n\nconst StoredShaderBlob kVertexShaderBlob = {0, kVertex, sizeof(kVertex)};\n"
     << "const StoredShaderBlob kFragmentShaderBlobs[] = {\n";
  for (const auto& r : rows) os << r;
  os << "};\nconst size_t kFragmentShaderBlobCount = sizeof(kFragmentShaderBlobs) / sizeof(kFragmentShaderBlobs[0]);\n"
     << "\n}  // namespace Vk\n";
  std::ofstream(path) << os.str();
}

Words asWords(const uint8_t* data, size_t size) {
  Words w(size / 4);
  if (size) std::memcpy(w.data(), data, w.size() * 4);
  return w;
}

TEST(ShaderBlobTable, StoredIdsAndBlobsMatchTheGenerator) {
  if (!test::glslangAvailable()) GTEST_SKIP() << "no glslangValidator on this host";
  const std::vector<FreshShader> shaders = freshShaders();
  ASSERT_FALSE(shaders.empty());
  ASSERT_EQ(Vk::kFragmentShaderBlobCount, shaders.size()) << "stale table: run ShaderBlobTable.DISABLED_Write";
  const uint8_t* data = nullptr;
  const size_t vertexSize = Vk::precompiledVertexShader(&data);
  EXPECT_EQ(asWords(data, vertexSize), shaders[0].vertex);
  for (size_t i = 0; i < shaders.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shaders[i].vertex, shaders[0].vertex) << "one vertex shader serves every id";
    EXPECT_EQ(Vk::kFragmentShaderBlobs[i].id, shaders[i].id);
    data = nullptr;
    const size_t size = Vk::precompiledFragmentShader(shaders[i].id, &data);
    EXPECT_EQ(asWords(data, size), shaders[i].fragment);
  }
}

TEST(BuiltinShaders, LookupThroughTheGenerator) {
  ASSERT_GT(Vk::kFragmentShaderBlobCount, 0u);
  const uint8_t sentinel = 0;
  const uint8_t* data = &sentinel;
  EXPECT_EQ(Vk::precompiledFragmentShader(0x1234, &data), 0u);
  EXPECT_EQ(data, &sentinel);
  ShaderGenerator g;
  test::FrameSetup s = test::blobCases()[0];
  test::setUp(g, s);
  std::vector<uint32_t> vertex, fragment;
  ASSERT_TRUE(g.precompiledSpirv(0, &vertex));
  ASSERT_TRUE(g.precompiledSpirv(1, &fragment));
  EXPECT_EQ(vertex[0], 0x07230203u);
  EXPECT_EQ(fragment[0], 0x07230203u);
  auto& config = globalConfig();
  config.precompiledSpirv = false;
  EXPECT_FALSE(g.precompiledSpirv(1, &fragment));
  config.precompiledSpirv = true;
}

// Every stored blob, on every build (the Windows one decodes them with the library's own LZ4 decoder):
// kStoredIds distinct ids, each unpacking into a SPIR-V module of whole words.
TEST(BuiltinShaders, EveryStoredBlobUnpacksUnderItsOwnId) {
  ASSERT_EQ(Vk::kFragmentShaderBlobCount, test::kStoredIds);
  std::set<uint64_t> ids;
  for (size_t i = 0; i < Vk::kFragmentShaderBlobCount; ++i) {
    SCOPED_TRACE(i);
    const uint64_t id = Vk::kFragmentShaderBlobs[i].id;
    EXPECT_TRUE(ids.insert(id).second) << "id stored twice";
    const uint8_t* data = nullptr;
    const size_t size = Vk::precompiledFragmentShader(id, &data);
    ASSERT_GT(size, 20u);
    EXPECT_EQ(size % 4, 0u);
    EXPECT_EQ(asWords(data, size)[0], 0x07230203u);
  }
}

// Eight threads asking for one blob first see one unpacking: the same pointer and bytes.
TEST(BuiltinShaders, ConcurrentFirstRequestsUnpackOnce) {
  ASSERT_GT(Vk::kFragmentShaderBlobCount, 1u);
  const uint64_t id = Vk::kFragmentShaderBlobs[Vk::kFragmentShaderBlobCount - 1].id;
  std::vector<const uint8_t*> seen(8, nullptr);
  std::vector<size_t> sizes(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { sizes[t] = Vk::precompiledFragmentShader(id, &seen[t]); });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_GT(sizes[t], 0u);
    EXPECT_EQ(seen[t], seen[0]);
  }
}

}  // namespace
}  // namespace zel
