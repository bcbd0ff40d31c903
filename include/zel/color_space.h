// How pixel values map to light (primaries, transfer, YUV matrix, range), the HDR records that travel
// with frames and streams, and the colour matrices used by renderers and converters.
// Everything here is plain data and pure functions: safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "zel/export.h"

namespace zel::abi {

struct ColorSpace {
  enum class Primary : uint8_t {
    INVALID = 0,
    BT709 = 1,
    UNSPECIFIED = 2,
    RESERVED = 3,
    BT470M = 4,
    BT470BG = 5,
    SMPTE170M = 6,
    SMPTE240M = 7,
    FILM = 8,
    BT2100 = 9,
    XYZ = 10,
    DCI_P3 = 11,
    P3_D65 = 12,
    EBU_3213_E = 22,
    BWG = 64,
  };
  enum class Transfer : uint8_t {
    INVALID = 0,
    BT709 = 1,
    UNSPECIFIED = 2,
    RESERVED = 3,
    GAMMA22 = 4,
    GAMMA28 = 5,
    SMPTE170M = 6,
    SMPTE240M = 7,
    LINEAR = 8,
    LOG = 9,
    LOG_SQRT = 10,
    IEC61966_2_4 = 11,
    BT1361_ECG = 12,
    sRGB = 13,
    BT2020_10 = 14,
    BT2020_12 = 15,
    PQ = 16,
    XYZ = 17,
    HLG = 18,
    scRGBLinear = 32,
    BFG = 64,
  };
  enum class Matrix : uint8_t {
    RGB = 0,
    BT709 = 1,
    UNSPECIFIED = 2,
    RESERVED = 3,
    FCC = 4,
    BT601 = 5,
    SMPTE170M = 6,
    SMPTE240M = 7,
    YCGCO = 8,
    BT2020_NCL = 9,
    BT2020_CL = 10,
    YDZDX = 11,
    CHROMAT_NCL = 12,
    CHROMAT_CL = 13,
    ICTCP = 14,
    IPT_C2 = 15,
    YCGCO_RE = 16,
    YCGCO_RO = 17,
  };
  enum class Range : uint8_t { INVALID = 0, Limited = 1, Full = 2, Wide = 3 };

  // The default is "nothing known" (RGB is matrix 0, so the unknown matrix is UNSPECIFIED).
  Primary primaries = Primary::INVALID;
  Transfer transfer = Transfer::INVALID;
  Matrix matrix = Matrix::UNSPECIFIED;
  Range range = Range::INVALID;

  bool operator==(const ColorSpace&) const = default;
};
static_assert(sizeof(ColorSpace) == 4);

// Primaries and transfer 0, 2 and 3 are unknown; matrix 2 and 3; range 0.
ZEL_API bool isUnknown(ColorSpace::Primary p);
ZEL_API bool isUnknown(ColorSpace::Transfer t);
ZEL_API bool isUnknown(ColorSpace::Matrix m);
ZEL_API bool isUnknown(ColorSpace::Range r);

// CIE 1931 chromaticities.
struct Primaries {
  float rx, ry;  // red
  float gx, gy;  // green
  float bx, by;  // blue
  float wx, wy;  // white point
};

// Mastering display: rx == 0 means no primaries are known. Luminances in cd/m².
struct MasteringMetadata {
  float rx = 0, ry = 0;
  float gx = 0, gy = 0;
  float bx = 0, by = 0;
  float wx = 0, wy = 0;
  float maxLuminance = 0;
  float minLuminance = 0;
};

// cd/m²; MaxCLL 0 means none.
struct ContentLightMetadata {
  uint32_t MaxCLL = 0;
  uint32_t MaxFALL = 0;
};

// type: 0 none, 1 Dolby Vision. The Dolby Vision payload follows the type; it comes with the RPU parser.
struct HDRDynamicMetadata {
  int32_t type = 0;
};

// Ownership: dynamic is borrowed from the frame it was copied from (VideoFrame::copyIfDifferent) and valid
// while that frame lives.
struct HDRMetadata {
  MasteringMetadata mastering;
  ContentLightMetadata contentLight;
  const HDRDynamicMetadata* dynamic = nullptr;
};

// The name of a value; null for a value not in its table.
ZEL_API const char* to_string(ColorSpace::Primary v);
ZEL_API const char* to_string(ColorSpace::Transfer v);
ZEL_API const char* to_string(ColorSpace::Matrix v);
ZEL_API const char* to_string(ColorSpace::Range v);

// Sets each field whose text (compared without ASCII case) names a value; null or unknown texts leave
// their field unchanged.
ZEL_API void from_string(ColorSpace* cs, const char* primaries, const char* transfer, const char* matrix,
                         const char* range);

ZEL_API const Primaries& GetPrimariesData(ColorSpace::Primary p);

// 4x4 matrices over normalised (code / (2^depth - 1)) vectors (c0, c1, c2, 1). Column-major (element of
// row r, column c at 4c + r) unless transpose, then row-major.
ZEL_API void MatrixToRGB(float* m, int depth, ColorSpace::Matrix matrix, ColorSpace::Range yuvRange,
                         ColorSpace::Range rgbRange, bool transpose);
ZEL_API void MatrixFromRGB(float* m, int depth, ColorSpace::Matrix matrix, ColorSpace::Range yuvRange,
                           ColorSpace::Range rgbRange, bool transpose);
// 3x3 matrices, column-major (3c + r) unless transpose.
ZEL_API void MatrixLinearRGB2XYZ(float* m, const Primaries& p, bool transpose);
ZEL_API void MatrixXYZ2LinearRGB(float* m, const Primaries& p, bool transpose);
// No chromatic adaptation between different white points.
ZEL_API void MatrixLinearRGB2RGB(float* m, const Primaries& from, const Primaries& to, bool transpose);

// Small matrix helpers, column-major like the colour matrices. out may alias an input.
ZEL_API void mat4Identity(float* m);
ZEL_API void mat4Scale(float* m, float x, float y, float z);      // identity with x, y, z on the diagonal
ZEL_API void mat4Translate(float* m, float x, float y, float z);  // identity with x, y, z in the last column
ZEL_API void mat4Multiply(float* out, const float* a, const float* b);  // out = a · b
ZEL_API void mat3Multiply(float* out, const float* a, const float* b);  // out = a · b

// A stream's Dolby Vision configuration record; versionMajor 0 means the stream has none.
struct DolbyVisionConfig {
  uint8_t versionMajor = 0;
  uint8_t versionMinor = 0;
  uint8_t profile = 0;
  uint8_t level = 0;
  uint8_t rpuPresent = 0;
  uint8_t elPresent = 0;
  uint8_t blPresent = 0;
  uint8_t blCompatibilityId = 0;
};
static_assert(sizeof(DolbyVisionConfig) == 8);

// Text forms used in logs and media information; each is empty when there is nothing to say.
ZEL_API std::string masteringMetadataToString(const MasteringMetadata& m);
ZEL_API std::string contentLightToString(const ContentLightMetadata& c);
ZEL_API std::string hdrMetadataToString(const HDRMetadata& hdr);
// "Dolby Vision 1.0 Profile 8.1 Level 6,  BL RPU, HDR10 compatible".
ZEL_API std::string dolbyVisionConfigToString(const DolbyVisionConfig& c);

}  // namespace zel::abi
