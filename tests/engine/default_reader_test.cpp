// The default reader end to end on a scripted demuxer and scripted decoders: frames per stream in order,
// end markers, stop and unload, decoder fallback and its events, the decode thread events, buffering,
// staying paused at the end, open failures, partial payloads and decoders that misreport them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cfloat>
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "core/platform/platform.h"
#include "support/log_capture.h"
#include "support/scripted_codecs.h"
#include "support/wait_until.h"
#include "tests/engine/scripted_packet_io.h"
#include "zel/frame_reader.h"

namespace zel::test {
namespace {

using abi::AudioDecoder;
using abi::AudioFrame;
using abi::FrameReader;
using abi::MediaEvent;
using abi::MediaStatus;
using abi::MediaType;
using abi::Packet;
using abi::State;
using abi::VideoDecoder;
using abi::VideoFrame;

// Payload sizes each test decoder saw, by decoder name.
std::mutex g_seenMutex;
std::map<std::string, std::vector<size_t>> g_seen;

size_t payloadSize(const Packet& p) { return p.buffer ? p.buffer->size() : 0; }

void see(const std::string& name, const Packet& p) {
  std::lock_guard lock(g_seenMutex);
  g_seen[name].push_back(payloadSize(p));
}

std::vector<size_t> seen(const std::string& name) {
  std::lock_guard lock(g_seenMutex);
  return g_seen[name];
}

// One frame per payload at the packet's time; `leftOver` bytes are reported back on a packet's first
// call (so it is offered again with its tail); INT_MAX at the end.
class PacketFrameVideo : public ScriptedVideoDecoder {
 public:
  PacketFrameVideo(std::string name, int leftOver) : ScriptedVideoDecoder(name), name_(std::move(name)), leftOver_(leftOver) {}
  int decode(const Packet& p) override {
    see(name_, p);
    if (p.isEnd()) return INT_MAX;
    const size_t n = payloadSize(p);
    if (leftOver_ != 0 && n == full_) {
      return leftOver_;
    }
    if (n != 0) frameDecoded(makeVideoFrame(p.pts));
    return 0;
  }
  size_t full_ = 300;

 private:
  std::string name_;
  int leftOver_;
};

class PacketFrameAudio : public ScriptedAudioDecoder {
 public:
  PacketFrameAudio() : ScriptedAudioDecoder("taud") {}
  int decode(const Packet& p) override {
    if (p.isEnd()) return INT_MAX;
    if (payloadSize(p) != 0) frameDecoded(makeAudioFrame(p.pts));
    return 0;
  }
};

// The values of the properties the tests set, as the "tprops" decoder saw them at its last decode call.
std::mutex g_propsMutex;
std::map<std::string, std::string> g_props;

std::string seenProperty(const std::string& key) {
  std::lock_guard lock(g_propsMutex);
  auto it = g_props.find(key);
  return it == g_props.end() ? "" : it->second;
}

class PropertyVideo : public PacketFrameVideo {
 public:
  PropertyVideo() : PacketFrameVideo("tprops", 0) {}
  int decode(const Packet& p) override {
    {
      std::lock_guard lock(g_propsMutex);
      for (const char* key : {"k", "threads", ".dovi"}) g_props[key] = get_or(key, "");
    }
    return PacketFrameVideo::decode(p);
  }
};

// Fails on the packet at 0.28 s, in the middle of the group that starts at 0.20 s.
class FailsMidStreamVideo : public PacketFrameVideo {
 public:
  FailsMidStreamVideo() : PacketFrameVideo("tfailat", 0) {}
  int decode(const Packet& p) override {
    if (payloadSize(p) != 0 && std::fabs(p.pts - 0.28) < 1e-9) return -1;
    return PacketFrameVideo::decode(p);
  }
};

// Counts the decoders made and destroyed (across readers: a test reads differences), and notes one that
// was given the payloads of two streams.
class CountedVideo : public PacketFrameVideo {
 public:
  explicit CountedVideo(std::string name) : PacketFrameVideo(std::move(name), 0) { ++made; }
  ~CountedVideo() override { ++destroyed; }
  int decode(const Packet& p) override {
    if (payloadSize(p) != 0) {
      if (stream_ >= 0 && stream_ != p.streamIndex) twoStreams = true;
      stream_ = p.streamIndex;
    }
    return PacketFrameVideo::decode(p);
  }
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> destroyed{0};
  static inline std::atomic<bool> twoStreams{false};

