// Seeking FrameReader "default" on a 1080p H.264 clip with long groups of pictures, through the FFmpeg
// demuxer and decoder: where each kind of seek and frame step lands, checked against ffprobe's frame times,
// and the results the seek callbacks get; the pictures accurate seeks land on, against the tool's framemd5.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/ffmpeg/frame_md5.h"
#include "tests/ffmpeg/media_fixture.h"
#include "tests/ffmpeg/real_ffmpeg.h"
#include "tests/ffmpeg/seek_clip.h"
#include "zel/frame_reader.h"
#include "zel/media_io.h"

namespace ffmpeg::test {
namespace {

using zel::abi::FrameReader;
using zel::abi::MediaType;
using zel::abi::SeekFlag;
using zel::abi::State;
template <typename Pred>
bool waitUntil(Pred pred) {
  return waitForClip(pred);
}
constexpr int64_t kNoResult = INT64_MIN;

// A paused reader on the clip that records the pictures delivered since the last flush (and with
// hashPictures the MD5 of each picture by its time).
class PausedReader {
 public:
  explicit PausedReader(const std::string& path, bool hashPictures = false)
      : reader_(FrameReader::create("default")) {
    reader_->setMedia(path);
    reader_->setActiveTracks(MediaType::Video, {0});
    reader_->onRead<zel::abi::VideoFrame>([this, hashPictures](const zel::abi::VideoFrame& f, int) {
      const std::string hash = hashPictures && f.isValid() ? md5Of(f) : std::string();
      std::lock_guard lock(mutex_);
      if (f.isValid()) {
        sinceFlush_.push_back(f.timestamp());
        newest_ = f.timestamp();
        if (hashPictures) hashes_[ms(f.timestamp())] = hash;
      }
      else if (f.timestamp() < 0)
        sinceFlush_.clear();
      return true;
    });
  }
  ~PausedReader() {
    reader_->stop();
    reader_->waitFor(State::Stopped, 60000);
  }
  bool start() {
    if (!reader_->start(int64_t{0})) return false;
    reader_->pause(true);
    return reader_->waitFor(State::Paused, 60000) && waitUntil([&] { return !pictures().empty(); });
  }
  // Seeks and waits for the answer; kNoResult when none came.
  int64_t seek(int64_t position, SeekFlag flags) {
    {
      // Paused, the reader delivers nothing more before the seek's flush.
      std::lock_guard lock(mutex_);
      sinceFlush_.clear();
    }
    std::mutex m;
    int64_t result = kNoResult;
    if (!reader_->seek(position, flags, [&](int64_t r) {
          std::lock_guard lock(m);
          result = r;
        }) &&
        result == kNoResult)
      return kNoResult;
    waitUntil([&] {
      std::lock_guard lock(m);
      return result != kNoResult;
    });
    std::lock_guard lock(m);
    return result;
  }
  // The first picture since the last flush (NAN when none came).
  double landed() {
    waitUntil([&] { return !pictures().empty(); });
    const std::vector<double> p = pictures();
    return p.empty() ? NAN : p.front();
  }
  // The latest picture delivered.
  double newest() {
    std::lock_guard lock(mutex_);
    return newest_;
  }
  std::vector<double> pictures() {
    std::lock_guard lock(mutex_);
    return sinceFlush_;
  }
  FrameReader& reader() { return *reader_; }
  // The hash of the latest picture delivered at a time (empty when none was, or without hashPictures).
  std::string hashAt(double seconds) {
    std::lock_guard lock(mutex_);
    const auto it = hashes_.find(ms(seconds));
    return it == hashes_.end() ? std::string() : it->second;
  }

 private:
  static int64_t ms(double seconds) { return std::llround(seconds * 1000); }

