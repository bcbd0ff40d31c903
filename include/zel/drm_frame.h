// A DRM-PRIME picture as a decoder hands it to the "DRM" buffer pool's getBuffer: the dma-buf objects that
// hold it and the layers (one DRM fourcc each) whose planes lie in those objects.
//
// Threads: a plain value, read during getBuffer.
// Ownership: the file descriptors stay the producer's; a pool that keeps them past the call duplicates them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zel/video_format.h"

namespace zel::abi::drm {

struct Object {
  int32_t fd = -1;
  size_t size = 0;
  uint64_t formatModifier = 0;
};

struct Plane {
  int32_t objectIndex = 0;
  int32_t offset = 0;
  int32_t pitch = 0;
};

struct Layer {
  uint32_t fourcc = 0;  // DRM fourcc of the layer, e.g. 'NV12'
  std::vector<Plane> planes;
};

struct Frame {
  Frame() {
    objects.reserve(4);
    layers.reserve(4);
  }
  int32_t reserved = 0;  // always 0
  int32_t width = 0;
  int32_t height = 0;
  VideoFormat format;  // of the pixels the layers hold
  std::vector<Object> objects;
  std::vector<Layer> layers;
};

}  // namespace zel::abi::drm
