// HevcParser: SPS sizes, slice classification, SEI and captions, Dolby Vision RPUs (NAL type 62) and the
// second (alpha) layer: its probe in the extra data, its split into a sub-decoder packet, and the strip.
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

constexpr int kVps = 32, kSps = 33, kPps = 34, kPrefixSei = 39, kSuffixSei = 40, kRpu = 62;
// Luma sizes beyond this are corrupt.
constexpr uint64_t kMaxSize = 65536;
constexpr int kAlphaChannelInfo = 165;

// The type sits in the 6 bits below the top bit of the first byte, so 0x42 gives 33, an SPS. An
// empty unit gives -1, which matches no type.
int typeOf(const NalUnit& u) { return u.size >= 1 ? (u.data[0] >> 1) & 0x3F : -1; }

// Logs the reason and returns the empty result, so a failed check is a single return statement in
// parseHevcSps.
std::optional<HevcSps> spsFailed(const char* why) {
  std::clog << LogLevel::Warning << "hevc sps: " << why << std::endl;
  return std::nullopt;
}

std::shared_ptr<abi::Buffer> bufferOf(const std::vector<uint8_t>& bytes) {
  return MemBuffer::create(static_cast<int64_t>(bytes.size()), bytes.data());
}

// Appends the unit moved to layer 0, so that a decoder that knows only the base layer accepts it.
// The layer id is the low bit of the first byte and the top 5 bits of the second: 42 09, an SPS of
// layer 1, becomes 42 01. The temporal id in the low 3 bits is kept.
void appendCleared(std::vector<uint8_t>& out, const NalUnit& u) {
  const size_t at = out.size();
  out.insert(out.end(), u.data, u.data + u.size);
  if (u.size >= 2) {
    out[at] &= 0xFE;
    out[at + 1] &= 0x07;
  }
}

}  // namespace

// A unit too short for its two-byte header counts as layer 0.
int hevcLayerId(const NalUnit& u) { return u.size >= 2 ? ((u.data[0] & 1) << 5) | (u.data[1] >> 3) : 0; }

