// The FFmpeg frame processors (SWScale, SWResample, AVFilter video and audio) against the real FFmpeg
// 5.1, with the `ffmpeg` tool as the reference for pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <set>
#include <unistd.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/audio_processor_swr.h"
#include "ffmpeg/plugin/avfilter_audio_processor.h"
#include "ffmpeg/plugin/avfilter_base.h"
#include "ffmpeg/plugin/avfilter_video_processor.h"
#include "ffmpeg/plugin/filter_graph_threads.h"
#include "ffmpeg/plugin/video_processor_sws.h"
#include "support/child_process.h"
#include "support/host_shell.h"
#include "support/log_capture.h"
#include "support/watchdog.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/audio_frame.h"
#include "zel/video_frame.h"
#include "tests/support/scratch_directory.h"


namespace ffmpeg {
namespace {

using zel::abi::AudioFormat;
using zel::abi::AudioFrame;
using zel::abi::ColorSpace;
using zel::abi::FrameProcessor;
using zel::abi::PixelFormat;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;
using zel::test::LogCapture;
namespace fs = std::filesystem;

// ---- fixtures ------------------------------------------------------------------------------------------

fs::path scratchDir() {
  // The directory is a function-local static, so the helpers below share one directory for the
  // whole run. toolConverted relies on that to find the source picture that toolPicture wrote.
  static const zel::test::ScratchDirectory dir("zel_frame_processors_");
  return dir.path();
}

// Runs the tool through the host shell and reports success as exit code 0. With -nostdin the tool
// can't ask before it overwrites a file, so -y has to answer for it when a test is repeated in the
// same directory.
bool runTool(const std::string& args) {
  return zel::test::hostShell("ffmpeg -nostdin -hide_banner -loglevel error -y " + args) == 0;
}

// A file that is missing or can't be opened gives an empty vector instead of an error. The callers
// notice it later: frameFromRaw finds a size mismatch and psnr returns 0.
std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes per sample of each plane and the chroma shifts of the formats the tables use.
struct PlaneShape {
  int planes;
  // Counted per position of the plane itself, not of the picture. The second plane of nv12
  // interleaves two one-byte samples, so it has 2 bytes per position; p010le stores two-byte
  // samples, so its second plane has 4.
  int bytes[3];  // per pixel of the plane
  int xShift, yShift;  // of planes 1 and 2
};
PlaneShape shapeOf(const std::string& fmt) {
  if (fmt == "yuv420p") return {3, {1, 1, 1}, 1, 1};
  if (fmt == "nv12") return {2, {1, 2, 0}, 1, 1};
  if (fmt == "p010le") return {2, {2, 4, 0}, 1, 1};
  if (fmt == "rgba") return {1, {4, 0, 0}, 0, 0};
  if (fmt == "gray") return {1, {1, 0, 0}, 0, 0};
  if (fmt == "yuv444p") return {3, {1, 1, 1}, 0, 0};
  // An unknown name fails the test and yields no planes, so loops over the shape do nothing and
  // nothing is read through made-up offsets.
  ADD_FAILURE() << "no shape for " << fmt;
  return {0, {}, 0, 0};
}
// The shift rounds up, so an odd size keeps its last column in the chroma planes. A width of 1921
// with a shift of 1 gives (1921 + 1) >> 1 = 961, where a plain shift would give 960 and misplace
// the following rows and planes.
int planeWidth(const PlaneShape& s, int plane, int w) { return plane == 0 ? w : (w + (1 << s.xShift) - 1) >> s.xShift; }
// Rows round up in the same way: 1081 luma rows come with (1081 + 1) >> 1 = 541 chroma rows.
int planeHeight(const PlaneShape& s, int plane, int h) { return plane == 0 ? h : (h + (1 << s.yShift) - 1) >> s.yShift; }

// A raw picture of the `ffmpeg` tool's test source in fmt.
std::vector<uint8_t> toolPicture(const std::string& fmt, int w, int h) {
  // Format and size are part of the file name, which makes the directory a cache: the tool runs
  // once for a given source and later calls read the file back. toolConverted builds the same
  // name, so a change here must be made there too.
  const fs::path out = scratchDir() / ("src_" + fmt + "_" + std::to_string(w) + "x" + std::to_string(h) + ".raw");
  if (!fs::exists(out)) {
    // The source rounds odd sizes down; a crop of a larger one keeps the odd size.
    EXPECT_TRUE(runTool("-f lavfi -i testsrc2=size=" + std::to_string(w + 1) + "x" + std::to_string(h + 1) +
                        ":rate=1 -frames:v 1 -vf format=rgba,crop=" + std::to_string(w) + ":" + std::to_string(h) +
                        ":0:0 -pix_fmt " + fmt + " -f rawvideo " + out.string()));
  }
  return readFile(out);
}

// The same conversion by the tool: bilinear, default coefficients.
std::vector<uint8_t> toolConverted(const std::string& inFmt, int w, int h, const std::string& outFmt, int ow, int oh) {
  // This is the file toolPicture writes, and it isn't created here. toolPicture must have run for
  // the same format and size first, otherwise the tool finds no input and the expectation below
  // fails.
  const fs::path in = scratchDir() / ("src_" + inFmt + "_" + std::to_string(w) + "x" + std::to_string(h) + ".raw");
  const fs::path out = scratchDir() / ("ref_" + inFmt + "_" + outFmt + "_" + std::to_string(ow) + "x" +
                                       std::to_string(oh) + ".raw");
  // Raw video has no header, so the input's pixel format and size must be given before -i. The
  // scale filter is named even when the size stays the same, which puts the bilinear flag on pure
  // format conversions as well.
  EXPECT_TRUE(runTool("-f rawvideo -pix_fmt " + inFmt + " -s " + std::to_string(w) + "x" + std::to_string(h) +
                      " -i " + in.string() + " -vf scale=" + std::to_string(ow) + ":" + std::to_string(oh) +
                      ":flags=bilinear,format=" + outFmt + " -f rawvideo -pix_fmt " + outFmt + " " + out.string()));
  return readFile(out);
}

// Describes tightly packed raw bytes as a frame: the planes follow each other without padding, and
// each start is the sum of the sizes before it. The result is an invalid frame when the byte count
// doesn't fit the format and size.
VideoFrame frameFromRaw(const std::vector<uint8_t>& raw, const std::string& fmt, int w, int h) {
  const PlaneShape s = shapeOf(fmt);
  // Sized for four planes while the shapes above use at most three. The unused entries stay zero
  // and null.
  int strides[4] = {};
  const uint8_t* data[4] = {};
  size_t offset = 0;
  for (int i = 0; i < s.planes; ++i) {
    strides[i] = planeWidth(s, i, w) * s.bytes[i];
    data[i] = raw.data() + offset;
    // For yuv420p at 1921x1081 the offset grows by 1921 * 1081 = 2076601, then twice by 961 * 541
    // = 519901. It ends at 3116403, which must be the size of the file.
    offset += static_cast<size_t>(strides[i]) * planeHeight(s, i, h);
  }
  EXPECT_EQ(offset, raw.size()) << fmt;
  if (offset != raw.size()) return VideoFrame();  // the planes would lie beyond the bytes read
  return VideoFrame(w, h, VideoFormat(VideoFormat::fromName(fmt.c_str())), strides, data);
}

// The frame's planes, tightly packed as the tool writes them.
std::vector<uint8_t> packed(const VideoFrame& f, const std::string& fmt) {
  const PlaneShape s = shapeOf(fmt);
  std::vector<uint8_t> out;
  for (int i = 0; i < s.planes; ++i) {
    auto plane = f.buffer(i);
    // A missing plane gives an empty result, which psnr scores as 0, so the comparison fails
    // instead of passing on part of a picture.
    if (!plane) return {};
    const int rowBytes = planeWidth(s, i, f.width()) * s.bytes[i];
    for (int y = 0; y < planeHeight(s, i, f.height()); ++y) {
      // Rows are found by the frame's own stride but copied by their picture width. Padding at the
      // end of a row is dropped, since the tool's files have none and it would shift what follows.
      const uint8_t* row = plane->constData() + static_cast<size_t>(y) * plane->stride();
      out.insert(out.end(), row, row + rowBytes);
    }
  }
  return out;
}

// Peak signal-to-noise ratio over the raw bytes, in dB. If every byte is off by one, the mean
// squared error is 1 and the result is 10 * log10(65025), about 48.1, so a limit of 50 dB asks for
// a mean squared error of at most about 0.65.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Different sizes or no data count as the worst match. Two failed reads are both empty and would
  // otherwise look equal.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // Identical data would divide by zero below, so it gets a fixed value above the limits the tests
  // use.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// ---- SWScale ---------------------------------------------------------------------------------------------

struct ScaleCase {
  const char* in;
  const char* out;
  int w, h, ow, oh;
};

class SWScaleTable : public testing::TestWithParam<ScaleCase> {};

TEST_P(SWScaleTable, MatchesTheFFmpegTool) {
  ZEL_REQUIRE_FFMPEG();
  const ScaleCase c = GetParam();
  std::unique_ptr<VideoProcessorSWS> p(VideoProcessorSWS::create());
  ASSERT_TRUE(p);
  // toolPicture runs here and leaves its file behind, which the toolConverted call at the end of
  // this test reads. The order of the two matters.
  VideoFrame in = frameFromRaw(toolPicture(c.in, c.w, c.h), c.in, c.w, c.h);
  ASSERT_TRUE(in.isValid());
  in.setTimestamp(2.5);
  // A side that keeps its size is passed as 0, so these cases also check that 0 means the size of
  // the input. In the 1921x1081 conversions without scaling both arguments are 0.
  p->outSize(c.ow == c.w ? 0 : c.ow, c.oh == c.h ? 0 : c.oh);
  VideoFrame out = p->process(in, VideoFormat(VideoFormat::fromName(c.out)));
  ASSERT_TRUE(out.isValid());
  EXPECT_EQ(out.width(), c.ow);
  EXPECT_EQ(out.height(), c.oh);
  // The processor has to carry the time over to the new frame; 2.5 is exact in binary, so it can
  // be compared without a tolerance.
  EXPECT_EQ(out.timestamp(), 2.5);
  // FFmpeg 4.0's swscale writes nv12 from yuv420p differently from the 5.1 tool (35 dB at 1921x1081); the
  // other conversions agree as closely on both releases.
  const double least = ::ffmpeg::test::installedRelease() == 4 && std::string(c.out) == "nv12" ? 30.0 : 50.0;
  EXPECT_GE(psnr(packed(out, c.out), toolConverted(c.in, c.w, c.h, c.out, c.ow, c.oh)), least) << c.in << "->" << c.out;
}

// Most sizes are odd so that the rounding of subsampled planes is exercised in input and output.
// The last two rows scale as well, for example 1921x1081 to 960x541, where the output height is
// odd too.
INSTANTIATE_TEST_SUITE_P(Formats, SWScaleTable,
                         testing::Values(ScaleCase{"yuv420p", "rgba", 1921, 1081, 1921, 1081},
                                         ScaleCase{"nv12", "rgba", 1921, 1081, 1921, 1081},
                                         ScaleCase{"p010le", "yuv420p", 1921, 1081, 1921, 1081},
                                         ScaleCase{"rgba", "yuv420p", 1921, 1081, 1921, 1081},
                                         ScaleCase{"gray", "rgba", 321, 241, 321, 241},
                                         ScaleCase{"yuv420p", "nv12", 1921, 1081, 1921, 1081},
                                         ScaleCase{"yuv420p", "yuv420p", 1921, 1081, 960, 541},
                                         ScaleCase{"rgba", "rgba", 641, 361, 320, 181}),
                         [](const auto& info) {
                           // The name joins both formats and the output size, using letters,
                           // digits and underscores because GoogleTest accepts nothing else in a
                           // parameter name. The names must also be unique within the suite.
                           return std::string(info.param.in) + "_to_" + info.param.out + "_" +
                                  std::to_string(info.param.ow) + "x" + std::to_string(info.param.oh);
                         });

TEST(SWScale, KeptOutputSurvivesTheNextPushAndSameSizeCopies) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<VideoProcessorSWS> p(VideoProcessorSWS::create());
  ASSERT_TRUE(p);
  int strides[1] = {0};
  VideoFrame white(64, 48, VideoFormat(PixelFormat::gray), strides);
  VideoFrame black(64, 48, VideoFormat(PixelFormat::gray), strides);
  // The two pictures are flat with different values, so a single byte of an output tells which
  // input it came from.
  std::memset(white.buffer(0)->data(), 235, white.buffer(0)->size());
  std::memset(black.buffer(0)->data(), 16, black.buffer(0)->size());
  // No size and no format: the picture in its own format and size.
  VideoFrame first = p->process(white, VideoFormat(PixelFormat::unknown));
  ASSERT_TRUE(first.isValid());
  EXPECT_EQ(first.format().format(), PixelFormat::gray);
  EXPECT_EQ(first.width(), 64);
  // A copy of the bytes taken before the second call. Comparing with it afterwards shows whether
  // the second conversion wrote into the output still held in first.
  const std::vector<uint8_t> before = packed(first, "gray");
  VideoFrame second = p->process(black, VideoFormat(PixelFormat::unknown));
  ASSERT_TRUE(second.isValid());
  EXPECT_EQ(packed(first, "gray"), before);
  EXPECT_EQ(packed(first, "gray")[0], 235);
  EXPECT_EQ(packed(second, "gray")[0], 16);
  // While first is alive its buffer is in use, so the second output must lie at another address.
  // The next test covers the opposite case, where the output has been dropped.
  EXPECT_NE(first.buffer(0)->constData(), second.buffer(0)->constData());
}

TEST(SWScale, NonSquareOutputKeepsItsPictureAcrossFrames) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<VideoProcessorSWS> p(VideoProcessorSWS::create());
  ASSERT_TRUE(p);
  int strides[3] = {0, 0, 0};
  VideoFrame in(64, 48, VideoFormat(PixelFormat::yuv420p), strides);
  // Width and height differ from each other and scale by different factors (64 to 40 and 48 to
  // 20), so a mix-up of the two would show in the output size.
  p->outSize(40, 20);
  const uint8_t* plane = nullptr;
  for (int i = 0; i < 3; ++i) {
    VideoFrame out = p->process(in, VideoFormat(PixelFormat::rgba));
    ASSERT_TRUE(out.isValid());
    EXPECT_EQ(out.width(), 40);
    EXPECT_EQ(out.height(), 20);
    // The last output is dropped before the next push, so the same buffer serves again.
    if (plane) {
      EXPECT_EQ(out.buffer(0)->constData(), plane);
    }
    // The address outlives the frame, which is destroyed at the end of the round. It is kept for
    // comparison and must not be read through.
    plane = out.buffer(0)->constData();
  }
}

