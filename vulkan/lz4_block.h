// A bounded decoder of one LZ4 block (the built-in shader blobs' outer layer), so that the blobs unpack
// where no LZ4 library is installed. Threads: any thread; a pure function.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vk {

// Decodes the block into output (capacity bytes); the number of bytes produced, or -1 for a corrupt block,
// a match before the output's start, or output that would pass the capacity. Reads only size bytes.
long decodeLz4Block(const uint8_t* block, size_t size, uint8_t* output, size_t capacity);

}  // namespace Vk
