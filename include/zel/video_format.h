// VideoFormat: one pixel format (a row of the pixel-layout table) and every layout question about it.
//
// Threads: a value type; all members are safe to call from any thread.
// Ownership: layout(), next(), name() and channelMap() point into the library's tables, valid for the
// library's life.
#pragma once

#include <cstdint>
#include <ostream>

#include "zel/export.h"

namespace zel::abi {

// The row index of the pixel-layout table (bits 0-15), log2 of a tile width (bits 16-18) and of a tile
// height (bits 19-21). The numbers are exchanged with applications and plug-ins: never reorder.
// Names beginning with a digit get a leading underscore.
enum PixelFormat : int32_t {
  unknown = -1,
  monow = 0, monob = 1, pal8 = 2, gray = 3, gray9le = 4, gray9be = 5, gray10le = 6, gray10be = 7, l010le = 8,
  l010be = 9, gray12le = 10, gray12be = 11, l012le = 12, l012be = 13, gray14le = 14, gray14be = 15,
  gray16le = 16, gray16be = 17, gray32le = 18, gray32be = 19, grayf16le = 20, grayf16be = 21, grayf32le = 22,
  grayf32be = 23, bc4 = 24, ya8 = 25, ya16le = 26, ya16be = 27, yaf16le = 28, yaf16be = 29, yaf32le = 30,
  yaf32be = 31, vyu444 = 32, uyvy422 = 33, vyuy422 = 34, yuyv422 = 35, yvyu422 = 36, uyva422 = 37,
  vyua422 = 38, ayuv = 39, xyuv = 40, uyva = 41, vuya = 42, vuyx = 43, y210le = 44, y210be = 45, y212le = 46,
  y212be = 47, y410 = 48, xv30le = 49, xv30be = 50, v30xle = 51, v30xbe = 52, y412 = 53, xv36le = 54,
  xv36be = 55, y216le = 56, y216be = 57, y416 = 58, xv48le = 59, xv48be = 60, ayuv64le = 61, ayuv64be = 62,
  nv12 = 63, nv21 = 64, nv16 = 65, nv24 = 66, nv42 = 67, yuv410p = 68, yuv411p = 69, yuv420p = 70, yv12 = 71,
  yuv422p = 72, yuv440p = 73, yuv444p = 74, nv12a = 75, yuva420p = 76, yuva422p = 77, yuva444p = 78,
  yuv420p9le = 79, yuv420p9be = 80, yuv422p9le = 81, yuv422p9be = 82, yuv444p9le = 83, yuv444p9be = 84,
  yuva420p9le = 85, yuva420p9be = 86, yuva422p9le = 87, yuva422p9be = 88, yuva444p9le = 89, yuva444p9be = 90,
  p010le = 91, p010be = 92, nv20le = 93, nv20be = 94, p210le = 95, p210be = 96, p410le = 97, p410be = 98,
  n010 = 99, n210 = 100, yuv420p10le = 101, yuv420p10be = 102, yuv422p10le = 103, yuv422p10be = 104,
  yuv440p10le = 105, yuv440p10be = 106, yuv444p10le = 107, yuv444p10be = 108, yuv444p10msble = 109,
  yuv444p10msbbe = 110, yuva420p10le = 111, yuva420p10be = 112, yuva422p10le = 113, yuva422p10be = 114,
  yuva444p10le = 115, yuva444p10be = 116, p012le = 117, p012be = 118, p212le = 119, p212be = 120,
  p412le = 121, p412be = 122, yuv420p12le = 123, yuv420p12be = 124, yuv422p12le = 125, yuv422p12be = 126,
  yuv440p12le = 127, yuv440p12be = 128, yuv444p12le = 129, yuv444p12be = 130, yuv444p12msble = 131,
  yuv444p12msbbe = 132, yuva422p12le = 133, yuva422p12be = 134, yuva444p12le = 135, yuva444p12be = 136,
  yuv420p14le = 137, yuv420p14be = 138, yuv422p14le = 139, yuv422p14be = 140, yuv444p14le = 141,
  yuv444p14be = 142, p016le = 143, p016be = 144, p216le = 145, p216be = 146, p416le = 147, p416be = 148,
  p416ale = 149, p416abe = 150, yuv420p16le = 151, yuv420p16be = 152, yuv422p16le = 153, yuv422p16be = 154,
  yuv444p16le = 155, yuv444p16be = 156, yuva420p16le = 157, yuva420p16be = 158, yuva422p16le = 159,
  yuva422p16be = 160, yuva444p16le = 161, yuva444p16be = 162, rgb4 = 163, bgr4 = 164, rgb4_byte = 165,
  bgr4_byte = 166, rgb8 = 167, bgr8 = 168, rgb24 = 169, bgr24 = 170, argb = 171, rgba = 172, abgr = 173,
  bgra = 174, _0rgb = 175, rgb0 = 176, _0bgr = 177, bgr0 = 178, x2rgb10le = 179, x2rgb10be = 180,
  x2bgr10le = 181, x2bgr10be = 182, rgb48le = 183, rgb48be = 184, bgr48le = 185, bgr48be = 186,
  rgba64le = 187, rgba64be = 188, bgra64le = 189, bgra64be = 190, gbrp = 191, gbrap = 192, gbrp9le = 193,
  gbrp9be = 194, gbrp10le = 195, gbrp10be = 196, gbrp10msble = 197, gbrp10msbbe = 198, gbrap10le = 199,
  gbrap10be = 200, gbrp12le = 201, gbrp12be = 202, gbrp12msble = 203, gbrp12msbbe = 204, gbrap12le = 205,
  gbrap12be = 206, gbrp14le = 207, gbrp14be = 208, gbrap14le = 209, gbrap14be = 210, rgbp16le = 211,
  rgbp16be = 212, gbrp16le = 213, gbrp16be = 214, gbrap16le = 215, gbrap16be = 216, gbrap32le = 217,
  gbrap32be = 218, gbrpf16le = 219, gbrpf16be = 220, gbrap16fle = 221, gbrap16fbe = 222, rgbpf32le = 223,
  rgbpf32be = 224, gbrpf32le = 225, gbrpf32be = 226, gbrapf32le = 227, gbrapf32be = 228, rgb565le = 229,
  rgb565be = 230, bgr565le = 231, bgr565be = 232, rgb555le = 233, rgb555be = 234, bgr555le = 235,
  bgr555be = 236, rgb444le = 237, rgb444be = 238, bgr444le = 239, bgr444be = 240, xyz12le = 241,
  xyz12be = 242, xyz12ple = 243, xyz12pbe = 244, gbr420sp = 245, gbr444sp = 246, gbr420sp10le = 247,
  gbr444sp10le = 248, rgbf16le = 249, rgbf16be = 250, rgbaf16le = 251, rgbaf16be = 252, rgbf32le = 253,
  rgbf32be = 254, rgbaf32le = 255, rgbaf32be = 256, bgraf32le = 257, bgraf32be = 258, rgb96le = 259,
  rgb96be = 260, rgba128le = 261, rgba128be = 262, bc1 = 263, bc2 = 264, bc3 = 265, bc3cocgsy = 266,
  bc34cocgsy = 267, bayer_bggr8 = 268, bayer_rggb8 = 269, bayer_gbrg8 = 270, bayer_grbg8 = 271,
  bayer_bggr16le = 272, bayer_bggr16be = 273, bayer_rggb16le = 274, bayer_rggb16be = 275,
  bayer_gbrg16le = 276, bayer_gbrg16be = 277, bayer_grbg16le = 278, bayer_grbg16be = 279,
};

// One row of the pixel-layout table.
// A component word packs: bits 0-2 plane, 3-8 step, 9-13 offset + 1, 14-18 shift, 19-24 depth
// (steps and offsets count bits for bit-stream formats, bytes otherwise).
struct PixelLayout {
  enum Flag : uint8_t {
    kBigEndian = 0x01,
    kPalette = 0x02,
    kBitStream = 0x04,
    kFloat = 0x08,
    kCompressed = 0x10,
    kRgb = 0x20,
    kXyz = 0x40,
    kBayer = 0x80,
  };
  const char* name;
  uint8_t chromaShift;  // bits 0-3 log2 horizontal chroma subsampling, bits 4-7 vertical
  uint8_t flags;
  uint32_t components[4];
  uint32_t count;
};

class ZEL_API VideoFormat {
 public:
  static constexpr int kLayoutCount = 280;