 private:
  int stream_ = -1;  // decode thread
};

void registerTestDecoders() {
  static const bool once = [] {
    VideoDecoder::registerOnce("tcount", [] { return new CountedVideo("tcount"); });
    VideoDecoder::registerOnce("tcountb", [] { return new CountedVideo("tcountb"); });
    VideoDecoder::registerOnce("tprops", [] { return new PropertyVideo; });
    VideoDecoder::registerOnce("tfailat", [] { return new FailsMidStreamVideo; });
    VideoDecoder::registerOnce("tvid", [] { return new PacketFrameVideo("tvid", 0); });
    VideoDecoder::registerOnce("tpartial", [] { return new PacketFrameVideo("tpartial", 200); });
    // Claims more bytes left over than it was given.
    VideoDecoder::registerOnce("toverrun", [] { return new PacketFrameVideo("toverrun", 1000); });
    VideoDecoder::registerOnce("tnoopen", [] {
      auto* d = new PacketFrameVideo("tnoopen", 0);
      d->openResult = false;
      return d;
    });
    AudioDecoder::registerOnce("taud", [] { return new PacketFrameAudio; });
    return true;
  }();
  (void)once;
}

// A video stream (index 0) and an audio stream (index 1) with n packets each, interleaved.
void script(ScriptedPacketIO& io, int n) {
  describeVideoAndAudio(io.info, 40 * n);
  for (int i = 0; i < n; ++i) {
    io.packets.push_back(payloadPacket(MediaType::Video, 0, i * 0.04, i % 5 == 0));
    io.packets.push_back(payloadPacket(MediaType::Audio, 1, i * 0.04, true));
  }
}

// What the sinks and callbacks saw.
struct Observed {
  std::mutex mutex;
  std::vector<double> video;  // timestamps, markers included
  std::vector<bool> videoValid;
  std::vector<double> audio;
  std::vector<MediaEvent> events;
  std::vector<int> buffering;
  std::string videoThread;  // name of the thread that delivered the first frame of the type
  std::string audioThread;
  bool startCalled = false;
  bool startInfoNull = false;
  int64_t startPosition = 0;

  int eventsOf(const std::string& category, int64_t error, const std::string& detail = "") {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const MediaEvent& e : events)
      if (e.category == category && e.error == error && (detail.empty() || e.detail == detail)) ++n;
    return n;
  }
  std::vector<double> validVideo() {
    std::lock_guard lock(mutex);
    std::vector<double> out;
    for (size_t i = 0; i < video.size(); ++i)
      if (videoValid[i]) out.push_back(video[i]);
    return out;
  }
};

struct Fixture {
  explicit Fixture(std::vector<std::string> videoDecoders = {"tvid"}) {
    registerTestDecoders();
    reader = FrameReader::create("default");
    reader->setMedia(&io);
    reader->setDecoders(MediaType::Video, videoDecoders);
    reader->setDecoders(MediaType::Audio, {"taud"});
    reader->setActiveTracks(MediaType::Video, {0});
    reader->setActiveTracks(MediaType::Audio, {0});
    reader->onRead<VideoFrame>([this](const VideoFrame& f, int) {
      std::lock_guard lock(seen.mutex);
      seen.video.push_back(f.timestamp());
      seen.videoValid.push_back(f.isValid());
      if (seen.videoThread.empty()) seen.videoThread = platform::currentThreadName();
      return true;
    });
    reader->onRead<AudioFrame>([this](const AudioFrame& f, int) {
      std::lock_guard lock(seen.mutex);
      if (f.isValid()) seen.audio.push_back(f.timestamp());
      if (seen.audioThread.empty()) seen.audioThread = platform::currentThreadName();
      return true;
    });
    reader->onEvent([this](const MediaEvent& e) {
      std::lock_guard lock(seen.mutex);
      seen.events.push_back(e);
      if (e.category == "reader.buffering") seen.buffering.push_back(static_cast<int>(e.error));
      return false;
    });
  }
  bool start() {
    return reader->start(int64_t{0}, [this](const abi::MediaInfo* info, int64_t position, bool*) {
      std::lock_guard lock(seen.mutex);
      seen.startCalled = true;
      seen.startInfoNull = info == nullptr;
      seen.startPosition = position;
      return true;
    });
  }

  ScriptedPacketIO io;
  Observed seen;
  FrameReader::Ptr reader;
};

std::vector<double> times(int n) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) t.push_back(i * 0.04);
  return t;
}

TEST(DefaultReader, ReadsEveryStreamInOrderAndEndsWithMarkers) {
  Fixture f;
  script(f.io, 20);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  EXPECT_EQ(f.seen.validVideo(), times(20));
  {
    std::lock_guard lock(f.seen.mutex);
    EXPECT_EQ(f.seen.audio, times(20));
    ASSERT_FALSE(f.seen.video.empty());
    // The end marker follows the last frame; nothing is delivered after it.
    EXPECT_EQ(f.seen.video.back(), DBL_MAX);
    EXPECT_FALSE(f.seen.videoValid.back());
    EXPECT_TRUE(f.seen.startCalled);
    EXPECT_FALSE(f.seen.startInfoNull);
    EXPECT_EQ(f.seen.startPosition, 0);
  }
  // One decode thread per stream, named by its type and stream index, reporting its start and its end.
  {
    std::lock_guard lock(f.seen.mutex);
    EXPECT_EQ(f.seen.videoThread.rfind("zel.vdec0@", 0), 0u) << f.seen.videoThread;
    EXPECT_EQ(f.seen.audioThread.rfind("zel.adec1@", 0), 0u) << f.seen.audioThread;
  }
  EXPECT_EQ(f.seen.eventsOf("thread.video", 1), 1);
  EXPECT_EQ(f.seen.eventsOf("thread.video", 0), 1);
  EXPECT_EQ(f.seen.eventsOf("thread.audio", 1), 1);
  EXPECT_EQ(f.seen.eventsOf("thread.audio", 0), 1);
  EXPECT_EQ(f.seen.eventsOf("decoder.audio", 0, "taud"), 1);
  // Every load begins buffering and ends it.
  {
    std::lock_guard lock(f.seen.mutex);
    ASSERT_FALSE(f.seen.buffering.empty());
    EXPECT_EQ(f.seen.buffering.front(), 0);
    EXPECT_EQ(f.seen.buffering.back(), 100);
  }
  EXPECT_EQ(f.reader->state(), State::Stopped);
  EXPECT_GE(f.io.closes, 1);
}

