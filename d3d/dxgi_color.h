// Colour spaces and HDR10 metadata between the library's records and DXGI's.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>

#include "d3d/dxgi_values.h"
#include "zel/color_space.h"

namespace zel {

// The DXGI colour space closest to cs (a DXGI_COLOR_SPACE_TYPE value).
dxgi::ColorSpaceType toDXGIColorSpace(const abi::ColorSpace& cs);
// Overwrites cs for the seven RGB colour spaces DXGI presents; false, cs unchanged, for any other value.
bool colorSpaceFromDXGI(abi::ColorSpace& cs, uint32_t dxgiColorSpace);
// The HDR10 record of hdr: chromaticities x 50000 when red x is positive, luminances x 10000 when the
// maximum is positive, MaxCLL and MaxFALL when MaxCLL is set. Values beyond a field's range saturate,
// NaN gives 0.
dxgi::HDRMetadataHDR10 toDXGIHDRMetadata(const abi::HDRMetadata& hdr);

}  // namespace zel
