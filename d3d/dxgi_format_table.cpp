// The DXGI format tables and the device support check over them.
#include "d3d/dxgi_format_table.h"

#include <iterator>

#include "render/shader/shader_generator.h"

namespace zel {
namespace {

using abi::PixelFormat;
using abi::VideoFormat;
namespace F = dxgi;

// Maps a DXGI format back to one pixel format. The forward direction is many-to-one (y416, xv36le
// and xv48le all use Y416), so each row names the one to report.
struct ReverseRow {
  uint32_t dxgi;
  PixelFormat format;
};
constexpr ReverseRow kReverseRows[] = {
    {F::R32G32B32A32_FLOAT, abi::rgbaf32le}, {F::R16G16B16A16_FLOAT, abi::rgbaf16le},
    {F::R16G16B16A16_UNORM, abi::rgba64le},  {F::R8G8B8A8_UNORM, abi::rgba},
    {F::R32_FLOAT, abi::grayf32le},          {F::R16_UNORM, abi::gray16le},
    {F::R8_UNORM, abi::gray},                {F::BC1_UNORM, abi::bc1},
    {F::BC3_UNORM, abi::bc3},                {F::BC4_UNORM, abi::bc4},
    {F::B5G6R5_UNORM, abi::rgb565le},        {F::B5G5R5A1_UNORM, abi::rgb555le},
    {F::B8G8R8A8_UNORM, abi::bgra},          {F::B8G8R8X8_UNORM, abi::bgr0},
    {F::AYUV, abi::vuya},                    {F::Y410, abi::y410},
    {F::Y416, abi::y416},                    {F::NV12, abi::nv12},
    {F::P010, abi::p010le},                  {F::P016, abi::p016le},
    {F::YUY2, abi::yuyv422},                 {F::Y210, abi::y210le},
    {F::Y216, abi::y216le},                  {F::P208, abi::nv16},
};
static_assert(std::size(kReverseRows) == 24);

// Whose channel map a fixed row writes: the format's own, none (the caller's stays), or that of another
// format (the packed 4:2:2 rows, which are sampled through the layout of their alpha sibling).
enum class MatrixRule : uint8_t { Own, None, OfUyva422, OfVyua422 };
// The second dxgi entry is 0 when not given, and fixedRow skips zeros; bc34cocgsy is the row that
// fills both.
struct FixedRow {
  PixelFormat format;
  uint32_t dxgi[2];
  MatrixRule matrix;
};
// Formats whose DXGI layout does not follow from component size and channel count, such as packed
// YUV, block compression and reordered RGB. toDXGIFormats searches this table before its general
// rule, so a row here overrides that rule.
constexpr FixedRow kFixedRows[] = {
    {abi::bc4, {F::BC4_UNORM}, MatrixRule::Own},
    {abi::uyvy422, {F::R8G8_B8G8_UNORM}, MatrixRule::OfUyva422},
    {abi::vyuy422, {F::R8G8_B8G8_UNORM}, MatrixRule::OfVyua422},
    {abi::yuyv422, {F::G8R8_G8B8_UNORM}, MatrixRule::OfUyva422},
    {abi::yvyu422, {F::G8R8_G8B8_UNORM}, MatrixRule::OfVyua422},
    {abi::vuya, {F::AYUV}, MatrixRule::Own},
    {abi::vuyx, {F::AYUV}, MatrixRule::Own},
    {abi::y210le, {F::Y210}, MatrixRule::Own},
    {abi::y212le, {F::Y216}, MatrixRule::Own},
    {abi::y216le, {F::Y216}, MatrixRule::Own},
    {abi::y410, {F::Y410}, MatrixRule::Own},
    {abi::xv30le, {F::Y410}, MatrixRule::Own},
    {abi::xv36le, {F::Y416}, MatrixRule::Own},
    {abi::y416, {F::Y416}, MatrixRule::Own},
    {abi::xv48le, {F::Y416}, MatrixRule::Own},
    {abi::bgra, {F::B8G8R8A8_UNORM}, MatrixRule::None},
    {abi::bgr0, {F::B8G8R8X8_UNORM}, MatrixRule::None},
    {abi::_0rgb, {F::R8G8B8A8_UNORM}, MatrixRule::Own},
    {abi::rgb0, {F::R8G8B8A8_UNORM}, MatrixRule::Own},
    {abi::_0bgr, {F::R8G8B8A8_UNORM}, MatrixRule::Own},
    {abi::x2bgr10le, {F::R10G10B10A2_UNORM}, MatrixRule::None},
    {abi::rgb565le, {F::B5G6R5_UNORM}, MatrixRule::None},
    {abi::rgb555le, {F::B5G5R5A1_UNORM}, MatrixRule::None},
    {abi::bc1, {F::BC1_UNORM}, MatrixRule::None},
    {abi::bc3, {F::BC3_UNORM}, MatrixRule::Own},
    {abi::bc3cocgsy, {F::BC3_UNORM}, MatrixRule::Own},
    {abi::bc34cocgsy, {F::BC3_UNORM, F::BC4_UNORM}, MatrixRule::Own},
};

// Formats by component kind (rows: 8-bit, 16-bit integer, 16-bit float, 32-bit float) and by the
// channels of the plane (columns 1 to 4); 0 where no DXGI format fits.
constexpr uint32_t kComponentFormats[4][4] = {
    {F::R8_UNORM, F::R8G8_UNORM, 0, F::R8G8B8A8_UNORM},
    {F::R16_UNORM, F::R16G16_UNORM, 0, F::R16G16B16A16_UNORM},
    {F::R16_FLOAT, F::R16G16_FLOAT, 0, F::R16G16B16A16_FLOAT},
    {F::R32_FLOAT, F::R32G32_FLOAT, F::R32G32B32_FLOAT, F::R32G32B32A32_FLOAT},
};

// The row of kComponentFormats for a format's components, -1 for a kind without one.
int componentRow(const VideoFormat& format) {
  // Rounds bits up to whole bytes: 10 bits give (10 + 7) / 8 = 2 and share the 16-bit row, 8 bits
  // give 1. Integers of more than 16 bits have no row.
  const int bytes = (format.bitsPerChannel() + 7) / 8;
  if (format.isFloat()) return bytes == 2 ? 2 : bytes == 4 ? 3 : -1;
  return bytes == 1 ? 0 : bytes == 2 ? 1 : -1;
}

// A null matrix means the caller does not want the channel map.
void ownMatrix(const VideoFormat& format, float* matrix) {
  if (matrix) format.channelMap4x4(matrix);
}

// Writes the row's non-zero formats from the front and returns their count; entries beyond it keep
// the caller's values. bc34cocgsy stores BC3_UNORM and BC4_UNORM and returns 2. Under None the
// matrix is left alone, so the caller must have filled it beforehand.
int fixedRow(const FixedRow& row, uint32_t formats[4], float* matrix) {
  int n = 0;
  for (uint32_t f : row.dxgi)
    if (f) formats[n++] = f;
  switch (row.matrix) {
    case MatrixRule::Own: ownMatrix(VideoFormat(row.format), matrix); return n;
    case MatrixRule::None: return 1;
    case MatrixRule::OfUyva422: ownMatrix(VideoFormat(abi::uyva422), matrix); return 1;
    case MatrixRule::OfVyua422: ownMatrix(VideoFormat(abi::vyua422), matrix); return 1;
  }
  return 0;
}

// Picks the formats for which checkDXGIFormats may fall back to plain RGBA texels: packed YUV
// keeps its components in a single plane, which a shader can pick apart through a channel map.
bool isSinglePlanePackedYUV(const VideoFormat& f) {
  return f.channels() >= 3 && !f.isRGB() && !f.isXYZ() && !f.isCompressed() && f.planeCount() <= 1;
}

// A failed query counts as no support.
bool usable(const FormatSupportQuery& query, uint32_t format) {
  uint32_t support = 0;
  // All bits of the mask must be present, not just one of them. support is looked at only after
  // the query has succeeded.
  return query(format, &support) &&
         (support & dxgi::kSampledTexture2DSupport) == dxgi::kSampledTexture2DSupport;
}

}  // namespace

// When no row matches, format keeps the value the caller gave it.
void videoFormatFromDXGI(abi::VideoFormat& format, uint32_t dxgiFormat) {
  for (const ReverseRow& row : kReverseRows)
    if (row.dxgi == dxgiFormat) {
      format = row.format;
      return;
    }
}

// Returns the number of plane formats, 0 when there is no mapping. formats is read as well as
// written, so the caller must initialise formats[0]. On a 0 result some leading entries may
// already have been overwritten.
int toDXGIFormats(abi::VideoFormat format, uint32_t formats[4], float* channelMatrix) {
  if (!format.isValid() || format.hasPalette()) return 0;
  for (const FixedRow& row : kFixedRows)
    if (row.format == format.format()) return fixedRow(row, formats, channelMatrix);
  const int planes = format.planeCount();
  if (planes < 1 || planes > 4) return 0;
  // A non-zero first entry means the caller has already chosen the formats; they are kept and just
  // the channel map is filled in. The fixed rows come earlier and replace such a choice.
  if (formats[0] != 0) {
    ownMatrix(format, channelMatrix);
    return planes;
  }
  // Eight-bit components have no byte order to correct, so they take the ordinary path below.
  if (format.isBigEndian() && format.bitsPerChannel() > 8) {
    // Each 16-bit component is sampled as two bytes and swapped in the shader.
    for (int i = 0; i < planes; ++i) formats[i] = dxgi::R8G8_UNORM;
  } else {
    const int row = componentRow(format);
    if (row < 0) return 0;
    for (int i = 0; i < planes; ++i) {
      // A Bayer plane stores one sample per texel, whatever number of colours the format
      // describes.
      const int channels = format.isBayer() ? 1 : format.channels(i);
      // The range test guards the column index. Two planes of 8 bits with 1 and 2 channels give
      // R8_UNORM and R8G8_UNORM; an 8-bit plane of 3 channels hits a 0 in the table, and the whole
      // format is refused.
      const uint32_t f = channels >= 1 && channels <= 4 ? kComponentFormats[row][channels - 1] : 0;
      if (!f) return 0;
      formats[i] = f;
    }
  }
  ownMatrix(format, channelMatrix);
  return planes;
}

// Takes the formats from toDXGIFormats and tests each against the device, changing formats in
// place where a substitute exists. An empty query skips the tests. One unusable plane without a
// substitute refuses the whole format, except for packed YUV.
int checkDXGIFormats(abi::VideoFormat format, uint32_t formats[4], float* channelMatrix,
                     const FormatSupportQuery& query, bool retryR16AsR8G8) {
  const int n = toDXGIFormats(format, formats, channelMatrix);
  if (n <= 0 || !query) return n;
  const bool packedYUV = isSinglePlanePackedYUV(format);
  int usableCount = 0;
  for (int i = 0; i < n; ++i) {
    if (usable(query, formats[i])) {
      ++usableCount;
      continue;
    }
    if (retryR16AsR8G8 && formats[i] == dxgi::R16_UNORM) {
      // The 16-bit plane sampled as two bytes; it must be sampleable itself.
      formats[i] = dxgi::R8G8_UNORM;
      if (!usable(query, formats[i])) return 0;
      ++usableCount;
      continue;
    }
    // Packed YUV goes on although the device lacks the format, because the RGBA replacement below
    // may still serve it.
    if (!packedYUV) return 0;
  }
  // The call with a null map only asks whether a generic map exists. If it does, RGBA is used even
  // when the native format passed the test; if it does not, RGBA is still used when nothing was
  // usable. The channel map must change along with the format, since the components then sit in
  // other channels.
  if (packedYUV && (usableCount == 0 || genericPackedYUVChannelMap(format.format(), nullptr))) {
    formats[0] = dxgi::R8G8B8A8_UNORM;
    if (channelMatrix) genericPackedYUVChannelMap(format.format(), channelMatrix);
  }
  return n;
}

// Gives the formats for shader views on a texture: NV12 yields R8_UNORM for luma and R8G8_UNORM
// for chroma and returns 2. With a result of 1, viewFormats[1] is not written.
int planeViewFormats(uint32_t dxgiFormat, uint32_t viewFormats[2]) {
  auto one = [&](uint32_t f) {
    viewFormats[0] = f;
    return 1;
  };
  auto two = [&](uint32_t luma, uint32_t chroma) {
    viewFormats[0] = luma;
    viewFormats[1] = chroma;
    return 2;
  };
  switch (dxgiFormat) {
    case F::AYUV: return one(F::R8G8B8A8_UNORM);
    case F::Y410: return one(F::R10G10B10A2_UNORM);
    // Four 16-bit components per texel. In Y416 that is one pixel; in Y210 and Y216 it is two, as
    // a pair of luma samples shares its chroma.
    case F::Y416:
    case F::Y210:
    case F::Y216: return one(F::R16G16B16A16_UNORM);
    case F::NV12:
    case F::OPAQUE_420:
    case F::NV11: return two(F::R8_UNORM, F::R8G8_UNORM);
    case F::P010:
    case F::P016: return two(F::R16_UNORM, F::R16G16_UNORM);
    case F::YUY2: return one(F::R8G8_B8G8_UNORM);
    // Other formats are viewed as themselves, unknown values included, so this function never
    // reports failure.
    default: return one(dxgiFormat);
  }
}

const char* dxgiFormatName(uint32_t dxgiFormat) {
  switch (dxgiFormat) {
// Adjacent literals are joined, so each name is a constant string the caller need not free. The
// text is passed apart from the value because the two can differ: OPAQUE_420 prints as 420_OPAQUE,
// which could not be a C++ identifier.
#define ZEL_DXGI_NAME(value, text) \
  case value: return "DXGI_FORMAT_" text;
    ZEL_DXGI_NAME(F::R32G32B32A32_FLOAT, "R32G32B32A32_FLOAT")
    ZEL_DXGI_NAME(F::R32G32B32_FLOAT, "R32G32B32_FLOAT")
    ZEL_DXGI_NAME(F::R16G16B16A16_FLOAT, "R16G16B16A16_FLOAT")
    ZEL_DXGI_NAME(F::R16G16B16A16_UNORM, "R16G16B16A16_UNORM")
    ZEL_DXGI_NAME(F::R32G32_FLOAT, "R32G32_FLOAT")
    ZEL_DXGI_NAME(F::R10G10B10A2_UNORM, "R10G10B10A2_UNORM")
    ZEL_DXGI_NAME(F::R8G8B8A8_UNORM, "R8G8B8A8_UNORM")
    ZEL_DXGI_NAME(F::R16G16_FLOAT, "R16G16_FLOAT")
    ZEL_DXGI_NAME(F::R16G16_UNORM, "R16G16_UNORM")
    ZEL_DXGI_NAME(F::R32_FLOAT, "R32_FLOAT")
    ZEL_DXGI_NAME(F::R8G8_UNORM, "R8G8_UNORM")
    ZEL_DXGI_NAME(F::R16_FLOAT, "R16_FLOAT")
    ZEL_DXGI_NAME(F::R16_UNORM, "R16_UNORM")
    ZEL_DXGI_NAME(F::R8_UNORM, "R8_UNORM")
    ZEL_DXGI_NAME(F::R8G8_B8G8_UNORM, "R8G8_B8G8_UNORM")
    ZEL_DXGI_NAME(F::G8R8_G8B8_UNORM, "G8R8_G8B8_UNORM")
    ZEL_DXGI_NAME(F::BC1_UNORM, "BC1_UNORM")
    ZEL_DXGI_NAME(F::BC3_UNORM, "BC3_UNORM")
    ZEL_DXGI_NAME(F::BC4_UNORM, "BC4_UNORM")
    ZEL_DXGI_NAME(F::B5G6R5_UNORM, "B5G6R5_UNORM")
    ZEL_DXGI_NAME(F::B5G5R5A1_UNORM, "B5G5R5A1_UNORM")
    ZEL_DXGI_NAME(F::B8G8R8A8_UNORM, "B8G8R8A8_UNORM")
    ZEL_DXGI_NAME(F::B8G8R8X8_UNORM, "B8G8R8X8_UNORM")
    ZEL_DXGI_NAME(F::AYUV, "AYUV")
    ZEL_DXGI_NAME(F::Y410, "Y410")
    ZEL_DXGI_NAME(F::Y416, "Y416")
    ZEL_DXGI_NAME(F::NV12, "NV12")
    ZEL_DXGI_NAME(F::P010, "P010")
    ZEL_DXGI_NAME(F::P016, "P016")
    ZEL_DXGI_NAME(F::OPAQUE_420, "420_OPAQUE")
    ZEL_DXGI_NAME(F::YUY2, "YUY2")
    ZEL_DXGI_NAME(F::Y210, "Y210")
    ZEL_DXGI_NAME(F::Y216, "Y216")
    ZEL_DXGI_NAME(F::P208, "P208")
#undef ZEL_DXGI_NAME
    default: return "DXGI_FORMAT_UNKNOWN";
  }
}

const char* colorSpaceName(uint32_t dxgiColorSpace) {
  // Indexed by the numeric value, so the order is fixed. "RESERVED" holds place 4; without it
  // value 5 would no longer find YCBCR_FULL_G22_NONE_P709_X601.
  static constexpr const char* kNames[] = {
      "RGB_FULL_G22_NONE_P709",           "RGB_FULL_G10_NONE_P709",          "RGB_STUDIO_G22_NONE_P709",
      "RGB_STUDIO_G22_NONE_P2020",        "RESERVED",                        "YCBCR_FULL_G22_NONE_P709_X601",
      "YCBCR_STUDIO_G22_LEFT_P601",       "YCBCR_FULL_G22_LEFT_P601",        "YCBCR_STUDIO_G22_LEFT_P709",
      "YCBCR_FULL_G22_LEFT_P709",         "YCBCR_STUDIO_G22_LEFT_P2020",     "YCBCR_FULL_G22_LEFT_P2020",
      "RGB_FULL_G2084_NONE_P2020",        "YCBCR_STUDIO_G2084_LEFT_P2020",   "RGB_STUDIO_G2084_NONE_P2020",
      "YCBCR_STUDIO_G22_TOPLEFT_P2020",   "YCBCR_STUDIO_G2084_TOPLEFT_P2020", "RGB_FULL_G22_NONE_P2020",
      "YCBCR_STUDIO_GHLG_TOPLEFT_P2020",  "YCBCR_FULL_GHLG_TOPLEFT_P2020",   "RGB_STUDIO_G24_NONE_P709",
      "RGB_STUDIO_G24_NONE_P2020",        "YCBCR_STUDIO_G24_LEFT_P709",      "YCBCR_STUDIO_G24_LEFT_P2020",
      "YCBCR_STUDIO_G24_TOPLEFT_P2020",
  };
  static_assert(std::size(kNames) == 25);
  if (dxgiColorSpace < std::size(kNames)) return kNames[dxgiColorSpace];
  // CUSTOM lies outside the table and needs its own test; any other unknown value gives "?", so
  // the result is never null.
  return dxgiColorSpace == dxgi::CUSTOM ? "CUSTOM" : "?";
}

}  // namespace zel