TEST(DefaultReader, ReadsAgainAfterItStopped) {
  Fixture f;
  script(f.io, 6);
  for (int pass = 1; pass <= 2; ++pass) {
    ASSERT_TRUE(f.start()) << pass;
    ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000)) << pass;
    EXPECT_EQ(f.seen.validVideo().size(), static_cast<size_t>(6 * pass)) << pass;
  }
  EXPECT_EQ(f.io.opens, 2);
}

TEST(DefaultReader, StartsAtAPositionThroughAFlushMarker) {
  Fixture f;
  script(f.io, 20);
  // Inside the frame at 0.40 s: the earlier frames end before the target and are dropped.
  ASSERT_TRUE(f.reader->start(int64_t{420}, [&](const abi::MediaInfo* info, int64_t position, bool*) {
    std::lock_guard lock(f.seen.mutex);
    f.seen.startCalled = true;
    f.seen.startInfoNull = info == nullptr;
    f.seen.startPosition = position;
    return true;
  }));
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  ASSERT_EQ(f.io.seeks.size(), 1u);
  EXPECT_EQ(f.io.seeks.front(), 420);
  std::vector<double> expected;
  for (int i = 10; i < 20; ++i) expected.push_back(i * 0.04);
  std::lock_guard lock(f.seen.mutex);
  // The pictures after the last flush marker are those of the new position (a first picture decoded before
  // the start seek landed may come before the marker, which tells the consumer to drop it).
  std::vector<double> afterFlush;
  for (size_t i = 0; i < f.seen.video.size(); ++i) {
    if (f.seen.video[i] == -1.0 && !f.seen.videoValid[i]) afterFlush.clear();
    else if (f.seen.videoValid[i]) afterFlush.push_back(f.seen.video[i]);
  }
  EXPECT_EQ(afterFlush, expected);
  EXPECT_TRUE(f.seen.startCalled);
  EXPECT_FALSE(f.seen.startInfoNull);
  EXPECT_EQ(f.seen.startPosition, 400);
  // A flush marker (timestamp -1) comes before the frames of the new position.
  EXPECT_NE(std::find(f.seen.video.begin(), f.seen.video.end(), -1.0), f.seen.video.end());
}

TEST(DefaultReader, FallsBackToTheNextDecoderWhenOneDoesNotOpen) {
  LogCapture log;
  Fixture f({"tnoopen", "tvid"});
  script(f.io, 10);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  EXPECT_EQ(f.seen.eventsOf("decoder.video", -1, "open"), 1);
  EXPECT_FALSE(log.containing("failed to setup video decoder").empty());
  EXPECT_FALSE(log.containing("try the next decoder if available").empty());
  EXPECT_EQ(f.seen.validVideo(), times(10));
}

TEST(DefaultReader, DecoderFailuresWithoutAFurtherEntry) {
  struct Case {
    const char* decoder;
    const char* event;  // detail of the failure event
  };
  for (const Case& c : {Case{"tnoopen", "open"}, Case{"toverrun", "decode error"}}) {
    LogCapture log;
    Fixture f({c.decoder});
    script(f.io, 10);
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000)) << c.decoder;
    EXPECT_TRUE(f.seen.validVideo().empty()) << c.decoder;
    EXPECT_EQ(f.seen.eventsOf("decoder.video", -1, c.event), 1) << c.decoder;
    EXPECT_TRUE(log.containing("try the next decoder if available").empty()) << c.decoder;
    // The other stream is not held up by the failed one.
    std::lock_guard lock(f.seen.mutex);
    EXPECT_EQ(f.seen.audio, times(10)) << c.decoder;
  }
}

TEST(DefaultReader, AFallbackInMidStreamContinuesWithoutAGap) {
  LogCapture log;
  Fixture f({"tfailat", "tvid"});
  script(f.io, 20);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  // The next decoder decodes the group again from its key frame and hands out the picture the failed one
  // could not, then goes on.
  EXPECT_EQ(f.seen.validVideo(), times(20));
  EXPECT_EQ(f.seen.eventsOf("decoder.video", -1, "decode error"), 1);
  EXPECT_FALSE(log.containing("decode stored recovery packets: 3").empty());
}

TEST(DefaultReader, AReplacementThatMisreportsTheStoredPacketsIsGivenUpLikeOneThatFails) {
  {
    std::lock_guard lock(g_seenMutex);
    g_seen.erase("toverrun");
  }
  LogCapture log;
  // tfailat fails in mid-group; toverrun, given the group's stored packets again, claims more bytes left
  // than the first one held: it is broken as it would be on a packet of the queue, and tvid takes over.
  Fixture f({"tfailat", "toverrun", "tvid"});
  script(f.io, 20);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  EXPECT_EQ(seen("toverrun"), std::vector<size_t>{300});
  EXPECT_EQ(log.containing("failed to decode recovery packets").size(), 1u);
  EXPECT_EQ(f.seen.eventsOf("decoder.video", -1, "decode error"), 1);
  EXPECT_EQ(f.seen.validVideo(), times(20));
}

TEST(DefaultReader, ARemainderOfThePayloadIsDecodedAgain) {
  {
    std::lock_guard lock(g_seenMutex);
    g_seen.erase("tpartial");
  }
  Fixture f({"tpartial"});
  script(f.io, 4);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  EXPECT_EQ(f.seen.validVideo(), times(4));
  // Each 300-byte packet: first whole, then its last 200 bytes; then the end.
  const std::vector<size_t> expected = {300, 200, 300, 200, 300, 200, 300, 200, 0};
  EXPECT_EQ(seen("tpartial"), expected);
}

