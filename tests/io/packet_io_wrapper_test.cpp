// The packet IO wrapper around a scripted back-end: byte IO choice, open/read/seek/close statuses, read
// errors and live end of stream, writing, events, and the packet-cache seam with its demux worker.
#include "io/packet_io_wrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/config.h"
#include "io/fake_media_io.h"
#include "io/fake_packet_io.h"
#include "support/wait_until.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::MediaType;
using abi::Packet;
using abi::PacketIO;
using abi::SeekFlag;
using test::FakePacketIOState;
using test::makePacket;
using namespace std::chrono_literals;

abi::MediaInfo videoAudioInfo(int64_t durationMs = 0) { return test::mediaInfoWithStreams(true, durationMs); }

// A loaded wrapper around a fresh scripted back-end; statuses are recorded in order.
struct Fixture {
  explicit Fixture(const std::string& url = "file:/media/a.mp4", abi::MediaInfo info = videoAudioInfo()) {
    test::registerFakeMediaIOs();
    state = std::make_shared<FakePacketIOState>();
    state->info = std::move(info);
    io = test::createFake(state);
    io->setMedia(url);
    io->onMediaStatusChanged([this](MediaStatus, MediaStatus s) {
      statuses.push_back(s);
      return true;
    });
  }
  std::shared_ptr<FakePacketIOState> state;
  std::vector<MediaStatus> statuses;  // outlives io: closing on destruction still reports
  PacketIO::Ptr io;
};

TEST(PacketIOWrapper, OpenReadCloseStatuses) {
  Fixture f;
  f.state->steps = {{makePacket(MediaType::Video, 0, 0.0, true)}, {makePacket(MediaType::Audio, 1, 0.02)}};
  ASSERT_TRUE(f.io->open());
  EXPECT_EQ(f.statuses, (std::vector<MediaStatus>{MediaStatus::Loading, MediaStatus::Loaded}));
  EXPECT_EQ(f.state->openedUrl, "file:/media/a.mp4");
  ASSERT_NE(f.state->openedIo, nullptr);  // the default byte IO opened the file
  EXPECT_STREQ(f.state->openedIo->name(), "FFmpeg");
  EXPECT_EQ(f.io->mediaInfo()->video.size(), 1u);
  EXPECT_TRUE(f.io->open());  // already loaded
  EXPECT_EQ(f.state->opens, 1);

  // The back-end reads on the calling thread, so the two arrival times lie between these clock readings.
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  Packet p;
  const auto beforeFirst = Clock::now();
  ASSERT_TRUE(f.io->read());
  const auto afterFirst = Clock::now();
  EXPECT_EQ(f.io->take(&p), 1);
  EXPECT_EQ(p.type, MediaType::Video);
  // The pause is the gap being measured, not a wait for another thread: a longer one on a loaded machine
  // moves both bounds below with it.
  std::this_thread::sleep_for(50ms);
  const auto beforeSecond = Clock::now();
  ASSERT_TRUE(f.io->read());
  const auto afterSecond = Clock::now();
  ASSERT_TRUE(f.io->read());  // the queued packet is still there: nothing read
  EXPECT_EQ(f.state->next, 2u);
  EXPECT_EQ(f.io->take(nullptr), 1);
  // 100 bytes over the gap between the two packets, in bits per second.
  EXPECT_GT(f.io->mediaInfo()->bitRate, 100 * 8 / seconds(afterSecond - beforeFirst) / 2);
  EXPECT_LT(f.io->mediaInfo()->bitRate, 100 * 8 / seconds(beforeSecond - afterFirst) * 2);

  EXPECT_TRUE(f.io->close());
  EXPECT_EQ(f.io->mediaStatus(), MediaStatus::Unloaded);  // input not ended: 1
  EXPECT_TRUE(f.io->close());                              // not loaded: left alone
  EXPECT_EQ(f.io->mediaStatus(), MediaStatus::Unloaded);
}

