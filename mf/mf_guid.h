// MFGuid: a 16-byte GUID that the portable Media Foundation code (names, codec table) works with on every
// OS. Its layout is that of the Windows GUID, so the Windows files convert by copying.
//
// Threads: a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zel {

struct MFGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  friend constexpr bool operator==(const MFGuid& a, const MFGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
  }
};
static_assert(sizeof(MFGuid) == 16);

// The subtype {code-0000-0010-8000-00AA00389B71} of a FourCC (first character in the lowest byte) or a
// wave format tag.
constexpr MFGuid fourccGuid(uint32_t code) {
  return MFGuid{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// Four characters packed with the first in the lowest byte.
constexpr uint32_t fourccCode(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

struct MFGuidHash {
  size_t operator()(const MFGuid& g) const {
    uint64_t h = g.data1 ^ (static_cast<uint64_t>(g.data2) << 32) ^ (static_cast<uint64_t>(g.data3) << 48);
    for (uint8_t b : g.data4) h = h * 1099511628211ull ^ b;
    return std::hash<uint64_t>()(h);
  }
};

}  // namespace zel