  FrameReader::Ptr reader_;
  std::mutex mutex_;
  std::vector<double> sinceFlush_;
  std::map<int64_t, std::string> hashes_;
  double newest_ = NAN;
};

// The picture on screen at a position: the first that ends after it. Positions in the last tenth of a
// frame (4 ms) count as the next picture's, so a position rounded to milliseconds finds its picture.
double shownAt(const SeekClip& clip, int64_t position) {
  const double at = static_cast<double>(position + 4) / 1000.0;
  for (double t : clip.times)
    if (t + 1.0 / clip.fps >= at) return t;
  return NAN;
}
double keyBefore(const SeekClip& clip, double seconds) {
  auto it = std::upper_bound(clip.keys.begin(), clip.keys.end(), seconds + 1e-6);
  return it == clip.keys.begin() ? NAN : *(it - 1);
}
// Answers are in whole ms, rounded to the nearest: a picture at 1.001 s answers 1001.
int64_t ms(double seconds) { return std::llround(seconds * 1000); }

class ReaderSeekMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!::ffmpeg::test::ffmpegInstalled()) GTEST_SKIP() << "no FFmpeg in this build's test environment";
    if (seekClip().path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the seek clip";
    ASSERT_TRUE(reader.start());
  }
  const SeekClip& clip = seekClip();
  PausedReader reader{seekClip().path};
};

TEST_F(ReaderSeekMedia, AccurateSeeksLandOnThePictureFromTheTarget) {
  std::mt19937 random(18);
  std::uniform_int_distribution<int64_t> at(0, clip.durationMs - 300);
  for (int i = 0; i < 20; ++i) {
    int64_t position = at(random);
    if ((position + 4) % 40 == 0) ++position;  // not exactly on the rounding edge
    const double expected = shownAt(clip, position);
    const int64_t r = reader.seek(position, SeekFlag::Default);
    const double landed = reader.landed();
    EXPECT_NEAR(landed, expected, 1e-3) << "seek to " << position;
    EXPECT_EQ(r, ms(landed)) << "seek to " << position;
  }
}

struct LandingCase {
  const char* label;
  int64_t position;
  SeekFlag flags;
};

TEST_F(ReaderSeekMedia, FastSeeksLandOnTheKeyFrameBefore) {
  const LandingCase cases[] = {
      {"first group", 6520, SeekFlag::Fast | SeekFlag::Backward},
      {"second group", 12000, SeekFlag::Fast | SeekFlag::Backward},
      {"on the key frame", 10000, SeekFlag::Fast | SeekFlag::Backward},
  };
  for (const LandingCase& c : cases) {
    const double key = keyBefore(clip, static_cast<double>(c.position) / 1000.0);
    const int64_t r = reader.seek(c.position, c.flags);
    EXPECT_NEAR(reader.landed(), key, 1e-3) << c.label;
    EXPECT_EQ(r, ms(key)) << c.label;
  }
}

TEST_F(ReaderSeekMedia, FrameStepsMoveByPicturesFromTheCurrentOne) {
  ASSERT_EQ(reader.seek(5000, SeekFlag::Default), 5000);
  const auto index = [&](double t) {
    return std::lower_bound(clip.times.begin(), clip.times.end(), t - 1e-6) - clip.times.begin();
  };
  const struct {
    int steps;
    int moves;  // pictures from the current one
  } steps[] = {{1, 1}, {1, 1}, {0, 0}, {-2, -2}, {3, 3}, {-1, -1}, {-20, -20}};
  for (const auto& s : steps) {
    const double current = reader.newest();
    const int64_t r = reader.seek(s.steps, SeekFlag::FromNow | SeekFlag::NoRangeCheck);
    const double want = clip.times[static_cast<size_t>(index(current) + s.moves)];
    EXPECT_EQ(r, ms(want)) << "step " << s.steps << " from " << current;
    if (s.steps != 0) {
      ASSERT_TRUE(waitUntil([&] { return std::fabs(reader.newest() - want) < 1e-3; }))
          << "step " << s.steps << " from " << current << " shows " << reader.newest();
    }
  }
  EXPECT_EQ(reader.reader().state(), State::Paused);
}

TEST_F(ReaderSeekMedia, CompleteNowAnswersWithTheDemuxerPosition) {
  // The demuxer resumes at the key frame before the target; the answer comes before the picture.
  const int64_t r = reader.seek(12000, SeekFlag::CompleteNow);
  EXPECT_EQ(r, ms(keyBefore(clip, 12.0)));
  EXPECT_NEAR(reader.landed(), 12.0, 1e-3);
}

