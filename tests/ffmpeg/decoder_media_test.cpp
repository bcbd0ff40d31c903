// The FFmpeg and dav1d decoders on clips made by the ffmpeg tool: frame counts, timestamps and picture
// hashes against the tool's own decoding with the same decoder, audio sample counts and times against
// ffprobe, subtitles, drain, error tolerance and the hardware names without hardware.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/mem_buffer.h"
#include "ffmpeg/plugin/av_coder_base.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/decode_all.h"
#include "tests/ffmpeg/frame_md5.h"
#include "tests/ffmpeg/media_fixture.h"
#include "tests/ffmpeg/reference_frames.h"
#include "zel/audio_decoder.h"
#include "zel/subtitle_decoder.h"
#include "zel/video_decoder.h"

namespace ffmpeg::test {
namespace {

using zel::abi::AudioDecoder;
using zel::abi::AudioFormat;
using zel::abi::AudioFrame;
using zel::abi::Packet;
using zel::abi::SubtitleDecoder;
using zel::abi::SubtitleFrame;
using zel::abi::VideoDecoder;
using zel::abi::VideoFrame;

struct VideoCase {
  const char* label;
  const char* file;
  const char* encode;     // ffmpeg arguments before the output file
  const char* decoder;    // registered decoder name (with properties)
  const char* reference;  // the tool's decoder for the reference
  const char* pixFmt;
};

const VideoCase kVideoCases[] = {
    {"h264", "h264.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 30 -c:v libx264 -bf 2 -g 12", "FFmpeg",
     "h264", "yuv420p"},
    {"hevc8", "hevc8.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -c:v libx265 -x265-params log-level=none", "FFmpeg",
     "hevc", "yuv420p"},
    {"hevc10", "hevc10.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -pix_fmt yuv420p10le -c:v libx265 -x265-params "
     "log-level=none",
     "FFmpeg", "hevc", "yuv420p10le"},
    {"vp9", "vp9.webm", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -c:v libvpx-vp9 -deadline realtime",
     "FFmpeg", "vp9", "yuv420p"},
    {"mpeg4", "mpeg4.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -c:v mpeg4 -bf 1", "AVCodec",
     "mpeg4", "yuv420p"},
    {"prores", "prores.mov", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v prores -profile:v 2",
     "FFmpeg", "prores", "yuv422p10le"},
    {"av1-ffmpeg", "av1.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -c:v libaom-av1 -cpu-used 8 -row-mt 1 -b:v 200k",
     "FFmpeg:codec.av1=libdav1d", "libdav1d", "yuv420p"},
    // The plain entry takes FFmpeg's default AV1 decoder that decodes in software.
    {"av1-default", "av1.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -c:v libaom-av1 -cpu-used 8 -row-mt 1 -b:v 200k",
     "FFmpeg", "libdav1d", "yuv420p"},
    {"av1-dav1d", "av1.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -c:v libaom-av1 -cpu-used 8 -row-mt 1 -b:v 200k",
     "dav1d", "libdav1d", "yuv420p"},
    {"av1-svt-dav1d", "av1svt.mkv",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 20 -c:v libsvtav1 -preset 12", "dav1d", "libdav1d",
     "yuv420p"},
};

class VideoDecoding : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoDecoding, MatchesTheToolFrameByFrame) {
  ZEL_REQUIRE_FFMPEG();
  const VideoCase& c = GetParam();
  const std::string path = makeFixture(c.file, c.encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make " << c.file;
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  ASSERT_FALSE(s.packets.empty());
  auto d = VideoDecoder::create(c.decoder, &s.video);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->open());
  int end = 0;
  const std::vector<VideoFrame> frames = decodeAll(*d, s, &end);
  EXPECT_EQ(end, INT_MAX);
  ASSERT_FALSE(frames.empty());
  const Reference ref = referenceFrames(path, c.reference, c.pixFmt, frames[0].width(), frames[0].height(), frames[0]);
  ASSERT_EQ(frames.size(), ref.hashes.size());
  ASSERT_EQ(frames.size(), ref.times.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_STREQ(frames[i].format().name(), c.pixFmt) << i;
    EXPECT_EQ(frames[i].width(), s.video.width);
    EXPECT_EQ(frames[i].height(), s.video.height);
    EXPECT_NEAR(frames[i].timestamp(), ref.times[i], 1e-3) << i;
    EXPECT_GT(frames[i].duration(), 0.0) << i;
    EXPECT_EQ(pictureHash(frames[i]), ref.hashes[i]) << "frame " << i;
  }
  d->close();
}

INSTANTIATE_TEST_SUITE_P(Clips, VideoDecoding, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) {
                           std::string n = info.param.label;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

struct AudioCase {
  const char* file;
  const char* encode;
};
const AudioCase kAudioCases[] = {
    {"aac.m4a", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac"},
    {"opus.ogg", "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -c:a libopus"},
    {"mp3.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a libmp3lame"},
    {"flac.flac", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a flac"},
};

class AudioDecoding : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioDecoding, SampleCountsAndTimesAsFFprobeReports) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture(GetParam().file, GetParam().encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make " << GetParam().file;
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_AUDIO);
  ASSERT_FALSE(s.packets.empty());
  auto d = AudioDecoder::create("FFmpeg", &s.audio);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->open());
  std::vector<AudioFrame> frames;
  for (const Packet& p : s.packets) {
    EXPECT_GE(d->decode(p), 0);
    AudioFrame f;
    while (d->take(&f) > 0) frames.push_back(f);
  }
  EXPECT_EQ(d->decode(Packet::make(Packet::End)), INT_MAX);
  AudioFrame f;
  while (d->take(&f) > 0) frames.push_back(f);
  std::string out;
  runCommand("ffprobe -v error -select_streams a:0 -show_entries frame=best_effort_timestamp_time,nb_samples -of "
             "csv=p=0 '" + path + "'",
             &out);
  const auto rows = lines(out);
  ASSERT_EQ(frames.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    double t = 0;
    int n = 0;
    ASSERT_EQ(std::sscanf(rows[i].c_str(), "%lf,%d", &t, &n), 2) << rows[i];
    EXPECT_EQ(frames[i].samplesPerChannel(), n) << i;
    EXPECT_NEAR(frames[i].timestamp(), t, 1e-3) << i;
  }
  EXPECT_EQ(frames[0].format().sampleRate(), s.audio.sampleRate);
}

INSTANTIATE_TEST_SUITE_P(Clips, AudioDecoding, ::testing::ValuesIn(kAudioCases), [](const auto& info) {
  std::string n = info.param.file;
  return n.substr(0, n.find('.'));
});

// MP3 through the "FFmpeg" entry gives the samples of the tool's default (floating-point) decoder, frame by
// frame, and the open logs no error.
TEST(AudioDecoderChoice, Mp3FramesEqualTheToolsFloatDecoding) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("mp3.mp3", kAudioCases[2].encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the MP3 clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_AUDIO);
  ASSERT_FALSE(s.packets.empty());
  zel::test::LogCapture log;
  auto d = AudioDecoder::create("FFmpeg", &s.audio);
  ASSERT_TRUE(d->open());
  std::vector<AudioFrame> frames;
  AudioFrame f;
  for (const Packet& p : s.packets) {
    EXPECT_GE(d->decode(p), 0);
    while (d->take(&f) > 0) frames.push_back(f);
  }
  EXPECT_EQ(d->decode(Packet::make(Packet::End)), INT_MAX);
  while (d->take(&f) > 0) frames.push_back(f);
  EXPECT_FALSE(log.containing("opening ffmpeg audio decoder: mp3float").empty());
  for (const auto& [level, text] : log.messages()) EXPECT_NE(level, zel::abi::LogLevel::Error) << text;
  const FrameMd5List tool = toolFrameMd5(path, "a:0", "-c:a pcm_f32le");
  ASSERT_FALSE(tool.frames.empty());
  ASSERT_EQ(frames.size(), tool.frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].format().sampleFormat() == AudioFormat::F32 ||
                frames[i].format().sampleFormat() == AudioFormat::F32P)
        << i;
    EXPECT_EQ(md5OfFloatSamples(frames[i]), tool.frames[i].hash) << "frame " << i;
  }
}

