// The default reader answers every request and always comes to a stop, whatever its media: seeks when
// no stream can complete them, a failed open (no streams) that must end in Stopped, take on a stopped
// reader, frame times below a range that was never set, and ranges that end past the media.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "support/child_process.h"
#include "support/media_tool.h"
#include "support/scripted_codecs.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/engine/scripted_packet_io.h"
#include "zel/frame_reader.h"

namespace zel::test {
namespace {

using abi::AudioDecoder;
using abi::AudioFrame;
using abi::FrameReader;
using abi::MediaStatus;
using abi::MediaType;
using abi::Packet;
using abi::SeekFlag;
using abi::State;
using abi::SubtitleDecoder;
using abi::VideoDecoder;
using abi::VideoFrame;

size_t payloadSize(const Packet& p) { return p.buffer ? p.buffer->size() : 0; }

// One frame per payload at the packet's time, or (silent) none at all; the end at End.
template <typename Base>
class PacketFrames : public Base {
 public:
  PacketFrames(const char* name, bool silent) : Base(name), silent_(silent) {}
  int decode(const Packet& p) override {
    if (p.isEnd()) return INT_MAX;
    if (silent_ || payloadSize(p) == 0) return 0;
    if constexpr (std::is_base_of_v<ScriptedVideoDecoder, Base>)
      this->frameDecoded(makeVideoFrame(p.pts));
    else if constexpr (std::is_base_of_v<ScriptedAudioDecoder, Base>)
      this->frameDecoded(makeAudioFrame(p.pts));
    else
      this->frameDecoded(makeSubtitleFrame(p.pts, 0.1));
    return 0;
  }

