#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/scripted_codecs.h"
#include "support/wait_until.h"
#include "tests/io/fake_packet_io.h"
#include "zel/encoder.h"
#include "zel/frame_writer.h"
#include "zel/log.h"
#include "zel/packet_io.h"

namespace zel::test {
namespace {

using namespace abi;

// Holds back `delay` packets like a coder with B-frames or audio priming; the end of the stream (the
// largest timestamp) releases all of them.
template <typename Frame, typename Parameters>
class DelayingEncoder : public ScriptedEncoder<Frame, Parameters> {
  using Base = ScriptedEncoder<Frame, Parameters>;

 public:
  DelayingEncoder() : Base("delaying", {"test"}) {}
  bool encode(const Frame& frame) override {
    if (frame.timestamp() == DBL_MAX) {
      for (double t : held_) emit(t);
      held_.clear();
      return true;
    }
    held_.push_back(frame.timestamp());
    if (static_cast<int>(held_.size()) > delay) {
      emit(held_.front());
      held_.erase(held_.begin());
    }
    return true;
  }
  int delay = 2;

 private:
  void emit(double t) {
    Packet p;
    p.pts = p.dts = t;
    p.hasKeyFrame = true;
    p.buffer = std::make_shared<MemBuffer>(16);
    Base::onOutput(p);
  }
  std::vector<double> held_;
};

// Reports the description it was opened with, as a real muxer does once its output exists.
class RecordingMuxer : public FakePacketIO {
 public:
  explicit RecordingMuxer(std::shared_ptr<FakePacketIOState> state) : FakePacketIO(state), state_(state) {}
  bool open() override {
    state_->info = *mediaInfo();
    return FakePacketIO::open();
  }

 private:
  std::shared_ptr<FakePacketIOState> state_;
};

using DelayingVideoEncoder = DelayingEncoder<VideoFrame, VideoCodecParameters>;
using DelayingAudioEncoder = DelayingEncoder<AudioFrame, AudioCodecParameters>;

// No byte IO takes this url, so nothing is written to disk.
constexpr const char* kUrl = "zel-writer-test:out";

// Parameters the encoders were opened with, newest last.
std::vector<VideoCodecParameters>& openedVideo() {
  static std::vector<VideoCodecParameters> v;
  return v;
}

class FrameWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    muxer = std::make_shared<FakePacketIOState>();
    auto state = muxer;
    PacketIO::registerOnce("FFmpeg", [state] { return new RecordingMuxer(state); });
    PacketIO::registerOnce("writer-app-muxer", [state] { return new RecordingMuxer(state); });
    VideoEncoder::registerOnce("writer-video", [] {
      auto* e = new DelayingVideoEncoder();
      return e;
    });
    AudioEncoder::registerOnce("writer-audio", [] { return new DelayingAudioEncoder(); });
    openedVideo().clear();
    setError(0, "");
  }

  FrameWriter::Ptr makeWriter() {
    FrameWriter::Ptr w = FrameWriter::create("default");
    w->setMedia(std::string(kUrl));
    w->setEncoders(MediaType::Video, {"writer-missing", "writer-video"});
    w->setEncoders(MediaType::Audio, {"writer-audio"});
    return w;
  }

  std::vector<Packet> written(size_t atLeast) {
    EXPECT_TRUE(waitUntil([&] { return muxer->writtenPackets().size() >= atLeast; }));
    return muxer->writtenPackets();
  }

  std::shared_ptr<FakePacketIOState> muxer;
};

MediaInfo videoInfo(int width, int height, PixelFormat format) {
  MediaInfo info;
  info.video.resize(1);
  info.video[0].codec.codec = "test";
  info.video[0].codec.width = width;
  info.video[0].codec.height = height;
  info.video[0].codec.format = format;
  return info;
}

TEST_F(FrameWriterTest, CreateByNameIgnoresTheTextAfterAColon) {
  struct Case {
    const char* name;
    bool made;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"default", true}, Case{"default:any=thing:x", true},
                        Case{"nope", false}, Case{"nope:default", false}}) {
    FrameWriter::Ptr w = FrameWriter::create(c.name);
    EXPECT_EQ(static_cast<bool>(w), c.made) << (c.name ? c.name : "null");
    if (w) {
      EXPECT_STREQ(w->name(), "default");
    }
  }
}

TEST_F(FrameWriterTest, SettingsAndStreamNumbering) {
  FrameWriter::Ptr w = FrameWriter::create();
  EXPECT_EQ(w->encoders(MediaType::Video), std::vector<std::string>{"FFmpeg"});
  EXPECT_EQ(w->encoders(MediaType::Subtitle), std::vector<std::string>{"FFmpeg"});
  EXPECT_FALSE(w->set(State::Paused));
  EXPECT_EQ(w->state(), State::Stopped);
  EXPECT_TRUE(w->waitFor(State::Running, 0));

  MediaInfo info;
  info.video.resize(2);
  info.audio.resize(2);
  info.subtitle.resize(1);
  info.video[1].index = 5;
  info.audio[1].index = 2;
  w->setMediaInfo(&info);
  w->setMediaInfo(nullptr);  // keeps the record
  const MediaInfo& got = w->mediaInfo();
  EXPECT_EQ(got.video[0].index, 0);
  EXPECT_EQ(got.video[1].index, 5);
  EXPECT_EQ(got.audio[0].index, 6);
  EXPECT_EQ(got.audio[1].index, 2);
  EXPECT_EQ(got.subtitle[0].index, 3);

  w->setOptions(0x5, true);
  w->setOptions(0x1, false);
  EXPECT_EQ(w->options(), 0x4u);
}

