// VideoFrame::get: a frame's picture as Direct3D 11 textures, for an application.
#include <windows.h>
#include <d3d11.h>

#include <iostream>

#include "hwbuffer/d3d11/d3d11_buffer_pool.h"
#include "zel/d3d_resources.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace zel::abi {

// Takes one of two routes by buffer type: a D3D11 buffer hands out its own texture and ignores
// dev, while a CUDA buffer is mapped to Direct3D textures with dev as a parameter. res is written
// only once success is certain, so it is unchanged whenever the result is false.
bool VideoFrame::get(DX11Resource* res, ID3D11Device* dev) const {
  if (!res) {
    std::clog << LogLevel::Warning << "VideoFrame::get: no Direct3D 11 record to fill" << std::endl;
    return false;
  }
  std::shared_ptr<NativeVideoBuffer> buffer = nativeBuffer();
  if (!buffer) {
    std::clog << LogLevel::Warning << "VideoFrame::get: the frame holds no Direct3D 11 picture (host memory)"
              << std::endl;
    return false;
  }
  switch (buffer->type()) {
    case NativeVideoBuffer::D3D11: {
      // A type-3 buffer's own record starts with the texture and its array slice.
      const auto* record = static_cast<const d3d11::D3D11BufferRecord*>(buffer->map(NativeVideoBuffer::Native, nullptr));
      if (!record || !record->texture) return false;
      res->resource = record->texture;
      // The decoder texture carries all its planes in one resource, so it fills planes[0] alone
      // and planeCount is 1.
      res->subresource = record->subresource;
      res->planes[0] = record->texture;
      res->planeCount = 1;
      return true;
    }
    case NativeVideoBuffer::CUDA: {
      MapParameter param;
      param.format = static_cast<int32_t>(format().format());
      param.width[0] = width();
      param.height[0] = height();
      // Only the first plane's size is given; the other three are set to zero explicitly.
      param.width[1] = param.width[2] = param.width[3] = 0;
      param.height[1] = param.height[2] = param.height[3] = 0;
      param.device = dev;
      auto* result = static_cast<D3D11MapResult*>(buffer->map(NativeVideoBuffer::D3D11, &param));
      if (!result) return false;
      res->resource = result->textures[0];
      res->planeCount = result->planeCount;
      for (int i = 0; i < 3; ++i) res->planes[i] = result->textures[i];
      // An array index equals the subresource number only for textures with one mip level: slice 3
      // is then subresource 3.
      res->subresource = result->arrayIndex;
      // The fields are copied out first, so the map result is not read after the unmap.
      buffer->unmap(NativeVideoBuffer::D3D11);
      return true;
    }
    default:
      std::clog << LogLevel::Warning
                << "VideoFrame::get: the frame's native buffer gives no Direct3D 11 picture (type "
                << static_cast<int>(buffer->type()) << ")" << std::endl;
      return false;
  }
}

}  // namespace zel::abi
