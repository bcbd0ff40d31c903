// A key with the same 32-bit FNV-1a hash as another, found by meeting in the middle: two bytes after a
// prefix run forward, three bytes before the hash run backward (each step of the hash is invertible).
//
// Threads: a pure function; takes a few tens of ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/fnv1a.h"

namespace zel::test {

inline std::string fnvCollidingKey(std::string_view target, const std::string& prefix) {
  constexpr uint32_t kPrime = 0x01000193u;
  uint32_t inverse = kPrime;
  for (int i = 0; i < 5; ++i) inverse *= 2u - kPrime * inverse;
  std::unordered_map<uint32_t, std::string> forward;
  for (int a = 1; a < 256; ++a)
    for (int b = 1; b < 256; ++b) {
      std::string text = prefix + static_cast<char>(a) + static_cast<char>(b);
      forward.emplace(fnv1a32(text), std::move(text));
    }
  const uint32_t want = fnv1a32(target);
  for (int c = 1; c < 256; ++c)
    for (int d = 1; d < 256; ++d)
      for (int e = 1; e < 256; ++e) {
        uint32_t h = (want * inverse) ^ static_cast<uint32_t>(e);
        h = (h * inverse) ^ static_cast<uint32_t>(d);
        h = (h * inverse) ^ static_cast<uint32_t>(c);
        auto it = forward.find(h);
        if (it == forward.end()) continue;
        std::string key = it->second + static_cast<char>(c) + static_cast<char>(d) + static_cast<char>(e);
        if (key != target) return key;
      }
  return {};
}

}  // namespace zel::test
