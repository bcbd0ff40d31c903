// For now the shared device is only recorded: taking a reference, releasing the previous device and
// creating the library's own device come with the Direct3D renderer.
#include "d3d/shared_device.h"

#include <atomic>

namespace zel {
namespace {
std::atomic<void*> g_device{nullptr};
}

void setSharedD3D11Device(void* device) { g_device.store(device); }

void* sharedD3D11Device() { return g_device.load(); }

}  // namespace zel
