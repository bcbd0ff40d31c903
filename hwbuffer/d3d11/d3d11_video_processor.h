// D3D11VP: converts one subresource of a decoder texture (NV12, P010, ...) into the BGRA output texture
// with the driver's video processor, on the producer's device, through a VideoLayer
// (d3d11_video_layer.h). The "D3D11" pool uses it for consumers that cannot sample the decoder format,
// and its OpenGL interop to fill the shared BGRA texture.
//
// Threads: not thread-safe; one pool uses it on its mapping thread.
// Ownership: holds a reference to the device and to the output texture; textures given to process are
// borrowed.
#pragma once

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <memory>

#include "d3d/d3d11_resource_sync.h"
#include "hwbuffer/d3d11/d3d11_video_layer.h"

namespace zel::d3d11 {

class D3D11VP {
 public:
  // Keeps device and opens its video layer ("dev_.As(&viddev_)" logged when it has none).
  explicit D3D11VP(ID3D11Device* device);
  ~D3D11VP();
  D3D11VP(const D3D11VP&) = delete;
  D3D11VP& operator=(const D3D11VP&) = delete;

  // The output texture; every output view is made again for it.
  void setOutput(ID3D11Texture2D* texture);
  void setSourceRect(int width, int height);
  // Converts slice subresource of texture into the output. cs: the picture's ColorSpace followed by its
  // HDRMetadata, or null. hdrApplied, when given, is set when HDR10 metadata went to the driver.
  bool process(ID3D11Texture2D* texture, UINT subresource, const void* cs, uint8_t* hdrApplied);
  // Enumerator, processor and output views for input of width x height in format.
  bool ensureResource(UINT width, UINT height, DXGI_FORMAT format);

  ID3D11Texture2D* output() const { return out_tex_.Get(); }
  VideoLayer* layer() const { return layer_.get(); }
  // Wait for each blit before process returns (on by default).
  bool waitForBlit = true;

 private:
  bool openLayer();

  Microsoft::WRL::ComPtr<ID3D11Device> dev_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> out_tex_;
  std::unique_ptr<VideoLayer> layer_;
  bool haveEnumerator_ = false;
  UINT ov_idx_ = 0;
  UINT width_ = 0, height_ = 0;
  RECT src_{0, 0, 0, 0};
  bool hdr10_ = false;
  D3D11ResourceSync sync_;
};

}  // namespace zel::d3d11