TEST(DefaultReader, AnEmptyDecoderListGivesOneInvalidFrame) {
  Fixture f(std::vector<std::string>{});
  script(f.io, 5);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  std::lock_guard lock(f.seen.mutex);
  // The invalid frame, then the stream's end: a stream with no decoder ends like the others.
  ASSERT_EQ(f.seen.video.size(), 2u);
  EXPECT_FALSE(f.seen.videoValid.front());
  EXPECT_FALSE(f.seen.videoValid.back());
  EXPECT_EQ(f.seen.video.back(), DBL_MAX);
  EXPECT_EQ(f.seen.audio, times(5));
}

TEST(DefaultReader, WhatReachesTheDecoders) {
  struct Case {
    const char* label;
    bool keyFramesOnly;
    std::set<int> audioTracks;
    std::vector<double> video;  // valid video frame times
    size_t audioFrames;
  };
  const Case cases[] = {
      {"all", false, {0}, times(10), 10},
      // Only key packets (every fifth) are queued; audio packets are all key frames.
      {"key frames only", true, {0}, {0.0, 0.2}, 10},
      // An inactive stream's packets are kept aside: no decode thread, no frames.
      {"audio off", false, {}, times(10), 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    script(f.io, 10);
    f.reader->setOptions(FrameReader::Options::KeyFramesOnly, c.keyFramesOnly);
    f.reader->setActiveTracks(MediaType::Audio, c.audioTracks);
    ASSERT_TRUE(f.start()) << c.label;
    ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000)) << c.label;
    EXPECT_EQ(f.seen.validVideo(), c.video) << c.label;
    std::lock_guard lock(f.seen.mutex);
    EXPECT_EQ(f.seen.audio.size(), c.audioFrames) << c.label;
  }
}

TEST(DefaultReader, StaysPausedAtTheEndWhenAsked) {
  Fixture f;
  script(f.io, 5);
  f.reader->setOptions(FrameReader::Options::StayAtEnd, true);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Paused, 20000));
  EXPECT_EQ(f.seen.validVideo(), times(5));
  EXPECT_TRUE(abi::test(f.reader->mediaStatus(), MediaStatus::Loaded));
  f.reader->stop();
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
}

// Resumed at the end and sought back, the reader reads and decodes again. Known fault, so not run: on a
// loaded machine the reader can pause again on the ends it already reported before the seek has cleared
// them, and then holds after the first frame from the new position.
TEST(DefaultReader, SeekAfterResumingAtTheEndReadsAgain) {
  Fixture f;
  script(f.io, 5);
  f.reader->setOptions(FrameReader::Options::StayAtEnd, true);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Paused, 20000));
  ASSERT_TRUE(f.reader->pause(false));
  std::mutex m;
  int64_t result = -100;
  ASSERT_TRUE(f.reader->seek(0, abi::SeekFlag::FromStart, [&](int64_t r) {
    std::lock_guard lock(m);
    result = r;
  }));
  ASSERT_TRUE(waitUntil([&] { return f.seen.validVideo().size() == 10; }))
      << ::testing::PrintToString(f.seen.validVideo());
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(m);
    return result != -100;
  }));
  EXPECT_EQ(result, 0);
  f.reader->stop();
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
}

// Seeks and frame steps of a paused reader staying at the end of 20 frames at 25 fps, one after another:
// each answer and the picture it shows.
TEST(DefaultReader, SeeksAndStepsOfAPausedReader) {
  Fixture f;
  script(f.io, 20);
  f.reader->setOptions(FrameReader::Options::StayAtEnd, true);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Paused, 20000));
  const abi::SeekFlag step = abi::SeekFlag::FromNow | abi::SeekFlag::NoRangeCheck;
  const struct {
    const char* label;
    int64_t position;
    abi::SeekFlag flags;
    int64_t result;
    double shows;  // the newest picture afterwards
  } cases[] = {
      {"on a picture's time", 400, abi::SeekFlag::Default, 400, 0.40},
      {"inside a picture", 530, abi::SeekFlag::Default, 520, 0.52},
      {"one step on", 1, step, 560, 0.56},
      {"no step", 0, step, 560, 0.56},
      {"two steps back", -2, step, 480, 0.48},
      {"fast: the first picture decoded", 300, abi::SeekFlag::Fast, 0, 0.0},
      // The streams give no duration of their own: the decoder's end hands out the last picture.
      {"past the end", 5000, abi::SeekFlag::Default, 760, 0.76},
  };
  for (const auto& c : cases) {
    std::mutex m;
    int64_t result = INT64_MIN;
    f.reader->seek(c.position, c.flags, [&](int64_t r) {
      std::lock_guard lock(m);
      result = r;
    });
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(m);
      return result != INT64_MIN;
    })) << c.label;
    EXPECT_EQ(result, c.result) << c.label;
    if (c.result >= 0) {
      EXPECT_TRUE(waitUntil([&] {
        const auto v = f.seen.validVideo();
        return !v.empty() && std::fabs(v.back() - c.shows) < 1e-6;
      })) << c.label << ": " << ::testing::PrintToString(f.seen.validVideo());
    }
  }
  f.reader->stop();
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
}

// The video track's decode thread ends ("thread.video" with error 0), counted.
int videoThreadEnds(Observed& seen) { return seen.eventsOf("thread.video", 0); }

