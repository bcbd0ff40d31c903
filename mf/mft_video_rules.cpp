/*
 * Answers the decoder's questions about streams, media types and output buffers from plain numbers
 * and strings, so no transform or device is touched here. At open, acceptedVideoSubtype picks the
 * subtype or refuses the stream; the two score functions then rank the types a transform offers,
 * with pixelFormatOfSubtype supplying the candidate format. Once output flows, the colour,
 * aperture and layout functions turn type attributes and a locked buffer's length into what a
 * frame needs. No state is kept between calls, and a function that fails leaves its output
 * arguments as they were.
 */
#include "mf/mft_video_rules.h"

#include <cstdint>
#include <iostream>

#include "core/format_string.h"
#include "mf/mf_names.h"
#include "zel/log.h"

namespace zel {

namespace {

constexpr int kHighProfile = 100;
// Numerically above kHighProfile, so the profile check has to exempt it by name; a plain "greater
// than 100" would refuse it.
constexpr int kConstrainedBaseline = 578;
constexpr int kLevel51 = 51;
// Bounds of a plane layout that keep every product in 64 bits.
constexpr size_t kMaxPitch = 1u << 30;
// With the pitch limit, a plane takes at most 2^30 * 2^20 = 2^50 bytes, and four of them 2^52.
constexpr int kMaxRows = 1 << 20;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The first character lands in the lowest byte, as in a Media Foundation FourCC: "NV12" gives
// 0x3231564E. The text must have at least four characters.
uint32_t fourcc(const char* s) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

void info(const std::string& text) { std::clog << abi::LogLevel::Info << text << std::endl; }

}  // namespace

const MFGuid* acceptedVideoSubtype(const VideoCodecParameters& p, const VideoOpenRules& rules) {
  // The search is for the codec name inside the blacklist text, so "hevc,h264" refuses "h264". An
  // empty name would be found in every text, hence the test before it.
  if (!p.codec.empty() && contains(rules.blacklist, p.codec.c_str())) {
    info(formatString("%s is in blacklist", p.codec.c_str()));
    return nullptr;
  }
  const MFGuid* subtype = codec_for(p.codec, abi::MediaType::Video, p.tag);
  if (!subtype) {
    info(formatString("codec is not supported: %s", p.codec.c_str()));
    return nullptr;
  }
  if (*subtype == fourccGuid(fourcc("H264"))) {
    // Profile 110 is refused unless ignoreProfile is set, while 100 and 578 pass. A negative
    // profile or level is under its limit and passes as well.
    if (p.profile > kHighProfile && p.profile != kConstrainedBaseline && !rules.ignoreProfile) {
      info("H264 profile is not supported by MFT. Max is High(100). set property 'ignore_profile=1' to ignore "
           "profile restriction.");
      return nullptr;
    }
    // Levels count in tenths: 52 is refused with osMajor 6 and ignoreLevel off, but accepted with
    // osMajor 10.
    if (p.level > kLevel51 && !rules.ignoreLevel && rules.osMajor < 10) {
      info("H264 level is not supported by MFT. Max is 5.1. set property 'ignore_level=1' to ignore profile "
           "restriction");
      return nullptr;
    }
  }
  return subtype;
}

// A width or height of 0 or less passes, so a stream whose size is not known yet is not refused.
// The sign is tested before the cast, since -1 would become 4294967295 and exceed every limit.
bool frameSizeSupported(uint32_t maxWidth, uint32_t maxHeight, int width, int height) {
  if (maxWidth && width > 0 && static_cast<uint32_t>(width) > maxWidth) return false;
  if (maxHeight && height > 0 && static_cast<uint32_t>(height) > maxHeight) return false;
  return true;
}

bool extraDataGoesToUserData(const std::string& codec, const uint8_t* extra, size_t size) {
  if (!extra || size == 0) return false;
  // A substring test, so "msmpeg4v3" falls under the start code rule too. The size test comes
  // first because three bytes are read.
  if (contains(codec, "mpeg4")) return size >= 3 && extra[0] == 0 && extra[1] == 0 && extra[2] == 1;
  if (codec == "h264" || codec == "hevc" || codec == "h265") return extra[0] != 1;
  return true;
}

int videoInputTypeScore(bool subtypeMatches, uint32_t codecTag, uint32_t subtypeFourcc) {
  if (!subtypeMatches) return -1;
  // Tested before the comparison, so that a missing tag does not count as an exact match with a
  // subtype code of 0.
  if (codecTag == 0) return 1;
  return subtypeFourcc == codecTag ? 2 : 1;
}

int videoOutputTypeScore(PixelFormat candidate, PixelFormat wanted, PixelFormat stream) {
  if (candidate == PixelFormat::unknown) return -1;
  // The wanted format wins over everything below, even at another bit depth. Without one, an 8-bit
  // stream scores NV12 4, P010 2 and YUY2 1.
  if (wanted != PixelFormat::unknown && candidate == wanted) return 100;
  const VideoFormat format(candidate);
  if (!format.isRGB() && format.planeCount() <= 1 && !format.hasAlpha()) return 1;
  return format.bitsPerChannel() == VideoFormat(stream).bitsPerChannel() ? 4 : 2;
}

PixelFormat pixelFormatOfSubtype(uint32_t code) {
  struct Row {
    uint32_t fourcc;
    PixelFormat format;
  };
  // IYUV and I420 name the same layout. A format added here becomes eligible for output, because
  // videoOutputTypeScore rejects what this table reports as unknown.
  static const Row rows[] = {
      {fourcc("IYUV"), PixelFormat::yuv420p}, {fourcc("I420"), PixelFormat::yuv420p},
      {fourcc("NV12"), PixelFormat::nv12},    {fourcc("P010"), PixelFormat::p010le},
      {fourcc("P016"), PixelFormat::p016le},  {fourcc("YUY2"), PixelFormat::yuyv422},
      {fourcc("UYVY"), PixelFormat::uyvy422}, {0x00000032, PixelFormat::gray},
  };
  for (const Row& row : rows)
    if (row.fourcc == code) return row.format;
  return PixelFormat::unknown;
}

ColorSpace::Range colorRangeFromMF(uint32_t nominalRange) {
  if (nominalRange == 0) return ColorSpace::Range::INVALID;
  // Every value other than 0 and 1 counts as limited, also one that Media Foundation does not
  // define.
  return nominalRange == 1 ? ColorSpace::Range::Full : ColorSpace::Range::Limited;
}

// The case numbers are the values of Media Foundation's primaries, transfer function and transfer
// matrix enumerations. A present but unlisted value, such as primaries 12, ends up like an absent
// attribute.
ColorSpace colorSpaceFromMF(std::optional<uint32_t> primaries, std::optional<uint32_t> transfer,
                            std::optional<uint32_t> matrix, std::optional<uint32_t> nominalRange) {
  using P = ColorSpace::Primary;
  using T = ColorSpace::Transfer;
  using M = ColorSpace::Matrix;
  ColorSpace cs;
  if (primaries) {
    switch (*primaries) {
      case 2: cs.primaries = P::BT709; break;
      case 3: cs.primaries = P::BT470M; break;
      case 4: cs.primaries = P::BT470BG; break;
      case 5: cs.primaries = P::SMPTE170M; break;
      case 6: cs.primaries = P::SMPTE240M; break;
      case 7: cs.primaries = P::EBU_3213_E; break;
      case 8: cs.primaries = P::FILM; break;
      case 9: cs.primaries = P::BT2100; break;
      case 10: cs.primaries = P::XYZ; break;
      case 11: cs.primaries = P::DCI_P3; break;
      case 13: cs.primaries = P::P3_D65; break;
      default: break;
    }
  }
  if (transfer) {
    switch (*transfer) {
      case 1: cs.transfer = T::LINEAR; break;
      case 4: cs.transfer = T::GAMMA22; break;
      case 8: cs.transfer = T::GAMMA28; break;
      case 5: cs.transfer = T::BT709; break;
      case 6: cs.transfer = T::SMPTE240M; break;
      case 7: cs.transfer = T::sRGB; break;
      case 9: cs.transfer = T::LOG; break;
      case 10: cs.transfer = T::LOG_SQRT; break;
      case 15: cs.transfer = T::PQ; break;
      case 16: cs.transfer = T::HLG; break;
      default: break;
    }
  }
  if (matrix) {
    switch (*matrix) {
      case 1: cs.matrix = M::BT709; break;
      case 2: cs.matrix = M::BT601; break;
      case 3: cs.matrix = M::SMPTE240M; break;
      case 4: cs.matrix = M::BT2020_NCL; break;
      case 5: cs.matrix = M::BT2020_CL; break;
      case 8: cs.matrix = M::YCGCO; break;
      case 10: cs.matrix = M::CHROMAT_NCL; break;
      case 11: cs.matrix = M::CHROMAT_CL; break;
      case 12: cs.matrix = M::ICTCP; break;
      default: break;
    }
  }
  if (nominalRange) cs.range = colorRangeFromMF(*nominalRange);
  return cs;
}

bool applyAperture(int apertureWidth, int apertureHeight, int* width, int* height) {
  // Width and height change together or not at all. An aperture of 1920x1080 in a coded 1920x1088
  // cuts the height to 1080; one equal to the coded size is accepted.
  if (apertureWidth <= 0 || apertureHeight <= 0 || apertureWidth > *width || apertureHeight > *height) {
    std::clog << abi::LogLevel::Warning << "video area " << apertureWidth << "x" << apertureHeight
              << " does not fit the frame size " << *width << "x" << *height << "; ignored" << std::endl;
    return false;
  }
  *width = apertureWidth;
  *height = apertureHeight;
  return true;
}

bool planeLayoutIn(const VideoFormat& format, int width, size_t pitch, int rows, size_t lockedLength, PlaneLayout* out) {
  const int planes = format.planeCount();
  const int firstLine = width > 0 ? format.bytesPerLine(width, 0) : 0;
  // PlaneLayout has room for four planes, and firstLine is the divisor of the pitch scaling below,
  // so neither limit can be relaxed alone.
  if (planes <= 0 || planes > 4 || pitch == 0 || pitch > kMaxPitch || rows <= 0 || rows > kMaxRows || firstLine <= 0) {
    std::clog << abi::LogLevel::Warning << "MFT output plane layout unusable: " << planes << " planes, pitch " << pitch
              << ", " << rows << " rows" << std::endl;
    return false;
  }
  PlaneLayout layout;
  layout.planes = planes;
  size_t at = 0;
  size_t needed = 0;
  for (int i = 0; i < planes; ++i) {
    const int line = format.bytesPerLine(width, i);
    layout.rows[i] = i == 0 ? rows : format.height(rows, i);
    // Multiplying before dividing keeps the ratio exact: an I420 picture 1920 wide with pitch 2048
    // gets chroma pitch 2048 * 960 / 1920 = 1024.
    layout.pitch[i] = pitch * static_cast<size_t>(line > 0 ? line : 0) / static_cast<size_t>(firstLine);
    // For plane 0 the scaled pitch is the given one, so this also catches a pitch shorter than a
    // picture line. A negative line turns huge in the cast and fails here.
    if (layout.rows[i] <= 0 || layout.pitch[i] < static_cast<size_t>(line) || layout.pitch[i] > kMaxPitch) {
      std::clog << abi::LogLevel::Warning << "MFT output plane " << i << " has no rows or a pitch under its line"
                << std::endl;
      return false;
    }
    layout.offset[i] = at;
    // The last row of a plane need not be padded out to the pitch.
    needed = at + layout.pitch[i] * static_cast<size_t>(layout.rows[i] - 1) + static_cast<size_t>(line);
    at += layout.pitch[i] * static_cast<size_t>(layout.rows[i]);
  }
  // Counts the last row at full pitch, so it can exceed lockedLength. NV12 at 1920x1088 with pitch
  // 2048 has 3342336 bytes here but needs only 3342208; a reader should go row by row.
  layout.bytes = at;
  if (needed > lockedLength) {
    std::clog << abi::LogLevel::Warning << "MFT output buffer of " << lockedLength << " bytes is shorter than its "
              << planes << " planes of pitch " << pitch << " need (" << needed << " bytes); the sample is dropped"
              << std::endl;
    return false;
  }
  *out = layout;
  return true;
}

D3D11OutputAttributes d3d11OutputAttributes(int d3d, bool hasPool, int osMajor, int osMinor, int32_t nthandle,
                                            int32_t kmt, int32_t shared, int32_t shaderResource) {
  D3D11OutputAttributes a;
  // Windows 6.1 fails, 6.2 and 10.0 pass. When it fails, all the other fields stay false whatever
  // the options say.
  a.apply = d3d == 11 && hasPool && (osMajor > 6 || (osMajor == 6 && osMinor >= 2));
  if (!a.apply) return a;
  // Any non-zero option turns sharing on, negative ones included, whereas shaderResource below
  // needs 1 or more. With nthandle and kmt both 1 the texture is shared and keeps its mutex.
  a.shared = nthandle != 0 || kmt != 0 || shared != 0;
  a.withoutMutex = a.shared && kmt == 0;
  a.shaderResource = shaderResource >= 1;
  return a;
}

}  // namespace zel
