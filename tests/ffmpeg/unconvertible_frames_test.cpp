// Frames whose declared shape the converters cannot take as it stands: a palette picture without its
// palette, Bayer mosaics that are not whole 2x2 tiles, audio frames that declare more samples than their
// planes hold. Each either converts soundly or is refused with a log line, through VideoFrame::to /
// AudioFrame::to, through each processor on its own and (the palette) through a FrameWriter; never a
// read outside the frame (the sanitizer build proves it) or an abort inside FFmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "ffmpeg/plugin/audio_processor_swr.h"
#include "ffmpeg/plugin/avfilter_audio_processor.h"
#include "ffmpeg/plugin/avfilter_video_processor.h"
#include "ffmpeg/plugin/video_processor_sws.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/audio_frame.h"
#include "zel/video_frame.h"
#if __has_include(<libavformat/avformat.h>)
#include "tests/ffmpeg/media_fixture.h"
#include "tests/ffmpeg/writer_media.h"
#include "zel/encoder.h"
#include "zel/frame_writer.h"
#include "zel/media_info.h"
#endif


namespace ffmpeg {
namespace {

using zel::abi::AudioFormat;
using zel::abi::AudioFrame;
using zel::abi::LogLevel;
using zel::abi::PixelFormat;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;
using zel::test::LogCapture;

// A frame of the format with allocated, zero-filled planes.
VideoFrame blankFrame(int w, int h, PixelFormat f) {
  int strides[4] = {};
  VideoFrame frame(w, h, VideoFormat(f), strides, nullptr);
  for (int i = 0; i < frame.format().planeCount(); ++i)
    if (auto b = frame.buffer(i)) std::memset(b->data(), 0, b->size());
  return frame;
}

// The pixel at (x, y) of an RGBA frame as 0xRRGGBBAA.
uint32_t rgbaAt(const VideoFrame& f, int x, int y) {
  const uint8_t* p = f.buffer(0)->constData() + static_cast<ptrdiff_t>(y) * f.bytesPerLine(0) + 4 * x;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The ways a video frame reaches libswscale: the pooled processor behind VideoFrame::to, and each
// processor made directly.
enum class VideoPath { To, SWScale, AVFilter };
const VideoPath kVideoPaths[] = {VideoPath::To, VideoPath::SWScale, VideoPath::AVFilter};
const char* pathName(VideoPath p) { return p == VideoPath::To ? "to" : p == VideoPath::SWScale ? "SWScale" : "AVFilter"; }

VideoFrame convert(const VideoFrame& in, PixelFormat out, VideoPath path) {
  if (path == VideoPath::To) return in.to(VideoFormat(out));
  std::unique_ptr<zel::abi::VideoProcessor> p;
  if (path == VideoPath::SWScale) p.reset(VideoProcessorSWS::create());
  else p.reset(AVFilterVideoProcessor::create());
  return p ? p->process(in, VideoFormat(out)) : VideoFrame();
}

// A palette frame without a palette converts with every entry transparent black; a palette shorter
// than 256 entries keeps its entries and the rest are transparent black.
TEST(UnconvertibleFrames, PaletteFrameWithoutOrWithAShortPaletteConverts) {
  ZEL_REQUIRE_FFMPEG();
  struct Case {
    const char* name;
    size_t paletteBytes;  // SIZE_MAX: no "palette" entry
    uint8_t index;        // of every pixel
    uint32_t rgba;
  } const cases[] = {
      {"no palette", SIZE_MAX, 7, 0x00000000},
      {"empty palette", 0, 0, 0x00000000},
      {"one entry, index 0", 4, 0, 0xFF0000FF},
      {"one entry, index 1", 4, 1, 0x00000000},
      {"one byte short, index 255", 1023, 255, 0x00000000},
      {"whole palette, index 255", 1024, 255, 0xFF0000FF},
      {"longer than a palette", 4096, 255, 0xFF0000FF},
  };
  for (const VideoPath path : kVideoPaths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pathName(path)) + ": " + c.name);
      VideoFrame frame = blankFrame(16, 16, PixelFormat::pal8);
      ASSERT_TRUE(frame.isValid());
      std::memset(frame.buffer(0)->data(), c.index, frame.buffer(0)->size());
      if (c.paletteBytes != SIZE_MAX) {
        // Every entry opaque red (native-endian 0xAARRGGBB words).
        std::string palette(c.paletteBytes, '\0');
        for (size_t at = 0; at + 4 <= palette.size(); at += 4) {
          const uint32_t red = 0xFFFF0000u;
          std::memcpy(&palette[at], &red, 4);
        }
        frame.setMetadata("palette", palette);
      }
      const VideoFrame rgba = convert(frame, PixelFormat::rgba, path);
      ASSERT_TRUE(rgba.isValid());
      EXPECT_EQ(rgba.width(), 16);
      EXPECT_EQ(rgba.height(), 16);
      EXPECT_EQ(rgbaAt(rgba, 0, 0), c.rgba);
      EXPECT_EQ(rgbaAt(rgba, 15, 15), c.rgba);
    }
  }
}

