// Every parser on mutated input: random byte flips, truncations, start codes and escapes written into
// the bytes, and corrupted length fields, of hand-built streams (both builds) and of real streams made
// by the ffmpeg tool (where it runs). Nothing may crash or touch memory outside the input (run under the
// sanitizers this finds undefined behaviour); every record a parser reports is whole (a size inside the
// codec's range, finite raw parameters, caption triplets), whatever else the mutation broke; and no
// call, even on a packet of 1 MiB, takes longer than a bound a loaded machine still meets.
// ZEL_PARSER_MUTATIONS sets the mutations per stream (a fixed-seed subset by default; the full run uses
// 10000).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "codec/bitstream_parser.h"
#include "codec/nal_units.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "tests/codec/parser_test_support.h"
#include "zel/video_decoder.h"

namespace zel::test {
namespace {

using abi::VideoDecoder;
using Bytes = std::vector<uint8_t>;

struct Stream {
  std::string name;
  std::string codec;
  Bytes extra;
  std::vector<Bytes> packets;
};

int mutationsPerStream() {
  const char* text = std::getenv("ZEL_PARSER_MUTATIONS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 150;
}

Bytes mutate(const Bytes& in, std::mt19937& rng) {
  Bytes b = in;
  const auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  switch (rng() % 5) {
    case 0:  // byte flips
      for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n && !b.empty(); ++i)
        b[pick(b.size())] ^= static_cast<uint8_t>(1 + rng() % 255);
      break;
    case 1:  // truncation
      b.resize(pick(b.size() + 1));
      break;
    case 2: {  // a length field (or any 4 bytes) overwritten with an extreme value
      static const uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x10000};
      if (b.size() >= 4) {
        const size_t at = rng() % 2 ? 0 : pick(b.size() - 3);
        const uint32_t v = values[rng() % 7];
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
      }
      break;
    }
    case 3: {  // start codes and emulation escapes written in
      static const Bytes codes[] = {{0, 0, 1}, {0, 0, 0, 1}, {0, 0, 3}, {0xFF, 0xFF, 0xFF}};
      const Bytes& c = codes[rng() % 4];
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), c.begin(), c.end());
      break;
    }
    default:  // a run of zeros (huge Exp-Golomb codes)
      if (!b.empty()) {
        const size_t at = pick(b.size());
        for (size_t i = at; i < b.size() && i < at + 6; ++i) b[i] = 0;
      }
      break;
  }
  return b;
}

// The slowest a single parser call may take. Generous: a call is linear in its bytes (a 1 MiB packet
// takes under 50 ms, under 250 ms with AddressSanitizer and under 3.5 s with ThreadSanitizer, which
// instruments every byte access, on a heavily loaded machine), so only a parser that loops or goes
// quadratic reaches it.
constexpr double kSlowestCallMs =
#if defined(__SANITIZE_THREAD__)
    15000.0;
#elif defined(__SANITIZE_ADDRESS__)
    1000.0;
#else
    250.0;
#endif

// What the parser reported since the last check is whole: the failure of a unit is its log line, never a
// record with fields left unset or out of range. Returns the first fault found, or an empty text.
class RecordCheck {
 public:
  std::string check(const RecordingEvents& e) {
    for (; sizes_ < e.sizes.size(); ++sizes_) {
      const auto& z = e.sizes[sizes_];
      if (z.width < 1 || z.height < 1 || z.width > 65536 || z.height > 65536)
        return "picture size " + std::to_string(z.width) + "x" + std::to_string(z.height);
    }
    for (; raw_ < e.raw.size(); ++raw_) {
      const abi::RawMetadata& m = e.raw[raw_].second;
      if (m.present != 1) return "raw record reported without its present mark";
      bool finite = std::isfinite(m.blackLevel) && std::isfinite(m.whiteLevel) && std::isfinite(m.redGain) &&
                    std::isfinite(m.blueGain) && std::isfinite(m.scale);
      for (float v : m.colorMatrix) finite = finite && std::isfinite(v);
      if (!finite) return "raw record with a value that is no number";
    }
    for (; captions_ < e.captionList.size(); ++captions_) {
      const auto& bytes = e.captionList[captions_].second;
      if (bytes.empty() || bytes.size() % 3 != 0) return "captions of " + std::to_string(bytes.size()) + " bytes";
    }
    for (; hdr_ < e.hdr.size(); ++hdr_)
      if (!e.hdr[hdr_].second) return "dynamic metadata reported empty";
    for (; sei_ < e.seiList.size(); ++sei_)
      if (e.seiList[sei_].type < 0) return "SEI of type " + std::to_string(e.seiList[sei_].type);
    return {};
  }

 private:
  size_t sizes_ = 0, raw_ = 0, captions_ = 0, hdr_ = 0, sei_ = 0;
};