TEST_F(FrameWriterTest, TokensAreUniqueAcrossWriters) {
  FrameWriter::Ptr a = FrameWriter::create();
  FrameWriter::Ptr b = FrameWriter::create();
  uint64_t t1 = 0, t2 = 0, t3 = 0;
  a->onEvent([](const MediaEvent&) { return false; }, &t1);
  b->onEvent([](const MediaEvent&) { return false; }, &t2);
  a->onMediaStatusChanged([](MediaStatus) { return true; }, &t3);
  EXPECT_NE(t1, 0u);
  EXPECT_GT(t2, t1);
  EXPECT_NE(t3, 0u);
}

TEST_F(FrameWriterTest, CompleteDescriptionOpensAtRunAndCloseDeliversEveryDelayedPacket) {
  FrameWriter::Ptr w = makeWriter();
  MediaInfo info = videoInfo(32, 16, PixelFormat::yuv420p);
  info.audio.resize(1);  // incomplete audio does not hold the open back
  info.audio[0].codec.codec = "test";
  w->setMediaInfo(&info);
  ASSERT_TRUE(w->set(State::Running));
  EXPECT_EQ(muxer->opens, 1);
  EXPECT_EQ(muxer->openedUrl, kUrl);
  EXPECT_EQ(muxer->openedMode, PacketIO::AccessMode::Write);
  // The first name has no encoder; the next one opened.
  std::string detail;
  EXPECT_EQ(getError(&detail), -2);
  EXPECT_EQ(detail, "create video encoder error");

  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w->write(makeVideoFrame(i * 0.04, 0.04, 32, 16), 0));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->write(makeAudioFrame(i * 0.02), 0));
  const int closes = muxer->closes;
  ASSERT_TRUE(w->set(State::Stopped));
  EXPECT_GT(muxer->closes, closes);

  const std::vector<Packet> packets = muxer->writtenPackets();
  int video = 0, audio = 0;
  for (const Packet& p : packets) {
    if (p.type == MediaType::Video) {
      ++video;
      EXPECT_EQ(p.streamIndex, 0);
    } else if (p.type == MediaType::Audio) {
      ++audio;
      EXPECT_EQ(p.streamIndex, 1);
    }
  }
  EXPECT_EQ(video, 5);
  EXPECT_EQ(audio, 3);
  EXPECT_FALSE(w->set(State::Stopped));  // nothing left to close
}

TEST_F(FrameWriterTest, IncompleteDescriptionOpensFromTheFirstFrame) {
  LogCapture log;
  FrameWriter::Ptr w = makeWriter();
  MediaInfo info = videoInfo(0, 0, PixelFormat::unknown);
  w->setMediaInfo(&info);
  ASSERT_TRUE(w->set(State::Running));
  EXPECT_EQ(muxer->opens, 0);
  EXPECT_FALSE(log.containing("open muxer later").empty());

  ASSERT_TRUE(w->write(makeVideoFrame(0, 0.04, 48, 32, PixelFormat::nv12), 0));
  EXPECT_EQ(muxer->opens, 1);
  // The wrapper keeps what the muxer was opened with.
  ASSERT_TRUE(w->set(State::Stopped));
  const std::vector<Packet> packets = muxer->writtenPackets();
  ASSERT_EQ(packets.size(), 1u);
}

TEST_F(FrameWriterTest, FirstFrameFillsTheMuxerDescription) {
  // Record what the muxer is opened with through an application muxer that stays readable.
  PacketIO::Ptr app = PacketIO::create("writer-app-muxer");
  ASSERT_TRUE(app);
  FrameWriter::Ptr w = makeWriter();
  w->setMedia(app.get());
  ASSERT_TRUE(w->set(State::Running));
  ASSERT_TRUE(w->write(makeVideoFrame(0, 0.04, 48, 32, PixelFormat::nv12), 1));
  const MediaInfo* opened = app->mediaInfo();
  ASSERT_EQ(opened->video.size(), 2u);
  EXPECT_EQ(opened->video[0].index, -1);
  EXPECT_EQ(opened->video[1].index, 0);
  EXPECT_EQ(opened->video[1].codec.width, 48);
  EXPECT_EQ(opened->video[1].codec.height, 32);
  EXPECT_EQ(opened->video[1].codec.format, PixelFormat::nv12);
  ASSERT_TRUE(w->write(makeVideoFrame(0.04, 0.04, 48, 32, PixelFormat::nv12), 1));
  ASSERT_TRUE(w->write(makeVideoFrame(0.08, 0.04, 48, 32, PixelFormat::nv12), 1));

  // An application's muxer is drained but not closed.
  const int closes = muxer->closes;
  ASSERT_TRUE(w->set(State::Stopped));
  EXPECT_EQ(muxer->closes, closes);
  const std::vector<Packet> packets = written(3);
  ASSERT_EQ(packets.size(), 3u);
  for (const Packet& p : packets) EXPECT_EQ(p.streamIndex, 0);
  EXPECT_TRUE(abi::test(app->mediaStatus(), MediaStatus::Loaded));
  w.reset();
  app->close();
}

