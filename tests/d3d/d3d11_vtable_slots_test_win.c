/* Vtable slot numbers of the Direct3D 11 interfaces the fence stand-ins answer, taken from the C
 * declarations of the system headers, so that fence_fakes.h can build objects with the full vtables of
 * ID3D11Device5 and ID3D11DeviceContext4 while implementing only a handful of methods. */
#include <stddef.h>
#include <windows.h>
#include <d3d11_4.h>

#include "tests/d3d/d3d11_vtable_slots.h"

#define ZEL_SLOT(vtbl, member) (unsigned)(offsetof(vtbl, member) / sizeof(void*))

const unsigned zelDeviceSlotCount = sizeof(ID3D11Device5Vtbl) / sizeof(void*);
const unsigned zelDeviceSlotGetImmediateContext = ZEL_SLOT(ID3D11Device5Vtbl, GetImmediateContext);
const unsigned zelDeviceSlotOpenSharedFence = ZEL_SLOT(ID3D11Device5Vtbl, OpenSharedFence);
const unsigned zelDeviceSlotCreateFence = ZEL_SLOT(ID3D11Device5Vtbl, CreateFence);
const unsigned zelDeviceSlotCreateShaderResourceView = ZEL_SLOT(ID3D11Device5Vtbl, CreateShaderResourceView);
const unsigned zelDeviceSlotCreateTexture2D = ZEL_SLOT(ID3D11Device5Vtbl, CreateTexture2D);
const unsigned zelDeviceSlotOpenSharedResource = ZEL_SLOT(ID3D11Device5Vtbl, OpenSharedResource);
const unsigned zelContextSlotCount = sizeof(ID3D11DeviceContext4Vtbl) / sizeof(void*);
const unsigned zelContextSlotGetDevice = ZEL_SLOT(ID3D11DeviceContext4Vtbl, GetDevice);
const unsigned zelContextSlotFlush = ZEL_SLOT(ID3D11DeviceContext4Vtbl, Flush);
const unsigned zelContextSlotSignal = ZEL_SLOT(ID3D11DeviceContext4Vtbl, Signal);
const unsigned zelContextSlotWait = ZEL_SLOT(ID3D11DeviceContext4Vtbl, Wait);