TEST(PacketIOWrapper, CloseAfterTheEndOrInWriteModeGives0x41) {
  for (bool writeMode : {false, true}) {
    Fixture f("file:/media/out.mkv");
    if (writeMode) f.io->setAccessMode(PacketIO::AccessMode::Write);
    f.state->steps = {{Packet(), true}};
    ASSERT_TRUE(f.io->open());
    if (!writeMode) {
      EXPECT_FALSE(f.io->read());  // no retries by default: the end at the first failure
      EXPECT_TRUE(abi::test(f.io->mediaStatus(), MediaStatus::End));
    }
    f.io->close();
    EXPECT_EQ(f.io->mediaStatus(), MediaStatus::End | MediaStatus::Unloaded) << writeMode;
  }
}

TEST(PacketIOWrapper, FailedOpenIsInvalidAndUnloadedSeekIsRefused) {
  Fixture f;
  f.state->openResult = false;
  EXPECT_FALSE(f.io->open());
  EXPECT_EQ(f.io->mediaStatus(), MediaStatus::Invalid);
  const auto before = f.statuses.size();
  EXPECT_EQ(f.io->seek(1000, SeekFlag::Default), -1);
  EXPECT_EQ(f.statuses.size(), before);
  EXPECT_TRUE(f.state->seeks.empty());
  EXPECT_FALSE(f.io->read());

  Fixture empty("");
  EXPECT_FALSE(empty.io->open());
  EXPECT_EQ(empty.state->opens, 0);
}

TEST(PacketIOWrapper, ByteIOChoiceByUrl) {
  struct Case {
    const char* url;
    const char* io;  // nullptr: the back-end opens the url itself
  } cases[] = {
      {"rtsp://10.0.0.1/live", nullptr},  // RTSP with a '.': never through a byte IO
      {"a:clip.ts", "TestA"},
      {"movie.mkv", "FFmpeg"},
  };
  for (const auto& c : cases) {
    Fixture f(c.url);
    ASSERT_TRUE(f.io->open()) << c.url;
    if (c.io) {
      ASSERT_NE(f.state->openedIo, nullptr) << c.url;
      EXPECT_STREQ(f.state->openedIo->name(), c.io) << c.url;
      EXPECT_EQ(f.state->openedIo->url(), c.url);
    } else {
      EXPECT_EQ(f.state->openedIo, nullptr) << c.url;
    }
    f.io->close();
  }
}

TEST(PacketIOWrapper, DiskCacheInFrontOfConfiguredSchemesWithoutADoublePrefix) {
  auto& config = globalConfig();
  const std::string savedDir = config.cacheDir.get();
  config.diskCacheEnabled = true;
  config.cacheDir.set("/tmp/zel-io-test-cache");
  struct Case {
    const char* url;
    const char* cacheUrl;  // what the disk cache is asked about; nullptr: not through the disk cache
  } cases[] = {
      {"http://host/a.mp4", "diskcache:http://host/a.mp4"},
      {"https://host/b.mp4", "diskcache:https://host/b.mp4"},
      {"diskcache:http://host/c.mp4", "diskcache:http://host/c.mp4"},
      {"file:/media/a.mp4", nullptr},
  };
  for (const auto& c : cases) {
    Fixture f(c.url);
    test::lastDiskCacheUrl().clear();
    ASSERT_TRUE(f.io->open()) << c.url;
    ASSERT_NE(f.state->openedIo, nullptr);
    EXPECT_EQ(f.state->openedIo->url(), c.url);  // the byte IO opens the media's own URL
    if (c.cacheUrl) {
      EXPECT_STREQ(f.state->openedIo->name(), "TestDiskCache") << c.url;
      EXPECT_EQ(test::lastDiskCacheUrl(), c.cacheUrl);
    } else {
      EXPECT_STREQ(f.state->openedIo->name(), "FFmpeg") << c.url;
    }
  }
  config.diskCacheEnabled = false;
  config.cacheDir.set(savedDir);
}

