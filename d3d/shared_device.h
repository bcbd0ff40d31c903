// The library-wide shared Direct3D 11 device, set through the global option "d3d11.device".
//
// Threads: called on the thread that sets the option; applications set it before playback starts.
// Ownership: for now the device is recorded without a reference; the application keeps it alive.
#pragma once

namespace zel {

// A pointer equal to the one held does nothing; otherwise the new device becomes the shared one. The value
// 1 asks for a device of the library's own. Null releases the held device.
void setSharedD3D11Device(void* device);
// The device held now (null when none).
void* sharedD3D11Device();

// Attaches setSharedD3D11Device to the global option "d3d11.device"; called once by the load sequence.
void registerSharedDeviceOption();

}  // namespace zel
