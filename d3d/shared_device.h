// The library-wide shared Direct3D 11 device, set through the global option "d3d11.device".
//
// Threads: setSharedD3D11Device runs on the thread that sets the option; acquireSharedD3D11Device and
// hasSharedD3D11Device on any thread (device requests). One mutex guards the held pointer: a reader takes
// its own reference under it, so a concurrent change never releases a device a reader is about to use.
// The previous device is released, and the library's own device created, outside the mutex.
// Ownership: the holder keeps one reference to the device it holds (the application's or its own); every
// pointer acquireSharedD3D11Device returns carries one reference for the caller to release.
#pragma once

namespace zel {

// 1 makes a new device of the library's own (adapter 0, level 12.1, no flags; never the held device)
// and holds it in place of the previous one. Any other value is an ID3D11Device: the one held already
// does nothing; otherwise it gains a reference and replaces the previous device, which is released. Null
// therefore drops the held device.
void setSharedD3D11Device(void* device);
// The held device with a new reference (the ID3D11Device), or null.
void* acquireSharedD3D11Device();
bool hasSharedD3D11Device();

// Makes the library's own shared device (a new reference, or null with a log line); one file per OS.
void* createOwnSharedD3D11Device();

// Attaches setSharedD3D11Device to the global option "d3d11.device"; called once by the load sequence.
void registerSharedDeviceOption();

}  // namespace zel
