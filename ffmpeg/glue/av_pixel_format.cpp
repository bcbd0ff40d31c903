/*
 * Maps FFmpeg pixel format ids to the library's pixel layouts and back. The tables are built once,
 * on first use, by comparing the loaded FFmpeg's own descriptors with the library's layout rows,
 * so ids that differ between releases need no fixed list. Bayer formats and the full-range YUVJ
 * variants are then added by hand as aliases. toVideoFormat indexes the forward table;
 * toAVPixelFormat looks in the reverse one and may swap in a YUVJ id according to the colour
 * range.
 */
#include "ffmpeg/glue/av_pixel_format.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ffmpeg/glue/av_abi.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::PixelFormat;
using zel::abi::PixelLayout;
namespace ev = abi::ev;

// AV_PIX_FMT_FLAG_*, the same in every release.
constexpr uint64_t kFlagBigEndian = 1, kFlagPalette = 2, kFlagBitStream = 4, kFlagHwAccel = 8, kFlagPlanar = 16,
                   kFlagRgb = 32, kFlagAlpha = 128, kFlagBayer = 256, kFlagFloat = 512;

struct Component {
  int plane, step, offset, shift, depth;
};

// The loaded release must be within the supported range, since it indexes the size table unchecked
// here. The stride comes from that table because the component structure's size depends on the
// release.
Component component(const avrt::AVPixFmtDescriptor* desc, int c) {
  const auto* comps = static_cast<const char*>(abi::sizedAddress(desc, abi::layout::AVPixFmtDescriptor::comp));
  const int release = avrt::version();
  const int stride = abi::layout::AVComponentDescriptor::kSizeof[release - abi::kFirstRelease];
  const auto* comp = reinterpret_cast<const avrt::AVComponentDescriptor*>(comps + c * stride);
  return {AVGET(comp, plane), AVGET(comp, step), AVGET(comp, offset), AVGET(comp, shift), AVGET(comp, depth)};
}

// Rounds up as FFmpeg does for chroma sizes: 5 with shift 1 gives 3, where a plain shift would
// give 2.
int ceilShift(int value, int shift) { return (value + (1 << shift) - 1) >> shift; }

// Compares from cheap to costly: flags and component count, then chroma subsampling, then the
// position and depth of each component. All must agree, because a false match would make pixels be
// read from the wrong place.
bool matches(const VideoFormat& f, const avrt::AVPixFmtDescriptor* desc) {
  const uint64_t flags = AVGET(desc, flags);
  const int components = AVGET(desc, nb_components);
  const auto has = [flags](uint64_t bit) { return (flags & bit) != 0; };
  // A palette's entries carry their own alpha; releases before 4.2 do not flag pal8 as having alpha.
  const bool alphaDiffers = !f.hasPalette() && f.hasAlpha() != has(kFlagAlpha);
  if (f.isFloat() != has(kFlagFloat) || f.hasPalette() != has(kFlagPalette) || f.channels() != components ||
      f.isBitStream() != has(kFlagBitStream) || alphaDiffers ||
      f.isBigEndian() != has(kFlagBigEndian) || f.isRGB() != has(kFlagRgb) ||
      (f.planeCount() > 1) != has(kFlagPlanar))
    return false;
  // A width and height of 128 serve as a probe: a shift of 1 must give 64 on both sides and a
  // shift of 2 must give 32.
  if (f.subsampleHeight(128) != ceilShift(128, AVGET(desc, log2_chroma_h)) ||
      f.subsampleWidth(128) != ceilShift(128, AVGET(desc, log2_chroma_w)))
    return false;
  // The descriptor's component array has four elements, which caps the loop.
  for (int c = 0; c < components && c < 4; ++c) {
    const Component comp = component(desc, c);
    if (!f.compareChannel(c, comp.plane, comp.step, comp.offset, comp.shift, comp.depth)) return false;
  }
  return true;
}

// Layout rows are compared by address, so both tables rely on VideoFormat handing out the same row
// pointer for the same format. In forward, a null slot is an id without a counterpart.
struct PixelFormatMap {
  std::vector<const PixelLayout*> forward;
  std::unordered_map<const PixelLayout*, int> reverse;

  // Ids outside the table are ignored, which covers formats the loaded release does not have. An
  // existing entry is overwritten.
  void setForward(int id, PixelFormat format) {
    if (id >= 0 && id < static_cast<int>(forward.size())) forward[id] = VideoFormat(format).layout();
  }

