// Direct3D 11 devices: creation with a feature-level ladder and the two retries, the summary line, the
// unified-memory question and the format support check. Windows only.
//
// Threads: any thread; no lock of their own (the shared device is read under its holder's lock). The
// creation entry is replaced by tests only, before any device is made.
// Ownership: returned devices carry one reference for the caller; DumpInfo consumes the reference it is
// given (callers AddRef first); other device arguments are borrowed.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <cstdint>

#include "zel/video_format.h"

namespace zel {

using Microsoft::WRL::ComPtr;

using D3D11CreateDeviceEntry = HRESULT(WINAPI*)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT,
                                               const D3D_FEATURE_LEVEL*, UINT, UINT, ID3D11Device**,
                                               D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);
// Replaces the D3D11CreateDevice that device creation calls (null: the system's); returns the previous.
D3D11CreateDeviceEntry setD3D11CreateDeviceEntry(D3D11CreateDeviceEntry entry);

// The shared device when one is set (whatever was asked); else a device on adapter index of factory
// (the default adapter without factory or with a negative index) offering level and the lower levels,
// retried with the runtime's levels on E_INVALIDARG and without the debug flag when the debug layer is
// missing. Multithread protection is on. Null on failure.
ComPtr<ID3D11Device> CreateDevice11(IDXGIFactory* factory, int adapterIndex, uint32_t level, UINT flags);
// CreateDevice11 without its first step: a new device even when a shared device is set.
ComPtr<ID3D11Device> createNewD3D11Device(IDXGIFactory* factory, int adapterIndex, uint32_t level, UINT flags);
// CreateDevice11 on a new factory, the adapter picked by vendor text when vendor is not null.
ComPtr<ID3D11Device> createD3D11Device(const char* vendor, int adapterIndex, uint32_t level, UINT flags);

// Logs the device's level and flags, and one line with its adapter, memory and " UMA", " TBDR", " MT".
void DumpInfo(ID3D11Device* device, const char* message);

// D3D11_OPTIONS2's answer, else isUMA0: the adapter's non-local video memory budget is 0.
bool isUMA(ID3D11Device* device);
bool isUMA0(ID3D11Device* device);

// toDXGIFormats checked against the device's CheckFormatSupport (null device: no check), with the
// R16 to R8G8 retry and the packed-YUV fallback. The plane count, or 0.
int from(ID3D11Device* device, abi::VideoFormat format, uint32_t formats[4], float* channelMatrix);

}  // namespace zel
