// Diagnostics for Direct3D and DXGI objects: debug names, a tracer that logs when a traced object is
// destroyed, and the live-object report of a device with the debug layer's messages. Windows only.
//
// Threads: the caller's thread; a tracer's "~DXTracer" line is written on whichever thread releases the
// traced object last (its count is atomic).
// Ownership: SetDebugName and trace consume the reference they are given (callers AddRef first). The
// traced object holds the only lasting reference to its tracer; the library keeps no list of them.
// dumpDebugReport borrows the device and returns what its own final Release reports.
#pragma once

#include <windows.h>
#include <d3d11sdklayers.h>
#include <d3d12sdklayers.h>

namespace zel {

// Stores name (without its terminating zero) as the object's debug name: through the first of
// ID3D11DeviceChild, ID3D11Device and IDXGIObject it offers, then through ID3D12Object. Null does nothing.
void SetDebugName(IUnknown* object, const char* name);
// Names the object (when name is not null) and, with the D3D trace switch on, attaches one tracer named
// name (or "?") unless one is attached already.
void trace(IUnknown* object, const char* name);
// With the device's debug layer on (ID3D11Debug and ID3D11InfoQueue, or ID3D12DebugDevice and
// ID3D12InfoQueue): the detailed and summary live-object reports between three log lines. Returns the
// count of the final Release of the reference taken for the call; 0 for null.
unsigned long dumpDebugReport(IUnknown* device, const char* message);
// Logs every stored message ("ID %d(Severity %d): text") and clears the store.
void debug_to_log(ID3D11InfoQueue* queue);
void debug_to_log(ID3D12InfoQueue* queue);

// The private-data key of the tracer on traced objects.
extern const GUID kDXTracerKey;

}  // namespace zel
