// Direct3D 12 devices: creation down the level ladder ("d3d12.dll" loaded once), the summary line, the
// highest shader model and the format support check. Windows only.
//
// Threads: any thread; "d3d12.dll" is looked up and loaded under a one-time initialisation and kept
// for the process. The creation entry is replaced by tests only, before any device is made.
// Ownership: returned devices carry one reference for the caller; DumpInfo consumes the reference it is
// given (callers AddRef first); other device arguments are borrowed.
#pragma once

#include <windows.h>
#include <d3d12.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <cstdint>

#include "zel/video_format.h"

namespace zel {

using Microsoft::WRL::ComPtr;

using D3D12CreateDeviceEntry = HRESULT(WINAPI*)(IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**);
// Replaces the D3D12CreateDevice that device creation calls (null: the one of "d3d12.dll"); returns the
// previous replacement (null when none was set).
D3D12CreateDeviceEntry setD3D12CreateDeviceEntry(D3D12CreateDeviceEntry entry);

// A device on adapter index of factory (the default adapter without factory or with a negative index),
// trying level (12.1, 12.0, 11.1 or 11.0; any other request starts at 12.2) and each lower level down to
// 11.0; summarised with DumpInfo. Null when "d3d12.dll" is missing or every level failed.
ComPtr<ID3D12Device> CreateDevice12(IDXGIFactory* factory, int adapterIndex, uint32_t level);
ComPtr<ID3D12Device> createD3D12Device(const char* vendor, int adapterIndex, uint32_t level);

// One line with the device's highest level, shader model, adapter, memory, node and architecture.
void DumpInfo(ID3D12Device* device, const char* message);
// 0x60 to 0x69 as the device reports, 0x51 when it answers none of them.
int highestShaderModel(ID3D12Device* device);

// toDXGIFormats checked with D3D12_FEATURE_FORMAT_SUPPORT (null device: no check); an unusable plane
// gives 0 unless the format is single-plane packed YUV.
int from(ID3D12Device* device, abi::VideoFormat format, uint32_t formats[4], float* channelMatrix);

}  // namespace zel