 private:
  bool silent_;
};
using FrameVideo = PacketFrames<ScriptedVideoDecoder>;
using FrameAudio = PacketFrames<ScriptedAudioDecoder>;

// "answers.late": its open waits until the test lets it go on, then fails (a decoder set up slowly that
// turns out not to know the codec).
struct LateOpen {
  std::mutex mutex;
  std::condition_variable cond;
  bool released = false;
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cond.notify_all();
  }
  void arm() {
    std::lock_guard lock(mutex);
    released = false;
  }
};
LateOpen& lateOpen() {
  static LateOpen gate;
  return gate;
}

class LateVideo : public FrameVideo {
 public:
  LateVideo() : FrameVideo("answers.late", true) {}
  bool open() override {
    LateOpen& gate = lateOpen();
    std::unique_lock lock(gate.mutex);
    gate.cond.wait(lock, [&] { return gate.released; });
    return false;
  }
};

// "answers.heldtext": a text decoder that never gives a frame and holds its loop at its second packet until
// the test lets it go on (a subtitle stream still running when the others are done).
LateOpen& heldText() {
  static LateOpen gate;
  return gate;
}

class HeldText : public PacketFrames<ScriptedSubtitleDecoder> {
 public:
  HeldText() : PacketFrames("answers.heldtext", true) {}
  int decode(const Packet& p) override {
    if (!p.isEnd() && p.pts > 0.1) {
      LateOpen& gate = heldText();
      std::unique_lock lock(gate.mutex);
      gate.cond.wait(lock, [&] { return gate.released; });
    }
    return PacketFrames::decode(p);
  }
};

// "answers.frames": a frame per packet; "answers.silent": never a frame; "answers.closed": cannot open
// (as for a codec no decoder knows).
void registerDecoders() {
  static const bool once = [] {
    VideoDecoder::registerOnce("answers.frames", [] { return new FrameVideo("answers.frames", false); });
    VideoDecoder::registerOnce("answers.silent", [] { return new FrameVideo("answers.silent", true); });
    VideoDecoder::registerOnce("answers.closed", [] {
      auto* d = new FrameVideo("answers.closed", false);
      d->openResult = false;
      return d;
    });
    VideoDecoder::registerOnce("answers.late", [] { return new LateVideo; });
    AudioDecoder::registerOnce("answers.frames", [] { return new FrameAudio("answers.frames", false); });
    AudioDecoder::registerOnce("answers.silent", [] { return new FrameAudio("answers.silent", true); });
    SubtitleDecoder::registerOnce("answers.heldtext", [] { return new HeldText; });
    AudioDecoder::registerOnce("answers.closed", [] {
      auto* d = new FrameAudio("answers.closed", false);
      d->openResult = false;
      return d;
    });
    return true;
  }();
  (void)once;
}

// Video (stream 0) and audio (stream 1) with `times` as their packet times (seconds), interleaved; the
// header says 400 ms.
void script(ScriptedPacketIO& io, const std::vector<double>& times) {
  describeVideoAndAudio(io.info, 400);
  for (size_t i = 0; i < times.size(); ++i) {
    io.packets.push_back(payloadPacket(MediaType::Video, 0, times[i], i % 5 == 0, 100));
    io.packets.push_back(payloadPacket(MediaType::Audio, 1, times[i], true, 100));
  }
}

std::vector<double> tenFrames() {
  std::vector<double> t;
  for (int i = 0; i < 10; ++i) t.push_back(i * 0.04);
  return t;
}

struct Reader {
  Reader(const char* video, const char* audio, bool sinks = true) {
    registerDecoders();
    reader = FrameReader::create("default");
    reader->setMedia(&io);
    reader->setDecoders(MediaType::Video, {video});
    reader->setDecoders(MediaType::Audio, {audio});
    reader->setActiveTracks(MediaType::Video, {0});
    reader->setActiveTracks(MediaType::Audio, {0});
    if (!sinks) return;
    reader->onRead<VideoFrame>([this](const VideoFrame& f, int) {
      if (f.isValid()) ++videoFrames;
      return true;
    });
    reader->onRead<AudioFrame>([this](const AudioFrame& f, int) {
      if (f.isValid()) ++audioFrames;
      return true;
    });
  }
  // Starts and waits for the start callback; its position (-1: the open failed, -3: no answer came).
  int64_t start(int64_t position = 0) {
    auto answer = std::make_shared<std::promise<int64_t>>();
    auto result = answer->get_future();
    if (!reader->start(position, [answer](const abi::MediaInfo* info, int64_t position, bool*) {
          answer->set_value(info ? position : -1);
          return true;
        }))
      return -2;
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return -3;
    return result.get();
  }
  bool stopped() { return reader->waitFor(State::Stopped, 20000); }