TEST(PacketIOWrapper, ApplicationMediaIOPropertiesTimeoutAndAbort) {
  Fixture f("file:/media/a.mp4");
  test::FakeMediaIO appIo("App", {"file"});
  appIo.content = std::string(4321, 'x');
  f.io->setMedia(&appIo);
  f.io->set("probesize", "4096");
  EXPECT_EQ(appIo.lastPropertyKey, "probesize");
  ASSERT_EQ(f.state->properties.size(), 1u);
  EXPECT_EQ(f.state->properties[0].second, "4096");
  f.io->setTimeout(1500, [](int64_t) { return true; });
  EXPECT_EQ(f.state->timeoutMs, 1500);
  ASSERT_TRUE(f.io->open());
  EXPECT_EQ(f.state->openedIo, &appIo);
  EXPECT_TRUE(appIo.isOpen());
  EXPECT_EQ(appIo.timeoutMs, 1500);
  EXPECT_EQ(f.io->mediaInfo()->size, 4321);  // from the application's io
  f.io->abort();
  EXPECT_EQ(f.state->aborts, 1);
  EXPECT_EQ(appIo.aborts, 1);
  f.io->close();
  EXPECT_EQ(f.state->openedIo, &appIo);  // the application's io is not closed by the wrapper
  EXPECT_TRUE(appIo.isOpen());
}

TEST(PacketIOWrapper, AbortDuringOpenFailsTheOpenBeforeTheBackEndStarts) {
  Fixture f("file:/media/a.mp4");
  test::FakeMediaIO appIo("App", {"file"});
  appIo.onOpen = [&] { f.io->abort(); };  // e.g. the application gives up while the io connects
  f.io->setMedia(&appIo);
  EXPECT_FALSE(f.io->open());
  EXPECT_EQ(f.state->opens, 0);
  EXPECT_EQ(f.state->aborts, 1);
  EXPECT_EQ(appIo.aborts, 1);
  EXPECT_TRUE(f.statuses.empty());
  appIo.onOpen = nullptr;
  appIo.setUrl("");
  EXPECT_TRUE(f.io->open());  // the next open clears the abort
}

// The owner may stop before the read thread has begun the open, or while the byte IO is still being made.
TEST(PacketIOWrapper, AbortBeforeOpenCancelsItAndReachesAByteIOMadeAfterIt) {
  {
    Fixture f;
    f.io->abort();
    EXPECT_FALSE(f.io->open());
    EXPECT_EQ(f.state->opens, 0);
    EXPECT_EQ(f.state->openedIo, nullptr);  // no byte IO was opened either
    EXPECT_TRUE(f.statuses.empty());
    EXPECT_TRUE(f.io->open());  // the cancelled open took the abort
  }
  {
    Fixture f;
    ASSERT_TRUE(f.io->open());
    f.io->abort();  // a stop while reading
    f.io->close();
    EXPECT_TRUE(f.io->open()) << "the close ends the abort";
  }
  // An abort that comes while the byte IO is made (it finds no io to abort yet).
  static PacketIO* aborting = nullptr;
  static int abortsBeforeItsOpen = -1;
  static const bool registered = abi::MediaIO::registerOnce("TestAbortWhileMade", [] {
    if (aborting) aborting->abort();  // every byte IO choice makes one to ask it
    auto* io = new test::FakeMediaIO("TestAbortWhileMade", {"abortwhilemade"});
    io->onOpen = [io] { abortsBeforeItsOpen = io->aborts; };
    return static_cast<abi::MediaIO*>(io);
  });
  ASSERT_TRUE(registered);
  Fixture f("abortwhilemade:/media/a.mp4");
  aborting = f.io.get();
  EXPECT_FALSE(f.io->open());
  EXPECT_EQ(abortsBeforeItsOpen, 1);
  EXPECT_EQ(f.state->opens, 0);
  aborting = nullptr;
}

