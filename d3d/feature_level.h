// Direct3D feature levels from version numbers and texts, and the level ladders device creation offers.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "d3d/dxgi_values.h"

namespace zel::d3d {

// The level of a version number: below 9.1 (and 0) gives 12.1, from 12.2 up 12.2, otherwise the highest
// level not above the number; NaN gives 11.1.
FeatureLevel featureLevelFromVersion(float version);
// Null gives 12.1; otherwise the text's leading number (blanks skipped, trailing text ignored) as
// featureLevelFromVersion. A text that does not start with a number, or a number beyond float range,
// gives 0 with "invalid stof argument" or "stof argument out of range" in *error (when error is not null).
uint32_t featureLevelFromString(const char* text, std::string* error = nullptr);

// The levels a Direct3D 11 device request offers: requested and every lower level of 12.1 ... 9.1; a
// level not among those is offered first, followed by all nine.
std::vector<uint32_t> d3d11LevelLadder(uint32_t requested);
// The Direct3D 12 levels tried in order: from the requested one when it is 12.1, 12.0, 11.1 or 11.0,
// else from 12.2, down to 11.0.
std::vector<uint32_t> d3d12LevelLadder(uint32_t requested);

// The highest shader model (D3D_SHADER_MODEL, 0x60 to 0x69) a device reports, probing down from 6.9:
// ask(probe, &highest) is the device's HRESULT for that probe. E_INVALIDARG lowers the probe, down to 6.0;
// any other failure, or E_INVALIDARG at 6.0, gives 5.1 (0x51).
uint32_t highestShaderModelFrom(const std::function<int32_t(uint32_t probe, uint32_t* highest)>& ask);

}  // namespace zel::d3d
