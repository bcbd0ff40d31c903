// Vtable slot numbers of IDirect3D9Ex and IDirect3DDevice9 (from the C declarations). Windows only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern const unsigned zelD3D9SlotCount;
extern const unsigned zelD3D9SlotGetAdapterIdentifier;
extern const unsigned zelD3D9SlotCreateDevice;
extern const unsigned zelD3D9SlotCreateDeviceEx;
extern const unsigned zelDevice9SlotCount;
extern const unsigned zelDevice9SlotCreateRenderTarget;
extern const unsigned zelDevice9SlotStretchRect;
extern const unsigned zelDevice9SlotCreateQuery;

#ifdef __cplusplus
}
#endif