  ScriptedPacketIO io;
  FrameReader::Ptr reader;
  std::atomic<int> videoFrames{0};
  std::atomic<int> audioFrames{0};
};

// The answer of a seek, or INT64_MIN when none came.
struct SeekAnswer {
  std::atomic<bool> answered{false};
  std::atomic<int64_t> value{INT64_MIN};
  FrameReader::SeekCallback callback() {
    return [this](int64_t r) {
      value = r;
      answered = true;
    };
  }
};

TEST(DefaultReaderAnswers, SeeksAtTheEndAreAnsweredWhateverTheStreamsDecode) {
  struct Streams {
    const char* label;
    const char* video;
    const char* audio;
  } streams[] = {
      {"two decodable", "answers.frames", "answers.frames"},
      {"video gives no frame", "answers.silent", "answers.frames"},
      {"video cannot open", "answers.closed", "answers.frames"},
      {"audio gives no frame", "answers.frames", "answers.silent"},
      {"none gives a frame", "answers.silent", "answers.silent"},
      {"none opens", "answers.closed", "answers.closed"},
  };
  struct Target {
    const char* label;
    int64_t ms;
  } targets[] = {{"before the start", -100}, {"inside", 200}, {"at the end", 400}, {"after the end", 900}};
  for (const Streams& s : streams) {
    for (const Target& t : targets) {
      const std::string label = std::string(s.label) + ", " + t.label;
      Reader r(s.video, s.audio);
      script(r.io, tenFrames());
      r.reader->setOptions(FrameReader::Options::StayAtEnd, true);
      ASSERT_EQ(r.start(), 0) << label;
      // At the end: the reader staying there pauses once every stream reported its end.
      ASSERT_TRUE(r.reader->waitFor(State::Paused, 20000)) << label;
      SeekAnswer answer;
      r.reader->seek(t.ms, SeekFlag::Default, answer.callback());
      EXPECT_TRUE(waitUntil([&] { return answer.answered.load(); })) << label;
      r.reader->stop();
      EXPECT_TRUE(r.stopped()) << label;
    }
  }
}

TEST(DefaultReaderAnswers, ASeekWaitingForAStreamWhoseDecoderNeverOpensIsAnswered) {
  // The start seek waits for the first video frame while the video decoder is still being set up; the
  // audio stream passes the target meanwhile, then the video decoder fails.
  Reader r("answers.late", "answers.frames");
  std::atomic<int> audioFlushes{0};
  r.reader->onRead<AudioFrame>([&](const AudioFrame& f, int) {
    if (!f.isValid() && f.timestamp() == -1.0) ++audioFlushes;
    return true;
  });
  script(r.io, tenFrames());
  SeekAnswer answer;
  auto callback = answer.callback();
  ASSERT_TRUE(r.reader->start(int64_t{200}, [callback](const abi::MediaInfo*, int64_t position, bool*) {
    callback(position);
    return true;
  }));
  // The seek job has run once the audio loop took its marker.
  EXPECT_TRUE(waitUntil([&] { return audioFlushes > 0; }));
  lateOpen().release();
  EXPECT_TRUE(waitUntil([&] { return answer.answered.load(); }));
  EXPECT_EQ(answer.value, 200);  // the audio stream decodes there
  r.reader->stop();
  EXPECT_TRUE(r.stopped());
}

TEST(DefaultReaderAnswers, SeeksInAFileWhoseVideoNoDecoderTakesAreAnswered) {
  if (!mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool";
  const std::string clip = fixtureDirectory() + "/answers.mkv";
  ASSERT_TRUE(runMediaTool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1",
                                      "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le",
                                      clip}));
  for (const bool stayAtEnd : {false, true}) {
    for (const int64_t target : {int64_t{-100}, int64_t{500}, int64_t{1000}, int64_t{1500}}) {
      const std::string label = std::to_string(target) + (stayAtEnd ? ", staying at the end" : "");
      FrameReader::Ptr reader = FrameReader::create("default");
      reader->setMedia(clip);
      reader->setDecoders(MediaType::Video, {"answers.closed"});
      reader->setActiveTracks(MediaType::Video, {0});
      reader->setActiveTracks(MediaType::Audio, {0});
      reader->setOptions(FrameReader::Options::StayAtEnd, stayAtEnd);
      std::atomic<bool> ended{false};
      reader->onRead<VideoFrame>([](const VideoFrame&, int) { return true; });
      reader->onRead<AudioFrame>([&](const AudioFrame& f, int) {
        if (!f.isValid() && f.timestamp() == DBL_MAX) ended = true;
        return true;
      });
      ASSERT_TRUE(reader->start(int64_t{0}));
      ASSERT_TRUE(waitUntil([&] { return ended.load() || reader->state() == State::Stopped; })) << label;
      SeekAnswer answer;
      const bool taken = reader->seek(target, SeekFlag::Default, answer.callback());
      EXPECT_TRUE(waitUntil([&] { return answer.answered.load(); })) << label << (taken ? "" : ", refused");
      reader->stop();
      EXPECT_TRUE(reader->waitFor(State::Stopped, 20000)) << label;
    }
  }
}

