/*
 * Rebuilds a shader's SPIR-V in two passes, first LZ4 block to compact form, then compact form to
 * words, and checks each size a blob states before allocating for it.
 */
#include "vulkan/shader_blobs.h"

#include "vulkan/lz4_block.h"
#include "vulkan/spirv_compact.h"

namespace Vk {

namespace {

constexpr size_t kMaxUnpacked = size_t{1} << 20;

// The ratio keeps small blobs from asking for large buffers: one of 100 bytes may state at most
// 6400 at either stage.
bool withinBounds(size_t unpacked, size_t packed) { return unpacked <= kMaxUnpacked && unpacked <= 64 * packed; }

}  // namespace

std::vector<uint8_t> loadShaderBlob(const uint8_t* blob, size_t size) {
  if (!blob || size < 5) return {};
  const size_t n = static_cast<size_t>(blob[0]) << 24 | static_cast<size_t>(blob[1]) << 16 |
                   static_cast<size_t>(blob[2]) << 8 | blob[3];
  if (n == 0 || !withinBounds(n, size)) return {};
  std::vector<uint8_t> compact(n);
  if (decodeLz4Block(blob + 4, size - 4, compact.data(), n) != static_cast<long>(n)) return {};
  const uint32_t decoded = compactDecodedSize(compact.data(), n);
  if (decoded == 0 || !withinBounds(decoded, size)) return {};
  std::vector<uint8_t> spirv(decoded);
  if (!decodeSpirvCompact(compact.data(), n, spirv.data(), spirv.size())) return {};
  return spirv;
}

}  // namespace Vk
