// Recording in the default reader on a demuxer that pauses after its packets until the test moves on, into
// a muxer that keeps what it is given: continuous times across a seek, the streams described, starting and
// stopping, failures and their events, and record calls racing the reading threads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/mem_buffer.h"
#include "support/scripted_codecs.h"
#include "support/start_gate.h"
#include "support/wait_until.h"
#include "zel/frame_reader.h"
#include "zel/packet_io.h"

namespace zel::test {
namespace {

using abi::FrameReader;
using abi::MediaEvent;
using abi::MediaInfo;
using abi::MediaStatus;
using abi::MediaType;
using abi::Packet;
using abi::State;

constexpr double kStep = 0.04;
constexpr const char* kMuxerName = "zel.test.recorder";

// n video/audio packet pairs at kStep apart (video key frames every fifth); then read waits until the test
// wakes it (returning without a packet, so the reader runs its tasks) or until abort. endless: never waits.
class PausingDemuxer : public abi::PacketIO {
 public:
  PausingDemuxer(int pairs, int videoTracks) : count_(2 * pairs) {
    for (int t = 0; t < videoTracks; ++t) {
      abi::VideoStreamInfo v;
      v.index = t;
      v.codec.codec = "test";
      v.codec.width = v.codec.height = 16;
      v.codec.frameRate = 25;
      info_.video.push_back(v);
    }
    abi::AudioStreamInfo a;
    a.index = videoTracks;
    a.codec.codec = "test";
    a.codec.sampleRate = 48000;
    a.codec.channels = 2;
    info_.audio.push_back(a);
    info_.streams = videoTracks + 1;
    info_.duration = static_cast<int64_t>(pairs * kStep * 1000);
  }
  const char* name() const override { return "PausingDemuxer"; }
  bool open() override {
    *const_cast<MediaInfo*>(mediaInfo()) = info_;
    setMediaStatus(MediaStatus::Loaded);
    return true;
  }
  bool close() override { return true; }
  bool isSeekable() const override { return true; }
  int64_t seek(int64_t ms, abi::SeekFlag) override {
    std::lock_guard lock(mutex_);
    next_ = 0;
    ++seeks_;
    return ms;
  }
  bool read() override {
    std::unique_lock lock(mutex_);
    if (endless || next_ < count_) {
      const int k = next_++;
      lock.unlock();
      Packet p;
      const bool video = k % 2 == 0;
      p.type = video ? MediaType::Video : MediaType::Audio;
      p.streamIndex = video ? 0 : static_cast<int>(info_.video.size());
      p.pts = p.dts = (k / 2) * kStep;
      p.duration = kStep;
      p.hasKeyFrame = !video || (k / 2) % 5 == 0;
      p.position = 0;
      p.buffer = std::make_shared<MemBuffer>(100);
      packetRead(std::move(p), false);
      return true;
    }
    cond_.wait(lock, [this] { return woken_ || aborted_; });
    woken_ = false;
    return !aborted_;
  }
  void wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    cond_.notify_all();
  }
  bool abort() override {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    cond_.notify_all();
    return true;
  }
  bool setTimeout(int64_t, std::function<bool(int64_t)>) override { return true; }
  void updateMediaInfo(MediaInfo*) override {}
  int seeks() {
    std::lock_guard lock(mutex_);
    return seeks_;
  }

  bool endless = false;

 private:
  MediaInfo info_;
  const int count_;
  int next_ = 0;
  int seeks_ = 0;
  bool woken_ = false;
  bool aborted_ = false;
  std::mutex mutex_;
  std::condition_variable cond_;
};

struct Written {
  MediaType type;
  int stream;
  double pts;
};

// What every recording muxer made by the factory saw; one per test.
struct MuxerLog {
  std::mutex mutex;
  int created = 0;
  int opens = 0;
  int closes = 0;
  bool openResult = true;
  int failAt = -1;  // the write with this number (from 0) and every later one fail
  std::vector<MediaInfo> opened;
  std::vector<Written> written;
  std::string option;  // the muxer option "opt" when opened

