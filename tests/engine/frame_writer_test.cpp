/*
 * Drives a FrameWriter from frames to muxed packets, with scripted encoders and a fake muxer in
 * place of real codecs and files. A written frame goes to an encoder, and its packets reach the
 * muxer on another thread, which records them in a FakePacketIOState shared with the fixture. A
 * run goes from configuring the writer through Running and the writes to Stopped, which flushes
 * the encoders and drains the muxer, so the packets can be read right after it. Failures are
 * checked through the last error, which has to be cleared beforehand because earlier steps may
 * have set it.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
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
    // With a delay of 2, the first two frames only fill held_ and still return true; the third
    // sends out the oldest, which leaves two held until the end of the stream.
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
    // The base depends on the template parameters, so an unqualified onOutput would not be found.
    Base::onOutput(p);
  }
  std::vector<double> held_;
};

// Reports the description it was opened with, as a real muxer does once its output exists.
class RecordingMuxer : public FakePacketIO {
 public:
  explicit RecordingMuxer(std::shared_ptr<FakePacketIOState> state) : FakePacketIO(state), state_(state) {}
  bool open() override {
    // Copied before the base opens, so the record shows what the writer handed over whatever open
    // returns. It sits in the shared state because a test may look at it when it has no access to
    // the muxer object.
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
    // The factories capture this copy of the pointer, not the fixture, so a registration that
    // outlives the test still holds a valid state.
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
    // The first name is not registered, so opening a video encoder has to fall back to the second.
    // That leaves an error behind even when the open succeeds, so tests looking for another error
    // reset it first.
    w->setEncoders(MediaType::Video, {"writer-missing", "writer-video"});
    w->setEncoders(MediaType::Audio, {"writer-audio"});
    return w;
  }

  std::vector<Packet> written(size_t atLeast) {
    // Packets reach the muxer on another thread. A timeout is only recorded here and the shorter
    // list returned, so callers assert the size themselves.
    EXPECT_TRUE(waitUntil([&] { return muxer->writtenPackets().size() >= atLeast; }));
    return muxer->writtenPackets();
  }

  std::shared_ptr<FakePacketIOState> muxer;
};

MediaInfo videoInfo(int width, int height, PixelFormat format) {
  // A zero width and height with an unknown format make a track the writer cannot open yet; a full
  // description lets it open as soon as it runs.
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
  // Null means the default writer. Only the text before the first colon is looked up, so
  // "default:any=thing:x" is made and "nope:default" is not.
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
  // An index left unset becomes the one before it plus one, going through video, audio, then
  // subtitle; a given index is kept. So 5 on the second video makes the first audio 6, and 2 on
  // the second audio makes the subtitle 3.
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
  // Tokens rise across writers, so b's first event token is above a's. The status token is only
  // checked to be set; its order against event tokens is left open.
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

  // Both encoders hold back two packets: of five video frames three come out during the writes, of
  // three audio frames one. The other four appear only if stopping flushes the encoders before the
  // muxer is closed.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w->write(makeVideoFrame(i * 0.04, 0.04, 32, 16), 0));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->write(makeAudioFrame(i * 0.02), 0));
  const int closes = muxer->closes;
  ASSERT_TRUE(w->set(State::Stopped));
  EXPECT_GT(muxer->closes, closes);

  // No wait is needed: set(State::Stopped) returns after the muxing thread has taken the last
  // packet.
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

  // The frame's own size and format complete the track, and the muxer has to be open before this
  // write returns, since opens is read right after it.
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
  // The writer gets a raw pointer and the test keeps the ownership, so app has to outlive the
  // writer: w.reset() comes before app->close() below.
  w->setMedia(app.get());
  ASSERT_TRUE(w->set(State::Running));
  ASSERT_TRUE(w->write(makeVideoFrame(0, 0.04, 48, 32, PixelFormat::nv12), 1));
  const MediaInfo* opened = app->mediaInfo();
  // Writing to track 1 first grows the list to two entries. Track 0 has no frame and no
  // description, so it keeps index -1 and takes no place in the file; track 1 becomes stream 0.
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
    // Without a description there is nothing to open yet, so both cases start well and fail at the
    // first write. The error is cleared in between, so the code and text come from that write.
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
    // Read just before the scope ends, so a higher count afterwards comes from the destructor. It
    // has to flush as well: with a delay of 2, one of the three packets has left the encoder by
    // now and two are still held.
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
  // save() uses a writer of its own with the default encoder and muxer names, and both now lead to
  // the fakes. That writer cannot be reached from here, so the description is checked through the
  // copy in the shared state.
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
  // The first audio frame opens the file although video 0 is still incomplete. The described video
  // keeps index 0, so the new track takes 1; sharing 0 would mix the two streams.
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

namespace zel::test {
namespace {

// One key-frame packet a frame, and a refusal of frames taller than the encoder can take.
class PickyVideoEncoder : public ScriptedVideoEncoder {
 public:
  PickyVideoEncoder() : ScriptedVideoEncoder("picky", {"test"}) {}
  bool encode(const VideoFrame& frame) override {
    if (frame.timestamp() == DBL_MAX) return true;  // holds nothing back
    // The limit is inclusive: 1024 rows pass, 4096 do not. Refusing before onOutput means a failed
    // frame leaves no packet behind.
    if (frame.height() > 1024) return false;
    Packet p;
    p.pts = p.dts = frame.timestamp();
    p.hasKeyFrame = true;
    p.buffer = std::make_shared<MemBuffer>(16);
    onOutput(p);
    return true;
  }
};

class FrameWriterFailures : public FrameWriterTest {
 protected:
  void SetUp() override {
    FrameWriterTest::SetUp();
    VideoEncoder::registerOnce("writer-picky", [] { return new PickyVideoEncoder(); });
  }
  // Running with one complete 32x16 video track and no audio track.
  FrameWriter::Ptr runningVideoWriter(const char* url = kUrl) {
    FrameWriter::Ptr w = makeWriter();
    w->setMedia(std::string(url));
    // This encoder replaces the delaying one so that an accepted frame gives its packet at once
    // and packet counts can be compared with writes.
    w->setEncoders(MediaType::Video, {"writer-picky"});
    const MediaInfo info = videoInfo(32, 16, PixelFormat::yuv420p);
    w->setMediaInfo(&info);
    // ASSERT_TRUE returns without a value, so it cannot be used in a function that has a result.
    EXPECT_TRUE(w->set(State::Running));
    return w;
  }
  void failMuxerWrites(bool fail) {
    std::lock_guard lock(muxer->writtenMutex);  // the mux thread reads it under this lock
    muxer->writeResult = !fail;
  }
  static std::string lastError() {
    std::string detail;
    getError(&detail);
    return detail;
  }
};

TEST_F(FrameWriterFailures, FramesThatAreNotWrittenFailWithTheirReason) {
  struct Case {
    const char* what;
    std::function<bool(FrameWriter&)> write;
    bool written;
    const char* detail;
  };
  const Case cases[] = {
      {"a frame of the open track", [](FrameWriter& w) { return w.write(makeVideoFrame(0, 0.04, 32, 16), 0); }, true,
       ""},
      {"a frame the encoder takes at another size",
       [](FrameWriter& w) { return w.write(makeVideoFrame(0, 0.04, 8, 1024), 0); }, true, ""},
      {"a frame the encoder refuses", [](FrameWriter& w) { return w.write(makeVideoFrame(0, 0.04, 8, 4096), 0); },
       false, "encode video frame error"},
      {"a video track that is not configured",
       [](FrameWriter& w) { return w.write(makeVideoFrame(0, 0.04, 32, 16), 1); }, false,
       "no video track 1 in the file"},
      {"a negative track", [](FrameWriter& w) { return w.write(makeVideoFrame(0, 0.04, 32, 16), -1); }, false,
       "no video track -1"},
      {"audio without an audio track", [](FrameWriter& w) { return w.write(makeAudioFrame(0), 0); }, false,
       "no audio track 0 in the file"},
      {"an empty video frame", [](FrameWriter& w) { return w.write(VideoFrame(), 0); }, false, "empty video frame"},
      {"an empty audio frame", [](FrameWriter& w) { return w.write(AudioFrame(), 0); }, false, "empty audio frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameWriter::Ptr w = runningVideoWriter();
    // The muxer state is shared by all cases, so each one compares with the count it started from.
    const size_t before = muxer->writtenPackets().size();
    setError(0, "");
    EXPECT_EQ(c.write(*w), c.written);
    EXPECT_EQ(lastError(), c.detail);
    // A refused frame costs only itself: the stop still succeeds, unlike after a muxer failure.
    ASSERT_TRUE(w->set(State::Stopped));
    EXPECT_EQ(muxer->writtenPackets().size(), before + (c.written ? 1 : 0));
  }
  FrameWriter::Ptr stopped = makeWriter();
  EXPECT_FALSE(stopped->write(makeVideoFrame(0), 0));
  EXPECT_EQ(lastError(), "the writer is not running");
}

TEST_F(FrameWriterFailures, TheFirstMuxerFailureFailsEveryLaterWriteAndTheStop) {
  FrameWriter::Ptr w = runningVideoWriter();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->write(makeVideoFrame(i * 0.04, 0.04, 32, 16), 0));
  // All three packets must be through before the muxer starts to fail, or the failure could hit
  // one of them.
  ASSERT_EQ(written(3).size(), 3u);
  failMuxerWrites(true);
  // Muxing runs behind the writes: a packet fails after its write returned, and a later write reports it.
  int next = 3;
  ASSERT_TRUE(waitUntil([&] {
    // Each try writes a new frame with a later timestamp, because the failure shows only once the
    // muxing thread has met a packet it could not write.
    const bool ok = w->write(makeVideoFrame(next * 0.04, 0.04, 32, 16), 0);
    ++next;
    return !ok;
  }));
  EXPECT_EQ(lastError(), "write muxer error");
  failMuxerWrites(false);  // a muxer that recovers does not bring the lost part of the file back
  for (int i = next; i < next + 4; ++i) {
    setError(0, "");
    EXPECT_FALSE(w->write(makeVideoFrame(i * 0.04, 0.04, 32, 16), 0)) << i;
    EXPECT_EQ(lastError(), "write muxer error");
  }
  setError(0, "");
  EXPECT_FALSE(w->set(State::Stopped));
  EXPECT_EQ(lastError(), "write muxer error");
  const size_t lost = muxer->writtenPackets().size();

  // The next run is a new file.
  w->setMedia(std::string(kUrl) + "-again");
  // Starting again drops the remembered failure, even though the last stop returned false.
  ASSERT_TRUE(w->set(State::Running));
  EXPECT_TRUE(w->write(makeVideoFrame(0, 0.04, 32, 16), 0));
  EXPECT_TRUE(w->set(State::Stopped));
  EXPECT_EQ(muxer->writtenPackets().size(), lost + 1);
}

TEST_F(FrameWriterFailures, AStoppedWriterStartsAfreshWithNewEncoders) {
  FrameWriter::Ptr w = makeWriter();
  const MediaInfo info = videoInfo(32, 16, PixelFormat::yuv420p);
  w->setMediaInfo(&info);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    w->setMedia(std::string(kUrl) + std::to_string(run));
    ASSERT_TRUE(w->set(State::Running));
    EXPECT_EQ(muxer->opens, run + 1);
    EXPECT_EQ(muxer->openedUrl, std::string(kUrl) + std::to_string(run));
    const size_t before = muxer->writtenPackets().size();
    // Four frames with a delay of 2 leave two in the encoder until the stop, so each run must add
    // exactly four packets; one carried over would show in the next run's count.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(w->write(makeVideoFrame(i * 0.04, 0.04, 32, 16), 0));
    ASSERT_TRUE(w->set(State::Stopped));
    // Each run's delaying encoder releases what it held back at its own stop, nothing of an earlier run.
    const std::vector<Packet> packets = muxer->writtenPackets();
    ASSERT_EQ(packets.size(), before + 4);
    // Differences to the run's first packet are compared, so an offset common to the whole run
    // does not matter.
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NEAR(packets[before + i].pts - packets[before].pts, static_cast<double>(i) * 0.04, 1e-9);
  }
}

TEST_F(FrameWriterFailures, SampleRatesNoFileCanHoldAreRefusedBeforeOpening) {
  struct Case {
    int sampleRate;
    bool described;  // in the description, else in the first frame
    bool runs;
    bool writes;
  };
  // A described rate is judged when the writer starts, a rate from a frame at the write, so the
  // same value fails at different steps. 768000 is the highest rate accepted here and 768001 is
  // refused. A described 0 means not known yet: the start succeeds and the first frame supplies
  // the rate.
  const Case cases[] = {
      {1, true, true, true},          {8000, true, true, true},         {384000, true, true, true},
      {768000, true, true, true},     {768001, true, false, false},     {1000000000, true, false, false},
      {-1, true, false, false},       {0, true, true, true},            {1, false, true, true},
      {384000, false, true, true},    {1000000000, false, true, false}, {INT32_MAX, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << (c.described ? " described" : " in the frame"));
    const int opens = muxer->opens;
    FrameWriter::Ptr w = makeWriter();
    MediaInfo info;
    info.audio.resize(1);
    info.audio[0].codec.codec = "test";
    info.audio[0].codec.channels = 2;
    info.audio[0].codec.sampleFormat = AudioFormat::F32P;
    info.audio[0].codec.sampleRate = c.described ? c.sampleRate : 0;
    w->setMediaInfo(&info);
    setError(0, "");
    EXPECT_EQ(w->set(State::Running), c.runs);
    if (c.runs) {
      // The frame repeats a described rate, or uses 48000 where the description says 0. A
      // described 8000 gives 8000, a described 0 gives 48000, and 384000 meant for the frame is
      // used as it is.
      const int rate = !c.described ? c.sampleRate : c.sampleRate > 0 ? c.sampleRate : 48000;
      AudioFrame frame(AudioFormat(AudioFormat::F32P, 2, rate), 64);
      frame.setTimestamp(0);
      EXPECT_EQ(w->write(frame, 0), c.writes);
    }
    if (!c.writes) {
      EXPECT_NE(lastError().find("sample rate"), std::string::npos) << lastError();
      EXPECT_EQ(muxer->opens, opens);  // nothing was opened
    }
    w->set(State::Stopped);
  }
}

}  // namespace
}  // namespace zel::test