TEST_F(ReaderSeekMedia, BufferedFirstServesATargetInTheQueueAndSeeksOutsideIt) {
  ASSERT_EQ(reader.seek(1000, SeekFlag::Default), 1000);
  // While paused the read thread keeps queueing packets ahead of the picture shown.
  ASSERT_TRUE(waitUntil([&] { return reader.reader().bufferedDuration() >= 2500; }));
  const struct {
    const char* label;
    int64_t position;
    bool fromQueue;
  } cases[] = {
      {"inside the queue", 3000, true},
      {"behind the queue", 500, false},
  };
  for (const auto& c : cases) {
    const double expected = shownAt(clip, c.position);
    zel::test::LogCapture log;
    const int64_t r = reader.seek(c.position, SeekFlag::BufferedFirst);
    EXPECT_NEAR(reader.landed(), expected, 1e-3) << c.label;
    EXPECT_EQ(r, ms(expected)) << c.label;
    // The demuxer moves only when a queue does not hold the target. Lines come through the logging
    // thread: the job's last line tells that the demuxer's would be there.
    EXPECT_TRUE(waitUntil([&] { return !log.containing("seek_drop_non_video_").empty(); })) << c.label;
    EXPECT_EQ(log.containing("Seek start").empty(), c.fromQueue) << c.label;
  }
}

TEST_F(ReaderSeekMedia, ASeekPastTheEndIsAnsweredAsOutOfRange) {
  const int64_t r = reader.seek(clip.durationMs + 5000, SeekFlag::Default);
  EXPECT_TRUE(r == -4 || r == -8) << r;
  // The reader still seeks back afterwards.
  EXPECT_EQ(reader.seek(2000, SeekFlag::Default), 2000);
  EXPECT_NEAR(reader.landed(), 2.0, 1e-3);
}


// The presentation times of a clip's video packets, ascending (empty when ffprobe failed).
std::vector<double> pictureTimes(const std::string& path) {
  std::string out;
  if (!runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 '" + path +
                      "'",
                  &out))
    return {};
  std::vector<double> times;
  for (const std::string& line : lines(out))
    if (line.find(',') != std::string::npos) times.push_back(std::atof(line.c_str()));
  std::sort(times.begin(), times.end());
  return times;
}
// The picture on screen at a position: the latest that starts at or before it.
double onScreenAt(const std::vector<double>& times, int64_t position) {
  double shown = NAN;
  for (double t : times)
    if (t <= static_cast<double>(position) / 1000.0 + 1e-6) shown = t;
  return shown;
}

// A transport stream whose times start at 101.4 s: seeks inside it answer the position of the picture
// reached, never "out of range", and a seek past its end is out of range.
TEST(ReaderSeekStartTime, SeeksIntoMediaNotStartingAt0AnswerThePictureReached) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("seek_offset.ts",
                                       "-f lavfi -i testsrc2=size=160x120:rate=30000/1001 -t 3 -c:v libx264 -g 30 "
                                       "-bf 2 -output_ts_offset 100 -f mpegts");
  const std::vector<double> times = path.empty() ? std::vector<double>() : pictureTimes(path);
  if (times.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the stream";
  PausedReader reader(path);
  reader.reader().setOptions(FrameReader::Options::StayAtEnd);
  ASSERT_TRUE(reader.start());
  const zel::abi::MediaInfo* info = reader.reader().mediaInfo();
  ASSERT_TRUE(info);
  const int64_t start = info->startTime;
  ASSERT_NEAR(static_cast<double>(start), 101400, 1) << "the muxer's start time";
  const struct {
    const char* label;
    int64_t offset;  // from the start time
  } inside[] = {
      {"first group", 517},
      {"on a key frame at an odd ms", 1001},  // picture 30, at 102.401 s
      {"second group", 1517},
      {"the first picture", 0},
  };
  for (const auto& c : inside) {
    const int64_t position = start + c.offset;
    const int64_t r = reader.seek(position, SeekFlag::Default);
    const double landed = reader.landed();
    EXPECT_GE(landed, onScreenAt(times, position) - 1e-4) << c.label;
    EXPECT_EQ(r, ms(landed)) << c.label;
  }
  const int64_t past = reader.seek(start + info->duration + 2000, SeekFlag::Default);
  EXPECT_EQ(past, -4);
  const int64_t back = reader.seek(start + 517, SeekFlag::Default);
  EXPECT_GT(back, start);
  EXPECT_EQ(back, ms(reader.landed()));
}

