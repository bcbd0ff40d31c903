/*
 * Settles when a consumer may touch a picture, either by giving it a fence handle to wait on or by
 * blocking the calling thread. handOffFence tests the fence first, then tries the share function,
 * and falls back to waitForEvent when no handle comes. waitForEvent also works alone, with any
 * source that can set an event.
 */
#include "hwbuffer/d3d12/d3d12_fence_wait.h"

#include <iostream>

#include "core/log.h"
#include "zel/log.h"

namespace zel::abi {

HANDLE shareFence(ID3D12Fence* fence) {
  ID3D12Device* device = nullptr;
  HRESULT hr = fence->GetDevice(__uuidof(ID3D12Device), reinterpret_cast<void**>(&device));
  if (FAILED(hr)) {
    std::clog << LogLevel::Debug << ZEL_SYSTEM_FAILURE_TEXT("fence->GetDevice(...)", hr) << std::endl;
    return nullptr;
  }
  HANDLE handle = nullptr;
  // This fails for a fence created without the shared flag; the null result then sends
  // handOffFence to the wait on this thread.
  hr = device->CreateSharedHandle(fence, nullptr, GENERIC_ALL, nullptr, &handle);
  device->Release();
  if (FAILED(hr)) {
    std::clog << LogLevel::Debug << ZEL_SYSTEM_FAILURE_TEXT("dev12->CreateSharedHandle(fence, ...)", hr) << std::endl;
    return nullptr;
  }
  return handle;
}

bool waitForEvent(const char* what, const std::function<HRESULT(HANDLE)>& arm, DWORD waitMs) {
  // Auto-reset and unsignalled at first, so the wait below can succeed only through what arm set
  // up.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) {
    std::clog << LogLevel::Debug << ZEL_SYSTEM_FAILURE_TEXT("CreateEventW", GetLastError()) << std::endl;
    return false;
  }
  const HRESULT hr = arm(event);
  const DWORD waited = SUCCEEDED(hr) ? WaitForSingleObject(event, waitMs) : WAIT_FAILED;
  CloseHandle(event);
  if (FAILED(hr)) {
    std::clog << LogLevel::Debug << ZEL_SYSTEM_FAILURE_TEXT(what, hr) << std::endl;
    return false;
  }
  if (waited != WAIT_OBJECT_0) {
    std::clog << LogLevel::Debug << "D3D12 pool: the picture was not finished within " << waitMs << " ms (" << what
              << ")" << std::endl;
    return false;
  }
  return true;
}

FenceHandOff handOffFence(ID3D12Fence* fence, uint64_t value, const std::function<HANDLE(ID3D12Fence*)>& share,
                          DWORD waitMs) {
  FenceHandOff out;
  if (!fence || fence->GetCompletedValue() >= value) {
    out.ready = true;
    return out;
  }
  if (HANDLE shared = share ? share(fence) : nullptr) {
    // Here ready means ordered, not finished: the consumer still has to wait for value on
    // sharedFence.
    out.ready = true;
    out.sharedFence = shared;
    out.value = value;
    return out;
  }
  // If the fence reaches value between the test above and this call, SetEventOnCompletion sets the
  // event at once, so the wait still ends.
  out.ready = waitForEvent("fence->SetEventOnCompletion(value, event)",
                           [&](HANDLE event) { return fence->SetEventOnCompletion(value, event); }, waitMs);
  return out;
}

}  // namespace zel::abi
