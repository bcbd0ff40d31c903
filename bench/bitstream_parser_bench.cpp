// parsePacket throughput on a 1080p-sized H.264 stream (about 8 Mbit/s: a 160 kB key picture every 25
// pictures, 40 kB otherwise, each with an SEI unit), in MB/s, against an anchor run in the same program
// run: copying the same bytes once, which any conversion must do anyway. Goal: >= 1000 MB/s, so that
// parsing never shows next to decoding.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/bitstream_parser.h"
#include "core/mem_buffer.h"
#include "zel/video_decoder.h"

namespace {

using zel::abi::VideoDecoder;

// Receiver that discards every event, so a run's time holds the parser's own work and not a
// consumer's; parametersChanged answers false each time.
class NullEvents final : public zel::ParserEvents {
 public:
  bool parametersChanged(int, int, std::shared_ptr<zel::abi::Buffer>) override { return false; }
  void rawMetadata(double, std::shared_ptr<zel::abi::RawMetadata>) override {}
  void hdrMetadata(double, std::shared_ptr<zel::abi::HDRDynamicMetadata>) override {}
  void captions(double, std::shared_ptr<zel::abi::Buffer>) override {}
  void sei(double, int, std::string) override {}
  void layerExtraData(std::shared_ptr<zel::abi::Buffer>, int) override {}
  void layerPacket(const zel::abi::Packet&, int) override {}
};

// Slice data without start-code-like byte runs, as encoders write it (emulation prevention).
std::vector<uint8_t> unitOf(uint8_t header, size_t size, std::mt19937& rng) {
  // size must be at least 1, because the header byte is written unconditionally.
  std::vector<uint8_t> u(size);
  u[0] = header;
  for (size_t i = 1; i < size; ++i) {
    u[i] = static_cast<uint8_t>(rng());
    // After two zero bytes a value of 0 to 3 is replaced, so 00 00 01 becomes 00 00 55 and no
    // false start code splits the unit.
    if (i >= 2 && u[i - 1] == 0 && u[i - 2] == 0 && u[i] <= 3) u[i] = 0x55;
  }
  return u;
}

void appendUnit(std::vector<uint8_t>& out, const std::vector<uint8_t>& u, bool lengthPrefixed) {
  if (lengthPrefixed) {
    // Big-endian four-byte length, highest byte first: a 160000-byte unit gets 00 02 71 00.
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(u.size() >> (8 * i)));
  } else {
    // This start code is four bytes long like the length prefix, so both forms of the stream have
    // the same total size.
    out.insert(out.end(), {0, 0, 0, 1});
  }
  out.insert(out.end(), u.begin(), u.end());
}

std::vector<zel::abi::Packet> makeStream(bool lengthPrefixed, size_t* bytes) {
  // The fixed seed gives both calls the same payload bytes, so the two streams differ only in
  // their unit prefixes.
  std::mt19937 rng(7);
  std::vector<zel::abi::Packet> packets;
  *bytes = 0;
  const std::vector<uint8_t> sei = {0x06, 0x05, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x80};
  // 10 key pictures and 240 others, each with 28 bytes of SEI and prefixes, come to 11,207,000
  // bytes for 10 s of pictures.
  for (int i = 0; i < 250; ++i) {
    std::vector<uint8_t> data;
    appendUnit(data, sei, lengthPrefixed);
    appendUnit(data, unitOf(i % 25 == 0 ? 0x65 : 0x41, i % 25 == 0 ? 160000 : 40000, rng), lengthPrefixed);
    zel::abi::Packet p;
    p.buffer = std::make_shared<zel::MemBuffer>(static_cast<int64_t>(data.size()), data.data());
    p.pts = i * 0.04;
    p.hasKeyFrame = i % 25 == 0;
    *bytes += data.size();
    packets.push_back(std::move(p));
  }
  return packets;
}

double megabytesPerSecond(size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

template <typename F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  constexpr int kRounds = 20;
  size_t bytes = 0;
  const std::vector<zel::abi::Packet> mp4 = makeStream(true, &bytes);
  // This call overwrites bytes, which then serves the runs on both streams; that holds only while
  // the two totals are equal.
  const std::vector<zel::abi::Packet> annexB = makeStream(false, &bytes);
  std::vector<uint8_t> sink(200000);
  const double anchor = timed([&] {
    for (int r = 0; r < kRounds; ++r)
      for (const auto& p : mp4) {
        auto copy = std::make_shared<zel::MemBuffer>(static_cast<int64_t>(p.buffer->size()), p.buffer->constData());
        // Reading a byte of each copy keeps the copy's result in use; r stays below 20, well
        // inside even the smallest packet.
        sink[r] ^= copy->constData()[r];
      }
  });
  const double anchorRate = megabytesPerSecond(bytes * kRounds, anchor);
  std::printf("anchor (copy of each packet): %.0f MB/s\n", anchorRate);

  const std::vector<uint8_t> avcc = {1, 100, 0, 40, 0xFF, 0xE1, 0, 4, 0x67, 100, 0, 40, 1, 0, 4, 0x68, 0xEE, 0x3C, 0x80};
  struct Run {
    const char* what;
    const std::vector<zel::abi::Packet>* packets;
    bool record;
    uint16_t options;
    uint8_t drop;
  };
  const Run runs[] = {
      {"length-prefixed to Annex B", &mp4, true, VideoDecoder::AnnexB | VideoDecoder::ParameterSets, 0},
      {"length-prefixed, SEI and captions", &mp4, true, VideoDecoder::Captions | VideoDecoder::SEI, 0},
      {"Annex B, SEI and captions", &annexB, false, VideoDecoder::Captions | VideoDecoder::SEI, 0},
      {"Annex B, drop NonKey", &annexB, false, VideoDecoder::Captions, VideoDecoder::NonKey},
  };
  NullEvents events;
  for (const Run& run : runs) {
    // A new parser for each run keeps state from one configuration out of the next; events is
    // declared outside the loop and so outlives it.
    auto parser = zel::findBitstreamParser("h264")->make(events);
    // The conditional yields a temporary vector in both cases, and binding it to the const
    // reference keeps it alive to the end of the iteration.
    const std::vector<uint8_t>& extra = run.record ? avcc : std::vector<uint8_t>{0, 0, 0, 1, 0x67, 100, 0, 40};
    parser->parseExtraData(std::make_shared<zel::MemBuffer>(static_cast<int64_t>(extra.size()), extra.data()),
                           run.options);
    size_t out = 0;
    const double seconds = timed([&] {
      // Each round replays the same packets, so pts jumps from 9.96 back to 0 between rounds.
      for (int r = 0; r < kRounds; ++r)
        for (const auto& p : *run.packets) {
          auto result = parser->parsePacket(p, run.options, run.drop);
          // A null result adds nothing to the output count.
          out += result ? result->size() : 0;
        }
    });
    // The rate is based on input bytes, so packets that give little or no output still count in
    // full.
    const double rate = megabytesPerSecond(bytes * kRounds, seconds);
    std::printf("%-36s %6.0f MB/s  (%.2f x anchor, %llu bytes out)\n", run.what, rate, rate / anchorRate,
                static_cast<unsigned long long>(out));
  }
  // Using sink in the exit code keeps the anchor's reads observable; sink[0] gathers only the zero
  // top bytes of the length prefixes, so the result is 0.
  return sink[0] == 255 ? 1 : 0;
}
