// FrameReader start (integer and fraction forms, the start callback), the media information handover
// and the delivery of frames and markers to sinks and frame queues.
#include <gtest/gtest.h>

#include <cfloat>
#include <future>

#include "support/wait_until.h"
#include "support/log_capture.h"
#include "support/scripted_codecs.h"
#include "tests/engine/test_frame_reader.h"

namespace zel {
namespace {

using abi::FrameReader;
using abi::MediaEvent;
using abi::MediaInfo;
using abi::MediaStatus;
using abi::MediaType;
using abi::SeekFlag;
using abi::VideoFrame;
using test::TestFrameReader;

struct StartResult {
  bool called = false;
  bool hadInfo = false;
  int64_t position = -100;
};

TEST(FrameReaderStart, PositionsAndFractions) {
  struct Case {
    const char* label;
    bool fraction;
    float fractionValue;
    int64_t ms;
    int64_t duration;
    bool seeks;
    int64_t seekTo;
    bool warns;
  };
  const Case cases[] = {
      {"0 ms", false, 0, 0, 10000, false, 0, false},
      {"5000 ms", false, 0, 5000, 10000, true, 5000, false},
      {"fraction 1.5 is the end", true, 1.5f, 0, 10000, true, 10000, false},
      {"fraction 0.25", true, 0.25f, 0, 10000, true, 2500, false},
      {"fraction of unknown duration", true, 0.5f, 0, 0, true, 0, true},
      {"fraction of a huge duration", true, 1.0f, 0, INT64_MAX, true, INT64_MAX, false},
  };
  for (const Case& c : cases) {
    TestFrameReader r;
    r.setMedia("clip.mp4");
    r.setRange(0, 0);
    StartResult got;
    auto callback = [&](const MediaInfo* info, int64_t position, bool*) {
      got = {true, info != nullptr, position};
      return true;
    };
    test::LogCapture log;
    ASSERT_TRUE(c.fraction ? r.start(c.fractionValue, callback) : r.start(c.ms, callback)) << c.label;
    EXPECT_FALSE(got.called) << c.label;  // not before the media is open
    r.completeAtOnce = true;
    r.open(test::makeMediaInfo(1, 1, 0, c.duration));
    EXPECT_TRUE(got.called && got.hadInfo) << c.label;
    EXPECT_EQ(r.seeks().empty(), !c.seeks) << c.label;
    if (c.seeks) {
      EXPECT_EQ(r.lastSeek().position, c.seekTo) << c.label;
      EXPECT_FALSE(abi::test(r.lastSeek().flags, SeekFlag::FractionStart)) << c.label;
    }
    EXPECT_EQ(got.position, c.seeks ? c.seekTo : 0) << c.label;
    EXPECT_EQ(log.containing("can not set initial position in percent 0.500").size(), c.warns ? 1u : 0u)
        << c.label;
  }
}

TEST(FrameReaderStart, CallbackKeepAndUnload) {
  {
    TestFrameReader r;
    r.setMedia("clip.mp4");
    r.start(0, [](const MediaInfo*, int64_t, bool* keep) { return *keep = false, true; });
    r.open(test::makeMediaInfo(1, 0, 0));
    EXPECT_FALSE(abi::test(r.options(), FrameReader::Options::HoldAudioOnly));
    EXPECT_EQ(r.unloads, 0);
  }
  {
    TestFrameReader r;
    r.setMedia("clip.mp4");
    r.completeAtOnce = true;
    r.start(3000, [](const MediaInfo*, int64_t, bool*) { return false; });
    r.open(test::makeMediaInfo(1, 0, 0));
    EXPECT_EQ(r.unloads, 1);
    EXPECT_TRUE(abi::test(r.options(), FrameReader::Options::HoldAudioOnly));
  }
}

TEST(FrameReaderStart, FailuresAndRepeatedStarts) {
  {
    // A load that fails: invalid status, no information, the reader unloads.
    TestFrameReader r;
    r.setMedia("clip.mp4");
    r.loadResult = false;
    bool invalid = false;
    r.onMediaStatusChanged([&](MediaStatus, MediaStatus s) { return invalid |= abi::test(s, MediaStatus::Invalid), true; });
    StartResult got;
    EXPECT_FALSE(r.start(0, [&](const MediaInfo* info, int64_t p, bool*) { return got = {true, info != nullptr, p}, true; }));
    EXPECT_TRUE(got.called);
    EXPECT_FALSE(got.hadInfo);
    EXPECT_EQ(got.position, -1);
    EXPECT_TRUE(invalid);
    EXPECT_EQ(r.unloads, 1);
  }
  {
    // Media without streams.
    TestFrameReader r;
    r.setMedia("clip.mp4");
    StartResult got;
    r.start(0, [&](const MediaInfo* info, int64_t p, bool*) { return got = {true, info != nullptr, p}, true; });
    r.open(MediaInfo());
    EXPECT_EQ(got.position, -1);
    EXPECT_FALSE(got.hadInfo);
  }
  {
    // A second start while loaded and running is refused with -1; the first callback ran once.
    TestFrameReader r;
    r.setMedia("clip.mp4");
    int calls = 0;
    r.start(0, [&](const MediaInfo*, int64_t, bool*) { return ++calls, true; });
    r.open(test::makeMediaInfo(1, 0, 0));
    StartResult got;
    EXPECT_FALSE(r.start(0, [&](const MediaInfo* info, int64_t p, bool*) { return got = {true, info != nullptr, p}, true; }));
    EXPECT_EQ(got.position, -1);
    EXPECT_TRUE(got.hadInfo);
    r.changed(test::makeMediaInfo(1, 0, 0));  // the start task runs once
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.loads, 1);
  }
}

TEST(FrameReaderInfo, ChangedBuildsTracksAndReportsMetadata) {
  TestFrameReader r;
  r.setActiveTracks(MediaType::Audio, {1, 5});
  int metadataEvents = 0;
  r.onEvent([&](const MediaEvent& e) { return metadataEvents += e.category == "metadata", false; });
  MediaInfo info = test::makeMediaInfo(2, 2, 1);
  info.video[1].attachedPicture = true;
  info.metadata["title"] = "a";
  r.changed(info);
  EXPECT_EQ(metadataEvents, 1);
  r.changed(info);  // same metadata: no event
  EXPECT_EQ(metadataEvents, 1);
  auto& d = r.priv();
  EXPECT_EQ(d.typeStreams_[0], (std::vector<int>{0, 1}));
  EXPECT_EQ(d.typeStreams_[1], (std::vector<int>{2, 3}));
  EXPECT_EQ(d.typeStreams_[2], (std::vector<int>{4}));
  EXPECT_FALSE(d.tracks_[0]->sparse);
  EXPECT_TRUE(d.tracks_[1]->sparse);
  EXPECT_TRUE(d.tracks_[4]->sparse);
  EXPECT_TRUE(d.tracks_[3]->active);  // audio track 1
  EXPECT_FALSE(d.tracks_[2]->active);
  EXPECT_EQ(d.tracks_[3]->track, 1);
  EXPECT_NEAR(d.tenthFrame_, 0.1 / 25, 1e-9);
  r.changed(test::makeMediaInfo(0, 1, 0));
  EXPECT_NEAR(d.tenthFrame_, 0.1 / 30, 1e-9);
  MediaInfo unknownRate = test::makeMediaInfo(1, 0, 0);
  unknownRate.video[0].codec.frameRate = 0;  // counts as 30 fps instead of dividing by zero
  r.changed(unknownRate);
  EXPECT_NEAR(d.tenthFrame_, 0.1 / 30, 1e-9);
  // A hostile index beyond the stream count is left out instead of reaching past the records.
  MediaInfo bad = test::makeMediaInfo(1, 0, 0);
  bad.video[0].index = 1000;
  r.changed(bad);
  EXPECT_EQ(d.typeStreams_[0], std::vector<int>{-1});
  abi::VideoFrame f = test::makeVideoFrame(0);
  EXPECT_FALSE(r.frameAvailable(f, 0));
}

// A started and opened reader with one stream of each type.
struct OpenReader {
  OpenReader() {
    reader.setMedia("clip.mp4");
    reader.start(0);
    reader.open(test::makeMediaInfo(1, 1, 1));
  }
  TestFrameReader reader;
};

TEST(FrameReaderDelivery, SinkOrQueue) {
  OpenReader o;
  TestFrameReader& r = o.reader;
  abi::AudioFrame a = test::makeAudioFrame(0.1);
  EXPECT_TRUE(r.frameAvailable(a, 0));  // no sink: queued
  bool consume = false;
  int sunk = 0;
  r.onRead<abi::AudioFrame>([&](const abi::AudioFrame&, int) { return ++sunk, consume; });
  abi::AudioFrame b = test::makeAudioFrame(0.2);
  EXPECT_TRUE(r.frameAvailable(b, 0));  // the sink declines: queued
  consume = true;
  abi::AudioFrame c = test::makeAudioFrame(0.3);
  EXPECT_TRUE(r.frameAvailable(c, 0));  // consumed
  EXPECT_EQ(sunk, 2);
  EXPECT_EQ(r.take(static_cast<abi::AudioFrame*>(nullptr)), 2);
  abi::AudioFrame out;
  int track = -1;
  EXPECT_EQ(r.take(&out, &track), 2);
  EXPECT_DOUBLE_EQ(out.timestamp(), 0.1);
  EXPECT_EQ(track, 0);
  EXPECT_EQ(r.take(&out), 1);
  EXPECT_DOUBLE_EQ(out.timestamp(), 0.2);
  EXPECT_EQ(r.priv().currentTime_[1], 300);
  // take on an empty queue waits for the next frame.
  auto taken = std::async(std::launch::async, [&] {
    abi::AudioFrame f;
    r.take(&f);
    return f.timestamp();
  });
  EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);
  r.onRead<abi::AudioFrame>(nullptr);
  abi::AudioFrame d = test::makeAudioFrame(0.4);
  r.frameAvailable(d, 0);
  EXPECT_DOUBLE_EQ(taken.get(), 0.4);
}