TEST(PacketIOWrapper, MaxReadErrorsAreRetriedFromTheConfiguration) {
  auto& config = globalConfig();
  config.maxReadErrors = 2;
  Fixture f;
  config.maxReadErrors = 0;
  f.state->steps = {{Packet(), true}, {Packet(), true}, {makePacket(MediaType::Video, 0, 0, true)},
                    {Packet(), true}, {Packet(), true}, {Packet(), true}};
  ASSERT_TRUE(f.io->open());
  EXPECT_TRUE(f.io->read());  // failure 1: retried
  EXPECT_TRUE(f.io->read());  // failure 2: retried
  EXPECT_TRUE(f.io->read());  // a packet resets the count
  Packet p;
  EXPECT_EQ(f.io->take(&p), 1);
  EXPECT_TRUE(f.io->read());
  EXPECT_TRUE(f.io->read());
  EXPECT_FALSE(f.io->read());  // third failure in a row: the end
  EXPECT_TRUE(abi::test(f.io->mediaStatus(), MediaStatus::End));
  // Properties reach the back-end, not the wrapper's own limits.
  f.io->set("max_errors", "100");
  EXPECT_FALSE(f.io->read());
}

// Packets of a video stream growing to `seconds`; then reads fail.
std::vector<test::ReadStep> growingStream(int seconds) {
  std::vector<test::ReadStep> steps;
  for (int i = 0; i <= seconds; ++i) steps.push_back({makePacket(MediaType::Video, 0, i, true, 0.04)});
  return steps;
}

TEST(PacketIOWrapper, LiveStreamEndsAfterTheTimeoutMeasuredFromTheFirstFailure) {
  auto& config = globalConfig();
  config.liveEosTimeoutMs = 300;
  Fixture f;
  config.liveEosTimeoutMs = 0;
  f.state->steps = growingStream(60);
  ASSERT_TRUE(f.io->open());
  Packet p;
  for (int i = 0; i <= 60; ++i) {
    ASSERT_TRUE(f.io->read());
    f.io->take(&p);
  }
  EXPECT_EQ(f.io->mediaInfo()->duration, 60000);  // grew with the packets
  const auto t0 = std::chrono::steady_clock::now();
  int calls = 0;
  while (f.io->read()) ++calls;
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3000ms);
  EXPECT_GE(calls, 3);  // one largest packet duration (40 ms) per call
  EXPECT_LE(calls, 20);
  EXPECT_TRUE(abi::test(f.io->mediaStatus(), MediaStatus::End));
}

TEST(PacketIOWrapper, GrownStreamGetsTheDefaultTimeoutButStreamsWithoutAVDoNot) {
  {
    Fixture f;
    f.state->steps = growingStream(60);
    ASSERT_TRUE(f.io->open());
    Packet p;
    for (int i = 0; i <= 60; ++i) {
      f.io->read();
      f.io->take(&p);
    }
    // 5000 ms by default once the stream grew: the first failures do not end it.
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < 200ms) ASSERT_TRUE(f.io->read());
    EXPECT_FALSE(abi::test(f.io->mediaStatus(), MediaStatus::End));
  }
  // No live wait: the read after the last packet ends the input at once.
  const struct {
    const char* url;
    abi::MediaInfo info;
    int packets;
  } endsAtOnce[] = {
      {"file:/media/data.bin", abi::MediaInfo(), 60},         // no audio, no video stream
      {"file:/media/a.mp4", videoAudioInfo(120000), 3},      // shorter than its known duration: no growth
  };
  for (const auto& c : endsAtOnce) {
    Fixture f(c.url, c.info);
    f.state->steps = growingStream(c.packets);
    ASSERT_TRUE(f.io->open());
    Packet p;
    for (int i = 0; i <= c.packets; ++i) {
      f.io->read();
      f.io->take(&p);
    }
    EXPECT_FALSE(f.io->read()) << c.url;
  }
}