TEST(SWScale, FullRangeInputChangesTheColourTables) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<VideoProcessorSWS> p(VideoProcessorSWS::create());
  ASSERT_TRUE(p);
  int strides[3] = {0, 0, 0};
  VideoFrame in(16, 16, VideoFormat(PixelFormat::yuv420p), strides);
  std::memset(in.buffer(0)->data(), 16, in.buffer(0)->size());
  // 128 is neutral chroma, so the picture is grey and the colour matrix has no influence. What
  // changes between the two conversions is the range alone.
  std::memset(in.buffer(1)->data(), 128, in.buffer(1)->size());
  std::memset(in.buffer(2)->data(), 128, in.buffer(2)->size());
  // Limited-range black is 0 in RGB; read as full range it stays 16.
  EXPECT_EQ(packed(p->process(in, VideoFormat(PixelFormat::rgba)), "rgba")[0], 0);
  ColorSpace full;
  full.range = ColorSpace::Range::Full;
  full.matrix = ColorSpace::Matrix::BT709;
  // The same processor gets the same size and formats again, with just the colour space changed.
  // It must notice that and set its tables anew, or the result would still be 0.
  in.setColorSpace(full);
  // In full range luma maps straight through, so 16 stays 16; one step is allowed for rounding in
  // the fixed-point conversion.
  EXPECT_NEAR(packed(p->process(in, VideoFormat(PixelFormat::rgba)), "rgba")[0], 16, 1);
}