TEST(FrameReaderDelivery, Markers) {
  OpenReader o;
  TestFrameReader& r = o.reader;
  abi::SubtitleFrame end;
  end.setTimestamp(DBL_MAX);
  std::vector<double> seen;
  r.onRead<abi::SubtitleFrame>([&](const abi::SubtitleFrame& f, int) { return seen.push_back(f.timestamp()), true; });
  // A stream that ends without any frame (no decoder took it) still ends: its first end is handed on.
  EXPECT_TRUE(r.frameAvailable(end, 0));
  EXPECT_FALSE(r.frameAvailable(end, 0));  // no frame since the last end: not handed on
  abi::SubtitleFrame flush;
  flush.setTimestamp(-1);
  r.priv().tracks_[2]->changed = false;
  EXPECT_TRUE(r.frameAvailable(flush, 0));  // always handed on, and marks the stream
  EXPECT_TRUE(r.priv().tracks_[2]->changed);
  EXPECT_TRUE(r.frameAvailable(end, 0));  // a seek past the end ends the stream again
  abi::SubtitleFrame s = test::makeSubtitleFrame(1.0, 1.0);
  EXPECT_TRUE(r.frameAvailable(s, 0));
  EXPECT_TRUE(r.frameAvailable(end, 0));
  EXPECT_FALSE(r.priv().tracks_[2]->endOwed);
  EXPECT_FALSE(r.frameAvailable(end, 0));
  EXPECT_EQ(seen, (std::vector<double>{DBL_MAX, -1, DBL_MAX, 1.0, DBL_MAX}));
  // Tracks the media does not have.
  test::LogCapture log;
  EXPECT_FALSE(r.frameAvailable(end, 3));
  EXPECT_EQ(log.containing("on an invalid track 3").size(), 1u);
  abi::SubtitleFrame valid = test::makeSubtitleFrame(2.0, 1.0);
  EXPECT_FALSE(r.frameAvailable(valid, -1));
  // Nothing is delivered once a stop is asked for.
  r.update(abi::State::Stopped, false);
  abi::SubtitleFrame late = test::makeSubtitleFrame(3.0, 1.0);
  EXPECT_FALSE(r.frameAvailable(late, 0));
}