  VideoFormat() = default;
  VideoFormat(PixelFormat format) : format_(format) {}
  VideoFormat(const PixelLayout* row);
  VideoFormat& operator=(PixelFormat format) {
    format_ = format;
    return *this;
  }
  VideoFormat& operator=(const PixelLayout* row);

  bool operator==(const VideoFormat& other) const { return format_ == other.format_; }
  bool operator!=(const VideoFormat& other) const { return format_ != other.format_; }
  bool operator==(PixelFormat other) const { return format_ == other; }
  bool operator!=(PixelFormat other) const { return format_ != other; }

  PixelFormat format() const { return format_; }
  operator PixelFormat() const { return format_; }
  // A value whose index has no row still counts as valid.
  bool isValid() const { return format_ != unknown; }
  explicit operator bool() const;  // isValid()

  // Null for -1 and for indices beyond the table.
  const PixelLayout* layout() const;
  const char* name() const;  // "unknown" without a row
  // Null gives the first row, the last row gives null.
  static const PixelLayout* next(const PixelLayout* row);
  // Exact, case-sensitive; a name without "le" also finds its little-endian row. -1 when none.
  static PixelFormat fromName(const char* name);
  int tileWidth() const;
  int tileHeight() const;

  int planeCount() const;
  int channels() const;
  int channels(int plane) const;
  bool hasAlpha() const;
  int bitsPerPixel() const;
  int bitsPerPixel(int plane) const;
  int bitsPerPixelPadded() const;
  int bitsPerChannel() const;
  int bytesPerPixel() const;
  int bytesPerPixel(int plane) const;
  // Four bytes: the storage rank of each component.
  const uint8_t* channelMap() const;