TEST(SWScale, InvalidInputIsRefused) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<VideoProcessorSWS> p(VideoProcessorSWS::create());
  ASSERT_TRUE(p);
  VideoFrame out;
  // This form of process reports by its return value and fills the frame passed in. After a
  // refusal that frame must still be invalid, so that a caller can't take it for a picture.
  EXPECT_FALSE(p->process(VideoFrame(), out));
  EXPECT_FALSE(out.isValid());
}

// ---- SWResample ------------------------------------------------------------------------------------------

// A sine on channel 0 (and its half on channel 1 when there is one), the rest silent, as float samples.
AudioFrame sineFrame(const AudioFormat& f, int samples, double freq, int64_t start) {
  AudioFrame frame(f, samples);
  frame.setTimestamp(static_cast<double>(start) / f.sampleRate());
  const int ch = f.channels();
  for (int s = 0; s < samples; ++s) {
    for (int c = 0; c < ch; ++c) {
      const double v = c == 0 ? 0.5 * std::sin(2 * std::numbers::pi * freq * double(start + s) / f.sampleRate())
                       : c == 1 ? 0.25 * std::sin(2 * std::numbers::pi * freq * double(start + s) / f.sampleRate())
                                : 0.0;
      // Planar audio has a buffer per channel, indexed by the sample alone. Interleaved audio has
      // one buffer with the channels side by side: in stereo, sample 3 of channel 1 is at 3 * 2 +
      // 1 = 7.
      const int plane = f.isPlanar() ? c : 0;
      const int index = f.isPlanar() ? s : s * ch + c;
      uint8_t* base = frame.buffer(plane)->data();
      // The layout was dealt with above, so the planar bit is masked off and one case serves both
      // layouts of a sample type. The F32 label is masked the same way to match.
      switch (f.sampleFormat() & ~AudioFormat::kPlanarBit) {
        // Scaled by 32767 so that a full-scale 1.0 would still fit in 16 bits. The crest of 0.5
        // becomes 16383.5, rounds to 16384 and reads back in channel() as exactly 0.5.
        case AudioFormat::S16: reinterpret_cast<int16_t*>(base)[index] = static_cast<int16_t>(std::lround(v * 32767)); break;
        case AudioFormat::F32 & ~AudioFormat::kPlanarBit: reinterpret_cast<float*>(base)[index] = static_cast<float>(v); break;
        default: ADD_FAILURE() << "sample format";
      }
    }
  }
  return frame;
}

// Channel c of a frame as doubles in -1..1.
std::vector<double> channel(const AudioFrame& frame, int c) {
  const AudioFormat& f = frame.format();
  std::vector<double> out;
  const int n = frame.samplesPerChannel();
  auto buf = frame.buffer(f.isPlanar() ? c : 0);
  if (!buf) return out;
  for (int s = 0; s < n; ++s) {
    const int index = f.isPlanar() ? s : s * f.channels() + c;
    switch (f.sampleFormat() & ~AudioFormat::kPlanarBit) {
      case AudioFormat::S16: out.push_back(reinterpret_cast<const int16_t*>(buf->constData())[index] / 32768.0); break;
      case AudioFormat::F32 & ~AudioFormat::kPlanarBit: out.push_back(reinterpret_cast<const float*>(buf->constData())[index]); break;
      default: return {};
    }
  }
  return out;
}