TEST(FrameReaderDelivery, VideoFramesTakeTheStreamFactsAndReportTheirSizeOnce) {
  OpenReader o;
  TestFrameReader& r = o.reader;
  r.priv().info_.video[0].rotation = 90;
  r.priv().info_.video[0].hdr.contentLight.MaxCLL = 1000;
  std::vector<MediaEvent> sizes;
  r.onEvent([&](const MediaEvent& e) {
    if (e.category == "decoder.video" && e.detail == "size") sizes.push_back(e);
    return false;
  });
  r.onRead<VideoFrame>([](const VideoFrame&, int) { return true; });
  VideoFrame same = test::makeVideoFrame(0.0, 0);  // the size the stream has: no event
  EXPECT_TRUE(r.frameAvailable(same, 0));
  EXPECT_TRUE(sizes.empty());
  EXPECT_DOUBLE_EQ(same.duration(), 1.0 / 25);
  EXPECT_EQ(same.rotation(), 270);
  abi::ContentLightMetadata cl;
  EXPECT_TRUE(same.contentLightMetadata(&cl));
  EXPECT_EQ(cl.MaxCLL, 1000u);
  for (double t : {0.04, 0.08, 0.06}) {
    VideoFrame f = test::makeVideoFrame(t, 0.04, 32, 24);
    EXPECT_TRUE(r.frameAvailable(f, 0));  // also the one older than the newest
  }
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].error, 0);
  EXPECT_EQ(sizes[0].value1, 32);
  EXPECT_EQ(sizes[0].value2, 24);
  // Recent frame times keep only later timestamps.
  EXPECT_EQ(r.priv().frameTimes_.size(), 3);
  double newest = 0;
  ASSERT_TRUE(r.priv().frameTimes_.newest(0, &newest));
  EXPECT_DOUBLE_EQ(newest, 0.08);
}

TEST(FrameReaderDelivery, FrameTimesRingKeepsTheNewest32) {
  zel::FrameTimes ring;
  for (int i = 0; i < 40; ++i) ring.append(i);
  EXPECT_EQ(ring.size(), 32);
  double t = 0;
  ASSERT_TRUE(ring.newest(31, &t));
  EXPECT_DOUBLE_EQ(t, 8);
  EXPECT_FALSE(ring.newest(32, &t));
  ring.drain();
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace zel