// 1 MiB packets built from a stream's first packet: followed by a run of zeros (start-code and
// Exp-Golomb scans), by emulation escapes, and by random bytes; each also mutated.
std::vector<Bytes> largePackets(const Stream& s, std::mt19937& rng) {
  constexpr size_t kBytes = size_t{1} << 20;
  const Bytes head = s.packets.empty() ? Bytes{} : s.packets.front();
  std::vector<Bytes> out;
  for (int filler = 0; filler < 3; ++filler) {
    Bytes b = head;
    b.reserve(kBytes);
    while (b.size() < kBytes) {
      if (filler == 0) b.push_back(0);
      if (filler == 1) b.insert(b.end(), {0, 0, 3});
      if (filler == 2) b.push_back(static_cast<uint8_t>(rng()));
    }
    b.resize(kBytes);
    out.push_back(b);
    out.push_back(mutate(b, rng));
  }
  return out;
}

struct MutationResult {
  double slowestMs = 0;
  double slowestLargeMs = 0;
  std::string fault;  // the first record that was not whole, with the call that made it
};

MutationResult mutateAndParse(const Stream& s, int mutations, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint16_t optionSets[] = {
      0x3FF & ~VideoDecoder::DropToFrameRate,
      VideoDecoder::AnnexB | VideoDecoder::ParameterSets | VideoDecoder::ParseParameterSets,
      VideoDecoder::Captions | VideoDecoder::SEI | VideoDecoder::DolbyVision | VideoDecoder::Raw,
      VideoDecoder::Layer | VideoDecoder::StripLayers | VideoDecoder::ParseParameterSets,
  };
  MutationResult result;
  const ParserKind* kind = findBitstreamParser(s.codec);
  if (!kind) {
    result.fault = "no parser for " + s.codec;
    return result;
  }
  RecordingEvents events;
  RecordCheck records;
  std::unique_ptr<BitstreamParser> parser;
  const auto fresh = [&] {
    parser.reset();
    events = RecordingEvents();
    records = RecordCheck();
    parser = kind->make(events);
    parser->setDoviMode(true);
  };
  // Times the call, then checks what it reported; the first fault is kept with what made it.
  const auto timed = [&](const char* what, int round, double* slowest, auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    *slowest = std::max(*slowest, ms);
    const std::string fault = records.check(events);
    if (!fault.empty() && result.fault.empty()) result.fault = fault + " after " + what + " of round " + std::to_string(round);
  };
  for (int i = 0; i < mutations; ++i) {
    if (i % 16 == 0) fresh();
    const uint16_t options = optionSets[rng() % 4];
    if (i % 16 == 0 || rng() % 8 == 0) {
      const Bytes extra = rng() % 2 ? mutate(s.extra, rng) : s.extra;
      timed("extra data", i, &result.slowestMs, [&] { parser->parseExtraData(bufferOf(extra), options); });
    }
    for (const Bytes& p : s.packets) {
      const abi::Packet packet = packetOf(rng() % 3 ? mutate(p, rng) : p, i * 0.04, rng() % 2 == 0);
      const auto drop = static_cast<uint8_t>(rng() % 7);
      timed("a packet", i, &result.slowestMs, [&] { parser->parsePacket(packet, options, drop); });
    }
  }
  fresh();
  parser->parseExtraData(bufferOf(s.extra), optionSets[0]);
  int round = 0;
  for (const Bytes& big : largePackets(s, rng)) {
    const abi::Packet packet = packetOf(big, round * 0.04, round % 2 == 0);
    for (const uint16_t options : optionSets)
      timed("a 1 MiB packet", round, &result.slowestLargeMs, [&] { parser->parsePacket(packet, options, 0); });
    ++round;
  }
  return result;
}

