// VA image fourccs and the library's pixel formats: the format whose bytes a fourcc's image holds, and
// whether its second and third planes come in V, U order.
//
// Threads: constant data, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "zel/video_format.h"

namespace zel::va {

struct VaFourccFormat {
  abi::PixelFormat format = abi::PixelFormat::unknown;
  bool swapUV = false;
};

constexpr uint32_t fourccCode(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

// The first row of the fourcc; unknown and no swap for a fourcc without one.
VaFourccFormat vaFourccFormat(uint32_t fourcc);
// 'NV12' with the quotes, or "%#X" when one of the four bytes is zero.
std::string vaFourccText(uint32_t fourcc);

}  // namespace zel::va
