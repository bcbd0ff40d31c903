/*
 * Unpacks stored SPIR-V shaders on demand and serves them to the shader generator. After
 * installBuiltinShaders registers builtinSpirv, a request goes to the vertex or fragment function,
 * which unpacks through unpackOnce.
 */
#include "vulkan/builtin_shaders.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "render/shader/shader_generator.h"
#include "vulkan/shader_blob_table.h"
#include "vulkan/shader_blobs.h"

namespace Vk {

namespace {

struct Unpacked {
  std::once_flag once;
  std::vector<uint8_t> spirv;
};

// An empty result is remembered too, so a blob that fails to unpack reports 0 on each request
// without another try.
size_t unpackOnce(const StoredShaderBlob& blob, Unpacked& slot, const uint8_t** data) {
  std::call_once(slot.once, [&] { slot.spirv = loadShaderBlob(blob.data, blob.size); });
  if (slot.spirv.empty()) return 0;
  if (data) *data = slot.spirv.data();
  return slot.spirv.size();
}

}  // namespace

size_t precompiledVertexShader(const uint8_t** data) {
  static Unpacked slot;
  return unpackOnce(kVertexShaderBlob, slot, data);
}

size_t precompiledFragmentShader(uint64_t id, const uint8_t** data) {
  // Slot i belongs to blob i, so both arrays share one index.
  static const std::unique_ptr<Unpacked[]> slots(new Unpacked[kFragmentShaderBlobCount]);
  for (size_t i = 0; i < kFragmentShaderBlobCount; ++i)
    if (kFragmentShaderBlobs[i].id == id) return unpackOnce(kFragmentShaderBlobs[i], slots[i], data);
  return 0;
}

bool builtinSpirv(int stage, uint64_t id, std::vector<uint32_t>* words) {
  const uint8_t* data = nullptr;
  const size_t size = stage == 0 ? precompiledVertexShader(&data) : precompiledFragmentShader(id, &data);
  if (!size || !words) return false;
  // SPIR-V is made of 4-byte words: 1024 bytes become 256 words.
  words->resize(size / 4);
  std::memcpy(words->data(), data, words->size() * 4);
  return true;
}

void installBuiltinShaders() { zel::setPrecompiledSpirvLookup(&builtinSpirv); }

}  // namespace Vk
