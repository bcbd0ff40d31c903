/* Vtable slot numbers of the Direct3D 9 interfaces the stand-ins of d3d9_fakes.h answer, taken from the
 * C declarations of the system headers, so the stand-ins carry full vtables while implementing only the
 * methods the library calls. */
#include <stddef.h>
#include <windows.h>
#include <d3d9.h>

#include "tests/d3d/d3d9_vtable_slots.h"

#define ZEL_SLOT(vtbl, member) (unsigned)(offsetof(vtbl, member) / sizeof(void*))

const unsigned zelD3D9SlotCount = sizeof(IDirect3D9ExVtbl) / sizeof(void*);
const unsigned zelD3D9SlotGetAdapterIdentifier = ZEL_SLOT(IDirect3D9ExVtbl, GetAdapterIdentifier);
const unsigned zelD3D9SlotCreateDevice = ZEL_SLOT(IDirect3D9ExVtbl, CreateDevice);
const unsigned zelD3D9SlotCreateDeviceEx = ZEL_SLOT(IDirect3D9ExVtbl, CreateDeviceEx);
const unsigned zelDevice9SlotCount = sizeof(IDirect3DDevice9Vtbl) / sizeof(void*);
const unsigned zelDevice9SlotCreateRenderTarget = ZEL_SLOT(IDirect3DDevice9Vtbl, CreateRenderTarget);
const unsigned zelDevice9SlotStretchRect = ZEL_SLOT(IDirect3DDevice9Vtbl, StretchRect);
const unsigned zelDevice9SlotCreateQuery = ZEL_SLOT(IDirect3DDevice9Vtbl, CreateQuery);
