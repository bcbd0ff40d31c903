// What the bitstream parser tests share: a bit writer for hand-built bitstreams (with Exp-Golomb codes
// and emulation prevention), the framing of NAL units, and a ParserEvents that records every report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/parser_events.h"
#include "core/mem_buffer.h"
#include "zel/packet.h"

namespace zel::test {

// Packs bits from the top of each byte downwards. used_ is the number of bits taken in the last
// byte; 0 means that the next bit opens a new byte, which holds both for an empty writer and after
// a full byte.
class BitWriter {
 public:
  BitWriter& bits(uint64_t value, int n) {
    // Highest of the n bits first: bits(5, 3) writes 1, 0, 1. With n = 0 nothing is written, which
    // ue() relies on for the value 0.
    for (int i = n - 1; i >= 0; --i) bit(static_cast<int>((value >> i) & 1));
    return *this;
  }
  BitWriter& bit(int b) {
    // The byte is added when its first bit arrives, not when the previous one fills, so bytes()
    // never ends in a byte that no bit was written to.
    if (used_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) & 7;
    return *this;
  }
  // Exp-Golomb: v + 1 in binary, after as many zeros as it has bits below its leading 1. For v = 3
  // the code is 4 (100), n is 2, and the output is 00100; v = 0 gives the single bit 1.
  BitWriter& ue(uint64_t v) {
    const uint64_t code = v + 1;
    int n = 0;
    while ((code >> n) > 1) ++n;
    bits(0, n);
    return bits(code, n + 1);
  }
  // Signed values take the unsigned codes in the order 0, 1, -1, 2, -2: a positive v becomes 2v -
  // 1 and the rest -2v, so 1 gives 1 and -1 gives 2.
  BitWriter& se(int64_t v) { return ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
  // rbsp_trailing_bits: a 1, then zeros to the byte end.
  BitWriter& trailing() {
    // The 1 is written even at a byte boundary, where the whole trailer becomes one more byte,
    // 0x80.
    bit(1);
    while (used_ != 0) bit(0);
    return *this;
  }
  // Pads with zeros without a stop bit, and adds nothing when the writer is already at a byte
  // boundary.
  BitWriter& align() {
    while (used_ != 0) bit(0);
    return *this;
  }
  BitWriter& byte(uint8_t b) { return bits(b, 8); }
  // Goes through byte() instead of appending to bytes_, so the data also lands correctly in the
  // middle of a byte.
  BitWriter& raw(const std::vector<uint8_t>& b) {
    for (uint8_t x : b) byte(x);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

// The payload with 03 inserted after every 00 00 that precedes a byte <= 3.
inline std::vector<uint8_t> withEmulationPrevention(const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out;
  // Counts the zeros at the end of the output. An inserted 03 breaks the run, so the count
  // restarts: 00 00 00 01 becomes 00 00 03 00 01, with a single 03.
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> annexB(std::initializer_list<std::vector<uint8_t>> units) {
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Writes the size big-endian in n bytes: 300 bytes with n = 4 give 00 00 01 2C. Higher bits are
// cut off, so a unit must be smaller than 256 to the power n.
inline std::vector<uint8_t> lengthPrefixed(std::initializer_list<std::vector<uint8_t>> units, int n = 4) {
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(u.size() >> (8 * i)));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

inline std::shared_ptr<abi::Buffer> bufferOf(const std::vector<uint8_t>& bytes) {
  return std::make_shared<MemBuffer>(static_cast<int64_t>(bytes.size()), bytes.data());
}

// A null buffer, a buffer without data and a zero size give the same empty vector, so a recorded
// empty entry does not tell these apart.
inline std::vector<uint8_t> bytesOf(const std::shared_ptr<abi::Buffer>& b) {
  if (!b || !b->constData()) return {};
  return {b->constData(), b->constData() + b->size()};
}

inline abi::Packet packetOf(const std::vector<uint8_t>& bytes, double pts = 0, bool key = false) {
  abi::Packet p;
  p.buffer = bufferOf(bytes);
  p.pts = pts;
  p.hasKeyFrame = key;
  return p;
}

class RecordingEvents final : public ParserEvents {
 public:
  struct Size {
    int width, height;
    std::vector<uint8_t> extra;
  };
  // The bytes are copied out, so a test can compare them after the parser has let go of its buffer
  // or changed it.
  bool parametersChanged(int width, int height, std::shared_ptr<abi::Buffer> extra) override {
    sizes.push_back({width, height, bytesOf(extra)});
    return false;
  }
  // Stores a copy of the pointed-to value, so m must not be null; hdrMetadata below keeps the
  // shared pointer itself.
  void rawMetadata(double time, std::shared_ptr<abi::RawMetadata> m) override { raw.emplace_back(time, *m); }
  void hdrMetadata(double time, std::shared_ptr<abi::HDRDynamicMetadata> m) override { hdr.emplace_back(time, m); }
  void captions(double time, std::shared_ptr<abi::Buffer> data) override { captionList.emplace_back(time, bytesOf(data)); }
  void sei(double time, int type, std::string payload) override { seiList.push_back({time, type, std::move(payload)}); }
  void layerExtraData(std::shared_ptr<abi::Buffer> extra, int flags) override {
    layerExtra.push_back(bytesOf(extra));
    layerFlags = flags;
  }
  void layerPacket(const abi::Packet& packet, int flags) override {
    layerPackets.push_back(bytesOf(packet.buffer));
    layerFlags = flags;
  }

  struct Sei {
    double time;
    int type;
    std::string payload;
  };
  std::vector<Size> sizes;
  std::vector<std::pair<double, abi::RawMetadata>> raw;
  std::vector<std::pair<double, std::shared_ptr<abi::HDRDynamicMetadata>>> hdr;
  std::vector<std::pair<double, std::vector<uint8_t>>> captionList;
  std::vector<Sei> seiList;
  std::vector<std::vector<uint8_t>> layerExtra;
  std::vector<std::vector<uint8_t>> layerPackets;
  // Shared by layerExtraData and layerPacket: it holds the flags of whichever was called last,
  // without a history.
  int layerFlags = 0;
};

}  // namespace zel::test
