// The compact SPIR-V encoding the built-in shaders are stored in (magic 0x534D4F4C): header words, then one
// varint-packed record per instruction, with result ids and id operands as deltas. Both directions are
// here so that the tool that makes the built-in blobs and the library agree on every opcode row.
//
// Threads: any thread; pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vk {

struct CompactOpcode {
  uint8_t hasResult;
  uint8_t hasType;
  uint8_t deltaCount;    // operands after the result stored as deltas from the last result id
  uint8_t variableRest;  // remaining operands as varints (else raw words)
};
// The row of an opcode for an encoding version (0 or 1); all zero at or above its bound.
CompactOpcode compactOpcode(uint32_t opcode, uint32_t encodingVersion);

// The decoded byte count of valid compact data; 0 for an invalid header.
uint32_t compactDecodedSize(const uint8_t* data, size_t size);
// Decodes into output, which holds capacity bytes. False for an invalid header, a capacity below the
// decoded size, malformed instructions, or data that does not decode to exactly the decoded size. Never
// writes beyond the decoded size nor reads beyond size.
bool decodeSpirvCompact(const uint8_t* data, size_t size, uint8_t* output, size_t capacity);
// Encodes SPIR-V words (encoding version 1); empty for words that are not SPIR-V 1.0 to 1.5 or malformed.
std::vector<uint8_t> encodeSpirvCompact(const uint32_t* words, size_t count);

}  // namespace Vk
