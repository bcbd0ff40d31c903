// H264Parser: SPS sizes, slice classification for the drop options, SEI and captions.
#include <iostream>

#include "codec/bit_reader.h"
#include "codec/nal_parser.h"
#include "codec/sei_parser.h"
#include "core/mem_buffer.h"
#include "zel/log.h"
#include "zel/video_decoder.h"

namespace zel {
namespace {

using abi::LogLevel;
using abi::VideoDecoder;

// Picture sizes beyond this many macroblocks a side are corrupt (65536 pixels).
constexpr uint64_t kMaxMbs = 4096;

bool highProfile(int p) {
  switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

std::optional<H264Sps> spsFailed(const char* why) {
  std::clog << LogLevel::Warning << "h264 sps: " << why << std::endl;
  return std::nullopt;
}

}  // namespace

// Reads the fields in syntax order only to reach the picture size; most values are checked or
// skipped and then forgotten. The first byte is the NAL header and is left out before the
// emulation prevention bytes are removed.
std::optional<H264Sps> parseH264Sps(const NalUnit& unit) {
  if (!unit.data || unit.size <= 3) return spsFailed("too short");
  const std::vector<uint8_t> rbsp = removeEmulationPrevention(unit.data + 1, unit.size - 1);
  BitReader r(rbsp.data(), rbsp.size());
  H264Sps sps;
  sps.profile = static_cast<int>(r.bits(8));
  r.skip(8);
  sps.level = static_cast<int>(r.bits(8));
  if (r.ue() > 31) return spsFailed("bad seq_parameter_set_id");
  // Profiles without the chroma field are 4:2:0, which is value 1.
  uint64_t chroma = 1;
  bool separatePlanes = false;
  if (highProfile(sps.profile)) {
    chroma = r.ue();
    if (chroma > 3) return spsFailed("bad chroma_format_idc");
    if (chroma == 3) separatePlanes = r.bit() != 0;
    if (r.ue() > 6 || r.ue() > 6) return spsFailed("bad bit depth");
    r.skip(1);
    if (r.bit()) {  // seq_scaling_matrix_present_flag
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists && !r.failed(); ++i) {
        if (!r.bit()) continue;
        const int n = i < 6 ? 16 : 64;
        int last = 8, next = 8;
        for (int j = 0; j < n && next != 0; ++j) {
          const int64_t delta = r.se();
          if (delta < -128 || delta > 127) return spsFailed("bad delta_scale");
          // Adding 256 keeps the remainder from going negative: last 8 and delta -10 give 254.
          // Delta -8 gives 0, which ends the list early with no further deltas in the stream.
          next = static_cast<int>((last + delta + 256) % 256);
          if (next != 0) last = next;
        }
      }
    }
  }
  if (r.ue() > 12) return spsFailed("bad log2_max_frame_num");
  const uint64_t pocType = r.ue();
  if (pocType > 2) return spsFailed("bad pic_order_cnt_type");
  if (pocType == 0) {
    if (r.ue() > 12) return spsFailed("bad log2_max_pic_order_cnt_lsb");
  } else if (pocType == 1) {
    r.skip(1);
    r.se();
    r.se();
    const uint64_t cycle = r.ue();
    if (cycle > 255) return spsFailed("bad num_ref_frames_in_pic_order_cnt_cycle");
    for (uint64_t i = 0; i < cycle; ++i) r.se();
  }
  r.ue();  // max_num_ref_frames
  r.skip(1);
  const uint64_t widthMbs = r.ue() + 1;
  const uint64_t heightUnits = r.ue() + 1;
  const bool frameMbsOnly = r.bit() != 0;
  if (!frameMbsOnly) r.skip(1);
  r.skip(1);  // direct_8x8_inference_flag
  uint64_t crop[4] = {};
  if (r.bit())
    for (uint64_t& c : crop) c = r.ue();
  // Checked before the size is computed, so values read past the end never reach the result.
  if (r.failed()) return spsFailed("truncated or invalid");
  // When fields are allowed, the height is coded in units of two macroblock rows.
  const uint64_t heightMbs = (frameMbsOnly ? 1 : 2) * heightUnits;
  if (widthMbs > kMaxMbs || heightMbs > kMaxMbs) return spsFailed("picture size out of range");
  sps.widthInMbs = static_cast<int>(widthMbs);
  sps.heightInMbs = static_cast<int>(heightMbs);
  const uint64_t unitX = (chroma == 0 || separatePlanes || chroma == 3) ? 1 : 2;
  // Cropping is coded in chroma steps, doubled vertically when fields are allowed. For 4:2:0
  // frames of 120 x 68 macroblocks, a bottom crop of 4 removes 8 of 1088 lines and leaves 1080.
  const uint64_t unitY = ((chroma == 1 && !separatePlanes) ? 2 : 1) * (frameMbsOnly ? 1 : 2);
  const uint64_t cropX = unitX * (crop[0] + crop[1]);
  const uint64_t cropY = unitY * (crop[2] + crop[3]);
  const uint64_t w = 16 * widthMbs, h = 16 * heightMbs;
  // A crop as large as the picture gives 0 instead of wrapping around; the SPS is still returned,
  // with its macroblock size intact.
  sps.width = cropX < w ? static_cast<int>(w - cropX) : 0;
  sps.height = cropY < h ? static_cast<int>(h - cropY) : 0;
  return sps;
}

PictureKind classifyH264(const NalUnit& u) {
  PictureKind k;
  if (!u.data || u.size < 1) return k;
  const int type = u.data[0] & 0x1F;
  // Types 1 to 5 are slice data; for anything else found keeps its default.
  if (type < 1 || type > 5) return k;
  k.found = true;
  k.nonRef = ((u.data[0] >> 5) & 3) == 0;
  if (type == 5) {
    // An IDR slice is intra by definition, so its header need not be read.
    k.key = k.intra = true;
    return k;
  }
  // Only two short codes at the start of the slice header are needed, so 16 bytes are unescaped
  // instead of the whole slice.
  const std::vector<uint8_t> head = removeEmulationPrevention(u.data + 1, std::min<size_t>(u.size - 1, 16));
  BitReader r(head.data(), head.size());
  r.ue();  // first_mb_in_slice
  const uint64_t sliceType = r.ue() % 5;
  k.intra = sliceType == 2;
  k.bidir = sliceType == 1;
  return k;
}

H264Parser::H264Parser(ParserEvents& events)
    : NalParser(events, classifyH264, avccToAnnexB, avccLengthSize, avccUnits) {}

// SEI units are handled as they are met, while parameter sets are only remembered, so the last SPS
// and PPS of the list count.
void H264Parser::parseNal(const std::vector<NalUnit>& units, double time, uint16_t options) {
  const bool sei = (options & (VideoDecoder::Captions | VideoDecoder::SEI)) != 0;
  const bool parameterSets = (options & VideoDecoder::ParseParameterSets) != 0;
  NalUnit sps, pps;
  for (const NalUnit& u : units) {
    if (u.size < 1) continue;
    const int type = u.data[0] & 0x1F;
    if (type == 6 && sei) {
      const std::vector<uint8_t> rbsp = removeEmulationPrevention(u.data + 1, u.size - 1);
      parseSei(rbsp.data(), rbsp.size(), time, (options & VideoDecoder::SEI) != 0, captionBytes_, events());
    } else if (type == 7 && parameterSets) {
      sps = withoutTrailingZeros(u, 1);
    } else if (type == 8 && parameterSets) {
      pps = withoutTrailingZeros(u, 1);
    }
  }
  // A PPS alone reports nothing, since the size comes from the SPS.
  if (!sps.data) return;
  const std::optional<H264Sps> parsed = parseH264Sps(sps);
  if (!parsed) return;
  std::shared_ptr<abi::Buffer> extra;
  if (pps.data) {
    // The extra data takes the form of the stream: avcC when units have length prefixes, Annex B
    // otherwise. Without a PPS it stays null.
    const std::vector<uint8_t> bytes =
        nalLengthSize() > 0 ? buildAvcc(sps, pps, nalLengthSize()) : annexBFromUnits({sps, pps});
    extra = MemBuffer::create(static_cast<int64_t>(bytes.size()), bytes.data());
  }
  // Reports the size before cropping, so a 1080-line picture is announced as 1088 lines.
  events().parametersChanged(16 * parsed->widthInMbs, 16 * parsed->heightInMbs, extra);
}

}  // namespace zel