TEST(DefaultReaderAnswers, StartPositionsAreAnsweredWhateverTheStreamsDecode) {
  const std::pair<const char*, const char*> streams[] = {{"answers.frames", "answers.frames"},
                                                         {"answers.silent", "answers.frames"},
                                                         {"answers.closed", "answers.frames"},
                                                         {"answers.silent", "answers.silent"},
                                                         {"answers.closed", "answers.closed"}};
  for (const auto& [video, audio] : streams) {
    for (const bool stayAtEnd : {false, true}) {
      for (const int64_t target : {int64_t{200}, int64_t{400}, int64_t{900}}) {
        const std::string label = std::string(video) + "/" + audio + " from " + std::to_string(target) +
                                  (stayAtEnd ? ", staying at the end" : "");
        Reader r(video, audio);
        script(r.io, tenFrames());
        r.reader->setOptions(FrameReader::Options::StayAtEnd, stayAtEnd);
        EXPECT_NE(r.start(target), -3) << label;  // answered, whatever the answer
        r.reader->stop();
        EXPECT_TRUE(r.stopped()) << label;
      }
    }
  }
}

TEST(DefaultReaderAnswers, AFailedOpenEndsInStopped) {
  struct Case {
    const char* label;
    bool opens;
    int streams;  // 0: the medium has none
    bool stayAtEnd;
    int64_t startAnswer;
  } cases[] = {
      {"no streams", true, 0, false, -1},          {"no streams, staying at the end", true, 0, true, -1},
      {"open fails", false, 2, false, -1},         {"open fails, staying at the end", false, 2, true, -1},
      {"two streams", true, 2, false, 0},
  };
  for (const Case& c : cases) {
    Reader r("answers.frames", "answers.frames");
    if (c.streams != 0) script(r.io, tenFrames());
    r.io.openResult = c.opens;
    r.reader->setOptions(FrameReader::Options::StayAtEnd, c.stayAtEnd);
    EXPECT_EQ(r.start(), c.startAnswer) << c.label;
    EXPECT_TRUE(r.stopped()) << c.label;
    EXPECT_EQ(r.reader->state(), State::Stopped) << c.label;
    // take does not wait on a reader that stopped.
    VideoFrame f;
    int track = 0;
    while (r.reader->take(&f, &track) > 0) {
    }
    EXPECT_FALSE(f.isValid()) << c.label;
    EXPECT_EQ(track, -1) << c.label;
  }
}

TEST(DefaultReaderAnswers, TakeOnAStoppedReaderReturnsAtOnce) {
  {
    // Never started.
    Reader r("answers.frames", "answers.frames", false);
    VideoFrame v = makeVideoFrame(1.0);
    AudioFrame a = makeAudioFrame(1.0);
    int track = 5;
    EXPECT_EQ(r.reader->take(&v, &track), 0);
    EXPECT_FALSE(v.isValid());
    EXPECT_EQ(track, -1);
    EXPECT_EQ(r.reader->take(&a), 0);
    EXPECT_FALSE(a.isValid());
    // A pause asked of it does not make it wait either.
    r.reader->pause(true);
    r.reader->pause(false);
    EXPECT_EQ(r.reader->take(&v), 0);
  }
  {
    // Waiting on a running reader whose queue stays empty (no video stream): stop wakes it.
    Reader r("answers.frames", "answers.frames", false);
    script(r.io, tenFrames());
    r.io.live = true;
    r.reader->setActiveTracks(MediaType::Video, {});
    ASSERT_EQ(r.start(), 0);
    auto taken = std::async(std::launch::async, [&] {
      VideoFrame f = makeVideoFrame(1.0);
      int track = 5;
      r.reader->take(&f, &track);
      return std::make_pair(f.isValid(), track);
    });
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    r.reader->stop();
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(taken.get(), std::make_pair(false, -1));
    EXPECT_TRUE(r.stopped());
  }
  {
    // A reader that read to its end and stopped: what is queued comes out, then an invalid frame at once,
    // and again on the next call; a new start takes frames again.
    Reader r("answers.frames", "answers.frames", false);
    script(r.io, tenFrames());
    ASSERT_EQ(r.start(), 0);
    ASSERT_TRUE(r.stopped());
    int valid = 0;
    AudioFrame a;
    while (r.reader->take(&a) > 0)
      if (a.isValid()) ++valid;
    EXPECT_EQ(valid, 10);
    EXPECT_EQ(r.reader->take(&a), 0);
    EXPECT_FALSE(a.isValid());
    ASSERT_EQ(r.start(), 0);
    EXPECT_GE(r.reader->take(&a), 1);
    r.reader->stop();
    EXPECT_TRUE(r.stopped());
  }
}