// A transport stream's demuxer resumes at a packet in the middle of a group of pictures. An accurate
// seek still lands on the picture on screen at the target (the reader decodes forward from the key frame
// before it), paused and as the start position, also for a target inside the last group of pictures.
class ReaderSeekTransportStream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!::ffmpeg::test::ffmpegInstalled()) GTEST_SKIP() << "no FFmpeg in this build's test environment";
    path = makeFixture("seek_gop25.ts", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 3 -c:v libx264 -g 25 "
                                        "-keyint_min 25 -sc_threshold 0 -f mpegts");
    times = path.empty() ? std::vector<double>() : pictureTimes(path);
    if (times.size() != 75) GTEST_SKIP() << "the ffmpeg tool could not make the stream";
    ASSERT_NEAR(times.front(), 1.48, 1e-3) << "the muxer's first picture";
  }
  // Targets (ms, absolute) in every group, between pictures, and one in the last group.
  std::vector<int64_t> targets() const { return {1530, 1790, 2010, 2270, 2530, 2770, 3010, 3250, 3470, 3990}; }
  std::string path;
  std::vector<double> times;
};

TEST_F(ReaderSeekTransportStream, AccurateSeeksLandOnThePictureOnScreen) {
  PausedReader reader(path);
  ASSERT_TRUE(reader.start());
  for (const int64_t position : targets()) {
    const double shown = onScreenAt(times, position);
    const int64_t r = reader.seek(position, SeekFlag::Default);
    EXPECT_EQ(r, ms(shown)) << "seek to " << position;
    EXPECT_NEAR(reader.landed(), shown, 1e-3) << "seek to " << position;
  }
}

TEST_F(ReaderSeekTransportStream, AStartPositionLandsOnThePictureOnScreen) {
  for (const int64_t position : targets()) {
    const double shown = onScreenAt(times, position);
    PausedReader reader(path);
    std::mutex m;
    int64_t answer = kNoResult;
    ASSERT_TRUE(reader.reader().start(position, [&](const zel::abi::MediaInfo*, int64_t r, bool*) {
      std::lock_guard lock(m);
      answer = r;
      return true;
    }));
    reader.reader().pause(true);
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(m);
      return answer != kNoResult;
    })) << "start at " << position;
    {
      std::lock_guard lock(m);
      EXPECT_EQ(answer, ms(shown)) << "start at " << position;
    }
    EXPECT_NEAR(reader.landed(), shown, 1e-3) << "start at " << position;
  }
}

// Pictures at 30000/1001 fps: the answers are the nearest ms of the pictures reached (1.001 s answers
// 1001, where the double holds 1.00099...), for accurate seeks and for fast ones answered by the demuxer.
TEST(ReaderSeekRounding, AnswersAreTheNearestMsOfThePictureReached) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("seek_ntsc.mp4",
                                       "-f lavfi -i testsrc2=size=160x120:rate=30000/1001 -t 3 -c:v libx264 -g 30 "
                                       "-bf 2");
  const std::vector<double> times = path.empty() ? std::vector<double>() : pictureTimes(path);
  if (times.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  PausedReader reader(path);
  ASSERT_TRUE(reader.start());
  const struct {
    int64_t position;
    SeekFlag flags;
    int64_t answer;
  } cases[] = {
      {1001, SeekFlag::Default, 1001},                    // picture 30 (a key frame)
      {1969, SeekFlag::Default, 1969},                    // picture 59, at 1.96863 s
      {1435, SeekFlag::Default, 1435},                    // picture 43, at 1.43477 s
      {2500, SeekFlag::Fast | SeekFlag::Backward, 2002},  // key frame 60, at 2.002 s
      {1500, SeekFlag::Fast | SeekFlag::Backward, 1001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader.seek(c.position, c.flags), c.answer) << c.position;
    EXPECT_EQ(ms(reader.landed()), c.answer) << c.position;
  }
}

