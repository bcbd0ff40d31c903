// The parsers on real streams made at test time by the ffmpeg tool (H.264 and HEVC in .mp4 and Annex B
// files, AV1 in .ivf and .mkv), compared with what ffprobe reports of the same files. Skipped where the
// tools cannot run (the Windows build under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "codec/av1_obu_parser.h"
#include "codec/nal_parser.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "tests/codec/parser_test_support.h"
#include "zel/video_decoder.h"

namespace zel::test {
namespace {

using abi::VideoDecoder;
using Bytes = std::vector<uint8_t>;

// Neither side is a multiple of 16, so the coded H.264 picture (320x192) is larger than the
// visible one (318x178) and the cropping in the parameter sets matters to the tests.
const std::vector<std::string> kSource = {"-f", "lavfi", "-i", "testsrc=size=318x178:rate=25", "-frames:v", "8",
                                          "-pix_fmt", "yuv420p"};

// Takes the arguments by value, so the caller's list stays without an output name and can be used
// for another run.
std::vector<std::string> concatArgs(std::vector<std::string> args, const std::string& out) {
  args.push_back(out);
  return args;
}

// Each fixture is made once per program run; empty when the tool failed.
const ProbedStream& fixture(const std::string& name) {
  // The lock is held while the tools run, so two callers cannot make the same file at once.
  // Returned references stay valid as more fixtures are added, because inserting into a std::map
  // does not move its elements.
  static std::mutex mutex;
  static std::map<std::string, ProbedStream> made;
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::string dir = fixtureDirectory() + "/";
  std::vector<std::string> args = kSource;
  if (name == "h264.mp4" || name == "h264.h264") {
    args.insert(args.end(), {"-c:v", "libx264", "-profile:v", "main"});
    // Runs for both names: the Annex B file is a stream copy of this .mp4, which gives the two the
    // same coded pictures and lets tests pair their packets by index.
    runMediaTool("ffmpeg", concatArgs(args, dir + "h264.mp4"));
    if (name == "h264.h264")
      runMediaTool("ffmpeg", {"-i", dir + "h264.mp4", "-c", "copy", "-bsf:v", "h264_mp4toannexb", dir + name});
  } else if (name == "hevc.mp4" || name == "hevc.hevc") {
    args.insert(args.end(), {"-c:v", "libx265", "-x265-params", "log-level=none"});
    runMediaTool("ffmpeg", concatArgs(args, dir + "hevc.mp4"));
    if (name == "hevc.hevc")
      runMediaTool("ffmpeg", {"-i", dir + "hevc.mp4", "-c", "copy", "-bsf:v", "hevc_mp4toannexb", dir + name});
  } else {
    // Any other name ends up here as AV1, and ffmpeg picks the container from the extension. The
    // argument list is replaced, not extended, so kSource does not apply: the picture is 64x64 and
    // there are 5 frames.
    args = {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=25", "-frames:v", "5", "-pix_fmt", "yuv420p",
            "-c:v", "libsvtav1", "-preset", "12", "-svtav1-params", "log-level=0"};
    runMediaTool("ffmpeg", concatArgs(args, dir + name));
  }
  // A failed probe is stored as well, so the tool is not run again for that name; REQUIRE_FIXTURE
  // notices it by the empty packet list.
  return made[name] = probeVideo(dir + name);
}

// A missing field and text that is not a number both read as 0.
int field(const ProbedStream& s, const char* key) { return std::atoi(s.fields.count(key) ? s.fields.at(key).c_str() : "0"); }

// Has to be a macro: GTEST_SKIP and ASSERT_FALSE return from the function they stand in, which
// must be the test itself. Inside a loop over names it therefore ends the whole test, not one
// round. It expands to several statements, so it cannot be the body of an if without braces.
#define REQUIRE_FIXTURE(s)                                                         \
  if (!mediaToolsAvailable()) GTEST_SKIP() << "the ffmpeg tool does not run here"; \
  ASSERT_FALSE((s).packets.empty()) << "fixture not made"

// A NalUnit is a pointer and a size into someone else's buffer; the copy allows comparison by
// content and may outlive that buffer.
Bytes unitBytes(const NalUnit& u) { return {u.data, u.data + u.size}; }

// The units in sorted order: the Annex B filter puts the parameter sets after a leading SEI.
std::vector<Bytes> sortedUnits(const Bytes& annexb) {
  std::vector<Bytes> out;
  // Zeros at the end of a unit are cut before comparing, since bytes before the next start code
  // may be padding. The second argument is 1 for H.264 and 2 for HEVC in these tests, like the
  // length of the NAL header. After the sort, a missing, extra or changed unit is still noticed,
  // but a different order is not.
  for (const NalUnit& u : annexBUnits(annexb.data(), annexb.size())) out.push_back(unitBytes(withoutTrailingZeros(u, 1)));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RealStreams, H264SpsMatchesFfprobeAndAvccRoundTrips) {
  const ProbedStream& mp4 = fixture("h264.mp4");
  REQUIRE_FIXTURE(mp4);
  RecordingEvents events;
  H264Parser parser(events);
  // One call supplies both things checked here: the return value is the Annex B form of the
  // record, and the parsed size arrives through events.
  const auto annexb = parser.parseExtraData(bufferOf(mp4.extradata), VideoDecoder::AnnexB | VideoDecoder::ParseParameterSets);
  ASSERT_EQ(events.sizes.size(), 1u);
  const int width = field(mp4, "width"), height = field(mp4, "height");
  // The reported size is that of whole 16x16 macroblocks: 318 gives (318 + 15) / 16 * 16 = 320,
  // and 178 gives 192. The cropped size is checked further down, on the result of parseH264Sps.
  EXPECT_EQ(events.sizes[0].width, (width + 15) / 16 * 16);
  EXPECT_EQ(events.sizes[0].height, (height + 15) / 16 * 16);
  // avcC -> Annex B -> avcC gives the record back byte for byte.
  const Bytes& rebuilt = events.sizes[0].extra;
  // The rebuilt record ends in kNalPadding extra bytes. Without this check the subtraction on the
  // next line could step in front of the vector's start.
  ASSERT_GE(rebuilt.size(), kNalPadding);
  EXPECT_EQ(Bytes(rebuilt.begin(), rebuilt.end() - kNalPadding), mp4.extradata);
  const std::vector<NalUnit> sets = annexBUnits(annexb->constData(), annexb->size());
  // sets[0] is taken as the SPS, because an avcC record lists its SPS units before the PPS units.
  ASSERT_GE(sets.size(), 2u);
  const std::optional<H264Sps> sps = parseH264Sps(withoutTrailingZeros(sets[0], 1));
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->width, width);
  EXPECT_EQ(sps->height, height);
  EXPECT_EQ(sps->level, field(mp4, "level"));
  // 77 is the profile_idc of Main, which ffprobe reports by name, hence the two separate checks.
  EXPECT_EQ(sps->profile, 77);
  EXPECT_EQ(mp4.fields.at("profile"), "Main");
}

TEST(RealStreams, H264PacketsBecomeTheUnitsOfTheAnnexBFile) {
  const ProbedStream& mp4 = fixture("h264.mp4");
  const ProbedStream& raw = fixture("h264.h264");
  REQUIRE_FIXTURE(mp4);
  // The loop below pairs the packets of the two files by index, so the counts have to agree first.
  ASSERT_EQ(raw.packets.size(), mp4.packets.size());
  RecordingEvents events;
  H264Parser parser(events);
  const uint16_t options = VideoDecoder::AnnexB | VideoDecoder::ParameterSets | VideoDecoder::SEI;
  parser.parseExtraData(bufferOf(mp4.extradata), options);
  bool encoderInfo = false;
  for (size_t i = 0; i < mp4.packets.size(); ++i) {
    // The filter also puts the record's parameter sets into key packets, so equality requires the
    // parser to add them there and to turn length prefixes into start codes.
    const auto out = parser.parsePacket(packetOf(mp4.packets[i].data, mp4.packets[i].pts), options, VideoDecoder::Default);
    EXPECT_EQ(sortedUnits(bytesOf(out)), sortedUnits(raw.packets[i].data)) << i;
  }
  // x264 writes its settings as user data (type 5): a 16-byte UUID, then text.
  for (const auto& s : events.seiList)
    if (s.type == 5 && s.payload.size() > 16 && s.payload.find("x264 - core") == 16) encoderInfo = true;
  EXPECT_TRUE(encoderInfo);
  // NonKey keeps exactly the packets ffprobe flags as key.
  H264Parser dropping(events);
  dropping.parseExtraData(bufferOf(mp4.extradata), 0);
  // packetOf() is called without its key argument, so hasKeyFrame is false on every packet and the
  // parser has to find the key pictures in the bitstream. A dropped packet shows as a null result.
  for (const ProbedPacket& p : mp4.packets)
    EXPECT_EQ(dropping.parsePacket(packetOf(p.data), VideoDecoder::AnnexB, VideoDecoder::NonKey) != nullptr, p.key);
}

// A caption SEI (cc_count 2) whose first triplet counts the pictures.
Bytes captionSei(int n) {
  // 17 bytes: a 10-byte header, two triplets and the closing FF. The counter is kept to 7 bits, as
  // the top bit of a caption byte is parity. No two zero bytes are adjacent, even for n = 0, so
  // the unit needs no emulation prevention.
  const Bytes payload = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0xC2, 0xFF, 0xFC, 0x94,
                         static_cast<uint8_t>(n & 0x7F), 0xFC, 0x2C, 0x20, 0xFF};
  // NAL type 6 is SEI, payload type 4 is ITU-T T.35 data, and 80 is the trailing stop bit. One
  // size byte is enough for a payload under 255 bytes.
  return concat({{0x06, 0x04, static_cast<uint8_t>(payload.size())}, payload, {0x80}});
}