// Bayer mosaics convert only as whole 2x2 tiles (libswscale's Bayer reader takes two rows a pass and
// aborts the process on other heights); the rest is refused with a log line, on every path.
TEST(UnconvertibleFrames, BayerFramesOfPartTilesAreRefused) {
  ZEL_REQUIRE_FFMPEG();
  struct Size {
    int w, h;
    bool whole;
  } const sizes[] = {{1, 1, false}, {2, 2, true},  {2, 3, false}, {3, 2, false}, {3, 3, false},
                     {4, 4, true},  {17, 5, false}, {16, 6, true}, {2, 1, false}, {1, 2, false}};
  const PixelFormat formats[] = {PixelFormat::bayer_bggr8, PixelFormat::bayer_rggb8, PixelFormat::bayer_bggr16le};
  for (const VideoPath path : kVideoPaths) {
    for (const PixelFormat f : formats) {
      for (const Size& s : sizes) {
        SCOPED_TRACE(std::string(pathName(path)) + " " + VideoFormat(f).name() + " " + std::to_string(s.w) + "x" +
                     std::to_string(s.h));
        const VideoFrame frame = blankFrame(s.w, s.h, f);
        ASSERT_TRUE(frame.isValid());
        LogCapture log(LogLevel::Warning);
        const VideoFrame out = convert(frame, PixelFormat::yuv420p, path);
        EXPECT_EQ(out.isValid(), s.whole);
        if (s.whole) {
          EXPECT_EQ(out.width(), s.w);
          EXPECT_EQ(out.height(), s.h);
          EXPECT_TRUE(log.containing("Bayer").empty());
        } else {
          EXPECT_FALSE(log.containing("no whole 2x2 Bayer tiles").empty());
        }
      }
    }
  }
}

// The ways an audio frame reaches a converter.
enum class AudioPath { To, SWResample, AVFilter };
const AudioPath kAudioPaths[] = {AudioPath::To, AudioPath::SWResample, AudioPath::AVFilter};
const char* pathName(AudioPath p) {
  return p == AudioPath::To ? "to" : p == AudioPath::SWResample ? "SWResample" : "AVFilter";
}

AudioFrame convert(const AudioFrame& in, const AudioFormat& out, AudioPath path) {
  if (path == AudioPath::To) return in.to(out);
  std::unique_ptr<zel::abi::AudioProcessor> p;
  if (path == AudioPath::SWResample) p.reset(AudioProcessorSWR::create());
  else p.reset(AVFilterAudioProcessor::create());
  if (!p) return AudioFrame();
  return p->process(in, out);
}

AudioFormat audioFormat(AudioFormat::SampleFormat sf, int channels, int rate) {
  AudioFormat f;
  f.setSampleFormat(sf);
  f.setChannels(channels);
  f.setSampleRate(rate);
  return f;
}

// Declared samples per channel one over what the planes hold (and far over) are refused (logged); the
// planes' own count and fewer convert; zero and negative counts are no frame at all.
TEST(UnconvertibleFrames, AudioFramesDeclaringMoreSamplesThanTheirBytesAreRefused) {
  ZEL_REQUIRE_FFMPEG();
  constexpr int kHeld = 480;  // samples per channel the planes hold
  struct Case {
    int declared;
    bool converts;
    bool logged;
  } const cases[] = {{kHeld + 1, false, true}, {kHeld * 100, false, true}, {INT32_MAX, false, true},
                     {kHeld, true, false},     {kHeld - 1, true, false},   {kHeld / 2, true, false},
                     {0, false, false},        {-1, false, false}};
  const AudioFormat inputs[] = {audioFormat(AudioFormat::S16, 2, 48000), audioFormat(AudioFormat::F32P, 2, 48000),
                                audioFormat(AudioFormat::F32P, 6, 44100)};
  const AudioFormat target = audioFormat(AudioFormat::F32, 2, 44100);
  for (const AudioPath path : kAudioPaths) {
    for (const AudioFormat& f : inputs) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pathName(path)) + " " + std::to_string(f.channels()) + " channels, planar " +
                     std::to_string(f.isPlanar()) + ", declared " + std::to_string(c.declared));
        AudioFrame frame(f, kHeld);
        ASSERT_TRUE(frame.isValid());
        frame.setSamplesPerChannel(c.declared);
        LogCapture log(LogLevel::Warning);
        const AudioFrame out = convert(frame, target, path);
        EXPECT_EQ(out.isValid(), c.converts);
        if (c.converts) {
          EXPECT_GT(out.samplesPerChannel(), 0);
        }
        EXPECT_EQ(!log.containing("samples per channel need").empty(), c.logged);
      }
    }
  }
}

#if __has_include(<libavformat/avformat.h>)
// The writer path of a palette frame without its palette: the encoder's conversion gets a zero palette,
// and every frame written reads back.
TEST(UnconvertibleFrames, PaletteFramesWithoutAPaletteAreWritten) {
  if (!zel::abi::VideoEncoder::create("FFmpeg")) GTEST_SKIP() << "no FFmpeg encoders in this build";
  const std::string path = (test::fixtureDirectory() / "pal8.mkv").string();
  zel::abi::FrameWriter::Ptr writer = zel::abi::FrameWriter::create();
  writer->setMedia(path);
  zel::abi::MediaInfo info;
  info.video.resize(1);
  info.video[0].codec.codec = "ffv1";
  info.video[0].codec.width = 16;
  info.video[0].codec.height = 16;
  info.video[0].codec.format = PixelFormat::yuv420p;
  info.video[0].codec.frameRate = 25;
  writer->setMediaInfo(&info);
  std::string skip;
  if (!test::startWriter(*writer, &skip)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  constexpr int kFrames = 3;
  for (int i = 0; i < kFrames; ++i) {
    VideoFrame frame = blankFrame(16, 16, PixelFormat::pal8);
    std::memset(frame.buffer(0)->data(), 200 + i, frame.buffer(0)->size());
    frame.setTimestamp(i / 25.0).setDuration(1 / 25.0);
    EXPECT_TRUE(writer->write(frame, 0)) << i;
  }
  ASSERT_TRUE(writer->set(zel::abi::State::Stopped));
  writer.reset();
  const test::DemuxedStream video = test::demux(path, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(video.video.width, 16);
  EXPECT_EQ(video.packets.size(), static_cast<size_t>(kFrames));
}
#endif

}  // namespace
}  // namespace ffmpeg