// A paused reader of script(io, 20) shows the picture at 0.28, in the middle of the group that starts at
// 0.20, then its video track is switched off until the stream's decode thread has ended.
bool showThenSwitchVideoOff(Fixture& f) {
  f.reader->seek(280, abi::SeekFlag::Default);
  if (!waitUntil([&] {
        const auto v = f.seen.validVideo();
        return !v.empty() && std::fabs(v.back() - 0.28) < 1e-6;
      }))
    return false;
  const int ends = videoThreadEnds(f.seen);
  f.reader->setActiveTracks(MediaType::Video, {});
  return waitUntil([&] { return videoThreadEnds(f.seen) > ends; });
}

TEST(DefaultReader, TrackOperationsWhileReading) {
  struct Case {
    const char* label;
    std::vector<std::string> decoders;
    int extraStream;  // a stream index the media does not list, -1 none
    // Acts on a paused reader; returns the number of pictures delivered before the step checked.
    std::function<size_t(Fixture&)> act;
    double firstAfter;  // the first picture delivered after that step
    const char* logLine;
    // The step makes the paused reader show one picture, and only one. (Without a step, the pictures the
    // reader decoded between its start and the pause arrive in any number on a loaded machine.)
    bool stepShowsOnePicture;
  };
  const Case cases[] = {
      {"video off and on resumes at its picture", {"tvid"}, -1,
       [](Fixture& f) -> size_t {
         EXPECT_TRUE(showThenSwitchVideoOff(f));
         const size_t before = f.seen.validVideo().size();
         f.reader->setActiveTracks(MediaType::Video, {0});
         return before;
       },
       0.28, "deactivate track 0 of video", true},
      {"a new decoder list restarts a stream whose decoders all failed", {"tnoopen"}, -1,
       [](Fixture& f) -> size_t {
         EXPECT_TRUE(waitUntil([&] { return videoThreadEnds(f.seen) > 0; }));
         const size_t before = f.seen.validVideo().size();
         f.reader->setDecoders(MediaType::Video, {"tvid"});
         return before;
       },
       0.0, "start to decode video", true},
      {"a packet of a stream the media does not list is dropped", {"tvid"}, 7, [](Fixture&) -> size_t { return 0; },
       0.0, "stream 7 not found in MediaInfo", false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Fixture f(c.decoders);
    script(f.io, 20);
    if (c.extraStream >= 0)
      f.io.packets.insert(f.io.packets.begin(), payloadPacket(MediaType::Video, c.extraStream, 0, true));
    f.reader->setOptions(FrameReader::Options::StayAtEnd, true);
    ASSERT_TRUE(f.start()) << c.label;
    // A reader staying at the end may have paused itself there already.
    f.reader->pause(true);
    ASSERT_TRUE(f.reader->waitFor(State::Paused, 20000)) << c.label;
    size_t before = 0;
    {
      SCOPED_TRACE(c.label);
      before = c.act(f);
    }
    ASSERT_TRUE(waitUntil([&] { return f.seen.validVideo().size() > before; }))
        << c.label << ": " << ::testing::PrintToString(f.seen.validVideo());
    EXPECT_NEAR(f.seen.validVideo()[before], c.firstAfter, 1e-6) << c.label;
    EXPECT_FALSE(log.containing(c.logLine).empty()) << c.label;
    // Paused: one picture only.
    if (c.stepShowsOnePicture) {
      EXPECT_FALSE(waitUntil([&] { return f.seen.validVideo().size() > before + 1; }, std::chrono::milliseconds(100)))
          << c.label;
    }
    f.reader->stop();
    ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000)) << c.label;
  }
}

