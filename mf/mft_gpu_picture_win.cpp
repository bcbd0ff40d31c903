/*
 * Finds out which Direct3D object, if any, lies behind a decoded buffer, and wraps it for a native
 * buffer pool without copying the picture here. gpuPictureOf probes the buffer's interfaces and
 * fills a GpuPicture whose kind says which pointer is set. wrapGpuPicture then passes that pointer
 * to the pool, together with a release function that holds the sample. Host memory and a refusing
 * pool both give null.
 */
#include "mf/mft_gpu_picture_win.h"

#include <mfapi.h>

#include <iostream>

#include "mf/mf_failure_win.h"
#include "mf/mf_sdk_guids_win.h"
#include "zel/d3d12_native_resource.h"
#include "zel/d3d_resources.h"
#include "zel/log.h"

namespace zel::abi {

using Microsoft::WRL::ComPtr;

namespace {

// MR_BUFFER_SERVICE: the service of a buffer that holds a Direct3D 9 surface (kept here, so no GUID
// library is needed for it).
constexpr GUID kBufferService{0xA562248C, 0x9AC6, 0x4FFC, {0x9F, 0xBA, 0x3A, 0xF8, 0xF8, 0xAD, 0x1A, 0x4D}};

using CreateD3D12SyncFn = HRESULT(WINAPI*)(ID3D12Device*, REFIID, void**);

// MFCreateD3D12SynchronizationObject of the mfplat.dll already loaded (systems before it have none).
CreateD3D12SyncFn d3d12SyncCreator() {
  // The static is initialised once, even with several threads calling, and a null result is kept
  // too. GetModuleHandleW adds no reference to the DLL, so the pointer is good only while
  // mfplat.dll stays loaded.
  static const CreateD3D12SyncFn fn = [] {
    HMODULE mfplat = GetModuleHandleW(L"mfplat.dll");
    return mfplat ? reinterpret_cast<CreateD3D12SyncFn>(
                        reinterpret_cast<void*>(GetProcAddress(mfplat, "MFCreateD3D12SynchronizationObject")))
                  : nullptr;
  }();
  return fn;
}

ComPtr<IMFD3D12SynchronizationObjectCommands> syncOf(IMFDXGIBuffer* buffer, ID3D12Resource* resource) {
  constexpr const char* tag = "gpuPictureOf";
  ComPtr<IMFD3D12SynchronizationObjectCommands> sync;
  if (SUCCEEDED(buffer->GetUnknown(kMFD3D12SynchronizationObject, IID_PPV_ARGS(&sync))) && sync) return sync;
  sync.Reset();
  const CreateD3D12SyncFn create = d3d12SyncCreator();
  if (!create) return sync;
  ComPtr<ID3D12Device> device;
  // The steps run in order and stop at the first failure. The reset also covers a failed
  // SetUnknown, so the caller never gets an object that the buffer does not carry.
  if (MF_FAILED(resource->GetDevice(IID_PPV_ARGS(&device)), tag) ||
      MF_FAILED(create(device.Get(), IID_PPV_ARGS(&sync)), tag) ||
      MF_FAILED(buffer->SetUnknown(kMFD3D12SynchronizationObject, sync.Get()), tag))
    sync.Reset();
  return sync;
}

}  // namespace

const char* GpuPicture::poolName() const {
  switch (kind) {
    case Kind::D3D11: return "D3D11";
    case Kind::D3D12: return "D3D12";
    case Kind::D3D9: return "D3D9";
    default: return nullptr;
  }
}

GpuPicture gpuPictureOf(IMFMediaBuffer* buffer) {
  constexpr const char* tag = "gpuPictureOf";
  GpuPicture picture;
  ComPtr<IMFDXGIBuffer> dxgi;
  if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&dxgi)))) {
    MF_FAILED(dxgi->GetSubresourceIndex(&picture.subresource), tag);
    // The same GetResource call serves both APIs and the requested interface decides, so a failure
    // here only means that Direct3D 12 is tried next.
    if (SUCCEEDED(dxgi->GetResource(IID_PPV_ARGS(&picture.texture)))) {
      picture.kind = GpuPicture::Kind::D3D11;
    } else if (SUCCEEDED(dxgi->GetResource(IID_PPV_ARGS(&picture.resource)))) {
      picture.kind = GpuPicture::Kind::D3D12;
      picture.sync = syncOf(dxgi.Get(), picture.resource.Get());
    } else {
      std::clog << LogLevel::Debug
                << "MFT: a DXGI buffer with neither a Direct3D 11 texture nor a Direct3D 12 resource is read from host memory"
                << std::endl;
    }
    // A DXGI buffer ends here even when neither request succeeded: its kind is then still Host,
    // and the Direct3D 9 service is not asked for.
    return picture;
  }
  ComPtr<IMFGetService> service;
  if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&service))) &&
      SUCCEEDED(service->GetService(kBufferService, IID_PPV_ARGS(&picture.surface))))
    picture.kind = GpuPicture::Kind::D3D9;
  return picture;
}

std::shared_ptr<NativeVideoBuffer> wrapGpuPicture(NativeVideoBufferPool& pool, const GpuPicture& picture,
                                                  const ComPtr<IMFSample>& sample) {
  // The pool runs this when its buffer goes: the sample, and the transform's surface, are free again.
  ComPtr<IMFSample> held = sample;
  // The lambda must be mutable because Reset changes its captured copy of the reference.
  auto release = [held]() mutable { held.Reset(); };
  std::shared_ptr<NativeVideoBuffer> native;
  switch (picture.kind) {
    case GpuPicture::Kind::D3D11: {
      DX11Resource record;
      // The record lives only in this case block and borrows its pointers from picture, so both
      // must stay valid until getBuffer returns.
      record.resource = picture.texture.Get();
      record.subresource = static_cast<int32_t>(picture.subresource);
      native = pool.getBuffer(&record, std::move(release));
      break;
    }
    case GpuPicture::Kind::D3D12: {
      D3D12NativeResource record;
      record.resource = picture.resource.Get();
      record.subresource = static_cast<intptr_t>(picture.subresource);
      record.sync = picture.sync.Get();
      native = pool.getBuffer(&record, std::move(release));
      break;
    }
    // Direct3D 9 needs no record: the surface pointer itself goes to the pool.
    case GpuPicture::Kind::D3D9:
      native = pool.getBuffer(picture.surface.Get(), std::move(release));
      break;
    default:
      break;
  }
  // A Host picture reaches this point as well. Its poolName is null, which must not be streamed as
  // a C string, hence the substitute word.
  if (!native)
    std::clog << LogLevel::Warning << "MFT: the " << (picture.poolName() ? picture.poolName() : "host")
              << " pool took no picture; the frame is read from host memory" << std::endl;
  return native;
}

}  // namespace zel::abi