// from skips the start of a run, where a filter is still filling or an earlier volume may still be
// heard. If from lies at or past the end, the result is 0.
double peak(const std::vector<double>& v, size_t from = 0) {
  double m = 0;
  for (size_t i = from; i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

// Frequency from the rising zero crossings.
double frequency(const std::vector<double>& v, int rate) {
  int first = -1, last = -1, crossings = 0;
  for (size_t i = 1; i < v.size(); ++i) {
    // The earlier sample must be below zero and the later one may be zero, so a sample that is
    // exactly zero on the way up is counted once.
    if (v[i - 1] < 0 && v[i] >= 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  // One crossing spans no period and would divide by zero, so too short or silent input gives 0.
  if (crossings < 2) return 0;
  return (crossings - 1) * double(rate) / (last - first);
}

struct Collected {
  std::vector<std::vector<double>> channels;
  int frames = 0;
  AudioFormat format;
};

// Pushes `seconds` of the sine in blocks of 1024 through p into out (format out).
Collected convert(FrameProcessor<AudioFrame>& p, const AudioFormat& in, const AudioFormat& out, double seconds) {
  Collected c;
  c.channels.resize(static_cast<size_t>(out.channels()));
  const int total = static_cast<int>(seconds * in.sampleRate());
  for (int start = 0; start < total; start += 1024) {
    // The last block is shorter when the total isn't a multiple of 1024: a second at 44100 Hz is
    // 43 full blocks and one of 68 samples.
    AudioFrame result = p.process(sineFrame(in, std::min(1024, total - start), 1000, start), out);
    // A processor may take a block and have nothing to give yet, so an invalid result is skipped
    // and isn't a failure here.
    if (!result.isValid()) continue;
    c.format = result.format();
    ++c.frames;
    for (int ch = 0; ch < out.channels(); ++ch) {
      auto samples = channel(result, ch);
      c.channels[static_cast<size_t>(ch)].insert(c.channels[static_cast<size_t>(ch)].end(), samples.begin(), samples.end());
    }
  }
  return c;
}

struct ResampleCase {
  const char* name;
  AudioFormat in;
  AudioFormat out;
  double leftPeak;  // expected peak of output channel 0
};

// The mask has one bit per speaker in FFmpeg's order: 0x3 is front left and right, 0x4 the front
// centre alone and 0x3F the six channels of 5.1.
AudioFormat fmt(AudioFormat::SampleFormat s, uint64_t mask, int rate) {
  return AudioFormat(s, AudioFormat::ChannelMap(mask), rate);
}
// The planar bit is set separately on a one-channel format. The samples lie the same way in memory
// with or without it, but the test compares the whole format and so checks that the bit is kept.
AudioFormat monoPlanar(int rate) {
  AudioFormat f(AudioFormat::F32, AudioFormat::ChannelMap(0x4), rate);
  f.setPlanar(true);
  return f;
}

class SWResampleTable : public testing::TestWithParam<ResampleCase> {};

TEST_P(SWResampleTable, KeepsCountFrequencyAndAmplitude) {
  ZEL_REQUIRE_FFMPEG();
  const ResampleCase c = GetParam();
  std::unique_ptr<AudioProcessorSWR> p(AudioProcessorSWR::create());
  ASSERT_TRUE(p);
  const Collected got = convert(*p, c.in, c.out, 1.0);
  EXPECT_EQ(got.format, c.out);
  ASSERT_EQ(got.channels.size(), static_cast<size_t>(c.out.channels()));
  // One second in; only the resampler's short delay line may still hold samples.
  const double expected = c.out.sampleRate();
  EXPECT_NEAR(static_cast<double>(got.channels[0].size()), expected, 64) << c.name;
  // The channels must stay equally long; a planar conversion that lost samples of one channel
  // would show here.
  for (const auto& ch : got.channels) EXPECT_EQ(ch.size(), got.channels[0].size());
  EXPECT_NEAR(frequency(got.channels[0], c.out.sampleRate()), 1000, 2) << c.name;
  // The first 256 samples are left out because the resampling filter starts on missing history
  // there and its output may not have settled.
  EXPECT_NEAR(peak(got.channels[0], 256), c.leftPeak, 0.02) << c.name;
}

// The mono row adds left and right, which are in phase, so their crests coincide: 0.5 + 0.25 =
// 0.75, at -3 dB about 0.530. The 5.1 row comes to 0.5 / 2.414, about 0.207. In the stereo rows
// the left channel keeps its 0.5.
INSTANTIATE_TEST_SUITE_P(
    Formats, SWResampleTable,
    testing::Values(ResampleCase{"s16_44100_to_f32p_48000", fmt(AudioFormat::S16, 0x3, 44100),
                                 fmt(AudioFormat::F32P, 0x3, 48000), 0.5},
                    ResampleCase{"f32p_48000_to_s16_44100", fmt(AudioFormat::F32P, 0x3, 48000),
                                 fmt(AudioFormat::S16, 0x3, 44100), 0.5},
                    // 5.1 down-mix: the front left joins the left with FFmpeg's default matrix (1 / (1 + 3 dB + 3 dB)).
                    ResampleCase{"f32_5_1_to_s16_stereo", fmt(AudioFormat::F32, 0x3F, 48000),
                                 fmt(AudioFormat::S16, 0x3, 48000), 0.5 / (1 + 2 * (std::numbers::sqrt2 / 2))},
                    ResampleCase{"s16_stereo_to_mono_planar", fmt(AudioFormat::S16, 0x3, 48000), monoPlanar(48000),
                                 0.75 * (std::numbers::sqrt2 / 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SWResample, PlanarOutputHasOneViewPerChannel) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AudioProcessorSWR> p(AudioProcessorSWR::create());
  ASSERT_TRUE(p);
  const AudioFormat in = fmt(AudioFormat::S16, 0x3, 48000);
  const AudioFormat out = fmt(AudioFormat::F32P, 0x3, 48000);
  AudioFrame result = p->process(sineFrame(in, 1024, 1000, 0), out);
  ASSERT_TRUE(result.isValid());
  ASSERT_TRUE(result.buffer(0));
  ASSERT_TRUE(result.buffer(1));
  // The view of a channel must cover exactly its samples, without alignment padding, since code
  // that reads a buffer to its end would take padding for sound.
  const size_t planeBytes = static_cast<size_t>(result.samplesPerChannel()) * sizeof(float);
  EXPECT_EQ(result.buffer(0)->size(), planeBytes);
  EXPECT_EQ(result.buffer(1)->size(), planeBytes);
  EXPECT_NE(result.buffer(0)->constData(), result.buffer(1)->constData());
  // Right is the left at half amplitude.
  const auto left = channel(result, 0), right = channel(result, 1);
  ASSERT_EQ(left.size(), right.size());
  // The sine repeats every 48 samples and 97 = 2 * 48 + 1, so each step moves one sample further
  // along the wave. A step of 96 would look at the same point every time, the zero at the start.
  for (size_t i = 0; i < left.size(); i += 97) EXPECT_NEAR(right[i], left[i] / 2, 1e-3) << i;
}

TEST(SWResample, KeptOutputSurvivesTheNextPush) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AudioProcessorSWR> p(AudioProcessorSWR::create());
  ASSERT_TRUE(p);
  const AudioFormat f = fmt(AudioFormat::F32, 0x3, 48000);
  AudioFrame first = p->process(sineFrame(f, 1024, 1000, 0), f);
  ASSERT_TRUE(first.isValid());
  // A copy of the samples to compare with after the second call. Input and output formats are
  // equal here, so this also covers a processor that gets nothing to convert.
  const std::vector<double> before = channel(first, 0);
  AudioFrame silence(f, 1024);
  std::memset(silence.buffer(0)->data(), 0, silence.buffer(0)->size());
  AudioFrame second = p->process(silence, f);
  ASSERT_TRUE(second.isValid());
  EXPECT_EQ(channel(first, 0), before);
  // Shows that the kept samples were a real wave. Without it the test would also pass if both
  // readings were silent or empty.
  EXPECT_GT(peak(before), 0.4);
}

TEST(SWResample, SameFormatConvertsAndOnlyARateChangeLogsAgain) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AudioProcessorSWR> p(AudioProcessorSWR::create());
  ASSERT_TRUE(p);
  // Capture starts after the processor is created, so the counts below cover setup that happens
  // while frames are processed.
  LogCapture log;
  const AudioFormat f = fmt(AudioFormat::S16, 0x3, 48000);
  for (int i = 0; i < 3; ++i) {
    AudioFrame out = p->process(sineFrame(f, 480, 1000, i * 480), f);
    ASSERT_TRUE(out.isValid());
    EXPECT_EQ(out.format(), f);
  }
  // Three blocks of one format give a single line: the converter is set up with the first block
  // and kept for the others.
  EXPECT_EQ(log.containing("swr: ").size(), 1u);
  EXPECT_EQ(log.containing("=>>").size(), 1u);
  // The rate changes for input and output together, so the two formats are still equal to each
  // other. The processor must compare with the previous block and not just input with output.
  ASSERT_TRUE(p->process(sineFrame(fmt(AudioFormat::S16, 0x3, 44100), 441, 1000, 0), f).isValid());
  EXPECT_EQ(log.containing("swr: ").size(), 2u);
}

TEST(SWResample, InvalidFormatsFailAndRetry) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AudioProcessorSWR> p(AudioProcessorSWR::create());
  ASSERT_TRUE(p);
  const AudioFormat f = fmt(AudioFormat::S16, 0x3, 48000);
  AudioFrame out;
  EXPECT_FALSE(p->process(AudioFrame(), out));
  // No output format yet: refused without converting, then retried once there is one.
  EXPECT_FALSE(p->process(sineFrame(f, 480, 1000, 0), out));
  // The earlier refusals must not stick: the same processor accepts the same kind of frame as soon
  // as an output format comes with the call.
  EXPECT_TRUE(p->process(sineFrame(f, 480, 1000, 0), f).isValid());
}

// ---- AVFilter graph base -------------------------------------------------------------------------------

TEST(AVFilterLabels, PadIndexAndInputPads) {
  // The index is the number at the end of a label, "in" stands for 0, and a label without a number
  // gives -1. 1024 is the highest index taken; the eleven-digit text checks that a number too
  // large for an int is refused and doesn't wrap to a valid index.
  const std::pair<const char*, int> labels[] = {{"in", 0},       {"", -1},     {"a", -1},    {"src2", 2},
                                                {"x01", 1},      {"1024", 1024}, {"1025", -1}, {"99999999999", -1}};
  for (const auto& [label, index] : labels) EXPECT_EQ(parsePadIndex(label), index) << label;
  // A label counts by its index wherever it stands in the graph: pad1 follows split and is still
  // collected. Labels without an index and a bracket that is never closed add nothing.
  const std::pair<const char*, std::set<int>> graphs[] = {{"[in]scale=640:-1[out]", {0}},
                                                          {"[0][1]overlay", {0, 1}},
                                                          {"[a]null", {}},
                                                          {"[in]split[pad1][x]", {0, 1}},
                                                          {"[0]null[unclosed", {0}}};
  for (const auto& [graph, pads] : graphs) EXPECT_EQ(inputPads(graph), pads) << graph;
  // The need for a device is read from the filter names in the graph text. hwupload and hwmap need
  // one without naming a type.
  EXPECT_TRUE(needsHwDevice("hwupload,scale_cuda=1280:720"));
  EXPECT_TRUE(needsHwDevice("hwmap"));
  EXPECT_FALSE(needsHwDevice("scale=1280:720"));
  // The type comes from the filter's suffix and is given by FFmpeg's name for it, which can differ
  // from the suffix: npp belongs to cuda and vt to videotoolbox. No known suffix gives no type.
  EXPECT_EQ(hwDeviceTypeForFilter("scale_npp"), "cuda");
  EXPECT_EQ(hwDeviceTypeForFilter("overlay_vt"), "videotoolbox");
  EXPECT_EQ(hwDeviceTypeForFilter("scale"), std::nullopt);
}

TEST(AVFilterDevices, MalformedDeviceTextsAreLoggedAndKeepTheDevices) {
  ZEL_REQUIRE_FFMPEG();
  // One object goes through all the texts below, so a device left over from a refused text would
  // be seen in a later round.
  AVFilterBase base;
  // The first three can't be parsed, and the message quotes the whole text. The last one parses
  // but names a type FFmpeg doesn't know, so it is reported by that name.
  const std::pair<const char*, const char*> bad[] = {
      {":0", "invalid video.avfilter.hwdevice spec ':0'"},
      {"cuda:0,foo", "invalid video.avfilter.hwdevice spec 'cuda:0,foo'"},
      {"=x", "invalid video.avfilter.hwdevice spec '=x'"},
      {"nosuchdevice", "unknown hwdevice type 'nosuchdevice'"},
  };
  for (const auto& [spec, message] : bad) {
    // A new capture per round, so the count of 1 belongs to this text alone.
    LogCapture log;
    EXPECT_FALSE(base.setupHwDevices("", spec)) << spec;
    EXPECT_EQ(log.containing(message).size(), 1u) << spec;
    EXPECT_TRUE(base.devices().empty());
  }
  LogCapture log;
  // hwupload needs a device, its name implies no type and the device text is empty, so there is
  // nothing to open and setup fails.
  EXPECT_FALSE(base.setupHwDevices("hwupload", ""));
  EXPECT_EQ(log.containing("avfilter: filter graph needs a hardware device; set video.avfilter.hwdevice").size(), 1u);
  // No device and no hardware filter is fine.
  EXPECT_TRUE(base.setupHwDevices("scale=64:64", ";;"));
  EXPECT_TRUE(base.devices().empty());
}

// Tests that open a Vulkan device run in a child without leak detection: the Vulkan driver keeps 128 bytes
// per device past exit (the ffmpeg tool shows the same with -init_hw_device vulkan).
TEST(AVFilterDevicesChild, DISABLED_DuplicateAndImpliedDevices) {
  AVFilterBase base;
  // Opening the device is the probe: on a machine without one the test is skipped, and the parent
  // test passes the skip on.
  if (!base.setupHwDevices("", "vulkan")) GTEST_SKIP() << "no Vulkan device for FFmpeg here";
  EXPECT_EQ(base.defaultType(), "vulkan");
  {
    LogCapture log;
    // Both entries have the same type, and one device per type is kept. The list ends up with b
    // alone, and the device opened by the call before is replaced as well.
    ASSERT_TRUE(base.setupHwDevices("", "vulkan=a;vulkan=b"));
    EXPECT_EQ(log.containing("avfilter: duplicate hwdevice type 'vulkan', keep the last one").size(), 1u);
    ASSERT_EQ(base.devices().size(), 1u);
    EXPECT_EQ(base.devices()[0].name, "b");
  }
  // Implied by a filter suffix, with FFmpeg's default device.
  ASSERT_TRUE(base.setupHwDevices("hwupload,scale_vulkan=64:64", ""));
  ASSERT_EQ(base.devices().size(), 1u);
  EXPECT_EQ(base.devices()[0].type, "vulkan");
  EXPECT_EQ(base.defaultType(), "vulkan");
  // Compared by address: the lookup returns a pointer into the object's own list. A later
  // setupHwDevices call may change that list, so the pointer shouldn't be kept across one.
  EXPECT_EQ(base.deviceForFilter("scale_vulkan"), &base.devices()[0]);
  // A filter that names a type gets a device of that type or null, never the default of another
  // type.
  EXPECT_EQ(base.deviceForFilter("scale_cuda"), nullptr);
  // hwupload names no type, so it falls back to the default device.
  EXPECT_EQ(base.deviceForFilter("hwupload"), &base.devices()[0]);
  // An invalid device text leaves the devices as they are.
  EXPECT_FALSE(base.setupHwDevices("", ":0"));
  EXPECT_EQ(base.devices().size(), 1u);
}

TEST(AVFilterGraph, LinkErrorsAreLogged) {
  ZEL_REQUIRE_FFMPEG();
  // Each graph asks for something that one input on pad 0 can't satisfy: two open outputs, an
  // unlabelled second input, a numbered pad without a source, a label without an index, and a
  // filter that doesn't exist.
  const std::pair<const char*, const char*> cases[] = {
      {"split[a][b]", "avfilter: multiple outputs are not supported"},
      {"overlay", "avfilter: missing buffersrc for pad index 1"},
      {"[in]null[a];[3]null", "avfilter: missing buffersrc for pad index 3 ('3')"},
      {"[label]null", "avfilter: unsupported input pad 'label'"},
      {"nosuchfilter", "avfilter_graph_parse2"},
  };
  for (const auto& [graph, message] : cases) {
    AVFilterBase base;
    // The inputs must be set up before configure, which links the graph's open pads to them. A new
    // object per case keeps a failed graph from influencing the next one.
    ASSERT_TRUE(base.setupVideo({{0, PixelFormat::yuv420p, 64, 48}}));
    LogCapture log;
    EXPECT_FALSE(base.configure(graph, nullptr)) << graph;
    EXPECT_FALSE(log.containing(message).empty()) << graph;
  }
  AVFilterBase base;
  // A graph without inputs is refused at setup, and the same object can be set up properly
  // afterwards.
  EXPECT_FALSE(base.setupVideo({}));
  ASSERT_TRUE(base.setupVideo({{0, PixelFormat::yuv420p, 64, 48}}));
  LogCapture log;
  // An empty text is a valid graph that passes the input on. The description of the built graph is
  // logged once, which other tests use to tell whether a graph was built.
  EXPECT_TRUE(base.configure("", nullptr));
  EXPECT_EQ(log.containing(" filter graph:\n").size(), 1u);
}

// ---- AVFilter video ------------------------------------------------------------------------------------

VideoFrame grayFrame(int w, int h, uint8_t value, double ts) {
  int strides[1] = {0};
  VideoFrame f(w, h, VideoFormat(PixelFormat::gray), strides);
  std::memset(f.buffer(0)->data(), value, f.buffer(0)->size());
  f.setTimestamp(ts);
  return f;
}

struct VideoGraphCase {
  const char* graph;
  int outW, outH;  // requested output size (0: none)
  int expectW, expectH;
};

class AVFilterVideoGraphs : public testing::TestWithParam<VideoGraphCase> {};

TEST_P(AVFilterVideoGraphs, GiveTheExpectedPicture) {
  ZEL_REQUIRE_FFMPEG();
  const VideoGraphCase c = GetParam();
  std::unique_ptr<AVFilterVideoProcessor> p(AVFilterVideoProcessor::create());
  ASSERT_TRUE(p);
  p->set("avfilter", c.graph);
  p->outSize(c.outW, c.outH);
  // Several frames go through one graph, so the times must follow the frames; a graph that
  // returned the first time again would fail in the second round.
  for (int i = 0; i < 3; ++i) {
    VideoFrame out = p->process(grayFrame(64, 48, 100, 0.04 * i), VideoFormat(PixelFormat::rgba));
    ASSERT_TRUE(out.isValid()) << c.graph;
    EXPECT_EQ(out.format().format(), PixelFormat::rgba);
    EXPECT_EQ(out.width(), c.expectW) << c.graph;
    EXPECT_EQ(out.height(), c.expectH) << c.graph;
    EXPECT_NEAR(out.timestamp(), 0.04 * i, 1e-6);
  }
}

// An empty graph leaves just the format conversion and the requested size. With both a graph and a
// size, the size applies to the graph's result: the last row crops to 32x16 and then scales to
// 20x10. transpose turns 64x48 into 48x64.
INSTANTIATE_TEST_SUITE_P(Graphs, AVFilterVideoGraphs,
                         testing::Values(VideoGraphCase{"", 0, 0, 64, 48}, VideoGraphCase{"", 32, 20, 32, 20},
                                         VideoGraphCase{"scale=40:30", 0, 0, 40, 30},
                                         VideoGraphCase{"crop=32:16:4:4", 0, 0, 32, 16},
                                         VideoGraphCase{"transpose=1", 0, 0, 48, 64},
                                         VideoGraphCase{"[in]crop=32:16[out]", 20, 10, 20, 10}));

TEST(AVFilterVideo, OutputSizeFollowsChanges) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AVFilterVideoProcessor> p(AVFilterVideoProcessor::create());
  ASSERT_TRUE(p);
  p->outSize(32, 24);
  VideoFrame out = p->process(grayFrame(64, 48, 100, 0), VideoFormat(PixelFormat::gray));
  ASSERT_TRUE(out.isValid());
  EXPECT_EQ(out.width(), 32);
  // The graph was already built for 32x24. The input hasn't changed, so the new output size alone
  // must make the next frame come out at 16x12.
  p->outSize(16, 12);
  out = p->process(grayFrame(64, 48, 100, 0.04), VideoFormat(PixelFormat::gray));
  ASSERT_TRUE(out.isValid());
  EXPECT_EQ(out.width(), 16);
  EXPECT_EQ(out.height(), 12);
}

TEST(AVFilterVideo, OverlayWaitsForBothPadsAndRefusesOthers) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AVFilterVideoProcessor> p(AVFilterVideoProcessor::create());
  ASSERT_TRUE(p);
  // Pad 0 is the main picture and pad 1 the one laid over its top left corner. The labels are
  // plain pad indices, which are the numbers push takes below.
  p->set("avfilter", "[0][1]overlay=x=0:y=0:eof_action=pass");
  // push and pull take no format, unlike process, so the output format has to be set before the
  // first push.
  p->outFormat(PixelFormat::gray);
  AVFilterVideoProcessor* a = p.get();
  VideoFrame out;
  EXPECT_TRUE(a->push(grayFrame(64, 48, 50, 0), 0));
  EXPECT_FALSE(a->pull(out));  // held until pad 1 has a frame
  // The graph has no pad 5, so the frame is refused. The frame already waiting on pad 0 must not
  // be lost or the graph broken by it, as the pushes after it show.
  EXPECT_FALSE(a->push(grayFrame(16, 16, 200, 0), 5));
  EXPECT_TRUE(a->push(grayFrame(16, 16, 200, 0), 1));
  // overlay pairs its inputs by time, so a later frame on both pads is pushed before the pull. It
  // tells the filter that nothing else belongs to time 0, and the first picture can come out.
  EXPECT_TRUE(a->push(grayFrame(64, 48, 50, 0.04), 0));
  EXPECT_TRUE(a->push(grayFrame(16, 16, 200, 0.04), 1));
  ASSERT_TRUE(a->pull(out));
  ASSERT_TRUE(out.isValid());
  EXPECT_EQ(out.width(), 64);
  // The overlay covers columns and rows 0 to 15. The pixel at (0, 0) therefore comes from it,
  // while (40, 40), reached by 40 strides plus 40 bytes, shows the main picture.
  const uint8_t* px = out.buffer(0)->constData();
  EXPECT_EQ(px[0], 200);                                         // the overlay
  EXPECT_EQ(px[static_cast<size_t>(out.buffer(0)->stride()) * 40 + 40], 50);  // the main picture
}

TEST(AVFilterVideo, BadGraphFailsCleanlyAndRecovers) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AVFilterVideoProcessor> p(AVFilterVideoProcessor::create());
  ASSERT_TRUE(p);
  {
    LogCapture log;
    // Setting the property doesn't report the error. The graph is built when a frame arrives, so
    // the failure shows in process.
    p->set("avfilter", "nosuchfilter=1");
    VideoFrame out;
    EXPECT_FALSE(p->process(grayFrame(64, 48, 1, 0), out));
    EXPECT_FALSE(log.containing("avfilter_graph_parse2").empty());
  }
  // A new text on the same processor must lead to a new attempt; the failed one may leave nothing
  // behind that blocks it.
  p->set("avfilter", "null");
  VideoFrame out = p->process(grayFrame(64, 48, 1, 0), VideoFormat(PixelFormat::gray));
  EXPECT_TRUE(out.isValid());
}