std::vector<Stream> handBuiltStreams() {
  BitWriter sps;
  sps.byte(100).byte(0).byte(40).ue(0).ue(1).ue(0).ue(0).bit(0).bit(1).bit(1).se(3).se(-2).bit(0).bit(0).bit(0);
  sps.bit(0).bit(0).bit(0).bit(0).bit(0).ue(0).ue(0).ue(0).ue(2).bit(0).ue(79).ue(44).bit(1).bit(1).bit(1);
  sps.ue(0).ue(0).ue(0).ue(4).bit(0).trailing();
  const Bytes h264Sps = concat({{0x67}, withEmulationPrevention(sps.bytes())});
  const Bytes captions = {0x06, 4, 14, 0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0xC1, 0xFF, 0xFC, 0x94, 0x2C, 0xFF, 0x80};
  BitWriter hevc;
  hevc.bits(0, 4).bits(1, 3).bit(1).bits(0, 2).bit(0).bits(2, 5).bits(0x20000000, 32).raw({0x90, 0, 0, 0, 0, 0});
  hevc.byte(93).bit(1).bit(1).bits(0, 14).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}).byte(90);
  hevc.ue(0).ue(1).ue(1280).ue(720).bit(1).ue(0).ue(1).ue(0).ue(2).ue(2).ue(2).trailing();
  const Bytes hevcSps = concat({{0x42, 0x01}, withEmulationPrevention(hevc.bytes())});
  const Bytes rpu = {0x7C, 0x01, 0x19, 0x08, 0x09, 0x20, 0x80, 0x00, 0x00, 0x03, 0x01, 0x55, 0x80};
  Bytes avcc = {1, 100, 0, 40, 0xFF, 0xE1};
  appendBigEndian(avcc, h264Sps.size(), 2);
  avcc.insert(avcc.end(), h264Sps.begin(), h264Sps.end());
  avcc.insert(avcc.end(), {1, 0, 4, 0x68, 0xEE, 0x3C, 0x80});
  Bytes hvcc(22, 0);
  hvcc[21] = 3;
  hvcc.insert(hvcc.end(), {2, 0xA1, 0, 1});
  appendBigEndian(hvcc, hevcSps.size(), 2);
  hvcc.insert(hvcc.end(), hevcSps.begin(), hevcSps.end());
  hvcc.insert(hvcc.end(), {0xA2, 0, 2, 0, 3, 0x44, 0x01, 0xC0, 0, 3, 0x44, 0x09, 0xC1});
  const Bytes obuT35 = {0x2A, 16, 4, 0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0xC1, 0xFF, 0xFC, 0x94, 0x2C, 0xFF};
  Bytes prores(96, 0);
  const uint8_t header[] = {0, 0, 0, 96, 'p', 'r', 'r', 'f', 0, 80, 0, 1, 0, 0, 0, 0, 0x10, 0, 0x08, 0x70};
  std::copy(std::begin(header), std::end(header), prores.begin());
  return {
      {"h264 annexb", "h264", annexB({h264Sps, {0x68, 0xEE, 0x3C, 0x80}}),
       {annexB({h264Sps, captions, {0x65, 0x88, 0x84, 0x00}}), annexB({{0x41, 0x9A, 0x02}})}},
      {"h264 avcc", "h264", avcc, {lengthPrefixed({captions, {0x65, 0x88, 0x84}}), lengthPrefixed({{0x01, 0xA6}}, 4)}},
      {"hevc hvcc", "hevc", hvcc,
       {lengthPrefixed({hevcSps, {0x26, 0x01, 0xAF}, {0x26, 0x09, 0xAF}, rpu}), lengthPrefixed({{0x02, 0x01, 0x80}})}},
      {"hevc annexb", "hevc", annexB({{0x40, 0x01, 0x0C}, hevcSps, {0x42, 0x09, 0x01}, {0x44, 0x01, 0xC0}, {0x44, 0x09, 0xC1}}),
       {annexB({{0x4E, 0x01, 5, 2, 1, 2, 0x80}, {0x26, 0x01, 0xAF}, rpu})}},
      {"vvc", "vvc", {}, {annexB({{0x00, 0x79, 0x01}, {0x00, 0x41, 0x02}})}},
      {"av1", "av1", {}, {concat({{0x12, 0x00}, obuT35, {0x32, 2, 1, 2}})}},
      {"prores raw", "prores_raw", {}, {prores}},
  };
}

void run(const std::vector<Stream>& streams) {
  const int mutations = mutationsPerStream();
  LogCapture quiet(abi::LogLevel::Off);
  uint32_t seed = 19;
  for (const Stream& s : streams) {
    const MutationResult r = mutateAndParse(s, mutations, seed++);
    std::printf("%s: %d mutations, slowest call %.3f ms, slowest on 1 MiB %.3f ms\n", s.name.c_str(), mutations,
                r.slowestMs, r.slowestLargeMs);
    EXPECT_EQ(r.fault, "") << s.name;
    EXPECT_LT(r.slowestMs, kSlowestCallMs) << s.name;
    EXPECT_LT(r.slowestLargeMs, kSlowestCallMs) << s.name;
  }
}

TEST(ParserMutations, HandBuiltStreams) { run(handBuiltStreams()); }

TEST(ParserMutations, RealStreams) {
  if (!mediaToolsAvailable()) GTEST_SKIP() << "the ffmpeg tool does not run here";
  const std::string dir = fixtureDirectory() + "/";
  const std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "6",
                                           "-pix_fmt", "yuv420p"};
  struct Made {
    std::string file, codec;
    std::vector<std::string> encoder;
  };
  const Made made[] = {
      {"m.mp4", "h264", {"-c:v", "libx264", "-bf", "2"}},
      {"m.h264", "h264", {"-c:v", "libx264", "-bsf:v", "h264_mp4toannexb"}},
      {"m.mkv", "hevc", {"-c:v", "libx265", "-x265-params", "log-level=none"}},
      {"m.hevc", "hevc", {"-c:v", "libx265", "-x265-params", "log-level=none"}},
      {"m.ivf", "av1", {"-c:v", "libsvtav1", "-preset", "12", "-svtav1-params", "log-level=0"}},
  };
  std::vector<Stream> streams;
  for (const Made& m : made) {
    std::vector<std::string> args = source;
    args.insert(args.end(), m.encoder.begin(), m.encoder.end());
    args.push_back(dir + m.file);
    ASSERT_TRUE(runMediaTool("ffmpeg", args)) << m.file;
    const ProbedStream probed = probeVideo(dir + m.file);
    ASSERT_FALSE(probed.packets.empty()) << m.file;
    Stream s{m.file, m.codec, probed.extradata, {}};
    for (const ProbedPacket& p : probed.packets) s.packets.push_back(p.data);
    streams.push_back(std::move(s));
  }
  run(streams);
}

}  // namespace
}  // namespace zel::test
