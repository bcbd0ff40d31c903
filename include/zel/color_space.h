// How pixel values map to light (primaries, transfer, YUV matrix, range), the HDR records that travel
// with frames and streams, and the colour matrices used by renderers and converters.
// Everything here is plain data and pure functions: safe on any thread.
#pragma once

#include <cstddef>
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

// One parsed Dolby Vision RPU: the RPU data header, the reshaping of the base layer (one curve per
// component, optional non-linear quantisation) and the display-management colour data. The layout is fixed
// (asserted below): the bitstream parser fills it, FFmpeg's per-frame side data is copied into it part by
// part, and the renderers compare its curve and matrix blocks byte-wise.
struct DolbyVisionMetadata {
  enum CoefficientType : uint8_t { RPU_COEFF_FIXED = 0, RPU_COEFF_FLOAT = 1 };

  // 20 bytes, the field order of FFmpeg 7's AVDOVIRpuDataHeader (earlier releases lack the last two).
  struct Header {
    uint8_t rpu_type;
    uint16_t rpu_format;
    uint8_t vdr_rpu_profile;
    uint8_t vdr_rpu_level;
    uint8_t chroma_resampling_explicit_filter_flag;
    uint8_t coef_data_type;
    uint8_t coef_log2_denom;  // fraction bits of every coefficient
    uint8_t vdr_rpu_normalized_idc;
    uint8_t bl_video_full_range_flag;
    uint8_t bl_bit_depth;  // full bit count, 8..16
    uint8_t el_bit_depth;
    uint8_t vdr_bit_depth;
    uint8_t spatial_resampling_filter_flag;
    uint8_t el_spatial_resampling_filter_flag;
    uint8_t disable_residual_flag;
    uint8_t ext_mapping_idc_0_4;
    uint8_t ext_mapping_idc_5_7;
  };

  // 5136 bytes, the layout of FFmpeg's AVDOVIDataMapping (releases 5 and 6).
  struct Mapping {
    struct ReshapingCurve {
      static constexpr int MaxPieces = 8;
      uint8_t num_pivots;                  // 2..9
      uint16_t pivots[MaxPieces + 1];      // ascending
      int32_t mapping_idc[MaxPieces];      // 0 polynomial, 1 MMR
      uint8_t poly_order[MaxPieces];       // 1..2
      int64_t poly_coef[MaxPieces][3];     // x^0, x^1, x^2
      uint8_t mmr_order[MaxPieces];        // 1..3
      int64_t mmr_constant[MaxPieces];
      int64_t mmr_coef[MaxPieces][3][7];
    };
    struct NLQ {
      uint16_t nlq_offset;
      uint64_t vdr_in_max;
      uint64_t linear_deadzone_slope;
      uint64_t linear_deadzone_threshold;
    };
    uint8_t vdr_rpu_id;
    uint8_t mapping_color_space;
    uint8_t mapping_chroma_format_idc;
    ReshapingCurve curves[3];
    int32_t nlq_method_idc;  // 0 linear dead zone, -1 none
    int32_t num_x_partitions;
    int32_t num_y_partitions;
    NLQ nlq[3];
  };

  struct Color {
    uint8_t dm_metadata_id;
    uint8_t scene_refresh_flag;
    double ycc_to_rgb_matrix[9];  // row-major
    double ycc_to_rgb_offset[3];
    double rgb_to_lms_matrix[9];  // row-major
    // From here 24 bytes laid out as FFmpeg's AVDOVIColorMetadata has them from signal_eotf on.
    uint16_t signal_eotf;
    uint16_t signal_eotf_param0;
    uint16_t signal_eotf_param1;
    uint32_t signal_eotf_param2;
    uint8_t signal_bit_depth;
    uint8_t signal_color_space;
    uint8_t signal_chroma_format;
    uint8_t signal_full_range_flag;
    uint16_t source_min_pq;
    uint16_t source_max_pq;
    uint16_t source_diagonal;
  };

  Header hdr;
  uint8_t reshaping;  // 1 when mapping holds the curves to apply
  Mapping mapping;
  Color color;
};
static_assert(sizeof(DolbyVisionMetadata::Header) == 20);
static_assert(offsetof(DolbyVisionMetadata::Header, ext_mapping_idc_5_7) == 18);
static_assert(sizeof(DolbyVisionMetadata::Mapping::ReshapingCurve) == 1672);
static_assert(offsetof(DolbyVisionMetadata::Mapping::ReshapingCurve, mmr_coef) == 328);
static_assert(sizeof(DolbyVisionMetadata::Mapping) == 5136);
static_assert(offsetof(DolbyVisionMetadata::Mapping, curves) == 8);
static_assert(offsetof(DolbyVisionMetadata::Mapping, nlq) == 5040);
static_assert(offsetof(DolbyVisionMetadata::Color, ycc_to_rgb_matrix) == 8);
static_assert(offsetof(DolbyVisionMetadata::Color, signal_eotf) == 176);
static_assert(offsetof(DolbyVisionMetadata::Color, source_diagonal) == 196);
static_assert(sizeof(DolbyVisionMetadata::Color) == 200);
static_assert(offsetof(DolbyVisionMetadata, reshaping) == 20);
static_assert(offsetof(DolbyVisionMetadata, mapping) == 24);
static_assert(offsetof(DolbyVisionMetadata, color) == 5160);
static_assert(sizeof(DolbyVisionMetadata) == 5360);

// type: 0 none, 1 Dolby Vision (dovi holds the RPU). Frames store it by value and compare it byte-wise,
// so a record is zeroed before it is filled.
struct HDRDynamicMetadata {
  int32_t type = 0;
  uint32_t reserved = 0;
  DolbyVisionMetadata dovi{};
};
static_assert(offsetof(HDRDynamicMetadata, dovi) == 8);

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
