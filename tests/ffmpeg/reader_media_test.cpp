// FrameReader "default" on clips made by the ffmpeg tool, read end to end through the FFmpeg demuxer and
// decoders: per stream the frame count, the timestamps and the picture hashes equal the tool's decoding
// with the same decoder, and the audio sample total equals ffprobe's.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/ffmpeg/media_fixture.h"
#include "tests/ffmpeg/reference_frames.h"
#include "zel/frame_reader.h"

namespace ffmpeg::test {
namespace {

using zel::abi::AudioFrame;
using zel::abi::FrameReader;
using zel::abi::MediaType;
using zel::abi::State;

// Checks the reader against what the ffmpeg tools report for the same clip, and checks how it
// reports sizes, failed opens and stream ends. The tests share one course: make a clip or name a
// missing file, set the media and callbacks, start, wait for Stopped, and only then compare what
// the callbacks gathered. None of them calls stop, so each relies on the load ending by itself.
// Clips the tool cannot make skip the test instead of failing it.
struct ReaderCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* label;
  const char* file;
  const char* encode;
  // The reader's own name for the decoder, which can differ from the tool's: "dav1d" here goes
  // with "libdav1d" in the reference.
  const char* videoDecoder;
  const char* reference;  // the tool's decoder for the reference pictures
  const char* pixFmt;
  // False for a clip without a sound stream, where there is no sample total to compare.
  bool audio;
};

// The first row also serves the ReaderSeek test and the file size test; its clip must stay longer
// than the 0.6 s that the seek test starts at.
const ReaderCase kReaderCases[] = {
    {"h264_aac", "reader_h264.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.2 -c:v libx264 "
     "-bf 2 -g 12 -c:a aac",
     "FFmpeg", "h264", "yuv420p", true},
    {"hevc_flac", "reader_hevc.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.8 -c:v libx265 "
     "-x265-params log-level=none -c:a flac",
     "FFmpeg", "hevc", "yuv420p", true},
    {"av1_dav1d", "reader_av1.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -c:v libaom-av1 -cpu-used 8 -row-mt 1 -b:v 200k", "dav1d",
     "libdav1d", "yuv420p", false},
};

class ReaderDecoding : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderDecoding, EveryStreamMatchesTheTool) {
  ZEL_REQUIRE_FFMPEG();
  const ReaderCase& c = GetParam();
  const std::string path = makeFixture(c.file, c.encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make " << c.file;

  // The callbacks need not run on the test's thread, so what they gather is guarded.
  std::mutex mutex;
  std::vector<VideoFrame> frames;
  int videoEnds = 0;
  int64_t samples = 0;
  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia(path);
  reader->setDecoders(MediaType::Video, {c.videoDecoder});
  reader->setDecoders(MediaType::Audio, {"FFmpeg"});
  reader->setActiveTracks(MediaType::Video, {0});
  reader->setActiveTracks(MediaType::Audio, {0});
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    std::lock_guard lock(mutex);
    // An invalid frame is an end marker only when its timestamp is DBL_MAX; other invalid frames
    // are passed over.
    if (f.isValid())
      frames.push_back(f);
    else if (f.timestamp() == DBL_MAX)
      ++videoEnds;
    return true;
  });
  reader->onRead<AudioFrame>([&](const AudioFrame& f, int) {
    std::lock_guard lock(mutex);
    // Counted per channel, as ffprobe's nb_samples is, so the number of channels does not enter
    // the total.
    if (f.isValid()) samples += f.samplesPerChannel();
    return true;
  });
  bool opened = false;
  ASSERT_TRUE(reader->start(int64_t{0}, [&](const zel::abi::MediaInfo* info, int64_t, bool*) {
    opened = info != nullptr;
    return true;
  }));
  ASSERT_TRUE(reader->waitFor(State::Stopped, 60000));
  EXPECT_TRUE(opened);

  std::lock_guard lock(mutex);
  ASSERT_FALSE(frames.empty());
  EXPECT_GE(videoEnds, 1);
  // The first frame supplies the picture size and a sample for the reference, which is why an
  // empty list has to end the test before this.
  const Reference ref = referenceFrames(path, c.reference, c.pixFmt, frames[0].width(), frames[0].height(), frames[0]);
  // These must be ASSERTs: the loop below indexes all three lists by the same i.
  ASSERT_EQ(frames.size(), ref.hashes.size());
  ASSERT_EQ(frames.size(), ref.times.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_STREQ(frames[i].format().name(), c.pixFmt) << i;
    // Times are in seconds. At 25 pictures a second neighbours lie 0.04 s apart, so a tolerance of
    // 0.001 s cannot hide a shift by one picture.
    EXPECT_NEAR(frames[i].timestamp(), ref.times[i], 1e-3) << i;
    EXPECT_EQ(pictureHash(frames[i]), ref.hashes[i]) << "frame " << i;
  }
  if (c.audio) {
    std::string out;
    runCommand("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 '" + path + "'", &out);
    int64_t expected = 0;
    for (const std::string& l : lines(out)) expected += std::atoll(l.c_str());
    // Without this, an ffprobe that printed nothing would agree with a reader that delivered no
    // sound.
    EXPECT_GT(expected, 0);
    EXPECT_EQ(samples, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ReaderDecoding, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The start position is in milliseconds. At 40 ms a picture, 600 falls on picture 15, so the 1.2 s
// clip has 15 of its 30 pictures left.
TEST(ReaderSeek, StartingAtAPositionGivesTheFramesFromThere) {
  ZEL_REQUIRE_FFMPEG();
  const ReaderCase& c = kReaderCases[0];
  const std::string path = makeFixture(c.file, c.encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make " << c.file;
  std::mutex mutex;
  std::vector<double> times;
  auto reader = FrameReader::create("default");
  reader->setMedia(path);
  reader->setActiveTracks(MediaType::Video, {0});
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    std::lock_guard lock(mutex);
    if (f.isValid()) times.push_back(f.timestamp());
    return true;
  });
  // Neither a position in the clip nor the -1 of a failed open, so a callback that never came
  // shows.
  int64_t reached = -100;
  ASSERT_TRUE(reader->start(int64_t{600}, [&](const zel::abi::MediaInfo*, int64_t position, bool*) {
    std::lock_guard lock(mutex);
    reached = position;
    return true;
  }));
  ASSERT_TRUE(reader->waitFor(State::Stopped, 60000));
  std::lock_guard lock(mutex);
  // The frames the tool finds from 0.6 s on (the one ending there is not shown at 0.6 s), no
  // earlier one; the start callback gets the time of the first.
  std::string out;
  runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" +
                 path + "'",
             &out);
  size_t expected = 0;
  // The 1 ms allowance keeps a time printed just under 0.6, while the picture before, at 0.56,
  // stays out.
  for (const std::string& l : lines(out)) expected += std::atof(l.c_str()) >= 0.6 - 1e-3 ? 1 : 0;
  ASSERT_EQ(times.size(), expected) << ::testing::PrintToString(times);
  EXPECT_NEAR(times.front(), 0.6, 1e-3);
  EXPECT_EQ(reached, static_cast<int64_t>(times.front() * 1000));
}

