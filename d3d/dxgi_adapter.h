// DXGI factory and adapters: the factory chain, adapters by vendor text, by index or by LUID, and whether
// Direct3D 11 textures may be shared across devices without a copy. Windows only.
//
// Threads: any thread; nothing is kept between calls and no lock is taken.
// Ownership: a factory or adapter returned (or stored through out) carries one reference for the caller;
// factories passed in are borrowed.
#pragma once

#include <windows.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>

namespace zel {

using Microsoft::WRL::ComPtr;

// CreateDXGIFactory1 of the loaded "dxgi.dll", else the linked CreateDXGIFactory; the first of
// IDXGIFactory2, IDXGIFactory1 and IDXGIFactory it offers, as the base interface; null on failure.
ComPtr<IDXGIFactory> createDXGIFactory();

// Index of the first adapter whose PCI vendor name or description contains vendor (both lower-cased; an
// empty text matches the first adapter); -1 when none does or the enumeration fails; 0 for a null factory
// or text, and when an adapter's description fails.
int VendorIndex(IDXGIFactory* factory, const char* vendor);
// text with ASCII letters lower-cased, for the vendor matches.
std::string lowered(std::string text);

// The LUID (low part in the low 32 bits) of adapter index, or of the first adapter of vendor when vendor
// is not null; 0 on failure. The first form makes its own factory.
uint64_t adapter_luid(const char* vendor, int index);
uint64_t adapter_luid(IDXGIFactory* factory, const char* vendor, int index);

// The index of the adapter with luid, stored with a reference into *out when out is not null; -1 when no
// adapter has it or a description fails (then *out is untouched).
int adapter_from(uint64_t luid, IDXGIAdapter** out);
int adapter_from(IDXGIFactory* factory, uint64_t luid, IDXGIAdapter** out);

// False for AMD adapters (vendor name exactly "AMD") and when the description fails; true otherwise.
bool IsDX11CrossContextZeroCopySupported(IDXGIAdapter* adapter);
// The D3D11 zero-copy setting (D3D11_ZERO_COPY / option) when set; unset: true with a shared Direct3D 11
// device, else IsDX11CrossContextZeroCopySupported.
bool zeroCopyEnabled(IDXGIAdapter* adapter);

// An adapter description's text in UTF-8.
std::string adapterDescription(const DXGI_ADAPTER_DESC& desc);
uint64_t luidValue(const LUID& luid);

}  // namespace zel
