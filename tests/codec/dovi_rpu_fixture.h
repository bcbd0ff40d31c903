// Hand-built Dolby Vision RPUs for the parser tests and for the renderers' tests of frames that carry
// one: an RPU body with its header, polynomial mapping and display data, and its HEVC NAL payload.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/codec/parser_test_support.h"

namespace zel::test {

struct Rpu {
  int rpuType = 2;
  bool floatCoefficients = false;
  float floatValue = 1.5f;
  uint64_t pivotsMinus2 = 1;  // of the first component
  bool usePrevious = false;
  uint64_t id = 0;
  bool dm = true;
  uint32_t yccOffset = 0x10000000;
  int signalBitDepth = 12;
  bool diagonalLms = false;  // RGB to LMS: 1 on the diagonal, else 1 everywhere
};

// An RPU body: header, mapping (polynomials only, no NLQ) and display data, then CRC and stop byte.
inline std::vector<uint8_t> rpuBody(const Rpu& p) {
  BitWriter w;
  w.bits(p.rpuType, 6).bits(0, 11).bits(1, 4).bits(0, 4).bit(1);
  w.bit(0).bits(p.floatCoefficients ? 1 : 0, 2);
  if (!p.floatCoefficients) w.ue(23);
  w.bits(1, 2).bit(0).ue(2).ue(2).ue(4).bit(0).bits(0, 3).bit(0).bit(1);
  w.bit(p.dm).bit(p.usePrevious).ue(p.id);
  if (!p.usePrevious) {
    w.ue(0).ue(0);
    for (int c = 0; c < 3; ++c) {
      const uint64_t n = c == 0 ? p.pivotsMinus2 : 1;
      w.ue(n);
      for (uint64_t i = 0; i < n + 2; ++i) w.bits(i == 0 ? 63 : 300, 10);
    }
    w.ue(0).ue(0);
    for (int c = 0; c < 3; ++c) {
      const uint64_t pieces = (c == 0 ? p.pivotsMinus2 : 1) + 1;
      for (uint64_t i = 0; i < pieces; ++i) {
        w.ue(0).ue(0).bit(0);  // polynomial of order 1, no linear interpolation
        for (int k = 0; k < 2; ++k) {
          if (p.floatCoefficients) {
            uint32_t raw;
            std::memcpy(&raw, &p.floatValue, 4);
            w.bits(raw, 32);
          } else {
            w.se(k == 0 ? 1 : -2).bits(0x1234, 23);
          }
        }
      }
    }
  }
  if (p.dm) {
    w.ue(p.id & 15).ue(p.id & 15).ue(1);
    for (int i = 0; i < 9; ++i) w.bits(i == 0 ? 8192 : static_cast<uint16_t>(-4096), 16);
    for (int i = 0; i < 3; ++i) w.bits(p.yccOffset, 32);
    for (int i = 0; i < 9; ++i) w.bits(!p.diagonalLms || i % 4 == 0 ? 16384 : 0, 16);
    w.bits(0xBEEF, 16).bits(1, 16).bits(2, 16).bits(3, 32).bits(p.signalBitDepth, 5).bits(1, 2).bits(0, 2);
    w.bits(1, 2).bits(62, 12).bits(3079, 12).bits(42, 10);
  }
  w.align().raw({0xDE, 0xAD, 0xBE, 0xEF, 0x80});
  return w.bytes();
}

inline std::vector<uint8_t> hevcPayload(const Rpu& p) { return concat({{0x19}, rpuBody(p)}); }

}  // namespace zel::test