TEST(RealStreams, CaptionBytesEqualFfmpegA53SideData) {
  const ProbedStream& mp4 = fixture("h264.mp4");
  const ProbedStream& raw = fixture("h264.h264");
  REQUIRE_FIXTURE(mp4);
  ASSERT_EQ(raw.packets.size(), mp4.packets.size());
  // The Annex B stream with a caption SEI in front of every picture, as a file and as packets.
  const std::string dir = fixtureDirectory() + "/";
  std::vector<Bytes> packets;
  {
    // The surrounding block closes the file, and so flushes it, before ffmpeg opens it.
    std::ofstream file(dir + "captions.h264", std::ios::binary);
    for (size_t i = 0; i < raw.packets.size(); ++i) {
      // The same bytes go into the file and into the packet list, so ffmpeg and the parser see
      // identical input.
      packets.push_back(concat({annexB({captionSei(static_cast<int>(i))}), raw.packets[i].data}));
      file.write(reinterpret_cast<const char*>(packets.back().data()), static_cast<std::streamsize>(packets.back().size()));
    }
  }
  // FFmpeg's A53 side data of the decoded pictures, in presentation order.
  ASSERT_TRUE(runMediaTool("ffmpeg", {"-f", "lavfi", "-i", "movie=" + dir + "captions.h264[out0+subcc]", "-map", "0:1",
                                      "-c", "copy", "-f", "data", dir + "captions.bin"}));
  std::ifstream in(dir + "captions.bin", std::ios::binary);
  const Bytes ffmpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two triplets of 3 bytes per picture. A different size would mean that ffmpeg skipped or padded
  // some captions, and the byte comparison at the end would be meaningless.
  ASSERT_EQ(ffmpeg.size(), 6 * packets.size());

  RecordingEvents events;
  H264Parser parser(events);
  for (size_t i = 0; i < packets.size(); ++i)
    parser.parsePacket(packetOf(packets[i], mp4.packets[i].pts), VideoDecoder::Captions, VideoDecoder::Default);
  // One report per picture; the size is checked before the lists are joined, so that captions
  // merged or lost by the parser show up here.
  ASSERT_EQ(events.captionList.size(), packets.size());
  // The parser reports in decoding order, but ffmpeg's file is in presentation order. The times
  // come from the .mp4 packets, since a raw .h264 file stores none. Sorting by them makes the
  // counters in the first triplets line up.
  std::stable_sort(events.captionList.begin(), events.captionList.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Bytes ours;
  for (const auto& [time, bytes] : events.captionList) ours.insert(ours.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(ours, ffmpeg);
}

TEST(RealStreams, HevcSpsMatchesFfprobe) {
  for (const char* name : {"hevc.mp4", "hevc.hevc"}) {
    const ProbedStream& s = fixture(name);
    REQUIRE_FIXTURE(s);
    RecordingEvents events;
    HevcParser parser(events);
    // Hides the annexB() helper inside this loop.
    const bool annexB = std::string(name) == "hevc.hevc";
    parser.parseExtraData(bufferOf(s.extradata), VideoDecoder::ParseParameterSets);
    if (annexB) {
      // An Annex B file has its parameter sets in the first (key) packet.
      parser.parsePacket(packetOf(s.packets[0].data, 0, true), VideoDecoder::ParseParameterSets, VideoDecoder::Default);
    }
    // Just the first report is examined, whichever of the two calls above made it.
    ASSERT_FALSE(events.sizes.empty()) << name;
    // Here the reported size is the cropped one, unlike the macroblock size in the H.264 test; the
    // coded size is checked on the parsed SPS below.
    EXPECT_EQ(events.sizes[0].width, field(s, "width")) << name;
    EXPECT_EQ(events.sizes[0].height, field(s, "height")) << name;
    const Bytes& rebuilt = events.sizes[0].extra;
    // The rebuilt data keeps the form of the input. Start codes carry no lengths, so the padding
    // has to be cut off or it would count as part of the last unit; an hvcC record states its own
    // counts and lengths.
    const std::vector<NalUnit> units = annexB ? annexBUnits(rebuilt.data(), rebuilt.size() - kNalPadding)
                                              : hvccUnits(rebuilt.data(), rebuilt.size());
    // VPS, SPS and PPS in this order, which makes units[1] the SPS.
    ASSERT_EQ(units.size(), 3u) << name;
    const std::optional<HevcSps> sps = parseHevcSps(withoutTrailingZeros(units[1], 2));
    ASSERT_TRUE(sps) << name;
    EXPECT_EQ(sps->codedWidth, field(s, "coded_width")) << name;
    EXPECT_EQ(sps->codedHeight, field(s, "coded_height")) << name;
    EXPECT_EQ(sps->level, field(s, "level")) << name;
    EXPECT_EQ(sps->profile, 1) << name;
    if (!annexB) {
      // The rebuilt record holds the original record's parameter sets.
      std::vector<NalUnit> original;
      // The NAL type is the six bits below the top bit of the first byte: 0x40 gives 32, the VPS,
      // and 33 and 34 are SPS and PPS. Other units in the record, such as an SEI of type 39, are
      // not expected back.
      for (const NalUnit& u : hvccUnits(s.extradata.data(), s.extradata.size()))
        if (((u.data[0] >> 1) & 0x3F) >= 32 && ((u.data[0] >> 1) & 0x3F) <= 34) original.push_back(u);
      ASSERT_EQ(original.size(), 3u);
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(unitBytes(units[i]), unitBytes(original[i])) << i;
      EXPECT_EQ(static_cast<NalParser&>(parser).nalLengthSize(), 4);
    }
  }
}

// Each packet must give a positive result and no warning. The streams carry neither captions nor
// HDR metadata, so although both are asked for, a report of either would mean that other data was
// misread.
TEST(RealStreams, Av1PacketsWalkCleanly) {
  for (const char* name : {"av1.ivf", "av1.mkv"}) {
    const ProbedStream& s = fixture(name);
    REQUIRE_FIXTURE(s);
    RecordingEvents events;
    Av1ObuParser parser(events);
    LogCapture log(abi::LogLevel::Warning);
    for (const ProbedPacket& p : s.packets)
      EXPECT_GT(parser.walk(p.data.data(), p.data.size(), p.pts, VideoDecoder::Captions | VideoDecoder::DolbyVision), 0)
          << name;
    EXPECT_TRUE(log.messages().empty()) << name;
    EXPECT_TRUE(events.hdr.empty() && events.captionList.empty()) << name;
  }
}

}  // namespace
}  // namespace zel::test
