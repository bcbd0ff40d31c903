// Feature-level parsing and ladders.
#include "d3d/feature_level.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace zel::d3d {
namespace {

// Must stay sorted from highest to lowest, since d3d11LevelLadder returns the tail starting at the
// match. Level_12_2 is absent, so a request for it is put in front of all nine.
constexpr uint32_t kD3D11Ladder[] = {Level_12_1, Level_12_0, Level_11_1, Level_11_0, Level_10_1,
                                     Level_10_0, Level_9_3,  Level_9_2,  Level_9_1};
constexpr uint32_t kD3D12Ladder[] = {Level_12_2, Level_12_1, Level_12_0, Level_11_1, Level_11_0};

// Lower bounds, highest first; single-precision so that 12.1 read from text selects 12.1.
struct Bound {
  float version;
  FeatureLevel level;
};
constexpr Bound kBounds[] = {{12.2f, Level_12_2}, {12.1f, Level_12_1}, {12.0f, Level_12_0}, {11.1f, Level_11_1},
                             {11.0f, Level_11_0}, {10.1f, Level_10_1}, {10.0f, Level_10_0}, {9.3f, Level_9_3},
                             {9.2f, Level_9_2},   {9.1f, Level_9_1}};

}  // namespace

FeatureLevel featureLevelFromVersion(float version) {
  if (version < 9.1f) return Level_12_1;
  // The first bound that fits wins, so the descending order matters: 11.5 fails 12.2, 12.1 and
  // 12.0 and stops at 11.1.
  for (const Bound& b : kBounds)
    if (version >= b.version) return b.level;
  return Level_11_1;  // NaN compares false with every bound
}

uint32_t featureLevelFromString(const char* text, std::string* error) {
  if (!text) return Level_12_1;
  char* end = nullptr;
  // strtof sets errno only on an error, so a stale ERANGE from earlier code would reject a good
  // number.
  errno = 0;
  const float v = std::strtof(text, &end);
  const char* failure = nullptr;
  if (end == text) failure = "invalid stof argument";
  else if (errno == ERANGE) failure = "stof argument out of range";
  if (failure) {
    if (error) *error = failure;
    return 0;
  }
  return featureLevelFromVersion(v);
}

std::vector<uint32_t> d3d11LevelLadder(uint32_t requested) {
  const auto* begin = std::begin(kD3D11Ladder);
  const auto* at = std::find(begin, std::end(kD3D11Ladder), requested);
  if (at != std::end(kD3D11Ladder)) return std::vector<uint32_t>(at, std::end(kD3D11Ladder));
  std::vector<uint32_t> levels{requested};
  levels.insert(levels.end(), begin, std::end(kD3D11Ladder));
  return levels;
}

std::vector<uint32_t> d3d12LevelLadder(uint32_t requested) {
  // The search skips the first entry because 12.2 needs no match: like an unknown level, it falls
  // back to the start of the ladder.
  const auto* at = std::find(std::begin(kD3D12Ladder) + 1, std::end(kD3D12Ladder), requested);
  if (at == std::end(kD3D12Ladder)) at = std::begin(kD3D12Ladder);
  return std::vector<uint32_t>(at, std::end(kD3D12Ladder));
}

uint32_t highestShaderModelFrom(const std::function<int32_t(uint32_t probe, uint32_t* highest)>& ask) {
  // Written as a signed value to compare equal to the int32_t result, where failures are negative.
  constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
  for (uint32_t probe = 0x69; probe >= 0x60; --probe) {
    // Preset to the probe, so a successful ask that leaves it untouched still yields the probed
    // model.
    uint32_t highest = probe;
    const int32_t hr = ask(probe, &highest);
    if (hr >= 0) return highest;
    if (hr != kInvalidArg) break;
  }
  return 0x51;
}

}  // namespace zel::d3d