// A file FFmpeg opens by its name, with no byte IO of the application's: the media's size is the file's.
TEST(ReaderOpen, TheSizeOfAFileFFmpegOpensItselfIsKnown) {
  ZEL_REQUIRE_FFMPEG();
  const ReaderCase& c = kReaderCases[0];
  const std::string path = makeFixture(c.file, c.encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make " << c.file;
  const auto bytes = static_cast<int64_t>(fs::file_size(path));
  for (const std::string& url : {path, "file:" + path}) {
    SCOPED_TRACE(url);
    auto reader = FrameReader::create("default");
    reader->setMedia(url);
    int64_t size = -1;
    ASSERT_TRUE(reader->start(int64_t{0}, [&](const zel::abi::MediaInfo* info, int64_t, bool*) {
      // The value tells failures apart: -1 means the callback never came, -2 that it came without
      // media.
      size = info ? info->size : -2;
      return true;
    }));
    ASSERT_TRUE(reader->waitFor(State::Stopped, 60000));
    EXPECT_EQ(size, bytes);
  }
}

// A missing file does not make start return false: the failure arrives through the callback, as
// null info and position -1, and the reader still reaches Stopped.
TEST(ReaderOpen, AFileThatDoesNotExistReportsNoMedia) {
  ZEL_REQUIRE_FFMPEG();
  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia((fixtureDirectory() / "missing.mp4").string());
  bool called = false;
  bool nullInfo = false;
  int64_t position = 0;
  ASSERT_TRUE(reader->start(int64_t{0}, [&](const zel::abi::MediaInfo* info, int64_t p, bool*) {
    called = true;
    nullInfo = info == nullptr;
    position = p;
    return true;
  }));
  ASSERT_TRUE(reader->waitFor(State::Stopped, 60000));
  EXPECT_TRUE(called);
  EXPECT_TRUE(nullInfo);
  EXPECT_EQ(position, -1);
}

// A stream no decoder takes still ends: its end marker arrives once the input is read, beside the other
// stream's frames and end.
TEST(ReaderEnd, AStreamWithNoDecoderGetsItsEndMarker) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("end_no_decoder.mkv", "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                                                             "sine=duration=1 -t 1 -c:v mpeg4 -c:a pcm_s16le");
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia(path);
  reader->setActiveTracks(MediaType::Video, {0});
  reader->setActiveTracks(MediaType::Audio, {0});
  // The audio track stays active, but its decoder list names nothing that can open.
  reader->setDecoders(MediaType::Audio, {"NoSuchDecoder"});
  std::mutex m;
  int pictures = 0, videoEnds = 0, sounds = 0, audioEnds = 0;
  reader->onRead<zel::abi::VideoFrame>([&](const zel::abi::VideoFrame& f, int) {
    std::lock_guard lock(m);
    if (f.isValid()) ++pictures;
    if (!f.isValid() && f.timestamp() == DBL_MAX) ++videoEnds;
    return true;
  });
  reader->onRead<AudioFrame>([&](const AudioFrame& f, int) {
    std::lock_guard lock(m);
    if (f.isValid()) ++sounds;
    if (!f.isValid() && f.timestamp() == DBL_MAX) ++audioEnds;
    return true;
  });
  ASSERT_TRUE(reader->start(int64_t{0}));
  ASSERT_TRUE(reader->waitFor(State::Stopped, 60000));
  std::lock_guard lock(m);
  // One second at 25 pictures a second. Each stream must end exactly once, even the one that
  // delivered no frame.
  EXPECT_EQ(pictures, 25);
  EXPECT_EQ(videoEnds, 1);
  EXPECT_EQ(sounds, 0);
  EXPECT_EQ(audioEnds, 1);
}

}  // namespace
}  // namespace ffmpeg::test
#endif