// Reads the SPS fields strictly in bitstream order, as each position depends on what was read
// before, so even unused fields must be skipped exactly. The reader's failure state is asked for
// once, after the last field needed, and the values read count only after that. The VUI and
// everything else behind the bit depths is not read.
std::optional<HevcSps> parseHevcSps(const NalUnit& unit) {
  if (!unit.data || unit.size <= 2) return spsFailed("too short");
  const std::vector<uint8_t> rbsp = removeEmulationPrevention(unit.data + 2, unit.size - 2);
  BitReader r(rbsp.data(), rbsp.size());
  HevcSps sps;
  r.skip(4);  // sps_video_parameter_set_id
  const int subLayersMinus1 = static_cast<int>(r.bits(3));
  sps.maxSubLayers = subLayersMinus1 + 1;
  sps.temporalIdNesting = static_cast<int>(r.bit());
  sps.profileSpace = static_cast<int>(r.bits(2));
  sps.tier = static_cast<int>(r.bit());
  sps.profile = static_cast<int>(r.bits(5));
  sps.compatibility = static_cast<uint32_t>(r.bits(32));
  for (uint8_t& c : sps.constraints) c = static_cast<uint8_t>(r.bits(8));
  sps.level = static_cast<int>(r.bits(8));
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (int i = 0; i < subLayersMinus1; ++i) {
    profilePresent[i] = r.bit() != 0;
    levelPresent[i] = r.bit() != 0;
  }
  // With any sub-layers present, the flag pairs are padded to 8: for subLayersMinus1 = 2, two
  // pairs are read and six skipped, 16 bits in all.
  if (subLayersMinus1 > 0)
    for (int i = subLayersMinus1; i < 8; ++i) r.skip(2);
  for (int i = 0; i < subLayersMinus1; ++i) {
    // The 88 bits are the same profile fields as read above for the whole stream: 2 + 1 + 5 + 32 +
    // 48.
    if (profilePresent[i]) r.skip(88);
    if (levelPresent[i]) r.skip(8);
  }
  if (r.ue() > 15) return spsFailed("bad sps_seq_parameter_set_id");
  const uint64_t chroma = r.ue();
  if (chroma > 3) return spsFailed("bad chroma_format_idc");
  sps.chromaFormat = static_cast<int>(chroma);
  // separate_colour_plane_flag, present only for 4:4:4.
  if (chroma == 3) r.skip(1);
  const uint64_t width = r.ue();
  const uint64_t height = r.ue();
  uint64_t window[4] = {};  // left, right, top, bottom
  if (r.bit())
    for (uint64_t& w : window) w = r.ue();
  const uint64_t lumaDepth = r.ue();
  const uint64_t chromaDepth = r.ue();
  if (r.failed()) return spsFailed("truncated or invalid");
  if (width == 0 || height == 0 || width > kMaxSize || height > kMaxSize) return spsFailed("picture size out of range");
  if (lumaDepth > 8 || chromaDepth > 8) return spsFailed("bad bit depth");
  sps.bitDepthLuma = static_cast<int>(lumaDepth + 8);
  sps.bitDepthChroma = static_cast<int>(chromaDepth + 8);
  // The window offsets count chroma samples, so they are scaled to luma here. A 4:2:0 picture
  // coded as 1920x1088 with a bottom offset of 4 loses 2 * 4 rows and comes out as 1080 high.
  const uint64_t subWidth = chroma == 1 || chroma == 2 ? 2 : 1;
  const uint64_t subHeight = chroma == 1 ? 2 : 1;
  // Offsets are below 2^34: their sums and multiples stay far inside 64 bits.
  const uint64_t cropX = window[0] + window[1], cropY = window[2] + window[3];
  // Must come before the subtractions below, which are unsigned and would wrap to a huge size.
  if (subWidth * cropX >= width || subHeight * cropY >= height)
    return spsFailed("conformance window leaves no picture");
  sps.codedWidth = static_cast<int>(width);
  sps.codedHeight = static_cast<int>(height);
  sps.width = static_cast<int>(width - subWidth * cropX);
  sps.height = static_cast<int>(height - subHeight * cropY);
  return sps;
}

// Slices of types 16 to 21 are random access pictures and count as key frames by type alone. For
// the other slices the kind is read from the slice header. Units that are not slices leave found
// false.
PictureKind classifyHevc(const NalUnit& u) {
  PictureKind k;
  const int type = typeOf(u);
  if (!((type >= 0 && type <= 9) || (type >= 16 && type <= 21))) return k;
  k.found = true;
  if (type >= 16) {
    k.key = k.intra = true;
    return k;
  }
  if (u.size < 3) return k;
  // The fields wanted lie at the very start, so unescaping at most 16 bytes spares the work on a
  // whole slice. Random access slices have one more flag before the parameter set id; they have
  // returned already.
  const std::vector<uint8_t> head = removeEmulationPrevention(u.data + 2, std::min<size_t>(u.size - 2, 16));
  BitReader r(head.data(), head.size());
  if (!r.bit()) return k;  // not the first slice segment: nothing known
  r.ue();                  // slice_pic_parameter_set_id
  const uint64_t sliceType = r.ue();
  // Slice types are 0 for B, 1 for P and 2 for I.
  k.intra = sliceType == 2;
  k.bidir = sliceType == 0;
  // Below type 10 the even numbers are the pictures that others of the same temporal sub-layer do
  // not refer to, the odd ones those that may be referred to.
  k.nonRef = type % 2 == 0 && type <= 8;
  return k;
}