  PixelFormatMap() {
    const int yuvj[] = {ev::AV_PIX_FMT_YUVJ420P.value(), ev::AV_PIX_FMT_YUVJ422P.value(),
                        ev::AV_PIX_FMT_YUVJ444P.value(), ev::AV_PIX_FMT_YUVJ440P.value(),
                        ev::AV_PIX_FMT_YUVJ411P.value()};
    std::vector<const PixelLayout*> candidates;
    for (const PixelLayout* row = VideoFormat::next(nullptr); row; row = VideoFormat::next(row))
      candidates.push_back(row);
    std::string unsupported;
    for (const avrt::AVPixFmtDescriptor* desc = avrt::av_pix_fmt_desc_next(nullptr); desc;
         desc = avrt::av_pix_fmt_desc_next(desc)) {
      // Hardware formats have no plane layout to compare, and the Bayer ones come from the alias
      // list below.
      if (AVGET(desc, flags) & (kFlagHwAccel | kFlagBayer)) continue;
      const int id = avrt::av_pix_fmt_desc_get_id(desc);
      if (id < 0) continue;
      // Ids may skip numbers, so growing the table leaves null slots in the gaps.
      if (static_cast<int>(forward.size()) <= id) forward.resize(static_cast<size_t>(id) + 1, nullptr);
      auto it = candidates.begin();
      for (; it != candidates.end(); ++it)
        if (matches(VideoFormat(*it), desc)) break;
      if (it != candidates.end()) {
        forward[id] = *it;
        reverse.emplace(*it, id);
        // Each row is given to one id only. yuvj420p has the same layout as yuv420p but comes
        // later, so it finds the row taken and gets its entry from the aliases instead.
        candidates.erase(it);
      } else if (std::find(std::begin(yuvj), std::end(yuvj), id) == std::end(yuvj)) {
        const char* name = AVGET(desc, name);
        unsupported += " ";
        unsupported += name ? name : std::to_string(id);
      }
    }
    const struct {
      const abi::EnumValue& av;
      PixelFormat format;
    } aliases[] = {
        {ev::AV_PIX_FMT_BAYER_BGGR8, PixelFormat::bayer_bggr8},
        {ev::AV_PIX_FMT_BAYER_RGGB8, PixelFormat::bayer_rggb8},
        {ev::AV_PIX_FMT_BAYER_GBRG8, PixelFormat::bayer_gbrg8},
        {ev::AV_PIX_FMT_BAYER_GRBG8, PixelFormat::bayer_grbg8},
        {ev::AV_PIX_FMT_BAYER_BGGR16LE, PixelFormat::bayer_bggr16le},
        {ev::AV_PIX_FMT_BAYER_BGGR16BE, PixelFormat::bayer_bggr16be},
        {ev::AV_PIX_FMT_BAYER_RGGB16LE, PixelFormat::bayer_rggb16le},
        {ev::AV_PIX_FMT_BAYER_RGGB16BE, PixelFormat::bayer_rggb16be},
        {ev::AV_PIX_FMT_BAYER_GBRG16LE, PixelFormat::bayer_gbrg16le},
        {ev::AV_PIX_FMT_BAYER_GBRG16BE, PixelFormat::bayer_gbrg16be},
        {ev::AV_PIX_FMT_BAYER_GRBG16LE, PixelFormat::bayer_grbg16le},
        {ev::AV_PIX_FMT_BAYER_GRBG16BE, PixelFormat::bayer_grbg16be},
        // Full-range variants: the range travels in the frame's colour space.
        {ev::AV_PIX_FMT_YUVJ420P, PixelFormat::yuv420p},
        {ev::AV_PIX_FMT_YUVJ422P, PixelFormat::yuv422p},
        {ev::AV_PIX_FMT_YUVJ444P, PixelFormat::yuv444p},
        {ev::AV_PIX_FMT_YUVJ440P, PixelFormat::yuv440p},
        {ev::AV_PIX_FMT_YUVJ411P, PixelFormat::yuv411p},
    };
    for (const auto& a : aliases) setForward(a.av.value(), a.format);
    // emplace keeps existing pairs, so yuv420p still maps back to its plain id and not to the YUVJ
    // alias. Only rows without a reverse entry, such as Bayer, gain one here, and the lowest id
    // wins.
    for (size_t i = 0; i < forward.size(); ++i)
      if (forward[i]) reverse.emplace(forward[i], static_cast<int>(i));
    std::clog << zel::abi::LogLevel::Info << "supports " << forward.size() << " ffmpeg sw pixel formats."
              << (unsupported.empty() ? "" : " unsupported:") << unsupported << std::endl;
  }
};

// The static is initialised once even when several threads arrive together, and the map is
// constant afterwards, so lookups need no lock.
const PixelFormatMap& pixelFormatMap() {
  static const auto& map = *new PixelFormatMap();  // never destroyed: threads may outlive exit
  return map;
}

}  // namespace

// False means the id is outside the table, and out is then untouched. An id inside the table
// without a matching layout returns true with a default VideoFormat, so callers must check the
// format as well.
bool toVideoFormat(VideoFormat* out, int avPixelFormat) {
  const PixelFormatMap& map = pixelFormatMap();
  if (avPixelFormat < 0 || avPixelFormat >= static_cast<int>(map.forward.size())) return false;
  const PixelLayout* row = map.forward[static_cast<size_t>(avPixelFormat)];
  *out = row ? VideoFormat(row) : VideoFormat();
  return true;
}

int toAVPixelFormat(const VideoFormat& format, const zel::abi::ColorSpace* cs) {
  const PixelFormatMap& map = pixelFormatMap();
  const auto it = map.reverse.find(format.layout());
  if (!format.layout() || it == map.reverse.end()) return ev::AV_PIX_FMT_NONE.value();
  const int value = it->second;
  // Without a colour space, or with a range other than full, the plain id is the answer.
  if (!cs || cs->range != zel::abi::ColorSpace::Range::Full) return value;
  const struct {
    const abi::EnumValue& limited;
    const abi::EnumValue& full;
  } fullRange[] = {
      {ev::AV_PIX_FMT_YUV420P, ev::AV_PIX_FMT_YUVJ420P}, {ev::AV_PIX_FMT_YUV422P, ev::AV_PIX_FMT_YUVJ422P},
      {ev::AV_PIX_FMT_YUV444P, ev::AV_PIX_FMT_YUVJ444P}, {ev::AV_PIX_FMT_YUV411P, ev::AV_PIX_FMT_YUVJ411P},
      {ev::AV_PIX_FMT_YUV440P, ev::AV_PIX_FMT_YUVJ440P},
  };
  // Only these five formats have a full-range twin: yuv420p becomes yuvj420p, while a 10-bit
  // format keeps its id and its range has to travel separately. If the release lacks the twin, the
  // plain id is returned.
  for (const auto& f : fullRange)
    if (f.limited.value() == value && f.full.value() != abi::kAbsent) return f.full.value();
  return value;
}

}  // namespace ffmpeg
