// The default writer on FFmpeg's muxer and encoders: a 2 s 720p clip with sound into .mp4 (H.264 + AAC)
// and .mkv, read back with FFmpeg's demuxer and checked with ffprobe. Runs once this build has a muxer that
// writes and the FFmpeg encoders; skipped before.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tests/ffmpeg/media_fixture.h"
#include "tests/ffmpeg/writer_media.h"
#include "zel/encoder.h"

namespace ffmpeg::test {
namespace {

using namespace zel::abi;

constexpr int kFrames = 50;  // 2 s at 25 fps
constexpr int kAudioFrames = 100;  // 2 s of 20 ms

VideoFrame picture(int i) {
  VideoFrame frame(1280, 720, VideoFormat(PixelFormat::yuv420p));
  frame.setBuffers(nullptr);
  for (int p = 0; p < 3; ++p) {
    const auto plane = frame.buffer(p);
    for (size_t k = 0; k < plane->size(); ++k) plane->data()[k] = static_cast<uint8_t>((k + i * 3) * (p + 1));
  }
  frame.setTimestamp(i / 25.0).setDuration(1 / 25.0);
  return frame;
}

AudioFrame sound(int i) {
  const AudioFormat format(AudioFormat::F32P, 2, 48000);
  AudioFrame frame(format, 960);
  // The frame's memory starts uninitialised: a 440 Hz tone, so the encoder gets real samples.
  for (int c = 0; c < 2; ++c) {
    auto* samples = reinterpret_cast<float*>(frame.buffer(c)->data());
    for (int k = 0; k < 960; ++k)
      samples[k] = 0.25f * static_cast<float>(std::sin((i * 960 + k) * 2 * std::numbers::pi * 440 / 48000));
  }
  frame.setTimestamp(i * 0.02);
  return frame;
}

// One 720p 25 fps track and one stereo 48 kHz track; an empty codec name leaves the choice to the writer.
MediaInfo clipInfo(const char* videoCodec, const char* audioCodec) {
  MediaInfo info;
  info.video.resize(1);
  info.video[0].codec.codec = videoCodec;
  info.video[0].codec.width = 1280;
  info.video[0].codec.height = 720;
  info.video[0].codec.format = PixelFormat::yuv420p;
  info.video[0].codec.frameRate = 25;
  info.audio.resize(1);
  info.audio[0].codec.codec = audioCodec;
  info.audio[0].codec.channels = 2;
  info.audio[0].codec.sampleRate = 48000;
  info.audio[0].codec.sampleFormat = AudioFormat::F32P;
  return info;
}

TEST(FrameWriterMedia, ClipWrittenToMp4AndMkvReadsBackWithItsFramesAndTimes) {
  if (!VideoEncoder::create("FFmpeg") || !AudioEncoder::create("FFmpeg"))
    GTEST_SKIP() << "no FFmpeg encoders in this build";
  for (const char* extension : {"mp4", "mkv"}) {
    SCOPED_TRACE(extension);
    const std::string path = (fixtureDirectory() / (std::string("clip.") + extension)).string();
    FrameWriter::Ptr writer = FrameWriter::create();
    writer->setMedia(path);
    const MediaInfo info = clipInfo("h264", "aac");
    writer->setMediaInfo(&info);
    std::string skip;
    if (!startWriter(*writer, &skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
    for (int i = 0, a = 0; i < kFrames; ++i) {
      ASSERT_TRUE(writer->write(picture(i), 0));
      for (; a < (i + 1) * 2; ++a) ASSERT_TRUE(writer->write(sound(a), 0));
    }
    ASSERT_TRUE(writer->set(State::Stopped));
    writer.reset();

    const DemuxedStream video = demux(path, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video.video.codec, "h264");
    EXPECT_EQ(video.video.width, 1280);
    ASSERT_EQ(video.packets.size(), static_cast<size_t>(kFrames));
    std::vector<double> times;
    for (const Packet& p : video.packets) times.push_back(p.pts);
    std::sort(times.begin(), times.end());
    for (int i = 0; i < kFrames; ++i) EXPECT_NEAR(times[i] - times[0], i / 25.0, 0.002) << "frame " << i;
    const DemuxedStream audio = demux(path, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(audio.audio.codec, "aac");
    EXPECT_GE(audio.packets.size(), static_cast<size_t>(kAudioFrames * 960 / 1024));

    std::string probe;
    ASSERT_TRUE(runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                           "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + path + "'",
                           &probe));
    EXPECT_EQ(lines(probe), std::vector<std::string>{"h264,1280,720," + std::to_string(kFrames)});
  }
}

// Tracks described without codec names: each container gets a common codec of its own for both.
TEST(FrameWriterMedia, TracksWithoutCodecNamesGetTheContainersCommonCodecs) {
  if (!VideoEncoder::create("FFmpeg") || !AudioEncoder::create("FFmpeg"))
    GTEST_SKIP() << "no FFmpeg encoders in this build";
  struct Case {
    const char* extension;
    const char* streams;
  } const cases[] = {{"mp4", "h264\naac"}, {"mkv", "h264\naac"}, {"webm", "vp9\nopus"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string path = (fixtureDirectory() / (std::string("nocodec.") + c.extension)).string();
    FrameWriter::Ptr writer = FrameWriter::create();
    writer->setMedia(path);
    const MediaInfo info = clipInfo("", "");
    writer->setMediaInfo(&info);
    std::string skip;
    if (!startWriter(*writer, &skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
    for (int i = 0, a = 0; i < 10; ++i) {
      ASSERT_TRUE(writer->write(picture(i), 0));
      for (; a < (i + 1) * 2; ++a) ASSERT_TRUE(writer->write(sound(a), 0));
    }
    ASSERT_TRUE(writer->set(State::Stopped));
    writer.reset();
    std::string probe;
    ASSERT_TRUE(runCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + path + "'", &probe));
    std::vector<std::string> names = lines(probe);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = lines(c.streams);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

// One writer used for several files in turn: every stop ends a file that reads back whole, and the next
// start makes a new one with encoders of its own.
TEST(FrameWriterMedia, AStoppedWriterWritesTheNextFileAfresh) {
  if (!VideoEncoder::create("FFmpeg")) GTEST_SKIP() << "no FFmpeg encoders in this build";
  struct Case {
    const char* extension;
    const char* codec;
  } const cases[] = {{"mp4", "h264"}, {"mkv", "mpeg4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    FrameWriter::Ptr writer = FrameWriter::create();
    MediaInfo info = clipInfo(c.codec, "");
    info.audio.clear();
    info.video[0].codec.width = 320;
    info.video[0].codec.height = 180;
    writer->setMediaInfo(&info);
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run);
      const std::string path =
          (fixtureDirectory() / ("again" + std::to_string(run) + "." + c.extension)).string();
      writer->setMedia(path);
      std::string skip;
      if (!startWriter(*writer, &skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        return;
      }
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer->write(picture(i).to(VideoFormat(PixelFormat::yuv420p), 320, 180), 0));
      ASSERT_TRUE(writer->set(State::Stopped));
      std::string probe;
      ASSERT_TRUE(runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + path + "'",
                             &probe));
      EXPECT_EQ(lines(probe), std::vector<std::string>{std::string(c.codec) + ",320,180,5"});
    }
  }
}

// Sample rates from the lowest to the highest a file holds are written and read back; a rate beyond any
// file's reach is refused before anything is opened, and an unknown one (0) comes from the first frame.
TEST(FrameWriterMedia, SampleRatesAFileCannotHoldAreRefusedAtTheStart) {
  if (!AudioEncoder::create("FFmpeg")) GTEST_SKIP() << "no FFmpeg encoders in this build";
  struct Case {
    int described;
    int written;  // the frames' rate
    bool runs;
  } const cases[] = {{1, 1, true}, {8000, 8000, true}, {384000, 384000, true}, {0, 8000, true},
                     {1000000000, 1000000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.described);
    const std::string path = (fixtureDirectory() / ("rate" + std::to_string(c.described) + ".mkv")).string();
    FrameWriter::Ptr writer = FrameWriter::create();
    writer->setMedia(path);
    MediaInfo info;
    info.audio.resize(1);
    info.audio[0].codec.codec = "pcm_s16le";
    info.audio[0].codec.channels = 2;
    info.audio[0].codec.sampleRate = c.described;
    info.audio[0].codec.sampleFormat = AudioFormat::S16;
    writer->setMediaInfo(&info);
    ASSERT_EQ(writer->set(State::Running), c.runs);
    if (!c.runs) {
      std::string detail;
      EXPECT_EQ(getError(&detail), -2);
      EXPECT_NE(detail.find("sample rate"), std::string::npos) << detail;
      EXPECT_FALSE(writer->write(AudioFrame(AudioFormat(AudioFormat::S16, 2, c.written), 64), 0));
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    // 2 s of silence in frames of a tenth of a second, or of one sample below 10 Hz.
    const int samples = c.written >= 10 ? c.written / 10 : 1;
    const int frames = c.written >= 10 ? 20 : 2 * c.written;
    for (int i = 0; i < frames; ++i) {
      AudioFrame frame(AudioFormat(AudioFormat::S16, 2, c.written), samples);
      std::memset(frame.buffer(0)->data(), 0, frame.buffer(0)->size());
      frame.setTimestamp(static_cast<double>(i) * samples / c.written);
      ASSERT_TRUE(writer->write(frame, 0)) << i;
    }
    ASSERT_TRUE(writer->set(State::Stopped));
    std::string probe;
    ASSERT_TRUE(runCommand("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 '" +
                               path + "'",
                           &probe));
    EXPECT_EQ(lines(probe), std::vector<std::string>{std::to_string(c.written) + ",2"});
  }
}

}  // namespace
}  // namespace ffmpeg::test
#endif
