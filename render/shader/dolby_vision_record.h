// The Dolby Vision values the shader generator reads from a parsed RPU: reshaping curves and the colour
// matrices. Renderers fill these records from the RPU a frame carries (doviRecordFromRpu); the generator
// only reads them and keeps a copy as a DolbyVisionDynamicMetadata (the dynamic-metadata header, type 1,
// followed by the payload).
//
// Threads: plain data; doviRecordFromRpu is a pure function.
// Ownership: values only.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zel/color_space.h"

namespace zel {

struct DolbyVisionCurve {
  uint8_t pivotCount = 0;  // valid 2 ... 9
  uint16_t pivots[9] = {};
  int32_t mappingMethod[8] = {};  // 0 polynomial, 1 MMR
  uint8_t polyOrder[8] = {};      // 1 or 2
  int64_t polyCoef[8][3] = {};
  uint8_t mmrOrder[8] = {};  // 1 ... 3
  int64_t mmrConstant[8] = {};
  int64_t mmrCoef[8][3][7] = {};
};

struct DolbyVisionMetadata {
  uint8_t coefLog2Denom = 0;
  uint8_t blBitDepth = 0;  // bits of the base layer, the pivot range
  uint8_t reshapingPresent = 0;
  DolbyVisionCurve curves[3];  // one block, compared byte-wise
  double yccToRgbMatrix[9] = {};  // row-major; with the offset one block, compared byte-wise
  double yccToRgbOffset[3] = {};
  double rgbToLmsMatrix[9] = {};  // row-major
  uint16_t sourceMinPq = 0;
  uint16_t sourceMaxPq = 0;
};

struct DolbyVisionDynamicMetadata {
  abi::HDRDynamicMetadata header{1};
  DolbyVisionMetadata dovi;
};
static_assert(std::is_standard_layout_v<DolbyVisionDynamicMetadata>);

// The generator's record of a frame's RPU: header type 1 and the reshaping and colour values. False (out
// zero-filled, type 0) when the record is not Dolby Vision or holds no reshaping, so that a generator
// given it drops any reshaping it had.
bool doviRecordFromRpu(const abi::HDRDynamicMetadata& frame, DolbyVisionDynamicMetadata* out);

}  // namespace zel