  bool isBigEndian() const;
  bool hasPalette() const;
  bool isBitStream() const;
  bool isFloat() const;
  bool isCompressed() const;
  bool isRGB() const;
  bool isXYZ() const;
  bool isBayer() const;
  int channelShift(int component) const;
  bool compareChannel(int component, int plane, int step, int offset, int shift, int depth) const;
  // The chroma size, rounded up; 0 for a negative size or a value without a row.
  int subsampleWidth(int width) const;
  int subsampleHeight(int height) const;
  float normalizedWidth(int plane) const;
  float normalizedHeight(int plane) const;

  bool isPlanar() const;
  bool isSemiPlanar() const;
  bool isYUV() const;

  // Plane sizes. The alpha plane (the last plane of a format with alpha) is never subsampled. A negative
  // width or height gives 0, and so does a byte count that does not fit in an int (any plane of it, for
  // bytesPerFrame): 0 is the failure value.
  int width(int width, int plane) const;
  int height(int height, int plane) const;
  int bytesPerLine(int width, int plane) const;
  int bytesPerFrame(int width, int height) const;
  int bytesForPlane(int width, int height, int plane) const;

  // The same layout with an extra alpha plane, or -1.
  VideoFormat addAlphaPlane() const;
  // The single-channel format of one component, or -1.
  PixelFormat channelFormat(int component) const;
  // The single-plane format of one plane, or -1.
  PixelFormat planeFormat(int plane) const;
  // 16 floats (row-major 4x4) mapping stored channel order to RGBA.
  void channelMap4x4(float* matrix) const;
  // How each plane is stored in a texture of the calling thread's current GL context: arrays of at least
  // planeCount() entries, and the 4x4 channel map when channelMap is not null. False (logged) for a format
  // no texture layout fits, or without a current GL context.
  bool toGL(int32_t* internalFormats, uint32_t* formats, uint32_t* types, bool useRG = false,
            float* channelMap = nullptr) const;

 private:
  int index() const;  // the table row, or -1
  bool isAlphaPlane(int plane) const;

  PixelFormat format_ = unknown;
};

ZEL_API std::ostream& operator<<(std::ostream& os, const VideoFormat& format);
ZEL_API std::ostream& operator<<(std::ostream& os, PixelFormat format);

}  // namespace zel::abi