TEST(DefaultReaderAnswers, ASeekOwedOnlyByASubtitleStreamIsAnswered) {
  // As above, with a subtitle stream whose decoder gives nothing and is still busy: when the video
  // decoder fails after the audio stream passed the target, only the subtitle stream still owes the seek,
  // and a sparse stream never completes one; the seek is answered at its target instead of never.
  lateOpen().arm();
  heldText().arm();
  Reader r("answers.late", "answers.frames");
  r.reader->setDecoders(MediaType::Subtitle, {"answers.heldtext"});
  r.reader->setActiveTracks(MediaType::Subtitle, {0});
  std::atomic<int> audioAfterFlush{0};
  std::atomic<bool> flushed{false};
  r.reader->onRead<AudioFrame>([&](const AudioFrame& f, int) {
    if (!f.isValid() && f.timestamp() == -1.0) flushed = true;
    if (f.isValid() && flushed) ++audioAfterFlush;
    return true;
  });
  script(r.io, tenFrames());
  abi::SubtitleStreamInfo text;
  text.index = 2;
  text.codec.codec = "test";
  r.io.info.subtitle.push_back(text);
  r.io.info.streams = 3;
  for (double t : {0.0, 0.2}) r.io.packets.push_back(payloadPacket(MediaType::Subtitle, 2, t, true, 10));
  SeekAnswer answer;
  auto callback = answer.callback();
  ASSERT_TRUE(r.reader->start(int64_t{200}, [callback](const abi::MediaInfo*, int64_t position, bool*) {
    callback(position);
    return true;
  }));
  EXPECT_TRUE(waitUntil([&] { return audioAfterFlush > 0; }));
  lateOpen().release();
  EXPECT_TRUE(waitUntil([&] { return answer.answered.load(); }));
  EXPECT_EQ(answer.value, 200);
  heldText().release();
  r.reader->stop();
  EXPECT_TRUE(r.stopped());
}

TEST(DefaultReaderAnswers, FrameTimesBelowARangeOnlyActWhenARangeIsSet) {
  struct Case {
    double odd;        // the time of the fifth frame of each stream, seconds
    int64_t a, b;      // the range; (0, 0): none set
    bool returnsToA;   // a return to A is a seek of the input
  } cases[] = {
      {-10.2, 0, 0, false},  {-0.001, 0, 0, false},  {0, 0, 0, false},
      {-10.2, 0, 300, false}, {-0.001, 0, 300, false},
      {-10.2, 100, 0, true}, {-0.001, 100, 0, true}, {0, 100, 0, true},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.odd) + " in [" + std::to_string(c.a) + ", " + std::to_string(c.b) + "]";
    Reader r("answers.frames", "answers.frames");
    std::vector<double> times = tenFrames();
    times[4] = c.odd;
    script(r.io, times);
    if (c.a != 0 || c.b != 0) {
      ASSERT_TRUE(r.reader->setRange(c.a, c.b)) << label;
    }
    ASSERT_EQ(r.start(), 0) << label;
    EXPECT_TRUE(r.stopped()) << label;
    EXPECT_EQ(!r.io.seeks.empty(), c.returnsToA) << label;
    if (c.a == 0 && c.b == 0) {
      EXPECT_EQ(r.videoFrames, 10) << label;
    }
  }
}