TEST(DefaultReader, ATrackSwitchedOffKeepsItsDecoderForItsSwitchOn) {
  struct Case {
    const char* label;
    // Acts on the paused reader while its video track is off.
    std::function<void(Fixture&)> whileOff;
    int madeAtSwitchOn;  // decoders made from switching the track off to its first picture after
    double firstAfter;   // that picture; -1 not checked
  };
  const Case cases[] = {
      {"switched on again: the kept decoder, at its picture", [](Fixture&) {}, 0, 0.28},
      {"another decoder list: a new decoder", [](Fixture& f) { f.reader->setDecoders(MediaType::Video, {"tcountb"}); },
       1, 0.28},
      {"a codec option set meanwhile: a new decoder", [](Fixture& f) { f.reader->set("avcodec.refs", "2"); }, 1,
       0.28},
      {"the media opened again: a new decoder",
       [](Fixture& f) {
         f.reader->stop();
         ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
         // The kept decoder went with the input.
         EXPECT_EQ(CountedVideo::destroyed.load(), CountedVideo::made.load());
         ASSERT_TRUE(f.start());
         f.reader->pause(true);
         ASSERT_TRUE(f.reader->waitFor(State::Paused, 20000));
       },
       1, -1},
      {"another video track in between: a new decoder for it, the kept one for the track after",
       [](Fixture& f) {
         const size_t shown = f.seen.validVideo().size();
         f.reader->setActiveTracks(MediaType::Video, {1});
         ASSERT_TRUE(waitUntil([&] { return f.seen.validVideo().size() > shown; }));
       },
       1, 0.28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f({"tcount", "tcountb"});
    script(f.io, 20);
    // A second video stream (index 2), track 1.
    abi::VideoStreamInfo second = f.io.info.video.front();
    second.index = 2;
    f.io.info.video.push_back(second);
    f.io.info.streams = 3;
    for (int i = 0; i < 20; ++i) f.io.packets.push_back(payloadPacket(MediaType::Video, 2, i * 0.04, i % 5 == 0));
    f.reader->setOptions(FrameReader::Options::StayAtEnd, true);
    ASSERT_TRUE(f.start());
    f.reader->pause(true);
    ASSERT_TRUE(f.reader->waitFor(State::Paused, 20000));
    ASSERT_TRUE(showThenSwitchVideoOff(f));
    const int made = CountedVideo::made;
    c.whileOff(f);
    const size_t before = f.seen.validVideo().size();
    f.reader->setActiveTracks(MediaType::Video, {0});
    ASSERT_TRUE(waitUntil([&] { return f.seen.validVideo().size() > before; }));
    EXPECT_EQ(CountedVideo::made - made, c.madeAtSwitchOn);
    if (c.firstAfter >= 0) {
      EXPECT_NEAR(f.seen.validVideo()[before], c.firstAfter, 1e-6);
    }
    f.reader->stop();
    ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
    EXPECT_EQ(CountedVideo::destroyed.load(), CountedVideo::made.load());
    EXPECT_FALSE(CountedVideo::twoStreams.load());
  }
}

TEST(DefaultReader, DecoderPropertyTexts) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string entry;
    uint8_t dolbyVisionMajor;
    std::string key;
    std::string expected;
  };
  const std::string dovi = [] {
    abi::DolbyVisionConfig c{};
    c.versionMajor = 1;
    return std::string(reinterpret_cast<const char*>(&c), sizeof(c));
  }();
  const Case cases[] = {
      {"avcodec. options skip a decoder of another name", {{"avcodec.threads", "3"}}, "tprops", 0, "threads", ""},
      {"avcodec. options reach a decoder with hwaccel", {{"avcodec.threads", "3"}}, "tprops:hwaccel=none", 0,
       "threads", "3"},
      {"decoder texts reach the decoder", {{"decoder", "k=1"}}, "tprops", 0, "k", "1"},
      {"record. keys without a recorder go nowhere", {{"record.k", "5"}}, "tprops", 0, "k", ""},
      {"a key without a dot is ignored", {{"k", "9"}}, "tprops", 0, "k", ""},
      {"a Dolby Vision configuration becomes .dovi", {}, "tprops", 1, ".dovi", dovi},
      {"one starting with a zero byte does not", {}, "tprops", 0, ".dovi", ""},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(g_propsMutex);
      g_props.clear();
    }
    Fixture f({c.entry});
    script(f.io, 3);
    f.io.info.video[0].dolbyVision.versionMajor = c.dolbyVisionMajor;
    for (const auto& [key, value] : c.properties) f.reader->set(key, value);
    ASSERT_TRUE(f.start()) << c.label;
    ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000)) << c.label;
    EXPECT_EQ(f.seen.validVideo(), times(3)) << c.label;
    EXPECT_EQ(seenProperty(c.key), c.expected) << c.label;
    EXPECT_EQ(f.io.get("k"), "") << c.label;
  }
}

TEST(DefaultReader, DecoderPropertyPrecedence) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<std::string> decoders;
    std::string k;   // the value of "k" the decoder decodes with
    int openFailures;  // "decoder.video" events -1 "open"
  };
  const Case cases[] = {
      {"the general text", {{"decoder", "k=1"}}, {"tprops"}, "1", 0},
      {"the type's text wins over it", {{"decoder", "k=1"}, {"video.decoder", "k=2"}}, {"tprops"}, "2", 0},
      {"the decoder's own wins over both",
       {{"decoder", "k=1"}, {"video.decoder", "k=2"}, {"decoder.tprops", "k=3"}},
       {"tprops"},
       "3",
       0},
      {"properties win over the entry's options", {{"decoder", "k=1"}}, {"tprops:k=0"}, "1", 0},
      {"the entry's options without properties", {}, {"tprops:k=0"}, "0", 0},
      {"a decoder that does not open hands its properties on", {{"video.decoder", "k=2"}}, {"tnoopen", "tprops"},
       "2", 1},
      {"an entry that names no decoder is left out", {{"video.decoder", "k=2"}}, {"no-such-decoder", "tprops"}, "2",
       0},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(g_propsMutex);
      g_props.clear();
    }
    Fixture f(c.decoders);
    script(f.io, 3);
    for (const auto& [key, value] : c.properties) f.reader->set(key, value);
    ASSERT_TRUE(f.start()) << c.label;
    ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000)) << c.label;
    EXPECT_EQ(f.seen.validVideo(), times(3)) << c.label;
    EXPECT_EQ(seenProperty("k"), c.k) << c.label;
    EXPECT_EQ(f.seen.eventsOf("decoder.video", -1, "open"), c.openFailures) << c.label;
  }
}

TEST(DefaultReader, StopEndsALoadThatWaitsOnItsInput) {
  Fixture f;
  script(f.io, 5);
  f.io.live = true;
  ASSERT_TRUE(f.start());
  // The queues never fill up to the ready time, so the reader buffers and waits for more input.
  ASSERT_TRUE(waitUntil([&] { return f.io.opens == 1 && abi::test(f.reader->mediaStatus(), MediaStatus::Loaded); }));
  EXPECT_FALSE(f.reader->waitFor(State::Stopped, 0));
  f.reader->stop();
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  EXPECT_GE(f.io.aborts, 1);
  EXPECT_EQ(f.reader->state(), State::Stopped);
}

