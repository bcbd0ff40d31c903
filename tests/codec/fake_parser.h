// A stand-in bitstream parser for the codec tests, registered for the codec name "zel.fake": it passes
// packets and extra data through unchanged (or drops a packet under DropOption All), records what the
// decoder asked of it, and lets a test report parser events to the decoder that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/bitstream_parser.h"

namespace zel::test {

inline constexpr const char* kFakeCodec = "zel.fake";

class FakeParser final : public BitstreamParser {
 public:
  struct Call {
    uint16_t options;
    uint8_t drop;
  };

  explicit FakeParser(ParserEvents& events) : BitstreamParser(events) { last() = this; }
  ~FakeParser() override {
    if (last() == this) last() = nullptr;
  }

  std::shared_ptr<abi::Buffer> parsePacket(const abi::Packet& packet, uint16_t options, uint8_t drop) override {
    calls.push_back({options, drop});
    return drop == 6 ? nullptr : packet.buffer;
  }
  std::shared_ptr<abi::Buffer> parseExtraData(std::shared_ptr<abi::Buffer> extra, uint16_t) override {
    ++extraDataCalls;
    return extra;
  }

  // The decoder's event sink, as a real parser reports to it.
  ParserEvents& report() { return events(); }

  // The parser made last (null once it is destroyed).
  static FakeParser*& last() {
    static FakeParser* parser = nullptr;
    return parser;
  }
  static void registerOnce() {
    registerBitstreamParser(kFakeCodec, {true, [](ParserEvents& e) { return std::make_unique<FakeParser>(e); }});
  }

  std::vector<Call> calls;
  int extraDataCalls = 0;
};

}  // namespace zel::test
