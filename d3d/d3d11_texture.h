// One plane texture of the Direct3D 11 video renderer with its shader-resource views (and a render-target
// view when asked): filled from host memory, from another component's texture (adopted on the same
// device, opened through a shared handle, or copied into a texture of its own), or read back to host
// memory. Windows only.
//
// Threads: a texture belongs to one renderer and is used on its drawing thread; the input device's
// immediate context is used from that thread for cross-device copies. The upload and download policies
// are process-wide atomics that every texture's set writes.
// Ownership: a value object; copying takes one more reference to each interface, destruction releases
// them. set and the input functions borrow what they are given.
#pragma once

#include <windows.h>
#include <d3d11_4.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <functional>

#include "d3d/d3d11_resource_sync.h"

namespace zel::D3D11 {

class Texture {
 public:
  // Receives read-back rows: data, row pitch, depth pitch, rows.
  using RowConsumer = std::function<void(const void*, UINT, UINT, UINT)>;

  Texture() = default;
  Texture(const Texture& other);
  Texture& operator=(const Texture& other);

  // Binds the renderer's device: UMA, the process-wide policies, whether zero copy is allowed.
  Texture* set(ID3D11Device* device);
  // The upload flavour (shader resource; data may be null), and the render-target flavour.
  bool create(const void* data);
  bool create();
  bool createViews(UINT bindFlags, int arraySlice, bool makeRTV);
  void copyFromHost(ID3D11DeviceContext* ctx, const void* data, UINT rowPitch);
  // Reads subresource (an array slice of a one-mip texture) of texture back to the consumer.
  bool copyFrom(ID3D11Texture2D* texture, UINT subresource, void* dst, UINT dstPitch, const RowConsumer& consumer);
  bool copyToHost(void* dst, UINT dstPitch);
  // Decides once per input format and size how frames reach this texture (adopt, share, copy).
  bool ensureOnDevice(ID3D11Texture2D* input);
  // One frame: subresource of input into the views.
  bool from(ID3D11Texture2D* input, UINT subresource);
  bool fromShared(ID3D11Texture2D* input, UINT subresource);
  // The subresource of input read back and uploaded into a single-slice texture of this device.
  bool copyThroughHost(ID3D11Texture2D* input, UINT subresource);

  // Geometry and format of create: height 0 or less makes a 1D texture, depth above 0 a 3D one.
  int width = 0, height = 0, depth = 0;
  UINT rowPitch = 0, slicePitch = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  bool cpuWait = false;  // cross-device copies wait on the CPU instead of a GPU fence wait

  bool uma() const { return uma_; }
  bool copies() const { return copy_; }
  ID3D11Resource* resource() const { return res_.Get(); }
  ID3D11Texture2D* texture2D() const { return tex2d_.Get(); }
  ID3D11Texture1D* texture1D() const { return tex1d_.Get(); }
  ID3D11Texture3D* texture3D() const { return tex3d_.Get(); }
  ID3D11ShaderResourceView* view(int i) const { return srv_[i].Get(); }
  ID3D11RenderTargetView* renderTarget() const { return rtv_.Get(); }
  IDXGIKeyedMutex* keyedMutex() const { return kmt_.Get(); }

  // The process-wide policies (1 at start) and whether one applies to this texture's device.
  static int uploadPolicy();
  static int downloadPolicy();
  bool uploadApplies() const;
  bool downloadApplies() const;

 private:
  bool createTexture(UINT bind, const void* data);
  bool openOn(ID3D11Device* device, ID3D11Texture2D* shared, Microsoft::WRL::ComPtr<ID3D11Texture2D>* out,
              const char* tag);

  bool uma_ = false;
  bool copy_ = false;
  bool zeroCopy_ = true;
  bool inputFence_ = true;
  int inputShare_ = 0;
  Microsoft::WRL::ComPtr<ID3D11Device> dev_;
  Microsoft::WRL::ComPtr<ID3D11Resource> res_;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> srv_[2];
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> rtv_;
  Microsoft::WRL::ComPtr<ID3D11Texture1D> tex1d_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> tex2d_;
  Microsoft::WRL::ComPtr<ID3D11Texture3D> tex3d_;
  D3D11ResourceSync sync_;  // not copied: each copy binds its own producer
  Microsoft::WRL::ComPtr<IDXGIKeyedMutex> kmt_;
};

}  // namespace zel::D3D11
