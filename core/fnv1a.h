// The 32-bit FNV-1a hash of a text, usable at compile time. Option and property keys are dispatched on it
// (core/key_text.h), and the FFmpeg accessors key their once-per-member state by it.
#pragma once

#include <cstdint>
#include <string_view>

namespace zel {

constexpr uint32_t fnv1a32(std::string_view text) {
  uint32_t h = 0x811C9DC5u;
  for (const char c : text) h = (h ^ static_cast<uint8_t>(c)) * 0x01000193u;
  return h;
}

}  // namespace zel