TEST(AVFilterDevicesChild, DISABLED_DeviceWithoutSegmentApiFailsWithItsMessage) {
  std::unique_ptr<AVFilterVideoProcessor> p(AVFilterVideoProcessor::create());
  ASSERT_TRUE(p);
  {
    LogCapture log;
    p->set("avfilter", "null");
    p->set("hwdevice", "vulkan");
    VideoFrame out;
    EXPECT_FALSE(p->process(grayFrame(64, 48, 1, 0), out));
    // FFmpeg 4.0 has no Vulkan device type: the device fails by its name first.
    const bool unknownType = log.containing("avfilter: unknown hwdevice type 'vulkan'").size() == 1;
    if (!unknownType && log.containing("av_hwdevice_ctx_create").empty()) {
      const char* message = hasSegmentApi() ? "no message" : "avfilter: hwdevice requires libavfilter segment API";
      EXPECT_EQ(log.containing(message).size(), 1u);
    }
  }
  // Without the device the same graph works.
  p->set("hwdevice", "");
  VideoFrame out = p->process(grayFrame(64, 48, 1, 0), VideoFormat(PixelFormat::gray));
  EXPECT_TRUE(out.isValid());
}

class AVFilterDevicesInChild : public testing::TestWithParam<const char*> {};

TEST_P(AVFilterDevicesInChild, Pass) {
  ZEL_REQUIRE_FFMPEG();
  // A test named DISABLED_ doesn't run with the others; the child runs it by its full name. The
  // leak check is switched off for that process alone, so it stays on for the rest of the program.
  const zel::test::ChildResult r = zel::test::runTestInChild(
      std::string("AVFilterDevicesChild.DISABLED_") + GetParam(), {{"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // A skipped test exits with 0 but isn't listed as passed, so the skip must be recognised before
  // the check for the passed line.
  if (r.output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << "the child skipped:\n" << r.output;
  // Exit code 0 isn't enough: a name that matches no test gives it too. The line with a count of 1
  // proves that the test really ran, for example after a rename.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}
INSTANTIATE_TEST_SUITE_P(Devices, AVFilterDevicesInChild,
                         testing::Values("DuplicateAndImpliedDevices", "DeviceWithoutSegmentApiFailsWithItsMessage"),
                         [](const auto& info) { return std::string(info.param); });

// ---- AVFilter threads ----------------------------------------------------------------------------------

// "avfilter.threads" names the graph's workers; texts that are not a count change nothing.
TEST(AVFilterThreads, ThePropertyNamesTheCountAndOtherTextsKeepIt) {
  AVFilterBase base;
  EXPECT_EQ(base.threads(), defaultFilterGraphThreads());
  // The rows run in order on one object, and a refused text keeps the count of the row before.
  // That is why the refused ones expect 0, the value set by the second row, and the last row shows
  // that a proper count is still accepted after them.
  const struct {
    const char* text;
    bool taken;
    int threads;  // after the text
  } cases[] = {{"4", true, 4}, {"0", true, 0}, {"-1", false, 0}, {"two", false, 0},
               {"3x", false, 0}, {"", false, 0}, {"1", true, 1}};
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(base.setThreadsText(c.text), c.taken) << c.text;
    EXPECT_EQ(base.threads(), c.threads) << c.text;
    // The message must appear exactly when the text is refused: no lines for a count, at least one
    // for anything else.
    EXPECT_EQ(log.containing("avfilter.threads: not a count").empty(), c.taken) << c.text;
  }
}

// A graph with FFmpeg's workers gives the picture the one-thread graph gives.
TEST(AVFilterThreads, AGraphWithWorkersGivesTheSamePicture) {
  ZEL_REQUIRE_FFMPEG();
  VideoFrame outs[2];
  const char* counts[2] = {"1", "0"};
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<AVFilterVideoProcessor> p(AVFilterVideoProcessor::create());
    ASSERT_TRUE(p);
    // Set before the first frame, because the graph is built then. 0 leaves the number of workers
    // to FFmpeg.
    p->set("avfilter.threads", counts[i]);
    p->set("avfilter", "scale=160:90,boxblur=2");
    VideoFrame in = grayFrame(320, 180, 0, 0);
    // Row y is filled with the value y, up to 179, which fits in a byte. Workers split a picture
    // by rows, and with a different value in each row a missing or misplaced slice would change
    // the result, which a flat picture would hide.
    for (int y = 0; y < 180; ++y) std::memset(in.buffer(0)->data() + y * in.bytesPerLine(0), y, 320);
    outs[i] = p->process(in, VideoFormat(PixelFormat::gray));
    ASSERT_TRUE(outs[i].isValid()) << counts[i];
  }
  ASSERT_EQ(outs[0].width(), 160);
  ASSERT_EQ(outs[1].width(), 160);
  // Compared row by row over the 160 picture bytes. The rows may have padding whose content isn't
  // defined, and the two frames may have different strides.
  for (int y = 0; y < 90; ++y)
    ASSERT_EQ(std::memcmp(outs[0].buffer(0)->data() + y * outs[0].bytesPerLine(0),
                          outs[1].buffer(0)->data() + y * outs[1].bytesPerLine(0), 160), 0) << "row " << y;
}

// The pooled converter of a thread is freed while the thread ends; with the platform's count of workers
// that must not wait for ever (it would on Windows with workers: the loader lock).
TEST(AVFilterThreadsChild, DISABLED_APooledGraphIsFreedAtItsThreadsEnd) {
  // A hang in the thread's cleanup would otherwise block this process without a result. The limit
  // turns it into a failure that names the step.
  zel::test::Watchdog watchdog(std::chrono::seconds(60), "freeing a pooled filter graph at a thread's end");
  // A new thread each round, so a converter is created and freed each time and the teardown is
  // tried more than once.
  for (int round = 0; round < 3; ++round) {
    std::thread user([] {
      // The conversion runs on the new thread because the pooled converter belongs to the thread
      // that calls to().
      VideoFrame rgba = grayFrame(1920, 1080, 50, 0).to(VideoFormat(PixelFormat::rgba), 960, 540);
      EXPECT_TRUE(rgba.isValid());
    });
    // join returns after the thread's thread-local objects have been destroyed, so this is where a
    // blocked cleanup would wait.
    user.join();
  }
}

TEST(AVFilterThreads, APooledGraphIsFreedAtItsThreadsEnd) {
  ZEL_REQUIRE_FFMPEG();
  const zel::test::ChildResult r = zel::test::runTestInChild(
      "AVFilterThreadsChild.DISABLED_APooledGraphIsFreedAtItsThreadsEnd", {{"ASAN_OPTIONS", "detect_leaks=0"}});
  // Checked first because a skipped child has no passed line and would be reported as a failure
  // below.
  if (zel::test::childSkipped(r)) GTEST_SKIP() << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// ---- AVFilter audio ------------------------------------------------------------------------------------

const AudioFormat kStereo = fmt(AudioFormat::F32, 0x3, 48000);

struct AudioRun {
  double duration = 0;
  std::vector<double> timestamps;
  std::vector<double> left, right;
};

// start is taken by reference and moved on, so a later run continues the sine and its times where
// this one stopped. A jump in either would look like a fault of the graph that a test changes
// between two runs.
AudioRun runAudio(AVFilterAudioProcessor& p, double seconds, int64_t& start, const AudioFormat& out = kStereo) {
  AudioRun r;
  const int total = static_cast<int>(seconds * kStereo.sampleRate());
  // Whole blocks are pushed, so the input is rounded up: 1.0 s asks for 48000 samples and gets 47
  // blocks, 48128 samples or about 1.0027 s. The expected durations in the tests use that count.
  for (int done = 0; done < total; done += 1024, start += 1024) {
    AudioFrame result = p.process(sineFrame(kStereo, 1024, 1000, start), out);
    if (!result.isValid()) continue;
    // Durations are added up from the frames that came out, so samples still held in the graph
    // aren't included.
    r.duration += result.duration();
    r.timestamps.push_back(result.timestamp());
    auto l = channel(result, 0), rr = channel(result, 1);
    r.left.insert(r.left.end(), l.begin(), l.end());
    r.right.insert(r.right.end(), rr.begin(), rr.end());
  }
  return r;
}

TEST(AVFilterAudio, PlainGraphPassesSamplesThrough) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AVFilterAudioProcessor> p(AVFilterAudioProcessor::create());
  ASSERT_TRUE(p);
  int64_t start = 0;
  const AudioRun r = runAudio(*p, 1.0, start);
  // The tolerance is far below the length of one sample, so a single lost or added sample would
  // fail: nothing is held back without a filter.
  EXPECT_NEAR(r.duration, 1024.0 * 47 / 48000, 1e-9);
  // The period is 48 samples, so the crest falls exactly on sample 12 and the peak can be checked
  // tightly.
  EXPECT_NEAR(peak(r.left), 0.5, 1e-4);
  EXPECT_NEAR(peak(r.right), 0.25, 1e-4);
}

TEST(AVFilterAudio, TempoChangesDurationAndRunsTimestamps) {
  ZEL_REQUIRE_FFMPEG();
  // Two seconds at 1.5 last about 1.33 s and at 0.5 about 4 s.
  const std::pair<float, double> tempos[] = {{1.5f, 2.0 / 1.5}, {0.5f, 2.0 / 0.5}};
  for (const auto& [tempo, expected] : tempos) {
    std::unique_ptr<AVFilterAudioProcessor> p(AVFilterAudioProcessor::create());
    ASSERT_TRUE(p);
    p->tempo(tempo);
    int64_t start = 0;
    const AudioRun fast = runAudio(*p, 2.0, start);
    // atempo works on overlapping windows and keeps the last one back, so the duration falls a
    // little short of the exact value.
    EXPECT_NEAR(fast.duration, expected, 0.1) << tempo;
    ASSERT_GE(fast.timestamps.size(), 2u);
    for (size_t i = 1; i < fast.timestamps.size(); ++i) EXPECT_GT(fast.timestamps[i], fast.timestamps[i - 1]);
    EXPECT_NEAR(frequency(fast.left, 48000), 1000, 5) << tempo;  // the pitch stays
    // Back to 1: the graph is rebuilt without atempo and the stream keeps its own times.
    p->tempo(1.0f);
    const AudioRun normal = runAudio(*p, 1.0, start);
    EXPECT_NEAR(normal.duration, 1024.0 * 47 / 48000, 0.03) << tempo;
    ASSERT_FALSE(normal.timestamps.empty());
    // start has already moved past the last block, so that block began at start - 1024. The times
    // must be those of the input again, not a sum that carries on from the stretched part.
    EXPECT_NEAR(normal.timestamps.back(), double(start - 1024) / 48000, 1e-3);
  }
}

// One atempo takes 0.5 to 100 (0.5 to 2 in FFmpeg 4): the tempos beyond run through a chain of them, at the
// pitch they had.
TEST(AVFilterAudio, TemposBeyondOneAtempoRunThroughAChain) {
  ZEL_REQUIRE_FFMPEG();
  struct Row {
    float tempo;
    // At 250 a second of input would give just 4 ms, less than the stages hold back, so that row
    // pushes 60 s for an expected 0.24 s.
    double seconds;  // of input: each stage holds back a window of its own, which a long input outweighs
  };
  // With stages of at least 0.5, a tempo of 0.25 takes two and 0.04 takes five, since 0.5 to the
  // fourth is still 0.0625. 250 lies above the largest single stage of 100.
  for (const Row& row : {Row{0.25f, 1.0}, Row{0.04f, 1.0}, Row{250.0f, 60.0}}) {
    const float tempo = row.tempo;
    const double expected = row.seconds / tempo;
    std::unique_ptr<AVFilterAudioProcessor> p(AVFilterAudioProcessor::create());
    ASSERT_TRUE(p);
    int64_t start = 0;
    runAudio(*p, 0.1, start);  // the graph first built without atempo, then rebuilt with the chain
    p->tempo(tempo);
    const AudioRun r = runAudio(*p, row.seconds, start);
    // The bounds are wide because of the held-back windows. They still tell a complete chain from
    // one with a stage missing, which would be off by a factor of about two or more.
    EXPECT_GT(r.duration, expected * 0.5) << tempo;
    EXPECT_LT(r.duration, expected * 1.5 + 0.03) << tempo;
    if (tempo < 1) {
      EXPECT_NEAR(frequency(r.left, 48000), 1000, 5) << tempo;
    }
  }
}

// A tempo no chain reaches fails the rebuild: push refuses its frames (never sends into the half-built
// graph) until a tempo that works comes.
TEST(AVFilterAudio, ATempoNoChainReachesFailsCleanlyAndRecovers) {
  ZEL_REQUIRE_FFMPEG();
  // No product of stages gives NaN, infinity, zero or a negative tempo. 1e-30 is positive but
  // would take about a hundred stages of 0.5. A loop that divides until the rest is in range must
  // stop for each of these values.
  const float refused[] = {std::nanf(""), std::numeric_limits<float>::infinity(), 0.0f, -1.0f, 1e-30f};
  for (const float tempo : refused) {
    std::unique_ptr<AVFilterAudioProcessor> p(AVFilterAudioProcessor::create());
    ASSERT_TRUE(p);
    int64_t start = 0;
    // The graph works before the change, so what fails afterwards is the rebuild and not the first
    // build.
    EXPECT_GT(runAudio(*p, 0.1, start).duration, 0) << tempo;
    LogCapture log;
    p->tempo(tempo);
    AudioFrame out;
    // Three frames, because the state after the failure counts as well: the second and third must
    // be refused like the first one.
    for (int i = 0; i < 3; ++i, start += 1024) EXPECT_FALSE(p->process(sineFrame(kStereo, 1024, 1000, start), out));
    EXPECT_FALSE(log.containing("tempo").empty()) << tempo;
    p->tempo(1.5f);
    // A second at 1.5 gives about 0.67 s, which shows that the new tempo is in effect and not just
    // that frames pass again.
    EXPECT_NEAR(runAudio(*p, 1.0, start).duration, 1.0 / 1.5, 0.1) << tempo;
  }
}

TEST(AVFilterAudio, VolumeAndMuteCommandsMidStream) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AVFilterAudioProcessor> p(AVFilterAudioProcessor::create());
  ASSERT_TRUE(p);
  // Volume and mute are separate settings. Mute wins while it is on, and the volume must come back
  // when it is lifted.
  p->volume(0.8f);
  p->mute(true);
  int64_t start = 0;
  EXPECT_NEAR(peak(runAudio(*p, 0.2, start).left), 0.0, 1e-6);
  {
    // A filter that stays takes the new values as commands: the graph is not built again.
    LogCapture log;
    p->mute(false);
    // The first 2048 samples, two blocks, are skipped because a command may take effect later than
    // the call. After that the earlier volume is back: 0.5 * 0.8 = 0.4.
    EXPECT_NEAR(peak(runAudio(*p, 0.2, start).left, 2048), 0.4, 0.01);
    p->volume(0.5f);
    EXPECT_NEAR(peak(runAudio(*p, 0.2, start).left, 2048), 0.25, 0.01);
    p->mute(true);
    EXPECT_NEAR(peak(runAudio(*p, 0.2, start).left, 2048), 0.0, 1e-6);
    // A built graph logs its description, so no such line means that the changes above reached the
    // running filter.
    EXPECT_TRUE(log.containing(" filter graph:").empty());
  }
  p->mute(false);
  // At full volume without mute there is nothing left to apply. Both channels must return to their
  // own levels, 0.5 and 0.25, so a factor left over from before would show.
  p->volume(1.0f);  // the volume filter goes
  const AudioRun back = runAudio(*p, 0.2, start);
  EXPECT_NEAR(peak(back.left, 2048), 0.5, 0.01);
  EXPECT_NEAR(peak(back.right, 2048), 0.25, 0.01);
}

TEST(AVFilterAudio, ChannelVolumesUseThePanFilter) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AVFilterAudioProcessor> p(AVFilterAudioProcessor::create());
  ASSERT_TRUE(p);
  // The second argument selects the channel. The right one carries 0.25 and drops to 0.125, while
  // the left stays at 0.5; a plain volume filter would change both.
  p->volume(0.5f, 1);  // right at half
  int64_t start = 0;
  const AudioRun r = runAudio(*p, 0.2, start);
  EXPECT_NEAR(peak(r.left, 1024), 0.5, 0.01);
  EXPECT_NEAR(peak(r.right, 1024), 0.125, 0.01);
  EXPECT_EQ(describeChannelLayout(0x3), "stereo");
}

TEST(AVFilterAudio, OutputFormatAndUserGraph) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AVFilterAudioProcessor> p(AVFilterAudioProcessor::create());
  ASSERT_TRUE(p);
  // The user's graph ends in mono, but the caller asks for stereo in another sample type and rate.
  // The processor must therefore convert after the user's filters.
  p->set("avfilter", "pan=mono|c0=c0");
  int64_t start = 0;
  const AudioFormat out = fmt(AudioFormat::S16, 0x3, 44100);
  const AudioRun r = runAudio(*p, 1.0, start, out);
  EXPECT_NEAR(r.duration, 1024.0 * 47 / 48000, 0.05);
  // The left as a centre channel, spread to both output channels at -3 dB.
  EXPECT_NEAR(peak(r.left, 1024), 0.5 * (std::numbers::sqrt2 / 2), 0.02);
  EXPECT_NEAR(peak(r.right, 1024), 0.5 * (std::numbers::sqrt2 / 2), 0.02);
  EXPECT_NEAR(frequency(r.left, 44100), 1000, 3);
}

