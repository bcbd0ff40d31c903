/*
 * Builds map result records from what the driver exported for a surface. Both map functions write
 * the pixel format to param and store the object in slot 0 twice: once for the consumer to use,
 * once in the owned list. The owned entry stands for the single reference held, which
 * freeMapRecord later gives back before deleting the record.
 */
#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>

#include <iostream>

#include "core/log.h"
#include "d3d/dxgi_format_table.h"
#include "hwbuffer/va_d3d_interop.h"
#include "zel/log.h"

namespace zel::va {
namespace {

constexpr FailureSite kOpenShared{"dev->OpenSharedResource(sh, __uuidof(**(&res)), IID_PPV_ARGS_Helper(&res))", 844,
                                  "va::VAAPIBufferPool::transfer_begin_d3d11"};

// Fills a VideoFormat from the DXGI value and reads its pixel format back as the integer
// param->format takes.
int32_t pixelFormatOf(DXGI_FORMAT dxgi) {
  abi::VideoFormat format;
  videoFormatFromDXGI(format, static_cast<uint32_t>(dxgi));
  return static_cast<int32_t>(format.format());
}

}  // namespace

bool d3dInteropAvailable() { return true; }

abi::D3D11MapResult* d3d11MapFromSharedHandle(void* handle, abi::MapParameter* param) {
  auto* device = static_cast<ID3D11Device*>(param->device);
  if (!device) {
    std::clog << abi::LogLevel::Debug << "VA-API pool: a Direct3D 11 map needs the consumer's device" << std::endl;
    // This function owns the handle from the moment it is called, so the early exit closes it as
    // well.
    CloseHandle(handle);
    return nullptr;
  }
  ID3D11Texture2D* texture = nullptr;
  const HRESULT hr = device->OpenSharedResource(handle, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
  // The opened texture keeps the picture; the handle would leak one kernel object a map.
  CloseHandle(handle);
  if (FAILED(hr) || !texture) {
    // A success code with no texture is logged as E_POINTER, since the code itself would not show
    // a failure.
    logSystemFailure(abi::LogLevel::Debug, kOpenShared, static_cast<uint32_t>(FAILED(hr) ? hr : E_POINTER));
    return nullptr;
  }
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  param->format = pixelFormatOf(desc.Format);
  auto* record = new abi::D3D11MapResult;
  record->textures[0] = texture;
  record->ownedTextures[0] = texture;  // the reference OpenSharedResource gave
  record->planeCount = 1;
  return record;
}

abi::D3D12MapResult* d3d12MapFromExportedResource(void* exported, abi::MapParameter* param) {
  auto* resource = static_cast<ID3D12Resource*>(exported);
  // Tested before param is written, so a null resource leaves the caller's format unchanged.
  if (!resource) return nullptr;
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  param->format = pixelFormatOf(desc.Format);
  auto* record = new abi::D3D12MapResult;
  record->resources[0] = resource;
  record->ownedResources[0] = resource;  // the reference the driver handed out
  record->planeCount = 1;
  return record;
}

void freeMapRecord(abi::D3D11MapResult* record) {
  if (!record) return;
  // Walks the owned list, not textures: both point to the same object, and releasing through both
  // would drop one reference too many.
  for (ID3D11Texture2D* t : record->ownedTextures) {
    if (t) t->Release();
  }
  delete record;
}

void freeMapRecord(abi::D3D12MapResult* record) {
  if (!record) return;
  for (ID3D12Resource* r : record->ownedResources) {
    if (r) r->Release();
  }
  // d3d12MapFromExportedResource does not set this handle; it is closed when something else has
  // filled it in.
  if (record->sharedHandle) CloseHandle(record->sharedHandle);
  delete record;
}

}  // namespace zel::va
