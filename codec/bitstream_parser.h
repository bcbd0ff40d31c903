// BitstreamParser: what a video decoder runs every packet and its extra data through before decoding
// (Annex B conversion, parameter sets, drop decisions, metadata found in the bitstream), and the table
// that chooses a parser by codec name.
//
// Threads: a parser is used only by its decoder's decode thread. The table starts with the built-in parsers
// (H.264, HEVC, VVC, AV1, ProRes RAW); rows are added at load (and by
// tests before they create decoders) and read without a lock afterwards.
// Ownership: the decoder owns its parser; the parser holds a reference to the decoder's ParserEvents,
// which outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codec/parser_events.h"
#include "zel/buffer.h"
#include "zel/color_space.h"
#include "zel/packet.h"

namespace zel {

class BitstreamParser {
 public:
  explicit BitstreamParser(ParserEvents& events) : events_(events) {}
  virtual ~BitstreamParser() = default;
  BitstreamParser(const BitstreamParser&) = delete;
  BitstreamParser& operator=(const BitstreamParser&) = delete;

  // The bytes to decode; empty drops the packet. options are VideoDecoder::Options bits, drop a
  // VideoDecoder::DropOption.
  virtual std::shared_ptr<abi::Buffer> parsePacket(const abi::Packet& packet, uint16_t options, uint8_t drop) = 0;
  // The extra data to open the codec with.
  virtual std::shared_ptr<abi::Buffer> parseExtraData(std::shared_ptr<abi::Buffer> extra, uint16_t options) = 0;

  void setDolbyVisionConfig(const abi::DolbyVisionConfig& config) { dolbyVisionConfig_ = config; }
  const abi::DolbyVisionConfig& dolbyVisionConfig() const { return dolbyVisionConfig_; }
  void setDoviMode(bool on) { doviMode_ = on; }
  bool doviMode() const { return doviMode_; }

 protected:
  ParserEvents& events() { return events_; }

 private:
  ParserEvents& events_;
  abi::DolbyVisionConfig dolbyVisionConfig_;
  bool doviMode_ = true;
};

// One kind of parser: whether its packets are NAL units, and how to make one.
struct ParserKind {
  bool nalUnits = false;
  std::function<std::unique_ptr<BitstreamParser>(ParserEvents&)> make;
};

// Adds (or replaces) the parser of a codec name. "prores_raw" is also the parser of camera-raw streams
// whatever their codec name.
void registerBitstreamParser(const std::string& codec, ParserKind kind);
// The parser kind of exactly this codec name, or null.
const ParserKind* findBitstreamParser(std::string_view codec);

}  // namespace zel
