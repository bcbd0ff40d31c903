// Vtable slot numbers of ID3D11Device5 and ID3D11DeviceContext4 (from the C declarations). Windows only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Carries vtable positions from a C source, where the COM vtables are plain structs that offsetof
// can measure, to C++ includers, which see no constant values and so cannot use them as array
// bounds.
extern const unsigned zelDeviceSlotCount;
extern const unsigned zelDeviceSlotGetImmediateContext;
extern const unsigned zelDeviceSlotOpenSharedFence;
extern const unsigned zelDeviceSlotCreateFence;
extern const unsigned zelDeviceSlotCreateShaderResourceView;
extern const unsigned zelDeviceSlotOpenSharedResource;
extern const unsigned zelDeviceSlotCreateTexture2D;
extern const unsigned zelContextSlotCount;
// Follows the three IUnknown methods, so in a 64-bit build byte offset 24 / 8 gives slot 3.
extern const unsigned zelContextSlotGetDevice;
extern const unsigned zelContextSlotFlush;
extern const unsigned zelContextSlotSignal;
extern const unsigned zelContextSlotWait;

#ifdef __cplusplus
}
#endif
