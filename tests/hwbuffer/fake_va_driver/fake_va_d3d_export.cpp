/*
 * Answers a Direct3D export of a surface in one of two ways, picked by the memory type: a Direct3D
 * 12 texture, created at the surface's first export and found again in a map, or a new event
 * handle. The first texture export also creates the device. One process-wide object behind a mutex
 * records what was handed out, and the two query functions read it without adding a reference.
 */
#include "fake_va_d3d_export.h"

#include <windows.h>
#include <d3d12.h>

#include "tests/hwbuffer/d3d12_test_texture.h"

#include <map>
#include <mutex>

namespace {

struct D3DExports {
  std::mutex mutex;
  ID3D12Device* device = nullptr;
  // Set before the single attempt at a device, so that after a failure later exports are refused
  // at once instead of trying again.
  bool deviceTried = false;
  std::map<VASurfaceID, ID3D12Resource*> resources;
  void* lastHandle = nullptr;
};

D3DExports& exports() {
  static auto* e = new D3DExports;  // kept to the end of the process: resources outlive every test
  return *e;
}

ID3D12Resource* resourceOf(D3DExports& e, VASurfaceID surface, unsigned width, unsigned height) {
  auto found = e.resources.find(surface);
  // A surface id already in the map gets its first texture back, whatever width and height are
  // passed now.
  if (found != e.resources.end()) return found->second;
  if (!e.deviceTried) {
    e.deviceTried = true;
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), reinterpret_cast<void**>(&e.device));
  }
  if (!e.device) return nullptr;
  ID3D12Resource* resource = nullptr;
  if (FAILED(zel::test::createBgraTexture(e.device, width, height, &resource))) return nullptr;
  e.resources[surface] = resource;
  return resource;
}

}  // namespace

VAStatus fakeVaExportD3D(VASurfaceID surface, unsigned width, unsigned height, uint32_t memoryType, void* descriptor) {
  D3DExports& e = exports();
  std::lock_guard<std::mutex> lock(e.mutex);
  if (memoryType == 0x00020000) {
    ID3D12Resource* resource = resourceOf(e, surface, width, height);
    if (!resource) return VA_STATUS_ERROR_ALLOCATION_FAILED;
    // The map keeps the creation reference; this one is the caller's to release.
    resource->AddRef();
    *static_cast<ID3D12Resource**>(descriptor) = resource;
    return VA_STATUS_SUCCESS;
  }
  if (memoryType == 0x00010000) {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!handle) return VA_STATUS_ERROR_ALLOCATION_FAILED;
    e.lastHandle = handle;
    *static_cast<HANDLE*>(descriptor) = handle;
    return VA_STATUS_SUCCESS;
  }
  return VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE;
}

void* zelFakeVaD3D12Resource(VASurfaceID surface) {
  D3DExports& e = exports();
  std::lock_guard<std::mutex> lock(e.mutex);
  auto found = e.resources.find(surface);
  return found == e.resources.end() ? nullptr : found->second;
}

void* zelFakeVaLastExportedHandle() {
  D3DExports& e = exports();
  std::lock_guard<std::mutex> lock(e.mutex);
  return e.lastHandle;
}
