// NalParser: the packet and extra-data path shared by every NAL-unit codec.
#include <cstring>
#include <iostream>

#include "codec/nal_parser.h"
#include "core/config.h"
#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "zel/log.h"
#include "zel/video_decoder.h"

namespace zel {
namespace {

using abi::LogLevel;
using abi::VideoDecoder;

// Replaces a null result of create with an empty MemBuffer, so callers can hand the buffer on
// without a null check.
std::shared_ptr<abi::Buffer> bufferOf(const std::vector<uint8_t>& bytes) {
  std::shared_ptr<abi::Buffer> b = MemBuffer::create(static_cast<int64_t>(bytes.size()), bytes.data());
  return b ? b : std::make_shared<MemBuffer>(0);
}

// Profile 0 passes without a lookup; another profile must be in the configured set. With {5, 8}
// configured, 8 passes and 7 does not. The set is fetched anew on each such call.
bool rpuProfileEnabled(int profile) {
  if (profile == 0) return true;
  const auto profiles = globalConfig().dolbyVisionProfiles.get();
  return profiles.count(profile) != 0;
}

}  // namespace

// Null function pointers switch steps off: without convertExtra extra data is returned as it came,
// and without classify only the All drop option has an effect.
NalParser::NalParser(ParserEvents& events, Classify classify, ConvertExtra convertExtra, ReadLengthSize readLengthSize,
                     std::vector<NalUnit> (*recordUnits)(const uint8_t*, size_t))
    : BitstreamParser(events),
      classify_(classify),
      convertExtra_(convertExtra),
      readLengthSize_(readLengthSize),
      recordUnits_(recordUnits) {
  captionBytes_.reserve(64);
}

void NalParser::parseNal(const std::vector<NalUnit>&, double, uint16_t) {}
// The false makes parsePacket turn Dolby Vision mode off for codecs that don't override this.
bool NalParser::parseRpu(const NalUnit&, double) { return false; }

std::vector<NalUnit> NalParser::unitsOf(const uint8_t* data, size_t size) const {
  return nalLengthSize_ > 0 ? lengthPrefixedUnits(data, size, nalLengthSize_) : annexBUnits(data, size);
}

// Settles the framing for the packets that follow, so it has to run before parsePacket. State from
// earlier extra data is reset first, which also lets the parameter sets be inserted once more.
std::shared_ptr<abi::Buffer> NalParser::parseExtraData(std::shared_ptr<abi::Buffer> extra, uint16_t options) {
  nalLengthSize_ = 0;
  parameterSets_.reset();
  parameterSetsSent_ = false;
  // Returning here leaves nalLengthSize_ at 0, and later packets are then split at start codes.
  if (!convertExtra_ || !extra || !extra->constData() || extra->size() == 0) return extra;
  const uint8_t* data = extra->constData();
  const size_t size = extra->size();
  std::shared_ptr<abi::Buffer> result = extra;
  bool annexB = isAnnexB(data, size) != 0;
  if (annexB) {
    setDoviMode(true);
  } else {
    if (options & VideoDecoder::AnnexB) {
      std::clog << LogLevel::Debug
                << formatString("%p try to convert mp4 extra data to annexb", static_cast<const void*>(this))
                << std::endl;
      int lengthSize = 0;
      const std::vector<uint8_t> converted = convertExtra_(data, size, &lengthSize);
      // An empty conversion means the record could not be read: the length size falls back to 0
      // and the caller gets an empty buffer instead of null.
      nalLengthSize_ = converted.empty() ? 0 : lengthSize;
      result = bufferOf(converted);
      if (options & VideoDecoder::ParameterSets) parameterSets_ = result;
      // Describes only the converted extra data, which is split at start codes below. Packets
      // still carry length fields, which is why nalLengthSize_ stays set.
      annexB = true;
    } else {
      nalLengthSize_ = readLengthSize_ ? readLengthSize_(data, size) : 0;
    }
    std::clog << LogLevel::Debug
              << formatString("%p NALU length bytes: %d", static_cast<const void*>(this), nalLengthSize_)
              << std::endl;
  }
  if ((options & VideoDecoder::ParseParameterSets) && result && result->constData()) {
    const std::vector<NalUnit> units = annexB ? annexBUnits(result->constData(), result->size())
                                       : recordUnits_ ? recordUnits_(result->constData(), result->size())
                                                      : std::vector<NalUnit>();
    // Passes this one option alone, whatever else the caller asked for, with time 0 because extra
    // data has no timestamp.
    parseNal(units, 0, VideoDecoder::ParseParameterSets);
  }
  return result;
}

// Judges a packet by the first unit that classify_ reports as a picture. Packets without bytes are
// kept, and All is decided before classify_ is needed.
bool NalParser::dropped(const abi::Packet& packet, uint8_t drop) const {
  if (!packet.buffer || !packet.buffer->constData()) return false;
  if (drop == VideoDecoder::Default || drop == VideoDecoder::None) return false;
  if (drop == VideoDecoder::All) return true;
  if (!classify_) return false;
  PictureKind kind;
  const auto look = [&](const NalUnit& u) {
    kind = classify_(u);
    // Returning false ends the walk, so kind keeps the result for the first picture and later
    // units cannot overwrite it.
    return !kind.found;
  };
  const uint8_t* data = packet.buffer->constData();
  const size_t size = packet.buffer->size();
  if (nalLengthSize_ > 0)
    walkLengthPrefixed(data, size, nalLengthSize_, [&](const NalUnit& u, size_t) { return look(u); });
  else
    splitAnnexB(data, size, look);
  // A packet without a picture, such as one holding only parameter sets, is kept.
  if (!kind.found) return false;
  switch (drop) {
    case VideoDecoder::NonRef:
      return kind.nonRef;
    case VideoDecoder::Bidir:
      return kind.bidir;
    case VideoDecoder::NonIntra:
      return !kind.intra;
    case VideoDecoder::NonKey:
      return !kind.key;
    default:
      return false;
  }
}

// Drops first, then returns the packet's own buffer unless length fields must become start codes.
// Null comes back for a dropped packet and for one that had no buffer.
std::shared_ptr<abi::Buffer> NalParser::parsePacket(const abi::Packet& packet, uint16_t options, uint8_t drop) {
  if (dropped(packet, drop)) return nullptr;
  std::shared_ptr<abi::Buffer> result = packet.buffer;
  if (!result || !result->constData() || result->size() == 0) return result;
  const int profile = dolbyVisionConfig().profile;
  // With profile 0 this depends on doviMode(), which the result of parseRpu updates below.
  const bool rpu = (options & VideoDecoder::DolbyVision) && (profile != 0 || doviMode()) && rpuProfileEnabled(profile);
  const bool keyParse = (options & VideoDecoder::ParseParameterSets) && packet.hasKeyFrame;
  constexpr uint16_t kPassBits = VideoDecoder::ParameterSets | VideoDecoder::ParseParameterSets | VideoDecoder::DolbyVision;
  // Nothing to scan or rewrite, so the buffer goes back untouched. ParameterSets alone doesn't
  // prevent this, since insertion happens only together with AnnexB.
  if (!rpu && !keyParse && (options & ~kPassBits) == 0) return result;

  const uint8_t* data = result->constData();
  const size_t size = result->size();
  std::vector<NalUnit> units;
  if (nalLengthSize_ > 0) {
    std::vector<uint8_t> copy;
    const bool toAnnexB = (options & VideoDecoder::AnnexB) != 0;
    if (toAnnexB) copy.assign(data, data + size);
    walkLengthPrefixed(data, size, nalLengthSize_, [&](const NalUnit& u, size_t at) {
      units.push_back(u);
      if (toAnnexB) {
        // Overwrites the length field in place with a start code of the same width, so offsets
        // stay valid: 00 00 01 2C becomes 00 00 00 01, and a 3-byte field becomes 00 00 01. Only
        // the copy changes; units keep pointing into the original bytes.
        std::memset(copy.data() + at, 0, static_cast<size_t>(nalLengthSize_ - 1));
        copy[at + nalLengthSize_ - 1] = 1;
      }
      return true;
    });
    if (toAnnexB) {
      if ((options & VideoDecoder::ParameterSets) && parameterSets_ && !parameterSetsSent_) {
        parameterSetsSent_ = true;
        // Has to follow the walk, whose offsets count from the packet's first byte; the insertion
        // shifts everything behind it.
        copy.insert(copy.begin(), parameterSets_->constData(), parameterSets_->constData() + parameterSets_->size());
        std::clog << LogLevel::Debug << "insert CSD" << std::endl;
      }
      result = bufferOf(copy);
    }
  } else {
    units = annexBUnits(data, size);
  }
  // Only the last unit is tried as an RPU, and a packet without units turns the mode off.
  if (rpu) setDoviMode(!units.empty() && parseRpu(units.back(), packet.pts));
  if ((options & (VideoDecoder::Captions | VideoDecoder::SEI)) || keyParse) {
    // Outside key-frame packets the parameter-set bit is removed, so parseNal sees only the
    // remaining options.
    const uint16_t nalOptions =
        keyParse ? options : static_cast<uint16_t>(options & ~VideoDecoder::ParseParameterSets);
    parseNal(units, packet.pts, nalOptions);
    // Bytes that parseNal left here go out as one event at the packet's time. Clearing afterwards
    // keeps them out of the next packet's captions.
    if (!captionBytes_.empty()) {
      events().captions(packet.pts, bufferOf(captionBytes_));
      captionBytes_.clear();
    }
  }
  return result;
}

}  // namespace zel