TEST_F(FrameWriterTest, FailuresAreReportedWithTheirCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> videoEncoders;
    bool muxerOpens;
    bool writes;
    int code;
    const char* detail;
  };
  const Case cases[] = {
      {"no video encoder before the muxer opens", {"writer-missing"}, true, false, -1, "create encoder error"},
      {"muxer does not open", {"writer-video"}, false, false, -2, "open muxer error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    muxer->openResult = c.muxerOpens;
    FrameWriter::Ptr w = makeWriter();
    w->setEncoders(MediaType::Video, c.videoEncoders);
    ASSERT_TRUE(w->set(State::Running));
    setError(0, "");
    EXPECT_EQ(w->write(makeVideoFrame(0), 0), c.writes);
    std::string detail;
    EXPECT_EQ(getError(&detail), c.code);
    EXPECT_EQ(detail, c.detail);
  }
  FrameWriter::Ptr unopened = makeWriter();
  EXPECT_FALSE(unopened->write(makeVideoFrame(0), 0));
  EXPECT_FALSE(unopened->write(makeAudioFrame(0), 0));
}

TEST_F(FrameWriterTest, AudioOnlyOpensFromTheFrameFormat) {
  FrameWriter::Ptr w = makeWriter();
  ASSERT_TRUE(w->set(State::Running));
  EXPECT_EQ(muxer->opens, 0);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(w->write(makeAudioFrame(i * 0.02), 0));
  EXPECT_EQ(muxer->opens, 1);
  ASSERT_TRUE(w->set(State::Stopped));
  const std::vector<Packet> packets = muxer->writtenPackets();
  ASSERT_EQ(packets.size(), 4u);
  for (const Packet& p : packets) EXPECT_EQ(p.type, MediaType::Audio);
}

TEST_F(FrameWriterTest, DestroyingARunningWriterStopsIt) {
  int closes = 0;
  {
    FrameWriter::Ptr w = makeWriter();
    MediaInfo info = videoInfo(16, 16, PixelFormat::yuv420p);
    w->setMediaInfo(&info);
    ASSERT_TRUE(w->set(State::Running));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->write(makeVideoFrame(i * 0.04), 0));
    closes = muxer->closes;
  }
  EXPECT_GT(muxer->closes, closes);
  EXPECT_EQ(muxer->writtenPackets().size(), 3u);
}

}  // namespace
}  // namespace zel::test

namespace zel::test {
namespace {

TEST_F(FrameWriterTest, SaveWritesAOneFrameFileThroughTheDefaultWriter) {
  // The writer's default encoder name, standing in for the real one.
  VideoEncoder::registerOnce("FFmpeg", [] { return new DelayingVideoEncoder(); });
  const std::string path = std::string(kUrl) + ".png";
  ASSERT_TRUE(makeVideoFrame(0.5, 0.04, 32, 16).save(path.c_str()));
  EXPECT_EQ(muxer->openedUrl, path);
  ASSERT_EQ(muxer->info.video.size(), 1u);
  EXPECT_EQ(muxer->info.video[0].codec.width, 32);
  // The encoder held the frame back; stopping the writer released it.
  const std::vector<Packet> packets = muxer->writtenPackets();
  ASSERT_EQ(packets.size(), 1u);

  muxer->openResult = false;
  EXPECT_FALSE(makeVideoFrame(0.5).save(path.c_str()));
}

}  // namespace
}  // namespace zel::test

namespace zel::test {
namespace {

TEST_F(FrameWriterTest, ATrackAddedByItsFirstFrameTakesAnIndexOfItsOwn) {
  FrameWriter::Ptr w = makeWriter();
  MediaInfo info = videoInfo(0, 0, PixelFormat::unknown);  // video 0 described, not complete
  w->setMediaInfo(&info);
  ASSERT_TRUE(w->set(State::Running));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->write(makeAudioFrame(i * 0.02), 0));
  ASSERT_EQ(muxer->info.audio.size(), 1u);
  EXPECT_EQ(muxer->info.video[0].index, 0);
  EXPECT_EQ(muxer->info.audio[0].index, 1);
  EXPECT_EQ(muxer->info.audio[0].codec.sampleRate, 48000);
  EXPECT_EQ(muxer->info.audio[0].codec.channels, 2);
  ASSERT_TRUE(w->set(State::Stopped));
  const std::vector<Packet> packets = muxer->writtenPackets();
  ASSERT_EQ(packets.size(), 3u);
  for (const Packet& p : packets) EXPECT_EQ(p.streamIndex, 1);
}

}  // namespace
}  // namespace zel::test