// Builds the hvcC configuration record: 23 fixed bytes, the last being the number of arrays, then
// one array with a single unit per parameter set. A missing VPS is left out and the count lowered
// to 2. An invalid lengthSize gives an empty vector.
std::vector<uint8_t> buildHvcc(const HevcSps& sps, const NalUnit& vps, const NalUnit& spsUnit, const NalUnit& pps,
                               int lengthSize) {
  std::vector<uint8_t> out;
  if (lengthSize < 1 || lengthSize > 4) return out;
  out.push_back(1);
  out.push_back(static_cast<uint8_t>((sps.profileSpace << 6) | (sps.tier << 5) | sps.profile));
  appendBigEndian(out, sps.compatibility, 4);
  out.insert(out.end(), sps.constraints, sps.constraints + 6);
  out.push_back(static_cast<uint8_t>(sps.level));
  out.insert(out.end(), {0xF0, 0x00, 0xFC});
  out.push_back(static_cast<uint8_t>(0xFC | sps.chromaFormat));
  out.push_back(static_cast<uint8_t>(0xF8 | (sps.bitDepthLuma - 8)));
  out.push_back(static_cast<uint8_t>(0xF8 | (sps.bitDepthChroma - 8)));
  out.insert(out.end(), {0x00, 0x00});
  // The low two bits hold the length size minus one: one sub-layer, nesting set and 4-byte lengths
  // give 0x08 | 0x04 | 0x03 = 0x0F.
  out.push_back(static_cast<uint8_t>((sps.maxSubLayers << 3) | (sps.temporalIdNesting << 2) | (lengthSize - 1)));
  out.push_back(vps.data ? 3 : 2);
  for (const NalUnit* u : {&vps, &spsUnit, &pps}) {
    if (!u->data || u->size > 0xFFFF) continue;
    // The top bit marks the array as complete, meaning that all units of this type are in the
    // record.
    out.push_back(static_cast<uint8_t>(0x80 | typeOf(*u)));
    appendBigEndian(out, 1, 2);
    appendBigEndian(out, u->size, 2);
    out.insert(out.end(), u->data, u->data + u->size);
  }
  out.resize(out.size() + kNalPadding, 0);
  return out;
}

HevcParser::HevcParser(ParserEvents& events)
    : NalParser(events, classifyHevc, hvccToAnnexB, hvccLengthSize, hvccUnits) {}

// SEI is handled as it is met, so its events come before parametersChanged. Parameter sets are
// gathered first and the last of each type counts. Without a valid SPS nothing is reported about
// them; without a PPS the size is reported with a null buffer.
void HevcParser::parseNal(const std::vector<NalUnit>& units, double time, uint16_t options) {
  const bool sei = (options & (VideoDecoder::Captions | VideoDecoder::SEI)) != 0;
  const bool parameterSets = (options & VideoDecoder::ParseParameterSets) != 0;
  NalUnit vps, sps, pps;
  for (const NalUnit& u : units) {
    const int type = typeOf(u);
    if ((type == kPrefixSei || type == kSuffixSei) && sei && u.size > 2) {
      const std::vector<uint8_t> rbsp = removeEmulationPrevention(u.data + 2, u.size - 2);
      parseSei(rbsp.data(), rbsp.size(), time, (options & VideoDecoder::SEI) != 0, captionBytes_, events());
    } else if (parameterSets && type == kVps) {
      vps = withoutTrailingZeros(u, 2);
    } else if (parameterSets && type == kSps) {
      sps = withoutTrailingZeros(u, 2);
    } else if (parameterSets && type == kPps) {
      pps = withoutTrailingZeros(u, 2);
    }
  }
  if (!sps.data) return;
  const std::optional<HevcSps> parsed = parseHevcSps(sps);
  if (!parsed) return;
  std::shared_ptr<abi::Buffer> extra;
  if (pps.data) {
    std::vector<NalUnit> sets;
    if (vps.data) sets.push_back(vps);
    sets.push_back(sps);
    sets.push_back(pps);
    // The new extra data takes the stream's own form: an hvcC record with the same length size for
    // length-prefixed units, start codes otherwise.
    extra = bufferOf(nalLengthSize() > 0 ? buildHvcc(*parsed, vps, sps, pps, nalLengthSize()) : annexBFromUnits(sets));
  }
  events().parametersChanged(parsed->width, parsed->height, extra);
}