TEST(AVFilterAudio, BadGraphFailsAndRecovers) {
  ZEL_REQUIRE_FFMPEG();
  std::unique_ptr<AVFilterAudioProcessor> p(AVFilterAudioProcessor::create());
  ASSERT_TRUE(p);
  LogCapture log;
  // The filter exists but its option has no value, so this fails on the arguments, where the video
  // test fails on an unknown name.
  p->set("avfilter", "atempo=");
  AudioFrame out;
  EXPECT_FALSE(p->process(sineFrame(kStereo, 1024, 1000, 0), out));
  EXPECT_FALSE(log.messages().empty());
  p->set("avfilter", "anull");
  int64_t start = 0;
  EXPECT_GT(runAudio(*p, 0.1, start).duration, 0.0);
}

// ---- registration ----------------------------------------------------------------------------------------

TEST(FFmpegProcessors, RegisteredInOrder) {
  const auto& audio = FrameProcessor<AudioFrame>::registered();
  const auto& video = FrameProcessor<VideoFrame>::registered();
  // A name that isn't in the list gives the list's size. The ASSERT_LT against size() therefore
  // checks that the name is registered at all, and the others compare the order.
  auto pos = [](const std::vector<std::string>& v, const char* n) {
    return std::find(v.begin(), v.end(), n) - v.begin();
  };
  ASSERT_LT(pos(audio, "AVFilter"), static_cast<long>(audio.size()));
  EXPECT_LT(pos(audio, "AVFilter"), pos(audio, "SWResample"));
  EXPECT_LT(pos(video, "AVFilter"), pos(video, "SWScale"));
  ASSERT_LT(pos(video, "SWScale"), static_cast<long>(video.size()));
}

