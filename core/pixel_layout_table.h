// The pixel-layout table and the plane information derived from it. Both are constant data, built at
// compile time; read them from any thread.
#pragma once

#include <cstdint>

#include "zel/video_format.h"

namespace zel {

// Values derived from one layout row (all zero for the row used by invalid formats).
struct PlaneInfo {
  uint8_t planes;
  uint8_t channels;  // components of non-zero depth
  bool alpha;
  uint8_t depth;  // bits per channel when all channels agree, else 0
  uint16_t bitsPerPixel;
  uint16_t bitsPerPixelPadded;
  uint8_t planeBits[4];
  uint8_t planeChannels[4];
  uint8_t planeMaxStep[4];
  uint8_t planeMaxStepComponent[4];
  uint8_t channelMap[4];
};

// Component word fields.
constexpr int componentPlane(uint32_t word) { return word & 0x7; }
constexpr int componentStep(uint32_t word) { return (word >> 3) & 0x3F; }
constexpr int componentOffset(uint32_t word) { return static_cast<int>((word >> 9) & 0x1F) - 1; }
constexpr int componentShift(uint32_t word) { return (word >> 14) & 0x1F; }
constexpr int componentDepth(uint32_t word) { return (word >> 19) & 0x3F; }
constexpr uint32_t componentWord(int plane, int step, int offset, int shift, int depth) {
  return static_cast<uint32_t>(plane) | static_cast<uint32_t>(step) << 3 |
         static_cast<uint32_t>(offset + 1) << 9 | static_cast<uint32_t>(shift) << 14 |
         static_cast<uint32_t>(depth) << 19;
}
constexpr uint32_t kComponentPlaneMask = 0x7;

// The row of a table index, null outside 0 ... kLayoutCount - 1.
const abi::PixelLayout* pixelLayoutRow(int index);
// The derived values of a table index; the all-zero row outside the table.
const PlaneInfo& planeInfo(int index);

}  // namespace zel
