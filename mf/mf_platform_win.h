// The Media Foundation functions the library calls, resolved from mfplat.dll (and mf.dll) on first use
// instead of imported, so that zel.dll loads on systems without Media Foundation.
//
// Threads: any thread; the first call loads under a one-time initialisation, the table never changes.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <evr.h>

namespace zel {

struct MFPlatformFunctions {
  HRESULT(WINAPI* MFStartup)(ULONG, DWORD) = nullptr;
  HRESULT(WINAPI* MFShutdown)() = nullptr;
  HRESULT(WINAPI* MFCreateSample)(IMFSample**) = nullptr;
  HRESULT(WINAPI* MFCreateAlignedMemoryBuffer)(DWORD, DWORD, IMFMediaBuffer**) = nullptr;
  HRESULT(WINAPI* MFCreateMediaType)(IMFMediaType**) = nullptr;
  HRESULT(WINAPI* MFTEnum)(GUID, UINT32, MFT_REGISTER_TYPE_INFO*, MFT_REGISTER_TYPE_INFO*, IMFAttributes*, CLSID**,
                           UINT32*) = nullptr;
  HRESULT(WINAPI* MFTGetInfo)(CLSID, LPWSTR*, MFT_REGISTER_TYPE_INFO**, UINT32*, MFT_REGISTER_TYPE_INFO**, UINT32*,
                              IMFAttributes**) = nullptr;
  // Optional: absent on older systems.
  HRESULT(WINAPI* MFTEnumEx)(GUID, UINT32, const MFT_REGISTER_TYPE_INFO*, const MFT_REGISTER_TYPE_INFO*,
                             IMFActivate***, UINT32*) = nullptr;
  HRESULT(WINAPI* MFCreateTrackedSample)(IMFTrackedSample**) = nullptr;
  // mf.dll, optional.
  HRESULT(WINAPI* MFGetService)(IUnknown*, REFGUID, REFIID, LPVOID*) = nullptr;
};

// Null when mfplat.dll or one of its required functions is missing (logged once).
const MFPlatformFunctions* mfPlatform();

}  // namespace zel