  std::vector<double> times(MediaType type) {
    std::lock_guard lock(mutex);
    std::vector<double> out;
    for (const Written& w : written)
      if (w.type == type) out.push_back(w.pts);
    return out;
  }
  size_t writes() {
    std::lock_guard lock(mutex);
    return written.size();
  }
};

MuxerLog* g_log = nullptr;

class RecordingMuxer : public abi::PacketIO {
 public:
  const char* name() const override { return kMuxerName; }
  bool open() override {
    std::lock_guard lock(g_log->mutex);
    ++g_log->opens;
    g_log->opened.push_back(*mediaInfo());
    g_log->option = get("opt");
    open_ = g_log->openResult;
    return open_;
  }
  // Counts the closes of an open muxer (the wrapper also closes before it opens).
  bool close() override {
    std::lock_guard lock(g_log->mutex);
    if (open_) ++g_log->closes;
    open_ = false;
    return true;
  }
  bool isSeekable() const override { return false; }
  int64_t seek(int64_t, abi::SeekFlag) override { return -1; }
  bool read() override { return false; }
  bool write(const Packet& p) override {
    std::lock_guard lock(g_log->mutex);
    if (g_log->failAt >= 0 && static_cast<int>(g_log->written.size()) >= g_log->failAt) return false;
    g_log->written.push_back({p.type, p.streamIndex, p.pts});
    return true;
  }
  bool abort() override { return true; }
  bool setTimeout(int64_t, std::function<bool(int64_t)>) override { return true; }
  void updateMediaInfo(MediaInfo* info) override { *info = *mediaInfo(); }

 private:
  bool open_ = false;
};

// The muxer, and decoders that take every packet and make no frame (so no loop waits for buffering).
void registerComponents() {
  static const bool once = [] {
    abi::PacketIO::registerOnce(kMuxerName, [] {
      std::lock_guard lock(g_log->mutex);
      ++g_log->created;
      return new RecordingMuxer;
    });
    abi::VideoDecoder::registerOnce("rec.video", [] { return new ScriptedVideoDecoder("rec.video"); });
    abi::AudioDecoder::registerOnce("rec.audio", [] { return new ScriptedAudioDecoder("rec.audio"); });
    return true;
  }();
  (void)once;
}

struct Fixture {
  explicit Fixture(int pairs, bool decode = true, int videoTracks = 1) : io(pairs, videoTracks) {
    g_log = &log;
    registerComponents();
    reader = FrameReader::create("default");
    reader->set("recorder", kMuxerName);
    reader->setMedia(&io);
    const std::vector<std::string> none;
    reader->setDecoders(MediaType::Video, decode ? std::vector<std::string>{"rec.video"} : none);
    reader->setDecoders(MediaType::Audio, decode ? std::vector<std::string>{"rec.audio"} : none);
    reader->setDecoders(MediaType::Subtitle, none);
    reader->setActiveTracks(MediaType::Video, {0});
    reader->setActiveTracks(MediaType::Audio, {0});
    reader->onEvent([this](const MediaEvent& e) {
      std::lock_guard lock(mutex);
      if (e.category == "record") events.push_back(e.detail + " " + std::to_string(e.error));
      return false;
    });
  }
  ~Fixture() {
    reader->stop();
    reader->waitFor(State::Stopped, 20000);
    reader.reset();
    g_log = nullptr;
  }
  bool start() { return reader->start(int64_t{0}, [](const MediaInfo*, int64_t, bool*) { return true; }); }
  bool loaded() { return abi::test(reader->mediaStatus(), MediaStatus::Loaded); }
  std::vector<std::string> recordEvents() {
    std::lock_guard lock(mutex);
    return events;
  }

