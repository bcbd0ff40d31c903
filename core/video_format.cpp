/*
 * Answers questions about a pixel format from a table of layouts. A format value carries a row
 * index in its low 16 bits and tile shifts above them; index() turns it into a checked row number,
 * and the queries read either the layout row or the plane summary for that number. The size
 * functions build on each other, from subsampled widths to bytes per line, per plane and per
 * frame, and give 0 for a negative size or a result too large for an int. The format searches
 * compare component words and flags between rows, not names. The object holds just the value, so
 * copies are cheap and the queries change nothing.
 */
#include "zel/video_format.h"

#include <climits>
#include <cstring>

#include "core/pixel_layout_table.h"

namespace zel::abi {
namespace {

// The bits above this mask hold the tile shifts that tileWidth() and tileHeight() read, so a value
// must be masked before it serves as a row index.
constexpr int kIndexMask = 0xFFFF;

// chromaShift packs two log2 factors, horizontal in the low four bits and vertical above them.
// 0x11 yields 1 and 1, which halves both directions. A null row yields 0, meaning no subsampling.
int lumaShiftW(const PixelLayout* row) { return row ? row->chromaShift & 0xF : 0; }
int lumaShiftH(const PixelLayout* row) { return row ? row->chromaShift >> 4 : 0; }

// Bytes per 4x4 block of a block-compressed single-plane format, 0 for any other.
int bytesPerBlock(PixelFormat plane) {
  // Masking lets a value with tile bits reach the same case as its plain form.
  switch (plane & kIndexMask) {
    case bc1:
    case bc4:
      return 8;
    case bc2:
    case bc3:
    case bc3cocgsy:
      return 16;
    default:
      return 0;
  }
}

// size / 2^shift rounded up, in 64 bits so that INT_MAX does not overflow; 0 for a negative size.
int subsampled(int size, int shift) {
  if (size < 0) return 0;
  // Width 5 with shift 1 gives (5 + 2 - 1) >> 1 = 3, so the odd last column still gets a chroma
  // sample.
  return static_cast<int>((static_cast<int64_t>(size) + (int64_t{1} << shift) - 1) >> shift);
}

// 4x4 blocks that cover size pixels (size >= 0), without overflowing at INT_MAX.
int64_t blocks4(int size) { return (static_cast<int64_t>(size) + 3) / 4; }

// bytes as an int; 0 when it does not fit.
int fitOrZero(int64_t bytes) { return bytes < 0 || bytes > INT_MAX ? 0 : static_cast<int>(bytes); }

}  // namespace

VideoFormat::VideoFormat(const PixelLayout* row) { *this = row; }

VideoFormat& VideoFormat::operator=(const PixelLayout* row) {
  const PixelLayout* first = zel::pixelLayoutRow(0);
  // The distance from the first row is the format value itself, with zero tile bits. A pointer
  // from outside the table, or null, becomes unknown.
  format_ = (row && row >= first && row < first + kLayoutCount) ? static_cast<PixelFormat>(row - first)
                                                               : unknown;
  return *this;
}

int VideoFormat::index() const {
  if (format_ == unknown) return -1;
  // Tile bits are dropped here, so a tiled value shares the row of its linear form. An index past
  // the table ends as -1, the same answer as for unknown.
  const int i = format_ & kIndexMask;
  return i < kLayoutCount ? i : -1;
}

const PixelLayout* VideoFormat::layout() const { return zel::pixelLayoutRow(index()); }

const char* VideoFormat::name() const {
  const PixelLayout* row = layout();
  return row ? row->name : "unknown";
}

// Iterates over the table: null starts at the first row, and the last row gives null, which ends
// the loop.
const PixelLayout* VideoFormat::next(const PixelLayout* row) {
  const PixelLayout* first = zel::pixelLayoutRow(0);
  if (!row) return first;
  if (row < first || row >= first + kLayoutCount - 1) return nullptr;
  return row + 1;
}

PixelFormat VideoFormat::fromName(const char* name) {
  if (!name) return unknown;
  const size_t n = std::strlen(name);
  for (int i = 0; i < kLayoutCount; ++i) {
    // The row must begin with the whole requested name and then either end or continue with just
    // "le". A request for "x10" therefore accepts a row "x10le" but not "x10be". Reading
    // rowName[n] stays in bounds because the first n characters have matched. The first match in
    // table order wins.
    const char* rowName = zel::pixelLayoutRow(i)->name;
    if (std::strncmp(rowName, name, n) != 0) continue;
    if (rowName[n] == '\0' || std::strcmp(rowName + n, "le") == 0) return static_cast<PixelFormat>(i);
  }
  return unknown;
}

// Three bits hold the log2 of the tile size, so 0 means 1 (no tiling), 2 means 4, and the largest
// possible value is 128.
int VideoFormat::tileWidth() const { return 1 << ((format_ >> 16) & 0x7); }
int VideoFormat::tileHeight() const { return 1 << ((format_ >> 19) & 0x7); }

int VideoFormat::planeCount() const { return zel::planeInfo(index()).planes; }
int VideoFormat::channels() const { return zel::planeInfo(index()).channels; }
int VideoFormat::channels(int plane) const {
  // The per-plane arrays are indexed directly, so a plane outside 0 to 3 must be turned away
  // first.
  return (plane >= 0 && plane < 4) ? zel::planeInfo(index()).planeChannels[plane] : 0;
}
bool VideoFormat::hasAlpha() const { return zel::planeInfo(index()).alpha; }
int VideoFormat::bitsPerPixel() const { return zel::planeInfo(index()).bitsPerPixel; }
int VideoFormat::bitsPerPixel(int plane) const {
  return (plane >= 0 && plane < 4) ? zel::planeInfo(index()).planeBits[plane] : 0;
}
int VideoFormat::bitsPerPixelPadded() const { return zel::planeInfo(index()).bitsPerPixelPadded; }
int VideoFormat::bitsPerChannel() const {
  // A Bayer format reports its padded pixel size here in place of the depth from the plane
  // summary.
  return isBayer() ? bitsPerPixelPadded() : zel::planeInfo(index()).depth;
}
// Rounds up to whole bytes: 12 bits give (12 + 7) >> 3 = 2. The rounding makes this unfit for
// computing plane sizes; bytesPerLine() is the function for that.
int VideoFormat::bytesPerPixel() const { return (bitsPerPixel() + 7) >> 3; }
int VideoFormat::bytesPerPixel(int plane) const { return (bitsPerPixel(plane) + 7) >> 3; }

const uint8_t* VideoFormat::channelMap() const {
  // Static storage keeps the returned pointer valid after the call.
  static constexpr uint8_t kIdentity[4] = {0, 1, 2, 3};
  return isBayer() ? kIdentity : zel::planeInfo(index()).channelMap;
}

// Generates one flag test per line below. A value without a row answers false to each of them.
#define ZEL_FLAG_QUERY(method, bit)         \
  bool VideoFormat::method() const {        \
    const PixelLayout* row = layout();      \
    return row && (row->flags & (bit)) != 0; \
  }
ZEL_FLAG_QUERY(isBigEndian, PixelLayout::kBigEndian)
ZEL_FLAG_QUERY(hasPalette, PixelLayout::kPalette)
ZEL_FLAG_QUERY(isBitStream, PixelLayout::kBitStream)
ZEL_FLAG_QUERY(isFloat, PixelLayout::kFloat)
ZEL_FLAG_QUERY(isCompressed, PixelLayout::kCompressed)
ZEL_FLAG_QUERY(isRGB, PixelLayout::kRgb)
ZEL_FLAG_QUERY(isXYZ, PixelLayout::kXyz)
ZEL_FLAG_QUERY(isBayer, PixelLayout::kBayer)
#undef ZEL_FLAG_QUERY

int VideoFormat::channelShift(int component) const {
  const PixelLayout* row = layout();
  if (!row || component < 0 || component >= 4) return 0;
  return zel::componentShift(row->components[component]);
}

bool VideoFormat::compareChannel(int component, int plane, int step, int offset, int shift, int depth) const {
  const PixelLayout* row = layout();
  if (!row || component < 0 || component >= 4) return false;
  // Packs the five values into one word, so plane, step, offset, shift and depth must all agree
  // for a match.
  return row->components[component] == zel::componentWord(plane, step, offset, shift, depth);
}

int VideoFormat::subsampleWidth(int width) const {
  const PixelLayout* row = layout();
  // The row test is needed because a null row has shift 0, which would hand the width back
  // unchanged instead of 0.
  return row ? subsampled(width, lumaShiftW(row)) : 0;
}

int VideoFormat::subsampleHeight(int height) const {
  const PixelLayout* row = layout();
  return row ? subsampled(height, lumaShiftH(row)) : 0;
}

// Alpha is taken to be the last plane. In a one-plane format that is plane 0, which the size
// functions treat as full size anyway.
bool VideoFormat::isAlphaPlane(int plane) const { return hasAlpha() && plane == planeCount() - 1; }

float VideoFormat::normalizedWidth(int plane) const {
  const PixelLayout* row = layout();
  if (!row) return 0.0f;
  if (plane <= 0 || isAlphaPlane(plane)) return 1.0f;
  // An exact ratio without the rounding of width(): with shift 1 this is 0.5, while a 5 pixel wide
  // frame has a 3 pixel wide chroma plane.
  return 1.0f / static_cast<float>(1 << lumaShiftW(row));
}

float VideoFormat::normalizedHeight(int plane) const {
  const PixelLayout* row = layout();
  if (!row) return 0.0f;
  if (plane <= 0 || isAlphaPlane(plane)) return 1.0f;
  return 1.0f / static_cast<float>(1 << lumaShiftH(row));
}

bool VideoFormat::isPlanar() const { return planeCount() > 1; }
// One plane fewer than channels means that one plane holds an interleaved pair: 3 channels in 2
// planes, or 4 channels in 3 planes when alpha has its own.
bool VideoFormat::isSemiPlanar() const { return channels() > 2 && channels() - planeCount() == 1; }
// Decided by exclusion, so a format with one or two channels, such as plain grey, answers false.
bool VideoFormat::isYUV() const { return channels() >= 3 && !isRGB() && !isXYZ(); }

int VideoFormat::width(int width, int plane) const {
  if (width < 0) return 0;
  return (plane <= 0 || isAlphaPlane(plane)) ? width : subsampleWidth(width);
}

int VideoFormat::height(int height, int plane) const {
  if (height < 0) return 0;
  return (plane <= 0 || isAlphaPlane(plane)) ? height : subsampleHeight(height);
}

int VideoFormat::bytesPerLine(int width, int plane) const {
  if (width < 0) return 0;
  // A line here is a row of 4x4 blocks: width 10 needs 3 blocks, which is 24 bytes at 8 bytes per
  // block.
  if (isCompressed()) return fitOrZero(blocks4(width) * bytesPerBlock(planeFormat(plane)));
  const PixelLayout* row = layout();
  if (!row || plane < 0 || plane >= 4) return 0;
  const zel::PlaneInfo& info = zel::planeInfo(index());
  const int component = info.planeMaxStepComponent[plane];
  // The component with the widest step decides about subsampling, not the plane number, because a
  // packed plane can mix luma and chroma. With step 4 on component 1 and shift 1, width 5 gives 3
  // samples and 12 bytes.
  const int shift = (component == 1 || component == 2) ? lumaShiftW(row) : 0;
  const int64_t samples = (static_cast<int64_t>(width) + (1 << shift) - 1) >> shift;
  const int64_t step = info.planeMaxStep[plane];
  // Tests for overflow before multiplying; the zero test in front prevents a division by zero.
  if (samples != 0 && INT64_MAX / samples < step) return 0;
  // Steps of a bit stream format count bits, so 10 samples of step 1 take (10 + 7) >> 3 = 2 bytes.
  const int64_t bytes = isBitStream() ? (samples * step + 7) >> 3 : samples * step;
  return fitOrZero(bytes);
}

int VideoFormat::bytesPerFrame(int width, int height) const {
  if (width < 0 || height < 0) return 0;
  int64_t total = 0;
  for (int i = 0; i < planeCount(); ++i) {
    const int plane = bytesForPlane(width, height, i);
    // A plane that holds bytes but counts none is too large for an int, and so is the frame.
    if (plane == 0 && width > 0 && height > 0 && bytesPerLine(1, i) > 0) return 0;
    total += plane;
    // Checked after each plane, so the final cast to int cannot lose bits.
    if (total > INT_MAX) return 0;
  }
  return static_cast<int>(total);
}

int VideoFormat::bytesForPlane(int width, int height, int plane) const {
  if (width < 0 || height < 0) return 0;
  // A row of a block-compressed plane is a row of 4x4 blocks.
  const int64_t rows = isCompressed() ? blocks4(height) : this->height(height, plane);
  // Both factors fit in an int, so the 64-bit product cannot overflow. A line whose size did not
  // fit is already 0 and makes the plane 0 too.
  return fitOrZero(rows * bytesPerLine(width, plane));
}

// Finds the sibling format by structure: one more plane, one more component, the same flags and
// subsampling, and identical leading components. With no such row, or when alpha is already there,
// it returns a default VideoFormat, which the caller detects with isValid(). Tile bits are not
// carried over.
VideoFormat VideoFormat::addAlphaPlane() const {
  const PixelLayout* row = layout();
  if (!row || hasAlpha()) return VideoFormat();
  for (int i = 0; i < kLayoutCount; ++i) {
    const PixelLayout* p = zel::pixelLayoutRow(i);
    const zel::PlaneInfo& info = zel::planeInfo(i);
    if (!info.alpha || info.planes != planeCount() + 1 || p->count != row->count + 1 || p->flags != row->flags ||
        p->chromaShift != row->chromaShift)
      continue;
    if (std::memcmp(p->components, row->components, row->count * sizeof(uint32_t)) == 0)
      return VideoFormat(static_cast<PixelFormat>(i));
  }
  return VideoFormat();
}

PixelFormat VideoFormat::channelFormat(int component) const {
  const PixelLayout* row = layout();
  if (!row || component < 0 || component >= static_cast<int>(row->count)) return unknown;
  // With the plane bits cleared, a component from plane 2 can equal that of a one-plane row with
  // the same step, offset, shift and depth.
  const uint32_t word = row->components[component] & ~zel::kComponentPlaneMask;
  for (int i = 0; i < kLayoutCount; ++i) {
    const PixelLayout* p = zel::pixelLayoutRow(i);
    if (p->count >= 2) break;  // the single-component rows lead the table
    // Flags must agree as well, otherwise a big-endian component could be given a little-endian
    // row.
    if (p->flags == row->flags && p->components[0] == word) return static_cast<PixelFormat>(i);
  }
  return unknown;
}

PixelFormat VideoFormat::planeFormat(int plane) const {
  if (format_ == unknown || plane < 0 || plane >= planeCount()) return unknown;
  // A one-plane format is its own plane format and keeps its tile bits; the searches below return
  // plain row numbers.
  if (planeCount() == 1) return format_;
  const PixelLayout* row = layout();
  if (channels(plane) == 1) {
    for (uint32_t i = 0; i < row->count; ++i) {
      const uint32_t w = row->components[i];
      if (zel::componentPlane(w) == plane && zel::componentDepth(w) > 0) return channelFormat(static_cast<int>(i));
    }
    return unknown;
  }
  uint32_t words[4];
  int n = 0;
  for (uint32_t i = 0; i < row->count; ++i) {
    const uint32_t w = row->components[i];
    // Collects the words of this plane in component order. Order matters in the comparison below:
    // interleaved U then V has other offsets than V then U, so the two do not match the same row.
    if (zel::componentPlane(w) == plane && zel::componentDepth(w) > 0) words[n++] = w & ~zel::kComponentPlaneMask;
  }
  for (int i = 0; i < kLayoutCount; ++i) {
    const PixelLayout* p = zel::pixelLayoutRow(i);
    const zel::PlaneInfo& info = zel::planeInfo(i);
    if (info.planes != 1 || p->flags != row->flags || info.planeChannels[0] != n) continue;
    int matched = 0;
    for (uint32_t k = 0; k < p->count && matched <= n; ++k) {
      if (zel::componentDepth(p->components[k]) == 0) continue;
      // The count is tested first so that words is not read past its n entries. A surplus
      // component disqualifies the row, and -1 can never equal n afterwards.
      if (matched == n || p->components[k] != words[matched]) {
        matched = -1;
        break;
      }
      ++matched;
    }
    if (matched == n) return static_cast<PixelFormat>(i);
  }
  return unknown;
}

// Fills 16 floats with a matrix that, read by columns, takes output component i from stored
// channel map[i]. The map {2, 1, 0, 3} sets m[8], m[5], m[2] and m[15]. An invalid format or a
// null m leaves the array untouched.
void VideoFormat::channelMap4x4(float* m) const {
  if (!isValid() || !m) return;
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  if (isBayer()) {
    for (int i = 0; i < 4; ++i) m[5 * i] = 1.0f;
    return;
  }
  const uint8_t* map = channelMap();
  // A valid value without a row has no components: the diagonal rule makes it the identity.
  const PixelLayout* row = layout();
  const int count = row ? static_cast<int>(row->count) : 0;
  for (int i = 0; i < count; ++i) m[4 * map[i] + i] = 1.0f;
  if (count == 1) {
    // The first four entries are column 0, so a lone component stored in channel 0 spreads to all
    // four outputs.
    m[1] = m[2] = m[3] = 1.0f;
  } else {
    // Components the format lacks pass straight through; with three components this sets m[15],
    // the alpha entry.
    for (int i = count; i < 4; ++i) m[5 * i] = 1.0f;
  }
}

std::ostream& operator<<(std::ostream& os, const VideoFormat& f) {
  os << f.name();
  if (f.isValid() && f.tileWidth() > 1 && f.tileHeight() > 1) os << ", tile: " << f.tileWidth() << "x" << f.tileHeight();
  if (f.hasAlpha()) os << ", alpha";
  os << ", bpc:" << f.bitsPerChannel() << ", bpp:" << f.bitsPerPixel() << "(";
  for (int i = 0; i < f.planeCount(); ++i) os << (i ? "," : "") << f.bitsPerPixel(i);
  os << "), channels:(";
  for (int i = 0; i < f.planeCount(); ++i) os << (i ? "," : "") << f.channels(i);
  os << "), map:";
  const uint8_t* map = f.channelMap();
  // The cast prints numbers; a uint8_t would be written as a character.
  for (int i = 0; i < 4; ++i) os << ' ' << static_cast<int>(map[i]);
  return os;
}

std::ostream& operator<<(std::ostream& os, PixelFormat format) { return os << VideoFormat(format); }

VideoFormat::operator bool() const { return isValid(); }

}  // namespace zel::abi
