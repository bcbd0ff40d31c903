// Av1ObuParser walks the OBUs of AV1 packets for metadata units carrying ITU-T T.35 payloads (A/53
// captions, Dolby Vision profile 10 RPUs); ProResRawParser reads the frame header of ProRes RAW packets
// into camera-raw metadata. Neither changes, drops or converts anything.
//
// Threads: used only by the owning decoder's decode thread (see BitstreamParser).
// Ownership: each parser owns its caption bytes and RPU state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/bitstream_parser.h"
#include "codec/dovi_rpu.h"

namespace zel {

class Av1ObuParser final : public BitstreamParser {
 public:
  explicit Av1ObuParser(ParserEvents& events) : BitstreamParser(events) { captionBytes_.reserve(64); }

  std::shared_ptr<abi::Buffer> parsePacket(const abi::Packet& packet, uint16_t options, uint8_t drop) override;
  std::shared_ptr<abi::Buffer> parseExtraData(std::shared_ptr<abi::Buffer> extra, uint16_t) override {
    return extra;
  }

  // The OBUs handled, negated when the walk ended on a malformed one.
  int walk(const uint8_t* data, size_t size, double time, uint16_t options);

 private:
  void metadata(const uint8_t* data, size_t size, double time, uint16_t options);

  std::vector<uint8_t> captionBytes_;
  DoviRpuState rpu_;
};

class ProResRawParser final : public BitstreamParser {
 public:
  using BitstreamParser::BitstreamParser;

  std::shared_ptr<abi::Buffer> parsePacket(const abi::Packet& packet, uint16_t options, uint8_t drop) override;
  std::shared_ptr<abi::Buffer> parseExtraData(std::shared_ptr<abi::Buffer> extra, uint16_t) override {
    return extra;
  }
};

}  // namespace zel