TEST(PacketIOWrapper, SeekThroughTheBackEndClearsEndAndKeepsPacketsOnlyOnFailure) {
  Fixture f;
  f.state->steps = {{makePacket(MediaType::Video, 0, 0, true)}, {Packet(), true}, {makePacket(MediaType::Video, 0, 1)}};
  ASSERT_TRUE(f.io->open());
  ASSERT_TRUE(f.io->read());
  f.state->seekResult = -5;
  EXPECT_EQ(f.io->seek(2000, SeekFlag::FromStart | SeekFlag::Backward), -5);
  EXPECT_EQ(f.io->take(nullptr), 1);  // restored
  ASSERT_EQ(f.state->seeks.size(), 1u);
  EXPECT_EQ(f.state->seeks[0].first, 2000);
  EXPECT_EQ(f.state->seeks[0].second, SeekFlag::FromStart | SeekFlag::Backward);

  f.state->seekResult = 1234;
  EXPECT_EQ(f.io->seek(1200, SeekFlag::Default), 1234);
  EXPECT_EQ(f.io->take(nullptr), 0);  // discarded
  EXPECT_FALSE(f.io->read());         // the scripted failure ends the input
  EXPECT_TRUE(abi::test(f.io->mediaStatus(), MediaStatus::End));
  f.statuses.clear();
  EXPECT_EQ(f.io->seek(0, SeekFlag::Default), 1234);
  ASSERT_EQ(f.statuses.size(), 2u);
  EXPECT_TRUE(abi::test(f.statuses[0], MediaStatus::Seeking));
  EXPECT_EQ(f.statuses[1], MediaStatus::Loaded);  // end and seeking cleared
  EXPECT_TRUE(f.io->read());                       // reading goes on after the end
}

TEST(PacketIOWrapper, WriteSkipsUndescribedStreams) {
  Fixture f("file:/media/out.mkv");
  f.io->setAccessMode(PacketIO::AccessMode::Write);
  ASSERT_TRUE(f.io->open());
  EXPECT_EQ(f.state->openedMode, PacketIO::AccessMode::Write);
  struct Case {
    MediaType type;
    int32_t stream;
    bool written;
  } cases[] = {
      {MediaType::Video, 0, true}, {MediaType::Audio, 1, true}, {MediaType::Video, 5, false},
      {MediaType::Audio, 0, false},  // stream 0 is not an audio stream
      {MediaType::Data, 0, false},   {MediaType::Video, -1, false},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_TRUE(f.io->write(makePacket(c.type, c.stream, 0))) << c.stream;
    expected += c.written ? 1 : 0;
    EXPECT_EQ(f.state->writtenPackets().size(), expected) << c.stream;
  }
}

TEST(PacketIOWrapper, WriteModeRefillsTheMediaInfoWhenTheMuxerEnds) {
  Fixture f("file:/media/out.mkv");
  f.io->setAccessMode(PacketIO::AccessMode::Write);
  ASSERT_TRUE(test::lastFake());
  // Open replaces the back-end's status callbacks; this one would close it on the end.
  test::lastFake()->onMediaStatusChanged([](MediaStatus, MediaStatus) { return false; });
  ASSERT_TRUE(f.io->open());
  const int closes = f.state->closes;
  const int updates = f.state->updates;
  f.state->info.duration = 5000;
  test::lastFake()->changeStatus(MediaStatus::Loaded | MediaStatus::End);
  EXPECT_EQ(f.state->updates, updates + 1);
  EXPECT_EQ(f.io->mediaInfo()->duration, 5000);
  EXPECT_EQ(f.state->closes, closes);
  // Only a newly set end bit refills.
  test::lastFake()->changeStatus(MediaStatus::Loaded | MediaStatus::End | MediaStatus::Buffering);
  EXPECT_EQ(f.state->updates, updates + 1);
}