TEST(DefaultReader, StopReleasesADecodeThreadWaitingOnAFullFrameQueue) {
  Fixture f;
  script(f.io, 20);
  f.reader->onRead<VideoFrame>({});
  f.reader->setBufferFrames(MediaType::Video, 2);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(waitUntil([&] { return f.reader->take(static_cast<VideoFrame*>(nullptr)) >= 2; }));
  f.reader->stop();
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  // What was queued before the stop can still be taken (the announcement of the first frame, then it).
  int valid = 0;
  while (f.reader->take(static_cast<VideoFrame*>(nullptr)) > 0) {
    VideoFrame v;
    f.reader->take(&v);
    valid += v.isValid() ? 1 : 0;
  }
  EXPECT_GE(valid, 1);
}

TEST(DefaultReader, BufferingMeasuresTheShortestQueue) {
  Fixture f;
  script(f.io, 5);
  f.io.packets.pop_back();  // the audio queue gets one packet less than the video queue
  f.io.live = true;
  ASSERT_TRUE(f.start());
  // Each decode loop takes its first packet at once (its first frame is announced); then both wait for the
  // queues to span the ready time (1000 ms) that a stalled input never brings.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(f.seen.mutex);
    return !f.seen.audio.empty() && !f.seen.video.empty() && f.reader->bufferedDuration() >= 79;
  }));
  int64_t bytes = 0;
  float ratio = 0;
  // The audio queue spans 0.04 .. 0.12 s (80 ms, give or take the rounding of the times).
  const int64_t d = f.reader->bufferedDuration(&bytes, &ratio);
  EXPECT_NEAR(static_cast<double>(d), 80.0, 1.0);
  // 3 audio packets wait and 3 or 4 video ones (a loop may take a second packet before buffering starts).
  EXPECT_TRUE(bytes == 6 * 300 || bytes == 7 * 300) << bytes;
  EXPECT_FLOAT_EQ(ratio, static_cast<float>(d + 1) / 1001.0f);
  EXPECT_TRUE(abi::test(f.reader->mediaStatus(), MediaStatus::Buffering));
  {
    std::lock_guard lock(f.seen.mutex);
    ASSERT_FALSE(f.seen.buffering.empty());
    EXPECT_LE(f.seen.buffering.back(), 12);
  }
  f.reader->stop();
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
}

TEST(DefaultReader, DestroyingARunningReaderStopsItFirst) {
  auto f = std::make_unique<Fixture>();
  script(f->io, 5);
  f->io.live = true;
  ASSERT_TRUE(f->start());
  ASSERT_TRUE(waitUntil([&] { return abi::test(f->reader->mediaStatus(), MediaStatus::Loaded); }));
  f->reader.reset();  // must neither hang nor leave a thread behind
  EXPECT_GE(f->io.aborts, 1);
}

// Destroying the reader from inside its own start callback or one of its sinks: the deleter returns at once
// and the reader goes away on another thread (its callbacks are destroyed with it, which `gone` watches).
struct SelfDestroyCase {
  const char* label;
  bool fromStart;       // else from the sink of this type
  MediaType sinkType;
  int packets;          // 0: the input does not open
};

class DefaultReaderSelfDestroy : public ::testing::TestWithParam<SelfDestroyCase> {};

TEST_P(DefaultReaderSelfDestroy, TheReaderGoesOnAnotherThreadAfterTheCallback) {
  const SelfDestroyCase& c = GetParam();
  Fixture f;
  if (c.packets == 0) f.io.openResult = false;
  script(f.io, std::max(c.packets, 1));
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> gone = token;
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  auto destroy = [&] {
    if (calls++ != 0) return;
    f.reader.reset();  // on the reader's own thread
    returned = true;
  };
  f.reader->onEvent([token](const MediaEvent&) { return false; });
  if (c.sinkType == MediaType::Video)
    f.reader->onRead<VideoFrame>([&](const VideoFrame& v, int) {
      if (v.isValid()) destroy();
      return true;
    });
  if (c.sinkType == MediaType::Audio)
    f.reader->onRead<AudioFrame>([&](const AudioFrame& a, int) {
      if (a.isValid()) destroy();
      return true;
    });
  token.reset();
  FrameReader* raw = f.reader.get();
  ASSERT_TRUE(raw->start(int64_t{0}, [&](const abi::MediaInfo*, int64_t, bool*) {
    if (c.fromStart) destroy();
    return true;
  }));
  ASSERT_TRUE(waitUntil([&] { return gone.expired(); })) << "the reader was never destroyed";
  EXPECT_TRUE(returned);
  EXPECT_GE(calls, 1);  // later frames may reach the sink until the reader stops
  EXPECT_GE(f.io.closes, c.packets == 0 ? 0 : 1);
}

