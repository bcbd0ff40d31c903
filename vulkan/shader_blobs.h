// The built-in SPIR-V shaders' packing: each blob is the big-endian byte count of its compact encoding
// followed by that encoding in one LZ4 block.
//
// Threads: any thread; a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vk {

// Unpacks one blob; empty for a corrupt one, a compact size above 1 MiB or 64 times the blob, or a decoded
// size out of the same bounds.
std::vector<uint8_t> loadShaderBlob(const uint8_t* blob, size_t size);

}  // namespace Vk