TEST(PacketIOWrapper, FormatCompletion) {
  abi::MediaFormat mp4{"mp4", {"mp4", "m4v"}, {}, {"h264", "hevc"}, {"aac"}, {}, {}, {}};
  abi::MediaFormat webm{"webm", {"webm"}, {}, {"vp9"}, {"opus"}, {}, {}, {}};
  abi::MediaFormat mkv{"matroska", {"mkv"}, {}, {"h264", "vp9"}, {"aac", "opus"}, {}, {}, {}};
  const std::vector<abi::MediaFormat> formats{webm, mp4, mkv};
  struct Case {
    const char* url;
    const char* videoCodec;
    bool ok;
    const char* format;
  } cases[] = {
      {"rtmp://host/live", "h264", true, "flv"},
      {"rtsp://host/x", "h264", true, "rtsp"},
      {"/out/a.mp4", "h264", true, ""},          // the extension's format fits: left to the muxer
      {"/out/a.webm", "h264", true, "mp4"},      // it does not: the first format that fits
      {"/out/noext", "vp9", true, "webm"},
      {"/out/a.mp4", "theora", false, ""},
  };
  for (const auto& c : cases) {
    abi::MediaInfo info = videoAudioInfo();
    info.video[0].codec.codec = c.videoCodec;
    info.audio.clear();
    EXPECT_EQ(PacketIOWrapper::completeFormat(info, c.url, formats), c.ok) << c.url;
    EXPECT_EQ(info.format, c.format) << c.url;
  }
  abi::MediaInfo none;
  EXPECT_FALSE(PacketIOWrapper::completeFormat(none, "/out/x.bin", formats));
  none.format = "given";
  EXPECT_TRUE(PacketIOWrapper::completeFormat(none, "/out/x.bin", formats));
}

TEST(PacketIOWrapper, BackEndEventsReachTheWrapperAndMetadataRefreshesTheInfo) {
  Fixture f;
  ASSERT_TRUE(f.io->open());
  std::vector<std::string> seen;
  f.io->onEvent([&](const abi::MediaEvent& e) {
    seen.push_back(e.category);
    return false;
  });
  const int updatesBefore = f.state->updates;
  f.state->info.metadata["title"] = "live";
  ASSERT_TRUE(test::lastFake());
  abi::MediaEvent e;
  e.category = "metadata";
  test::lastFake()->emit(e);
  e.category = "other";
  test::lastFake()->emit(e);
  EXPECT_EQ(seen, (std::vector<std::string>{"metadata", "other"}));
  EXPECT_EQ(f.state->updates, updatesBefore + 1);
  EXPECT_EQ(f.io->mediaInfo()->metadata.at("title"), "live");
}

// A packet cache stand-in: serves scripted seek answers and counts what it was given.
class FakeCache : public PacketCache {
 public:
  double add(const Packet&, int* changed) override {
    ++adds;
    if (changeOnAdd) *changed = 1;
    return addResult;
  }
  double seek(double* position, bool keyFrame) override {
    lastKeyFrame = keyFrame;
    if (seekResult >= 0) *position = resumeAt;
    return seekResult;
  }
  bool read(Packet*) override { return false; }
  std::vector<abi::TimeRange> bufferedTimeRanges() override { return {{0, 5000}}; }
  int64_t rangeCount() override { return 1; }
  void setMaxRanges(int64_t n) override { maxRanges = n; }
  void setMaxBytes(int64_t n) override { maxBytes = n; }

  int adds = 0;
  bool changeOnAdd = false;
  double addResult = 0;
  double seekResult = -1;
  double resumeAt = 0;
  bool lastKeyFrame = false;
  int64_t maxRanges = 0;
  int64_t maxBytes = 0;
};

// Makes the wrapper use FakeCaches while it lives; `newest` is the latest one made.
struct FakeCacheFactory {
  FakeCacheFactory() {
    previous = setPacketCacheFactory([this] {
      auto c = std::make_unique<FakeCache>();
      newest = c.get();
      return c;
    });
  }
  ~FakeCacheFactory() { setPacketCacheFactory(std::move(previous)); }
  FakeCache* newest = nullptr;
  PacketCacheFactory previous;
};