// Corrupt FLAC frames after the first good one: with "error" = "2" the first two failures are hidden,
// the third and later return the error; before any frame a failure is returned.
TEST(AudioDecoderErrors, ToleranceCountsFailuresSinceOpen) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("flac.flac", kAudioCases[3].encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the FLAC clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_AUDIO);
  ASSERT_GE(s.packets.size(), 2u);
  auto d = AudioDecoder::create("FFmpeg:error=2", &s.audio);
  ASSERT_TRUE(d->open());
  ASSERT_EQ(d->decode(s.packets[0]), 0);
  Packet bad = s.packets[1];
  std::vector<uint8_t> junk(bad.buffer->size(), 0x5a);
  bad.buffer = std::make_shared<zel::MemBuffer>(static_cast<int64_t>(junk.size()), junk.data());
  EXPECT_EQ(d->decode(bad), 0);
  EXPECT_EQ(d->decode(bad), 0);
  EXPECT_LT(d->decode(bad), 0);
  EXPECT_EQ(d->decode(s.packets[1]), 0);  // a good packet does not reset the count
  EXPECT_LT(d->decode(bad), 0);
  EXPECT_FALSE(AudioDecoder::create("FFmpeg")->flush(true));  // flush before open
}

// codec.aac forces aac_fixed for AAC only; AudioToolbox without "_at" decoders opens the default one and
// logs the candidate list.
TEST(AudioDecoderChoice, ForcedNamesAndSuffixPreference) {
  ZEL_REQUIRE_FFMPEG();
  const std::string aac = makeFixture("aac.m4a", kAudioCases[0].encode);
  const std::string mp3 = makeFixture("mp3.mp3", kAudioCases[2].encode);
  if (aac.empty() || mp3.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clips";
  const DemuxedStream aacStream = demux(aac, AVMEDIA_TYPE_AUDIO);
  const DemuxedStream mp3Stream = demux(mp3, AVMEDIA_TYPE_AUDIO);
  zel::test::LogCapture log;
  auto forced = AudioDecoder::create("FFmpeg:codec.aac=aac_fixed", &aacStream.audio);
  ASSERT_TRUE(forced->open());
  EXPECT_FALSE(log.containing("opening ffmpeg audio decoder: aac_fixed").empty());
  auto other = AudioDecoder::create("FFmpeg:codec.aac=aac_fixed", &mp3Stream.audio);
  ASSERT_TRUE(other->open());
  EXPECT_TRUE(log.containing("opening ffmpeg audio decoder: aac_fixed").size() == 1);
  log.clear();
  auto at = AudioDecoder::create("AudioToolbox", &aacStream.audio);
  ASSERT_TRUE(at->open());
  EXPECT_FALSE(log.containing("Decoder list:").empty());
  EXPECT_FALSE(log.containing("Selected: aac").empty());
  EXPECT_FALSE(log.containing("AVCodec.Audio[aac.").empty());
}

struct SubtitleCase {
  const char* file;
  const char* source;  // subtitle text written beside the fixture
  const char* ext;
  bool assFlag;
  const char* codec;  // the tool's subtitle codec for the fixture
  const char* name;
};
const char kSrt[] = "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,250\nWorld\n";
const char kAss[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\nFormat: Name, Fontname, "
    "Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, "
    "ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
    "Encoding\nStyle: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,"
    "10,10,10,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,Hello\nDialogue: 0,0:00:02.00,0:00:03.25,Default,,0,0,0,,"
    "World\n";
const char kVtt[] = "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nHello\n\n00:00:02.000 --> 00:00:03.250\nWorld\n";
const SubtitleCase kSubtitleCases[] = {{"srt.mkv", kSrt, "srt", false, "copy", "srt"},
                                       {"ass.mkv", kAss, "ass", true, "copy", "ass"},
                                       {"vtt.mkv", kVtt, "vtt", false, "webvtt", "webvtt"},
                                       {"timed_text.mp4", kSrt, "srt", false, "mov_text", "mp4_timed_text"}};

class SubtitleDecoding : public ::testing::TestWithParam<SubtitleCase> {};

TEST_P(SubtitleDecoding, EventLinesTimesAndHeader) {
  ZEL_REQUIRE_FFMPEG();
  const SubtitleCase& c = GetParam();
  const std::string source = (fixtureDirectory() / (std::string("in.") + c.ext)).string();
  { std::ofstream(source) << c.source; }
  const std::string path = makeFixture(c.file, "-i '" + source + "' -c:s " + c.codec);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make " << c.file;
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_SUBTITLE);
  // MP4 timed text also stores the gaps between events, as empty samples that decode to nothing.
  ASSERT_GE(s.packets.size(), 2u);
  auto d = SubtitleDecoder::create(nullptr, &s.subtitle);
  ASSERT_TRUE(d->open());
  std::vector<SubtitleFrame> frames;
  for (const Packet& p : s.packets) {
    EXPECT_EQ(d->decode(p), 0);
    SubtitleFrame f;
    while (d->take(&f) > 0) frames.push_back(f);
  }
  ASSERT_EQ(frames.size(), 2u);
  const double starts[] = {0.5, 2.0};
  const double durations[] = {1.0, 1.25};
  const char* words[] = {"Hello", "World"};
  for (size_t i = 0; i < 2; ++i) {
    bool flag = !c.assFlag;
    EXPECT_EQ(frames[i].format(&flag), SubtitleFrame::ASS);
    EXPECT_EQ(flag, c.assFlag);
    EXPECT_NEAR(frames[i].timestamp(), starts[i], 1e-3);
    EXPECT_NEAR(frames[i].duration(), durations[i], 1e-3);
    ASSERT_EQ(frames[i].text().size(), 1u);
    EXPECT_NE(frames[i].text()[0].find(words[i]), std::string::npos) << frames[i].text()[0];
    // The plain text is the event's Text field alone (FFmpeg's events carry the other fields before it).
    EXPECT_EQ(frames[i].text(true), std::vector<std::string>{words[i]}) << frames[i].text()[0];
    ASSERT_TRUE(frames[i].header());
    const std::string header(reinterpret_cast<const char*>(frames[i].header()->constData()),
                             frames[i].header()->size());
    EXPECT_NE(header.find("[Script Info]"), std::string::npos);
    if (c.assFlag) {
      EXPECT_NE(header.find("PlayResX: 320"), std::string::npos);
    }
  }
  EXPECT_TRUE(d->flush(true));
}

INSTANTIATE_TEST_SUITE_P(Formats, SubtitleDecoding, ::testing::ValuesIn(kSubtitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A PGS (Blu-ray) subtitle stream written byte by byte: one display set showing a 4x2 bitmap at (10, 20) on a
// 320x240 picture at 1 s, and an empty display set at 2.5 s that clears it.
class PgsStream {
 public:
  // One segment: "PG", PTS and DTS in 90 kHz units, type, size, data.
  void segment(uint32_t pts, uint8_t type, const std::vector<uint8_t>& data) {
    put({'P', 'G'});
    put32(pts);
    put32(0);
    bytes_.push_back(type);
    put16(static_cast<uint16_t>(data.size()));
    put(data);
  }
  // Composition (0x16) of the 320x240 picture with the objects' positions; none clears the screen.
  void composition(uint32_t pts, uint16_t number, bool withObject) {
    std::vector<uint8_t> d = {0x01, 0x40, 0x00, 0xF0, 0x10, static_cast<uint8_t>(number >> 8),
                              static_cast<uint8_t>(number), static_cast<uint8_t>(withObject ? 0x80 : 0x00), 0x00,
                              0x00, static_cast<uint8_t>(withObject ? 1 : 0)};
    if (withObject) d.insert(d.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 10, 0x00, 20});  // object 0, window 0
    segment(pts, 0x16, d);
  }
  void window(uint32_t pts) { segment(pts, 0x17, {0x01, 0x00, 0x00, 10, 0x00, 20, 0x00, 4, 0x00, 2}); }
  // Palette 0: entry 1 opaque white, entry 2 opaque black (Y, Cr, Cb, alpha).
  void palette(uint32_t pts) { segment(pts, 0x14, {0x00, 0x00, 1, 235, 128, 128, 255, 2, 16, 128, 128, 255}); }
  // Object 0, 4x2: row 0 = 1 1 2 2 (two pixels of colour 1 as one run), row 1 = 0 0 0 0.
  void object(uint32_t pts) {
    const std::vector<uint8_t> rle = {0x00, 0x82, 0x01, 2, 2, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    std::vector<uint8_t> d = {0x00, 0x00, 0x00, 0xC0};
    const uint32_t length = static_cast<uint32_t>(rle.size()) + 4;
    d.insert(d.end(), {static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length), 0x00, 4, 0x00, 2});
    d.insert(d.end(), rle.begin(), rle.end());
    segment(pts, 0x15, d);
  }
  void end(uint32_t pts) { segment(pts, 0x80, {}); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void put(const std::vector<uint8_t>& d) { bytes_.insert(bytes_.end(), d.begin(), d.end()); }
  void put16(uint16_t v) { put({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
  void put32(uint32_t v) { put16(static_cast<uint16_t>(v >> 16)), put16(static_cast<uint16_t>(v)); }
  std::vector<uint8_t> bytes_;
};

TEST(BitmapSubtitles, PgsBitmapPaletteAndPlacement) {
  ZEL_REQUIRE_FFMPEG();
  PgsStream pgs;
  pgs.composition(90000, 0, true);
  pgs.window(90000);
  pgs.palette(90000);
  pgs.object(90000);
  pgs.end(90000);
  pgs.composition(225000, 1, false);
  pgs.window(225000);
  pgs.end(225000);
  const std::string path = (fixtureDirectory() / "bitmap.sup").string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pgs.bytes().data()), static_cast<std::streamsize>(pgs.bytes().size()));
  }
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_SUBTITLE);
  ASSERT_EQ(s.packets.size(), 8u);  // the demuxer gives each segment as a packet
  auto d = SubtitleDecoder::create(nullptr, &s.subtitle);
  ASSERT_TRUE(d->open());
  std::vector<SubtitleFrame> frames;
  for (const Packet& p : s.packets) {
    EXPECT_GE(d->decode(p), 0);
    SubtitleFrame f;
    while (d->take(&f) > 0) frames.push_back(f);
  }
  ASSERT_EQ(frames.size(), 2u);
  const SubtitleFrame& shown = frames[0];
  EXPECT_EQ(shown.format(), SubtitleFrame::Bitmaps);
  EXPECT_NEAR(shown.timestamp(), 1.0, 1e-3);
  EXPECT_EQ(shown.duration(), SubtitleFrame::kOpenEnded);  // shown until the next display set
  ASSERT_EQ(shown.bitmap().size(), 1u);
  const SubtitleFrame::Bitmap& b = shown.bitmap()[0];
  EXPECT_EQ(std::vector<int>({b.x, b.y, b.w, b.h}), std::vector<int>({10, 20, 4, 2}));
  ASSERT_TRUE(b.image);
  ASSERT_TRUE(b.palette);
  ASSERT_GE(b.image->stride(), 4u);
  const uint8_t* px = b.image->constData();
  const size_t stride = b.image->stride();
  EXPECT_EQ(std::vector<int>({px[0], px[1], px[2], px[3], px[stride], px[stride + 3]}),
            std::vector<int>({1, 1, 2, 2, 0, 0}));
  // Four bytes an entry, FFmpeg's native-endian ARGB: white and black, both opaque.
  ASSERT_GE(b.palette->size(), 12u);
  uint32_t white = 0, black = 0;
  std::memcpy(&white, b.palette->constData() + 4, 4);
  std::memcpy(&black, b.palette->constData() + 8, 4);
  EXPECT_EQ(white >> 24, 0xFFu);
  EXPECT_EQ(black >> 24, 0xFFu);
  for (int shift : {0, 8, 16}) {
    EXPECT_GE((white >> shift) & 0xFF, 0xFEu);
    EXPECT_LE((black >> shift) & 0xFF, 0x01u);
  }
  // The clearing display set comes as a frame without bitmaps.
  EXPECT_NEAR(frames[1].timestamp(), 2.5, 1e-3);
  EXPECT_TRUE(frames[1].bitmap().empty());
  EXPECT_TRUE(d->flush(true));
}

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Packet times far outside any clip (a mutated container header) and times that are no numbers: the
// dav1d decoder and the FFmpeg decoders saturate or drop them and still give the picture, with a time
// that is a number. The first packet of an AV1 clip and of an H.264 clip, each decoded alone.
TEST(VideoDecoderTimes, ExtremePacketTimesSaturate) {
  ZEL_REQUIRE_FFMPEG();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double times[] = {1e17, -1e17, kNaN, kInf, -kInf, 9.3e12, 9.2e12, 9.1e12, -9.3e12, 1e300, DBL_MAX, 0.5};
  struct Clip {
    const VideoCase& clip;
    const char* decoder;
  } const clips[] = {{kVideoCases[7], "dav1d"}, {kVideoCases[6], kVideoCases[6].decoder},
                     {kVideoCases[0], "FFmpeg"}};
  for (const Clip& c : clips) {
    const std::string path = makeFixture(c.clip.file, c.clip.encode);
    if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make " << c.clip.file;
    const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
    ASSERT_FALSE(s.packets.empty());
    for (const double t : times) {
      SCOPED_TRACE(std::string(c.decoder) + " at " + std::to_string(t));
      auto d = VideoDecoder::create(c.decoder, &s.video);
      ASSERT_TRUE(d);
      ASSERT_TRUE(d->open());
      Packet p = s.packets[0];
      p.pts = p.dts = p.duration = t;
      DemuxedStream one = s;
      one.packets = {p};
      int end = 0;
      const std::vector<VideoFrame> frames = decodeAll(*d, one, &end);
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_FALSE(std::isnan(frames[0].timestamp()));
      if (t == 0.5) {
        EXPECT_NEAR(frames[0].timestamp(), 0.5, 1e-6);
      }
      d->close();
    }
  }
}

// A dav1d decoder destroyed while open gives its context back, and with it dav1d's worker threads; frames
// outlive the decoder and keep their pictures.
TEST(Dav1dDecoder, DestroyWhileOpenAndFramesOutliveTheDecoder) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("av1.mkv", kVideoCases[6].encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the AV1 clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  std::vector<VideoFrame> kept;
  size_t during = 0;
  {
    auto d = VideoDecoder::create("dav1d:threads=4", &s.video);
    ASSERT_TRUE(d->open());
    for (size_t i = 0; i < s.packets.size() && kept.empty(); ++i) {
      EXPECT_GE(d->decode(s.packets[i]), 0);
      VideoFrame f;
      while (d->take(&f) > 0) kept.push_back(f);
    }
    during = threadCount();
  }
  EXPECT_TRUE(zel::test::waitUntil([&] { return threadCount() + 4 <= during; })) << threadCount() << " of " << during;
  ASSERT_FALSE(kept.empty());
  EXPECT_NE(pictureHash(kept[0]), 0u);
  EXPECT_TRUE(kept[0].isValid());
}

// The hardware names without hardware: a device that cannot be created fails the open with a log line; a
// bare "hwaccel" suffix on a decoder without hardware configurations opens only with sw_fallback.
// Mesa's Vulkan driver keeps 128 bytes for each device past its unload, which the leak checker reports
// against an unknown module: the body runs in a child without leak checking (every other check stays on).
TEST(VideoDecoderHardwareNames, FailCleanlyWithoutDevices) {
  ZEL_REQUIRE_FFMPEG();
  const zel::test::ChildResult r =
      zel::test::runTestInChild("VideoDecoderHardwareNamesChild.DISABLED_FailCleanlyWithoutDevices",
                                {{"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(VideoDecoderHardwareNamesChild, DISABLED_FailCleanlyWithoutDevices) {
  ZEL_REQUIRE_FFMPEG();
  const std::string h264 = makeFixture("h264.mp4", kVideoCases[0].encode);
  const std::string prores = makeFixture("prores.mov", kVideoCases[5].encode);
  if (h264.empty() || prores.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clips";
  const DemuxedStream hs = demux(h264, AVMEDIA_TYPE_VIDEO);
  const DemuxedStream ps = demux(prores, AVMEDIA_TYPE_VIDEO);
  for (const char* name : {"VAAPI", "CUVID", "dxva2", "vulkan"}) {
    zel::test::LogCapture log;
    auto d = VideoDecoder::create(name, &hs.video);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->open()) << name;
    EXPECT_FALSE(d->isOpen());
    EXPECT_FALSE(log.messages().empty());
    // A second open after the failed one starts from a fresh context.
    EXPECT_FALSE(d->open()) << name;
  }
  zel::test::LogCapture log;
  EXPECT_FALSE(VideoDecoder::create("FFmpeg:hwaccel=dxva2", &ps.video)->open());
  auto fallback = VideoDecoder::create("FFmpeg:hwaccel=dxva2:sw_fallback=1", &ps.video);
  ASSERT_TRUE(fallback->open());
  EXPECT_FALSE(log.containing("sw fallback is requrested by user").empty());
}

// Options: "scale" becomes lowres before open; unknown options are reported, not fatal; an option set
// from another thread while decoding is taken on the decode thread; a failure before the first picture
// is returned even with unlimited tolerance.
TEST(VideoDecoderOptions, ScaleUnknownOptionsAndLiveChanges) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("mpeg4.mp4", kVideoCases[4].encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  zel::test::LogCapture log;
  auto d = VideoDecoder::create("FFmpeg:scale=1/2:no_such_option=1", &s.video);
  ASSERT_TRUE(d->open());
  EXPECT_FALSE(log.containing("unused avcodec options: ").empty());
  EXPECT_FALSE(log.containing("no_such_option=1").empty());
  std::thread setter([&] {
    for (int i = 0; i < 50; ++i) d->set("skip_loop_filter", i % 2 ? "all" : "default");
  });
  int end = 0;
  const auto frames = decodeAll(*d, s, &end);
  setter.join();
  EXPECT_EQ(end, INT_MAX);
  ASSERT_EQ(frames.size(), s.packets.size());
  EXPECT_EQ(frames[0].width(), s.video.width / 2);

  const std::string prores = makeFixture("prores.mov", kVideoCases[5].encode);
  if (prores.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the ProRes clip";
  const DemuxedStream ps = demux(prores, AVMEDIA_TYPE_VIDEO);
  auto fresh = VideoDecoder::create("FFmpeg:threads=1", &ps.video);
  ASSERT_TRUE(fresh->open());
  Packet bad = ps.packets[0];
  std::vector<uint8_t> junk(64, 0);
  bad.buffer = std::make_shared<zel::MemBuffer>(static_cast<int64_t>(junk.size()), junk.data());
  EXPECT_LT(fresh->decode(bad), 0);

  // With "error" = "2" after one picture: two failures hidden, the third returned.
  auto tolerant = VideoDecoder::create("FFmpeg:threads=1:error=2", &ps.video);
  ASSERT_TRUE(tolerant->open());
  EXPECT_EQ(tolerant->decode(ps.packets[0]), 0);
  EXPECT_EQ(tolerant->decode(bad), 0);
  EXPECT_EQ(tolerant->decode(bad), 0);
  EXPECT_LT(tolerant->decode(bad), 0);
}

// An option libavcodec reads only at open, set while the codec is open, waits for the next open: the
// frame-thread pool was made for the thread count of the open, and a larger count written into the open
// context sends the decoder past the end of that pool.
TEST(VideoDecoderOptions, OpenOnlyOptionsSetWhileOpenTakeEffectAtTheNextOpen) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("h264.mp4", kVideoCases[0].encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  zel::test::LogCapture log;
  auto d = VideoDecoder::create("FFmpeg:threads=2", &s.video);
  ASSERT_TRUE(d->open());
  ASSERT_FALSE(log.containing("decoder: 2 Frame threads").empty());
  d->set("threads", "17");
  int end = 0;
  EXPECT_EQ(decodeAll(*d, s, &end).size(), s.packets.size());
  EXPECT_EQ(end, INT_MAX);
  EXPECT_FALSE(log.containing("option threads=17 is read at open").empty());
  ASSERT_TRUE(d->close());
  ASSERT_TRUE(d->open());
  EXPECT_FALSE(log.containing("decoder: 17 Frame threads").empty());
  EXPECT_EQ(decodeAll(*d, s, &end).size(), s.packets.size());
}

// A thread count beyond what any machine runs (libavcodec would size its pool by it and never come back
// from the open) opens with the most the library gives; a text that is no count leaves the codec's choice.
TEST(VideoDecoderOptions, ThreadCountsAreBounded) {
  ZEL_REQUIRE_FFMPEG();
  struct Case {
    const char* text;
    int threads;
  };
  const Case cases[] = {{"0", 0},     {"8", 8},     {"256", 256},        {"257", 256},
                        {"2147483647", 256}, {"99999999999999999999999", 256}, {"-1", 0}, {"many", 0}};
  for (const Case& c : cases) EXPECT_EQ(codecThreadCount(c.text), c.threads) << c.text;
  const std::string path = makeFixture("h264.mp4", kVideoCases[0].encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  for (const char* name : {"FFmpeg:threads=2147483647", "FFmpeg"}) {
    SCOPED_TRACE(name);
    auto d = VideoDecoder::create(name, &s.video);
    if (std::string(name) == "FFmpeg") d->set("threads", "1000000");  // set before the open, through the dictionary
    ASSERT_TRUE(d->open());
    int end = 0;
    EXPECT_EQ(decodeAll(*d, s, &end).size(), s.packets.size());
  }
}

// Frame skipping: with "drop" = all nothing reaches the output; a drop target drops the pictures before it.
TEST(VideoDecoderOptions, SkipAllAndDropUntil) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("h264.mp4", kVideoCases[0].encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const DemuxedStream s = demux(path, AVMEDIA_TYPE_VIDEO);
  auto all = VideoDecoder::create("FFmpeg:drop=all", &s.video);
  ASSERT_TRUE(all->open());
  int end = 0;
  EXPECT_TRUE(decodeAll(*all, s, &end).empty());
  auto until = VideoDecoder::create("FFmpeg", &s.video);
  ASSERT_TRUE(until->open());
  until->dropFramesUntil(0.6);
  const auto frames = decodeAll(*until, s, &end);
  ASSERT_FALSE(frames.empty());
  EXPECT_GE(frames.front().timestamp() + frames.front().duration(), 0.6 - 1e-6);
  EXPECT_LT(frames.size(), s.packets.size());
}

}  // namespace
}  // namespace ffmpeg::test
#endif