// Accepts an RPU only in layer 0 with the lowest temporal id, that is, with the second header byte
// equal to 0x01. rpu_ is a member handed to the parser on each call, so units should be given in
// stream order. The event is sent only if parsing succeeds.
bool HevcParser::parseRpu(const NalUnit& unit, double time) {
  if (typeOf(unit) != kRpu || unit.size < 2) return false;
  if (hevcLayerId(unit) != 0 || (unit.data[1] & 7) != 1) return false;
  const std::vector<uint8_t> bytes = removeEmulationPrevention(unit.data, unit.size);
  if (bytes.size() < 2) return false;
  auto metadata = std::make_shared<abi::HDRDynamicMetadata>();
  if (!parseDoviRpu(rpu_, bytes.data() + 2, bytes.size() - 2, dolbyVisionConfig().profile, metadata->dovi))
    return false;
  metadata->type = 1;
  events().hdrMetadata(time, std::move(metadata));
  return true;
}

// Decides from the extra data whether the stream has a second layer and whether that is alpha. The
// members are reset first, so new extra data without layers turns splitting and stripping off
// again.
void HevcParser::probeLayers(const abi::Buffer& extra) {
  layerId_ = 0;
  layerIsAlpha_ = false;
  const uint8_t* data = extra.constData();
  const size_t size = extra.size();
  if (!data) return;
  const bool annexB = isAnnexB(data, size) != 0;
  const std::vector<NalUnit> units = annexB ? annexBUnits(data, size) : hvccUnits(data, size);
  int vpsLayer = -1, spsCount = 0, ppsCount = 0, seiLayer = -1;
  int spsLayers[2] = {}, ppsLayers[2] = {};
  bool alphaSei = false;
  for (const NalUnit& u : units) {
    const int type = typeOf(u);
    const int layer = hevcLayerId(u);
    if (type == kVps && vpsLayer < 0) vpsLayer = layer;
    if (type == kSps && spsCount < 2) spsLayers[spsCount] = layer;
    if (type == kSps) ++spsCount;
    if (type == kPps && ppsCount < 2) ppsLayers[ppsCount] = layer;
    if (type == kPps) ++ppsCount;
    if (type == kPrefixSei && u.size > 2) {
      seiLayer = layer;
      const std::vector<uint8_t> rbsp = removeEmulationPrevention(u.data + 2, u.size - 2);
      uint32_t payloadType = 0;
      for (uint8_t b : rbsp) {
        // An SEI payload type is a sum of bytes that goes on while they are 0xFF: FF 05 means 260,
        // and 165 is the single byte A5. Only the first message of the unit is looked at.
        payloadType += b;
        if (b != 0xFF) break;
      }
      if (payloadType == kAlphaChannelInfo) alphaSei = true;
    }
  }
  const bool spsLayered = spsLayers[0] != 0 || spsLayers[1] != 0;
  const bool ppsLayered = ppsLayers[0] != 0 || ppsLayers[1] != 0;
  // A second layer needs its own SPS and PPS beside those of the base, and a VPS in layer 0. Of
  // the parameter sets, the first two of each kind are compared.
  if (vpsLayer != 0 || spsCount < 2 || ppsCount < 2 || !spsLayered || !ppsLayered) return;
  // Taken from the second SPS, so the base layer's SPS is expected first; a 0 here leaves the
  // layer handling off.
  layerId_ = spsLayers[1];
  // An hvcC record must announce alpha with an SEI message in layer 0. For Annex B data the second
  // layer is taken as alpha without that.
  layerIsAlpha_ = annexB || (seiLayer == 0 && alphaSei);
}

// Collects one layer's units and renumbers them to layer 0. A VPS is kept whatever its layer,
// since it describes all layers and the resulting stream needs it. Callers pass lengthSize 0 to
// get start codes.
std::vector<uint8_t> HevcParser::layerUnits(const std::vector<NalUnit>& units, int layer, int lengthSize) const {
  std::vector<uint8_t> out;
  for (const NalUnit& unit : units) {
    if (typeOf(unit) != kVps && hevcLayerId(unit) != layer) continue;
    const NalUnit u = withoutTrailingZeros(unit, 2);
    if (lengthSize == 3 || lengthSize == 4)
      appendBigEndian(out, u.size, lengthSize);
    else
      appendBigEndian(out, 1, 4);
    appendCleared(out, u);
  }
  return out;
}

