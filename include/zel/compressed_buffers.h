// CompressedBuffers: block-compressed textures of one picture (up to two: colour, then alpha), as the
// "Compressed" buffer pool wraps them. The HAP decoder fills one per frame; a buffer of that pool hands out
// its copy on map(NativeVideoBuffer::Native), which is where the HAP encoder reads the blocks from.
//
// Ownership: the record shares its two buffers; copies share them too.
#pragma once

#include <cstdint>
#include <memory>

#include "zel/buffer.h"

namespace zel::abi {

struct CompressedBuffers {
  int32_t width = 0;   // picture width in pixels
  int32_t height = 0;  // picture height in pixels
  int32_t format[2] = {-1, -1};  // PixelFormat of texture 0 and 1; -1: no texture
  int32_t offset[2] = {0, 0};    // where each texture's blocks start in its buffer
  std::shared_ptr<Buffer> buffer[2];
};

}  // namespace zel::abi