TEST(FFmpegProcessors, DefaultsAreTheFilterProcessors) {
  ZEL_REQUIRE_FFMPEG();
  // A null name asks for the default processor. The casts below check its actual type, which must
  // be the AVFilter one that is registered ahead of SWResample and SWScale.
  auto audio = FrameProcessor<AudioFrame>::create(nullptr);
  auto video = FrameProcessor<VideoFrame>::create(nullptr);
  EXPECT_TRUE(dynamic_cast<AVFilterAudioProcessor*>(audio.get()));
  EXPECT_TRUE(dynamic_cast<AVFilterVideoProcessor*>(video.get()));
  EXPECT_TRUE(dynamic_cast<AudioProcessorSWR*>(FrameProcessor<AudioFrame>::create("SWResample").get()));
  // The pooled converter behind VideoFrame::to.
  VideoFrame rgba = grayFrame(33, 17, 128, 1.0).to(VideoFormat(PixelFormat::rgba));
  ASSERT_TRUE(rgba.isValid());
  EXPECT_EQ(rgba.width(), 33);
  EXPECT_EQ(rgba.format().format(), PixelFormat::rgba);
}

// Where FFmpeg is absent (the Windows build under Wine); in a child process, since other tests of this
// program load stand-in libraries.
TEST(FFmpegProcessorsChild, DISABLED_WithoutFFmpegCreationFailsWithALogLine) {
  LogCapture log;
  EXPECT_FALSE(FrameProcessor<AudioFrame>::create("SWResample"));
  EXPECT_FALSE(FrameProcessor<VideoFrame>::create("SWScale"));
  EXPECT_FALSE(FrameProcessor<AudioFrame>::create("AVFilter"));
  // The default is tried as well as the names: without the libraries no processor can stand in for
  // another, and the result must be null.
  EXPECT_FALSE(FrameProcessor<VideoFrame>::create(nullptr));
  EXPECT_FALSE(log.messages().empty());
}

TEST(FFmpegProcessors, WithoutFFmpegCreationFailsWithALogLine) {
  if (test::ffmpegInstalled()) GTEST_SKIP() << "FFmpeg is present here";
  const zel::test::ChildResult r =
      zel::test::runTestInChild("FFmpegProcessorsChild.DISABLED_WithoutFFmpegCreationFailsWithALogLine", {});
  // Exit code and passed line are both checked, since a child that ran no test would also exit
  // with 0.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace ffmpeg