// A Matroska file with pictures 67 ms apart whose container says 33 ms a frame: every accurate seek lands
// on the picture on screen at the target, not the one after it.
TEST(ReaderSeekVariableRate, AccurateSeeksLandOnThePictureOnScreen) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("seek_vfr.mkv",
                                       "-f lavfi -i testsrc2=size=160x120:rate=30 -t 3 -vf select='not(mod(n\\,2))' "
                                       "-fps_mode passthrough -c:v libx264 -g 30 -bf 0");
  const std::vector<double> times = path.empty() ? std::vector<double>() : pictureTimes(path);
  if (times.size() < 40) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  PausedReader reader(path);
  ASSERT_TRUE(reader.start());
  // The spacing is learnt from pictures decoded one after another: a few are played first.
  reader.reader().pause(false);
  ASSERT_TRUE(waitUntil([&] { return reader.newest() >= 0.3; }));
  reader.reader().pause(true);
  std::mt19937 random(36);
  std::uniform_int_distribution<int64_t> at(0, 2800);
  for (int i = 0; i < 15;) {
    const int64_t position = at(random);
    // Not within a tenth of a frame of a picture's start, where either picture is right.
    const auto after = std::lower_bound(times.begin(), times.end(), static_cast<double>(position) / 1000.0);
    if (after == times.end()) continue;
    const double next = *after;
    const double shown = onScreenAt(times, position);
    if (next * 1000 - static_cast<double>(position) < 10 || static_cast<double>(position) - shown * 1000 < 10) continue;
    ++i;
    const int64_t r = reader.seek(position, SeekFlag::Default);
    const double landed = reader.landed();
    EXPECT_NEAR(landed, shown, 1e-4) << "seek to " << position;
    EXPECT_EQ(r, ms(landed)) << "seek to " << position;
  }
}


// A live source fed in pieces through the "Stream" byte IO, which cannot seek: with the packet cache
// on for its scheme, a seek back into what was read is served from memory, and reading goes on once
// more bytes arrive.
// Accurate seeks land on the pictures the tool decodes: the pictures decoded while catching up to the
// target are the references of the landing picture and those after it, so whatever the decoder skips on
// the way must leave them bit-exact. Clips with one group of pictures (every seek decodes back from the
// first key frame) and B-frames used as references, hashed against `-f framemd5`.
struct ExactSeekCase {
  const char* label;
  const char* file;
  const char* encode;
};
const ExactSeekCase kExactSeekCases[] = {
    {"h264", "seek_exact_h264.mp4",
     "-f lavfi -i testsrc2=size=480x270:rate=25 -t 8 -c:v libx264 -preset veryfast -bf 3 "
     "-x264-params b-adapt=0:b-pyramid=normal -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p"},
    {"hevc10", "seek_exact_hevc10.mkv",
     "-f lavfi -i testsrc2=size=480x270:rate=25 -t 8 -pix_fmt yuv420p10le -c:v libx265 -preset veryfast "
     "-x265-params log-level=none:keyint=250:min-keyint=250:scenecut=0:bframes=3:b-pyramid=1"},
};

class ReaderSeekExact : public ::testing::TestWithParam<ExactSeekCase> {};

