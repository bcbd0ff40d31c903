#include "vulkan/lz4_block.h"

#include <cstring>

namespace Vk {

namespace {

// A length nibble of 15 goes on in the following bytes, each added, until one below 255.
bool readLength(const uint8_t*& p, const uint8_t* end, size_t* length) {
  if (*length != 15) return true;
  for (;;) {
    if (p == end) return false;
    const uint8_t b = *p++;
    *length += b;
    if (*length > (size_t{1} << 30)) return false;
    if (b != 255) return true;
  }
}

}  // namespace

long decodeLz4Block(const uint8_t* block, size_t size, uint8_t* output, size_t capacity) {
  if (!block || !output || size == 0) return -1;
  const uint8_t* p = block;
  const uint8_t* const end = block + size;
  size_t written = 0;
  for (;;) {
    const uint8_t token = *p++;
    size_t literals = token >> 4;
    if (!readLength(p, end, &literals)) return -1;
    if (literals > static_cast<size_t>(end - p) || literals > capacity - written) return -1;
    std::memcpy(output + written, p, literals);
    p += literals;
    written += literals;
    if (p == end) return static_cast<long>(written);  // the last sequence holds literals only
    if (end - p < 2) return -1;
    const size_t offset = p[0] | static_cast<size_t>(p[1]) << 8;
    p += 2;
    if (offset == 0 || offset > written) return -1;
    size_t match = token & 0xF;
    if (!readLength(p, end, &match)) return -1;
    match += 4;
    if (match > capacity - written) return -1;
    for (size_t i = 0; i < match; ++i, ++written) output[written] = output[written - offset];  // may overlap
    if (p == end) return -1;  // a block ends with literals
  }
}

}  // namespace Vk
