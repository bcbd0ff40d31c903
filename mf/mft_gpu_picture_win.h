// The GPU picture behind one output buffer of a video transform, and its native buffer in a Direct3D pool.
// A buffer that answers IMFDXGIBuffer holds a Direct3D 11 texture slice or a Direct3D 12 resource (with the
// synchronisation object that tells when the transform is done writing it); one that answers
// IMFGetService with MR_BUFFER_SERVICE holds a Direct3D 9 surface; any other buffer is host memory.
//
// Threads: called on the thread that converts the output sample (the decode thread, or a Media
// Foundation work-queue thread for an asynchronous transform). The native buffer may go on any thread.
// Ownership: GpuPicture holds references on what it found; the native buffer holds the output sample
// (and so the transform's surface) until it goes, through the release function the pool runs.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>
#include <d3d9.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <memory>

#include "hwbuffer/d3d12/mf_d3d12_sync.h"
#include "zel/native_video_buffer.h"

namespace zel::abi {

struct GpuPicture {
  enum class Kind { Host, D3D11, D3D12, D3D9 };
  Kind kind = Kind::Host;
  UINT subresource = 0;  // array slice of a DXGI buffer's texture or resource
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  Microsoft::WRL::ComPtr<ID3D12Resource> resource;
  Microsoft::WRL::ComPtr<IMFD3D12SynchronizationObjectCommands> sync;  // may be null for a resource
  Microsoft::WRL::ComPtr<IDirect3DSurface9> surface;

  bool onGpu() const { return kind != Kind::Host; }
  // The pool that wraps this kind of picture ("D3D11", "D3D12", "D3D9"); null for host memory.
  const char* poolName() const;
};

// What buffer holds. A Direct3D 12 resource without a synchronisation object gets one made for its
// device when mfplat.dll can make it (set on the buffer, so later readers share it).
GpuPicture gpuPictureOf(IMFMediaBuffer* buffer);

// A native buffer of pool over the picture that keeps sample alive until it goes; null, with a log line,
// when the pool does not take the picture (the sample is then let go at once).
std::shared_ptr<NativeVideoBuffer> wrapGpuPicture(NativeVideoBufferPool& pool, const GpuPicture& picture,
                                                  const Microsoft::WRL::ComPtr<IMFSample>& sample);

}  // namespace zel::abi