TEST(PacketIOWrapper, PacketCacheOnlyForConfiguredProtocolsAndItsWorkerSeeksTheBackEnd) {
  FakeCacheFactory factory;
  FakeCache*& cache = factory.newest;
  struct Case {
    const char* url;
    const char* ranges;
    bool cached;
  } cases[] = {{"https://host/a.mp4", "3", true}, {"file:/media/a.mp4", "3", false},
               {"/media/a.mp4", "3", false},      {"https://host/a.mp4", "0", false}};
  for (const auto& c : cases) {
    cache = nullptr;
    Fixture f(c.url);
    f.io->set("buffer.ranges", c.ranges);
    ASSERT_TRUE(f.io->open());
    EXPECT_EQ(cache != nullptr, c.cached) << c.url;
    EXPECT_EQ(f.io->bufferedTimeRanges().size(), c.cached ? 1u : 0u) << c.url;
  }

  Fixture f("https://host/a.mp4");
  f.io->set("buffer.ranges", "3");
  f.state->steps = {{makePacket(MediaType::Video, 0, 0, true)}};
  ASSERT_TRUE(f.io->open());
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->maxRanges, 3);
  std::vector<int64_t> events;
  f.io->onEvent([&](const abi::MediaEvent& e) {
    if (e.category == "cache.ranges") events.push_back(e.error);
    return false;
  });
  cache->changeOnAdd = true;
  ASSERT_TRUE(f.io->read());
  EXPECT_EQ(cache->adds, 1);
  EXPECT_EQ(events, std::vector<int64_t>{1});
  Packet p;
  EXPECT_EQ(f.io->take(&p), 1);  // passed on to the read queue
  // A packet the cache already holds is dropped on the way.
  cache->addResult = -1;
  f.state->steps.push_back({makePacket(MediaType::Video, 0, 0.04)});
  ASSERT_TRUE(f.io->read());
  EXPECT_EQ(cache->adds, 2);
  EXPECT_EQ(f.io->take(nullptr), 0);
  cache->addResult = 0;

  // A cache hit: the result is where cached reading resumes; the worker moves the back-end in the
  // background with Fast | Backward.
  cache->seekResult = 9.0;
  cache->resumeAt = 4.25;
  EXPECT_EQ(f.io->seek(4500, SeekFlag::Fast), 4250);
  EXPECT_TRUE(!cache->lastKeyFrame);
  EXPECT_TRUE(test::waitUntil([&] { return !f.state->seekList().empty(); }));
  f.io->close();  // joins the worker
  const auto seeks = f.state->seekList();
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_EQ(seeks[0].first, 9000);
  EXPECT_EQ(seeks[0].second, SeekFlag::Fast | SeekFlag::Backward);
  {
    std::lock_guard lock(f.state->seekMutex);
    EXPECT_EQ(f.state->seekThread, "zel.demux");
  }
}

TEST(PacketIOWrapper, OnlyTheNewestCacheSeekTargetReachesTheBackEnd) {
  FakeCacheFactory factory;
  FakeCache*& cache = factory.newest;
  Fixture f("https://host/a.mp4");
  f.io->set("buffer.ranges", "3");
  ASSERT_TRUE(f.io->open());
  ASSERT_TRUE(cache);
  {
    // The back-end's seek blocks while this is held, so the worker is busy while new targets arrive.
    std::unique_lock busy(f.state->seekMutex);
    for (double target : {1.0, 2.0, 3.0}) {
      cache->seekResult = target;
      cache->resumeAt = target - 0.5;
      EXPECT_EQ(f.io->seek(static_cast<int64_t>(target * 1000), SeekFlag::Default),
                static_cast<int64_t>((target - 0.5) * 1000));
      // The worker takes the first target and blocks in the back-end's seek.
      if (target == 1.0) {
        ASSERT_TRUE(test::waitUntil([&] { return f.state->seeksEntered.load() == 1; }));
      }
    }
  }
  EXPECT_TRUE(test::waitUntil([&] {
    const auto seeks = f.state->seekList();
    return !seeks.empty() && seeks.back().first == 3000;
  }));
  f.io->close();
  const auto seeks = f.state->seekList();
  ASSERT_FALSE(seeks.empty());
  EXPECT_LE(seeks.size(), 2u);
  EXPECT_EQ(seeks.back().first, 3000);
  for (const auto& s : seeks) EXPECT_NE(s.first, 2000);  // replaced before the worker got to it
}

}  // namespace
}  // namespace zel