// The main decoder's extra data is returned as the base class made it, with both layers. For an
// alpha layer a second set is built from it and sent through layerExtraData, in the same form,
// hvcC or Annex B.
std::shared_ptr<abi::Buffer> HevcParser::parseExtraData(std::shared_ptr<abi::Buffer> extra, uint16_t options) {
  if (extra) probeLayers(*extra);
  std::shared_ptr<abi::Buffer> result = NalParser::parseExtraData(extra, options);
  if (!layerIsAlpha_ || layerId_ <= 0 || !(options & VideoDecoder::Layer) || !result || !result->constData())
    return result;
  const uint8_t* data = result->constData();
  const size_t size = result->size();
  std::vector<uint8_t> layerExtra;
  if (isAnnexB(data, size) || (options & VideoDecoder::AnnexB)) {
    layerExtra = layerUnits(annexBUnits(data, size), layerId_, 0);
    layerExtra.resize(layerExtra.size() + kNalPadding, 0);
  } else {
    const std::vector<NalUnit> units = hvccUnits(data, size);
    if (units.empty()) return result;
    // The profile, level and format bytes are copied from the full record; the array count at
    // index 22 and the arrays behind it are built anew.
    layerExtra.assign(data, data + 22);
    layerExtra.push_back(0);  // array count, set below
    size_t countAt = 0;
    int arrays = 0, lastType = -1;
    for (const NalUnit& u : units) {
      const int type = typeOf(u);
      if ((type != kVps && hevcLayerId(u) != layerId_) || u.size > 0xFFFF) continue;
      // Starts an array whenever the type changes, which groups neighbouring units of one type.
      // The array's count starts at 0 and is raised in place, big-endian, for each unit added.
      if (type != lastType) {
        layerExtra.push_back(static_cast<uint8_t>(0x80 | type));
        countAt = layerExtra.size();
        appendBigEndian(layerExtra, 0, 2);
        ++arrays;
        lastType = type;
      }
      const int count = ((layerExtra[countAt] << 8) | layerExtra[countAt + 1]) + 1;
      layerExtra[countAt] = static_cast<uint8_t>(count >> 8);
      layerExtra[countAt + 1] = static_cast<uint8_t>(count);
      appendBigEndian(layerExtra, u.size, 2);
      appendCleared(layerExtra, u);
    }
    layerExtra[22] = static_cast<uint8_t>(arrays);
    layerExtra.resize(layerExtra.size() + kNalPadding, 0);
  }
  events().layerExtraData(bufferOf(layerExtra), VideoDecoder::Layer);
  return result;
}

// Split sends the alpha layer as a packet of its own, strip reduces the returned data to layer 0,
// and both can apply to one packet. Split needs an alpha layer, strip any second layer. A null
// result from the base class returns at once, so no layer packet is sent for it.
std::shared_ptr<abi::Buffer> HevcParser::parsePacket(const abi::Packet& packet, uint16_t options, uint8_t drop) {
  std::shared_ptr<abi::Buffer> result = NalParser::parsePacket(packet, options, drop);
  if (!result || layerId_ <= 0 || !packet.buffer || !packet.buffer->constData()) return result;
  const bool split = layerIsAlpha_ && (options & VideoDecoder::Layer);
  const bool strip = (options & VideoDecoder::StripLayers) != 0;
  if (!split && !strip) return result;
  // Both outputs are cut from the packet as it came in, not from result, so strip replaces what
  // the base class returned.
  const std::vector<NalUnit> units = unitsOf(packet.buffer->constData(), packet.buffer->size());
  const int lengthSize = nalLengthSize() > 0 && !(options & VideoDecoder::AnnexB) ? nalLengthSize() : 0;
  if (split) {
    // Copying the packet keeps its other fields, so that the layer's picture can be matched with
    // the base picture.
    abi::Packet layer(packet);
    layer.buffer = bufferOf(layerUnits(units, layerId_, lengthSize));
    if (layer.buffer) events().layerPacket(layer, VideoDecoder::Layer);
  }
  if (strip) {
    std::shared_ptr<abi::Buffer> base = bufferOf(layerUnits(units, 0, lengthSize));
    if (base) result = base;
  }
  return result;
}

}  // namespace zel