const SelfDestroyCase kSelfDestroyCases[] = {
    {"start_callback", true, MediaType::Unknown, 20},
    {"start_callback_open_failed", true, MediaType::Unknown, 0},
    {"start_callback_one_packet", true, MediaType::Unknown, 1},
    {"video_sink", false, MediaType::Video, 20},
    {"video_sink_one_packet", false, MediaType::Video, 1},
    {"audio_sink", false, MediaType::Audio, 20},
};
INSTANTIATE_TEST_SUITE_P(Cases, DefaultReaderSelfDestroy, ::testing::ValuesIn(kSelfDestroyCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Switching a track off and on many times while packets flow: each switch replaces the track's decode
// thread, and an old one waiting for packets must not keep the read thread (and so stop) waiting.
struct SwitchStormCase {
  const char* label;
  MediaType type;
  int switches;
};

class DefaultReaderSwitchStorm : public ::testing::TestWithParam<SwitchStormCase> {};

TEST_P(DefaultReaderSwitchStorm, StopEndsTheReader) {
  const SwitchStormCase& c = GetParam();
  Fixture f;
  script(f.io, 3000);
  // The other type's sink takes a frame only when the test lets it: its full queue holds the reading
  // back, so the input lasts for every switch.
  const MediaType other = c.type == MediaType::Audio ? MediaType::Video : MediaType::Audio;
  std::mutex gateMutex;
  std::condition_variable gateCond;
  int allowed = 8;
  bool open = false;
  auto gate = [&] {
    std::unique_lock lock(gateMutex);
    gateCond.wait(lock, [&] { return open || allowed > 0; });
    --allowed;
    return true;
  };
  auto release = [&](bool all) {
    std::lock_guard lock(gateMutex);
    allowed += 2;
    open = open || all;
    gateCond.notify_all();
  };
  std::atomic<size_t> delivered{0};
  auto count = [&](bool valid) {
    if (valid) ++delivered;
    return true;
  };
  if (other == MediaType::Video) {
    f.reader->onRead<VideoFrame>([&](const VideoFrame&, int) { return gate(); });
    f.reader->onRead<AudioFrame>([&](const AudioFrame& a, int) { return count(a.isValid()); });
  } else {
    f.reader->onRead<AudioFrame>([&](const AudioFrame&, int) { return gate(); });
    f.reader->onRead<VideoFrame>([&](const VideoFrame& v, int) { return count(v.isValid()); });
  }
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(waitUntil([&] { return delivered > 0; }));
  // Off, and on again once the reader took the switch off in (the track's empty queue no longer counts
  // in the buffered time) while the held-back input brings the old decode thread nothing; then a few
  // more frames of the other type let the input move on.
  for (int i = 0; i + 1 < c.switches; i += 2) {
    const size_t before = delivered;
    f.reader->setActiveTrack(c.type, 0, false);
    waitUntil([&] { return f.reader->bufferedDuration() > 0; }, std::chrono::milliseconds(100));
    f.reader->setActiveTrack(c.type, 0, true);
    release(false);
    waitUntil([&] { return delivered > before; }, std::chrono::milliseconds(100));
  }
  if (c.switches % 2 == 1) f.reader->setActiveTrack(c.type, 0, false);
  f.reader->stop();
  release(true);
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000)) << "stop did not end the reader";
}

const SwitchStormCase kSwitchStormCases[] = {
    {"audio_once", MediaType::Audio, 2},
    {"audio_many", MediaType::Audio, 100},
    {"video_once", MediaType::Video, 2},
    {"video_many", MediaType::Video, 100},
    {"audio_left_off", MediaType::Audio, 101},
};
INSTANTIATE_TEST_SUITE_P(Cases, DefaultReaderSwitchStorm, ::testing::ValuesIn(kSwitchStormCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DefaultReader, AnInputThatDoesNotOpenReportsNoMediaAndUnblocksTake) {
  Fixture f;
  script(f.io, 5);
  // A first load succeeds: its record must not be reported for the failing second one.
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  f.reader->onRead<VideoFrame>({});
  f.reader->onRead<AudioFrame>({});
  f.io.openResult = false;
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  {
    std::lock_guard lock(f.seen.mutex);
    EXPECT_TRUE(f.seen.startCalled);
    EXPECT_TRUE(f.seen.startInfoNull);
    EXPECT_EQ(f.seen.startPosition, -1);
  }
  VideoFrame v;
  AudioFrame a;
  int track = 0;
  ASSERT_GE(f.reader->take(&v, &track), 1);
  EXPECT_FALSE(v.isValid());
  EXPECT_EQ(track, -1);
  ASSERT_GE(f.reader->take(&a, &track), 1);
  EXPECT_FALSE(a.isValid());
}

TEST(DefaultReader, PropertiesReachTheDemuxerAndTheDecoders) {
  Fixture f;
  script(f.io, 3);
  f.reader->set("demux.probesize", "32");
  f.reader->set("avformat.fflags", "nobuffer");
  f.reader->set("io.timeout", "5");
  f.reader->set("plain", "ignored");
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  EXPECT_EQ(f.io.get("probesize"), "32");
  EXPECT_EQ(f.io.get("avformat.fflags"), "nobuffer");
  EXPECT_EQ(f.io.get("io.timeout"), "5");
  EXPECT_EQ(f.io.get("plain"), "");
}

}  // namespace
}  // namespace zel::test

namespace zel::test {
namespace {

// A new url given right after a start: the read thread told to stop may still be opening with the old
// one. The thread checker build sees any unguarded access.
TEST(DefaultReaderMedia, ANewUrlWhileTheOldLoadOpensIsNoRace) {
  Fixture f;
  for (int i = 0; i < 20; ++i) {
    script(f.io, 3);
    f.reader->setMedia("zel-test:a" + std::to_string(i));
    ASSERT_TRUE(f.start());
    f.reader->setMedia("zel-test:b" + std::to_string(i));
    EXPECT_EQ(f.reader->url(), "zel-test:b" + std::to_string(i));
    ASSERT_TRUE(f.reader->waitFor(State::Stopped, 20000));
  }
}

}  // namespace
}  // namespace zel::test