  MuxerLog log;
  PausingDemuxer io;
  FrameReader::Ptr reader;
  std::mutex mutex;
  std::vector<std::string> events;
};

// The writer places a recording's first packet one step after 0.
std::vector<double> steps(int n) {
  std::vector<double> t;
  for (int i = 1; i <= n; ++i) t.push_back(i * kStep);
  return t;
}

void expectTimes(const std::vector<double>& got, const std::vector<double>& want, const char* label) {
  ASSERT_EQ(got.size(), want.size()) << label << ": " << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << label << " packet " << i;
}

// The packets after a seek go on one step after the last ones written, whichever threads record them.
TEST(ReaderRecording, TimesStayContinuousAcrossASeek) {
  struct Case {
    const char* label;
    bool decode;  // decode loops record (else the read thread does)
  };
  for (const Case& c : {Case{"decoding", true}, Case{"packets only", false}}) {
    constexpr int kPairs = 10;
    Fixture f(kPairs, c.decode);
    // Without waiting for a video key frame the audio is recorded from the first packet after the seek.
    f.reader->set("starts_with_key", "0");
    ASSERT_TRUE(f.reader->record("fake:continuous"));
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(waitUntil([&] { return f.log.writes() == 2 * kPairs; })) << c.label << " " << f.log.writes();
    ASSERT_TRUE(f.reader->seek(0, abi::SeekFlag::FromStart, [](int64_t) {}));
    f.io.wake();
    ASSERT_TRUE(waitUntil([&] { return f.log.writes() == 4 * kPairs; })) << c.label << " " << f.log.writes();
    EXPECT_EQ(f.io.seeks(), 1) << c.label;
    expectTimes(f.log.times(MediaType::Video), steps(2 * kPairs), c.label);
    expectTimes(f.log.times(MediaType::Audio), steps(2 * kPairs), c.label);
    EXPECT_EQ(f.recordEvents(), std::vector<std::string>{"start 0"}) << c.label;
  }
}

TEST(ReaderRecording, DescribesTheActiveTracksOfALoadedMediaAndEveryStreamWhenDeferred) {
  struct Case {
    const char* label;
    bool deferred;              // record before start
    std::set<int> videoTracks;  // active
    std::set<int> audioTracks;
    std::vector<int> video;  // stream indexes described to the recorder
    std::vector<int> audio;
  };
  const Case cases[] = {
      {"second video track", false, {1}, {0}, {1}, {2}},
      {"both video tracks, no audio", false, {0, 1}, {}, {0, 1}, {}},
      {"track beyond the media", false, {5}, {0}, {}, {2}},
      {"deferred", true, {1}, {0}, {0, 1}, {2}},
  };
  for (const Case& c : cases) {
    Fixture f(3, false, 2);
    f.reader->setActiveTracks(MediaType::Video, c.videoTracks);
    f.reader->setActiveTracks(MediaType::Audio, c.audioTracks);
    if (c.deferred) {
      ASSERT_TRUE(f.reader->record("fake:tracks", "mkv"));
    }
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(waitUntil([&] { return f.loaded(); })) << c.label;
    if (!c.deferred) {
      ASSERT_TRUE(f.reader->record("fake:tracks", "mkv")) << c.label;
    }
    ASSERT_TRUE(waitUntil([&] { return !f.recordEvents().empty(); })) << c.label;
    std::lock_guard lock(f.log.mutex);
    ASSERT_EQ(f.log.opened.size(), 1u) << c.label;
    const MediaInfo& info = f.log.opened.front();
    std::vector<int> video, audio;
    for (const auto& v : info.video) video.push_back(v.index);
    for (const auto& a : info.audio) audio.push_back(a.index);
    EXPECT_EQ(video, c.video) << c.label;
    EXPECT_EQ(audio, c.audio) << c.label;
    EXPECT_EQ(info.format, "mkv") << c.label;
    if (!c.deferred) {
      EXPECT_EQ(info.streams, static_cast<int>(c.video.size() + c.audio.size())) << c.label;
    }
  }
}

// Starting, stopping with the same url, restarting, and what each call returns and reports.
TEST(ReaderRecording, RecordCallsOnALoadedMedia) {
  Fixture f(3, false);
  f.reader->set("record.opt", "early");
  ASSERT_TRUE(f.reader->record(nullptr));  // nothing to stop: creates nothing
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(waitUntil([&] { return f.loaded() && f.log.writes() == 0; }));
  EXPECT_EQ(f.log.created, 0);
  struct Step {
    const char* url;
    bool openResult;
    bool result;
    int opens;   // after the call
    int closes;  // of the muxer, after the call
    std::vector<std::string> events;
  };
  const Step steps[] = {
      {"fake:a", true, true, 1, 0, {"start 0"}},
      {"fake:a", true, true, 1, 1, {"start 0"}},  // the same url again stops
      {"fake:a", false, false, 2, 1, {"start 0", "start -1"}},
      {"fake:b", true, true, 3, 1, {"start 0", "start -1", "start 0"}},
      {"fake:c", true, true, 4, 2, {"start 0", "start -1", "start 0", "start 0"}},  // a new url replaces it
      {nullptr, true, true, 4, 3, {"start 0", "start -1", "start 0", "start 0"}},
  };
  for (const Step& s : steps) {
    const std::string label = s.url ? s.url : "null";
    {
      std::lock_guard lock(f.log.mutex);
      f.log.openResult = s.openResult;
    }
    EXPECT_EQ(f.reader->record(s.url), s.result) << label;
    std::lock_guard lock(f.log.mutex);
    EXPECT_EQ(f.log.opens, s.opens) << label;
    EXPECT_EQ(f.log.closes, s.closes) << label;
    EXPECT_EQ(f.events, s.events) << label;
  }
  std::lock_guard lock(f.log.mutex);
  EXPECT_EQ(f.log.created, 1);  // one recorder for every call
  EXPECT_EQ(f.log.option, "early");
}

TEST(ReaderRecording, NoRecorderGivesFalseAndAFailedStart) {
  Fixture f(3, false);
  f.reader->set("recorder", "zel.test.no-such-muxer");
  EXPECT_FALSE(f.reader->record("fake:none"));
  EXPECT_EQ(f.recordEvents(), std::vector<std::string>{"start -1"});
  EXPECT_TRUE(f.reader->record(nullptr));
  EXPECT_EQ(f.recordEvents().size(), 1u);
}

TEST(ReaderRecording, AFailedWriteStopsTheRecordingOnce) {
  Fixture f(1);
  f.io.endless = true;
  f.log.failAt = 3;
  ASSERT_TRUE(f.reader->record("fake:fail"));
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(waitUntil([&] { return f.recordEvents().size() == 2; }));
  EXPECT_EQ(f.recordEvents(), (std::vector<std::string>{"start 0", "write -1"}));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(f.log.mutex);
    return f.log.closes == 1;
  }));
  // The url was given up: the same one starts a new recording, which writes again.
  {
    std::lock_guard lock(f.log.mutex);
    f.log.failAt = -1;
  }
  EXPECT_TRUE(f.reader->record("fake:fail"));
  EXPECT_EQ(f.recordEvents(), (std::vector<std::string>{"start 0", "write -1", "start 0"}));
  EXPECT_TRUE(waitUntil([&] { return f.log.writes() > 3; }));
}

// record and stop from another thread while the read and decode threads record (run under ThreadSanitizer).
TEST(ReaderRecording, StartsAndStopsWhileTheReaderReads) {
  Fixture f(1);
  f.io.endless = true;
  // Routed when the input opens, with the property mutex held: record must not take the two the other way.
  f.reader->set("record.opt", "x");
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(waitUntil([&] { return f.loaded(); }));
  constexpr int kRounds = 20;
  StartGate gate(2);
  std::thread other([&] {
    gate.arriveAndWait();
    for (int i = 0; i < kRounds; ++i) {
      const size_t before = f.log.writes();
      f.reader->record("fake:race");
      // Packets reach the recorder before it is stopped again.
      waitUntil([&] { return f.log.writes() > before; });
      f.reader->record(nullptr);
    }
  });
  gate.arriveAndWait();
  other.join();
  std::lock_guard lock(f.log.mutex);
  EXPECT_EQ(f.log.opens, kRounds);
  EXPECT_EQ(f.log.closes, kRounds);
  EXPECT_EQ(f.events.size(), static_cast<size_t>(kRounds));
}

}  // namespace
}  // namespace zel::test
