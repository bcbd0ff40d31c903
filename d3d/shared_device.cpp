// The shared Direct3D 11 device holder.
#include "d3d/shared_device.h"

#include <cstdint>
#include <mutex>

#include "d3d/com_unknown.h"

namespace zel {
namespace {

struct Holder {
  std::mutex mutex;
  ComUnknown* device = nullptr;
};

Holder& holder() {
  static auto& h = *new Holder();  // kept: device requests may run on threads that outlive unload
  return h;
}

// Replaces the held device by device (whose reference the holder takes over) and releases the previous.
void replace(ComUnknown* device) {
  Holder& h = holder();
  ComUnknown* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    previous = h.device;
    h.device = device;
  }
  if (previous) previous->Release();
}

}  // namespace

void setSharedD3D11Device(void* device) {
  if (reinterpret_cast<uintptr_t>(device) == 1) {
    // Made outside the lock: making a device reads the shared device first.
    replace(static_cast<ComUnknown*>(createOwnSharedD3D11Device()));
    return;
  }
  auto* d = static_cast<ComUnknown*>(device);
  Holder& h = holder();
  ComUnknown* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.device == d) return;
    if (d) d->AddRef();
    previous = h.device;
    h.device = d;
  }
  if (previous) previous->Release();
}

void* acquireSharedD3D11Device() {
  Holder& h = holder();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.device) h.device->AddRef();
  return h.device;
}

bool hasSharedD3D11Device() {
  Holder& h = holder();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.device != nullptr;
}

}  // namespace zel