TEST_P(ReaderSeekExact, LandingPictureAndTheNextFiveMatchTheTool) {
  ZEL_REQUIRE_FFMPEG();
  const ExactSeekCase& c = GetParam();
  const std::string path = makeFixture(c.file, c.encode);
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make " << c.file;
  const FrameMd5List tool = toolFrameMd5(path, "v:0", "");
  ASSERT_GE(tool.frames.size(), 190u);
  PausedReader reader(path, true);
  ASSERT_TRUE(reader.start());
  std::mt19937 random(36);
  std::uniform_int_distribution<int64_t> at(1000, 7500);
  for (int i = 0; i < 10; ++i) {
    const int64_t position = at(random);
    ASSERT_NE(reader.seek(position, SeekFlag::Default), kNoResult) << "seek to " << position;
    double shown = reader.landed();
    EXPECT_NEAR(shown, static_cast<double>(position) / 1000.0, 0.041) << "seek to " << position;
    for (int step = 0; step <= 5; ++step) {
      if (step > 0) {
        const double before = shown;
        ASSERT_NE(reader.seek(1, SeekFlag::FromNow | SeekFlag::NoRangeCheck), kNoResult);
        ASSERT_TRUE(waitUntil([&] { return reader.newest() > before + 1e-3; }));
        shown = reader.newest();
      }
      const FrameMd5* expected = tool.at(shown);
      ASSERT_NE(expected, nullptr) << "no tool frame at " << shown;
      EXPECT_EQ(reader.hashAt(shown), expected->hash)
          << "picture " << step << " after the seek to " << position << " (at " << shown << " s)";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ReaderSeekExact, ::testing::ValuesIn(kExactSeekCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ReaderSeekCache, ASeekBackIntoAStreamIsServedFromTheCache) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = makeFixture("seek_cache.ts",
                                       "-f lavfi -i testsrc2=size=320x240:rate=25 -t 8 -c:v libx264 -g 25 -bf 0 -f mpegts");
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the stream";
  const std::string bytes = readFile(path);
  std::unique_ptr<zel::abi::MediaIO> stream(zel::abi::MediaIO::create("Stream"));
  ASSERT_TRUE(stream);
  // Opened with the reader's url before the reader opens it, which then keeps what was fed.
  ASSERT_TRUE(stream->setUrl("stream:live"));
  PausedReader reader("stream:live");
  reader.reader().setMedia(stream.get());
  reader.reader().set("demux.buffer.ranges", "4");
  reader.reader().set("demux.buffer.protocols", "stream");
  reader.reader().setBufferRange(200, 4000);  // a live source plays before much is queued
  // More than the demuxer probes before it opens (5 s).
  const size_t half = bytes.size() * 3 / 4;
  for (size_t at = 0; at < half; at += 4096)
    stream->write(reinterpret_cast<const uint8_t*>(bytes.data()) + at, static_cast<int64_t>(std::min<size_t>(4096, half - at)));
  ASSERT_TRUE(reader.reader().start(int64_t{0}));
  // The transport stream's times start at its start time: everything below counts from there.
  ASSERT_TRUE(waitUntil([&] { return !reader.pictures().empty(); }));
  const double t0 = reader.pictures().front();
  const int64_t start = ms(t0);
  ASSERT_TRUE(waitUntil([&] { return reader.newest() >= t0 + 2.5; })) << reader.newest();
  const auto ranges = reader.reader().bufferedTimeRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_LE(ranges[0].start, start);
  EXPECT_GE(ranges[0].end, start + 2500);
  // The seek runs on the read thread once it has more bytes. The byte IO cannot go back: the pictures
  // from 1 s on come from the cached packets.
  std::mutex m;
  int64_t result = kNoResult;
  ASSERT_TRUE(reader.reader().seek(start + 1000, SeekFlag::Default, [&](int64_t r) {
    std::lock_guard lock(m);
    result = r;
  }));
  stream->write(reinterpret_cast<const uint8_t*>(bytes.data()) + half, static_cast<int64_t>(bytes.size() - half));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(m);
    return result != kNoResult;
  }));
  EXPECT_EQ(result, start + 1000);
  EXPECT_NEAR(reader.landed(), t0 + 1.0, 1e-3);
  ASSERT_TRUE(waitUntil([&] { return reader.newest() >= t0 + 7.9; })) << reader.newest();
  const std::vector<double> after = reader.pictures();
  // Cached and new pictures follow each other without a gap or a repeat.
  for (size_t i = 1; i < after.size(); ++i) ASSERT_NEAR(after[i] - after[i - 1], 0.04, 1e-3) << after[i];
}

}  // namespace
}  // namespace ffmpeg::test
#endif