TEST(DefaultReaderAnswers, RangesEndingPastTheMediaStopTheLoop) {
  struct Case {
    int64_t a, b;
    bool accepted;
  } cases[] = {
      {INT64_MAX - 1, 0, true},  // A past the 400 ms of the media, B at the end
      {INT64_MAX, 0, false},     // A at the end: not before it
      {300, 200, false},         {300, 300, false}, {300, 301, true},
      {INT64_MIN, 0, true},      {INT64_MIN, INT64_MIN, true},  // B <= 0 is the end
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.a) + ", " + std::to_string(c.b);
    Reader r("answers.frames", "answers.frames");
    script(r.io, tenFrames());
    EXPECT_EQ(r.reader->setRange(c.a, c.b), c.accepted) << label;
    if (!c.accepted) {
      EXPECT_EQ(r.reader->range(), std::make_pair(int64_t{0}, int64_t{INT64_MAX})) << label;
    }
    r.reader->setLoop(-1);
    ASSERT_EQ(r.start(), 0) << label;
    if (c.a < 400 || !c.accepted) {
      // A real range, or the whole media when the range was refused, loops without end: stop ends it.
      EXPECT_TRUE(waitUntil([&] { return r.videoFrames > 20 || r.reader->state() == State::Stopped; })) << label;
      r.reader->stop();
    }
    EXPECT_TRUE(r.stopped()) << label;
  }
}

TEST(DefaultReaderAnswers, ALoopWithoutEndOverTheWholeMediaNeverStopsByItself) {
  // The read thread waits at the end for each stream's loop; a permit left over from a task it ran there
  // was once taken for an end, which stopped the reader after some hundred passes.
  Reader r("answers.frames", "answers.frames");
  script(r.io, tenFrames());
  r.reader->setLoop(-1);
  ASSERT_EQ(r.start(), 0);
  ASSERT_TRUE(r.reader->waitFor(State::Running, 20000));
  EXPECT_TRUE(waitUntil([&] { return r.videoFrames > 3000 || r.reader->state() == State::Stopped; },
                        std::chrono::minutes(2)));
  EXPECT_NE(r.reader->state(), State::Stopped) << "after " << r.videoFrames << " frames";
  r.reader->stop();
  EXPECT_TRUE(r.stopped());
}

// A ScriptedPacketIO whose read at the end of the script waits until the test lets it report the end.
class HeldEndIO : public ScriptedPacketIO {
 public:
  bool read() override {
    if (ScriptedPacketIO::read()) return true;
    atEnd = true;
    std::unique_lock lock(end.mutex);
    end.cond.wait(lock, [this] { return end.released; });
    return false;
  }
  std::atomic<bool> atEnd{false};
  LateOpen end;
};

// A stream switched on just before the input ends (its packets came while it was off, so its decode loop
// never started): the end of the run does not wait for that loop to start by itself, it starts it.
TEST(DefaultReaderAnswersChild, DISABLED_AStreamSwitchedOnAtTheEndStartsAndTheRunEnds) {
  registerDecoders();
  HeldEndIO io;
  script(io, tenFrames());
  FrameReader::Ptr reader = FrameReader::create("default");
  reader->setMedia(&io);
  reader->setDecoders(MediaType::Video, {"answers.frames"});
  reader->setDecoders(MediaType::Audio, {"answers.frames"});
  reader->setActiveTracks(MediaType::Video, {0});
  reader->setActiveTracks(MediaType::Audio, {});
  std::atomic<int> audioFrames{0};
  reader->onRead<AudioFrame>([&](const AudioFrame& f, int) {
    if (f.isValid()) ++audioFrames;
    return true;
  });
  const Watchdog watchdog(std::chrono::seconds(60), "the run's end with a stream switched on at the end");
  ASSERT_TRUE(reader->start(0, {}, SeekFlag::FromStart));
  ASSERT_TRUE(waitUntil([&] { return io.atEnd.load(); }));
  reader->setActiveTracks(MediaType::Audio, {0});
  io.end.release();
  EXPECT_TRUE(waitUntil([&] { return audioFrames > 0; }, std::chrono::seconds(20)));
  EXPECT_TRUE(reader->waitFor(State::Stopped, 20000));
  reader.reset();
}

TEST(DefaultReaderAnswers, AStreamSwitchedOnAtTheEndStartsAndTheRunEnds) {
  const ChildResult r =
      runTestInChild("DefaultReaderAnswersChild.DISABLED_AStreamSwitchedOnAtTheEndStartsAndTheRunEnds", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zel::test
