// The media controller record: its readers and the callbacks it installs on them, the forwarding
// operations, stopping, the attached audio renderers and destruction while readers still call back.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_backend.h"
#include "tests/audio/audio_test_support.h"
#include "player/media_control_push.h"
#include "zel/media_io.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/player/counting_audio_backend.h"
#include "tests/player/media_control_probe.h"
#include "tests/player/scripted_frame_reader.h"

namespace zel {
namespace {

using abi::AudioRenderer;
using abi::FrameReader;
using abi::MediaEvent;
using abi::MediaStatus;
using abi::MediaType;
using abi::State;
using test::ScriptedFrameReader;
using test::deviceCounts;
using test::openCountingRenderer;
using test::waitUntil;

using Probe = MediaControlPushProbe;

// What a reader holds of the controller's registrations.
struct Registrations {
  size_t events, status, loops, drops;
  bool videoSink, audioSink, subtitleSink;
};

Registrations registrationsOn(ScriptedFrameReader& r) {
  auto& d = r.priv();
  return {d.eventCallbacks_.size(),    d.statusCallbacks_.size(),  d.loopCallbacks_.size(),
          d.dropCallbacks_.size(),     d.videoSink_.get() != nullptr, d.audioSink_.get() != nullptr,
          d.subtitleSink_.get() != nullptr};
}

std::shared_ptr<ScriptedFrameReader> startedReader(int video = 1, int audio = 1, int subtitle = 1) {
  auto r = std::make_shared<ScriptedFrameReader>();
  r->postStart(test::makeMediaInfo(video, audio, subtitle));
  EXPECT_TRUE(r->waitIdle());
  return r;
}

TEST(MediaControlPushReaders, NewControllerHasOneReaderInThreeSlots) {
  MediaControlPush controller;
  const auto main = controller.reader(MediaType::Video);
  ASSERT_TRUE(main);
  EXPECT_STREQ(main->name(), "default");
  EXPECT_EQ(controller.reader(MediaType::Audio), main);
  EXPECT_EQ(controller.reader(MediaType::Subtitle), main);
  EXPECT_EQ(controller.readerSet().size(), 1u);
  EXPECT_FALSE(controller.reader(MediaType::Data));

  auto scripted = std::make_shared<ScriptedFrameReader>();
  MediaControlPush given(scripted);
  EXPECT_EQ(given.reader(MediaType::Video), scripted);
  EXPECT_EQ(given.reader(MediaType::Audio), scripted);
  EXPECT_EQ(given.reader(MediaType::Subtitle), scripted);
  EXPECT_EQ(given.readerSet().size(), 1u);
}

TEST(MediaControlPushReaders, ReinstallingKeepsOneRegistrationPerKind) {
  auto shared = std::make_shared<ScriptedFrameReader>();
  MediaControlPush controller(shared);
  for (int i = 0; i < 3; ++i) {
    controller.installReaderCallbacks();
    const Registrations r = registrationsOn(*shared);
    // One reader in every slot: the audio and the main reader's event callbacks, one status, loop and drop.
    EXPECT_EQ(r.events, 2u);
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.loops, 1u);
    EXPECT_EQ(r.drops, 1u);
    EXPECT_TRUE(r.videoSink && r.audioSink && r.subtitleSink);
  }

  // A reader of its own for audio: each kind sits on the reader its role names, once.
  auto audio = std::make_shared<ScriptedFrameReader>();
  Probe::setSlot(controller, MediaType::Audio, audio);
  controller.installReaderCallbacks();
  EXPECT_EQ(controller.readerSet().size(), 2u);
  Registrations m = registrationsOn(*shared);
  Registrations a = registrationsOn(*audio);
  EXPECT_EQ(m.events, 1u);
  EXPECT_EQ(m.status, 1u);  // its loop barrier membership follows its status
  EXPECT_EQ(m.loops, 1u);
  EXPECT_EQ(m.drops, 1u);
  EXPECT_EQ(a.events, 1u);
  EXPECT_EQ(a.status, 1u);
  EXPECT_EQ(a.loops, 1u);
  EXPECT_EQ(a.drops, 0u);
  EXPECT_TRUE(a.audioSink);

  // Back to one reader: the registrations made on the audio reader are taken back from it.
  Probe::setSlot(controller, MediaType::Audio, shared);
  a = registrationsOn(*audio);
  m = registrationsOn(*shared);
  EXPECT_EQ(a.events + a.status + a.loops + a.drops, 0u);
  EXPECT_EQ(m.events, 2u);
  EXPECT_EQ(m.status, 1u);
  EXPECT_EQ(m.loops, 1u);
}

TEST(MediaControlPushReaders, ReaderCallbacksReachTheController) {
  auto shared = startedReader();
  MediaControlPush controller(shared);
  std::vector<std::string> seen;
  std::mutex seenMutex;
  uint64_t token = 0;
  ASSERT_TRUE(controller.onEvent(
      [&](const MediaEvent& e) {
        std::lock_guard lock(seenMutex);
        seen.push_back(e.category);
        return false;
      },
      &token));
  shared->postEvent({0, "metadata", ""});
  shared->postDrop(1.0);
  shared->postDrop(1.04);
  shared->postVideo(0.5);
  ASSERT_TRUE(shared->waitIdle());
  {
    std::lock_guard lock(seenMutex);
    // The reader's event, then the controller's own for the first picture size of track 0.
    EXPECT_EQ(seen, (std::vector<std::string>{"metadata", "video"}));
  }
  EXPECT_EQ(Probe::decoderDrops(controller), 2);
  EXPECT_DOUBLE_EQ(Probe::videoTime(controller), 0.5);
  // Removed by its token, the callback hears nothing more.
  EXPECT_TRUE(controller.onEvent({}, &token));
  EXPECT_FALSE(controller.dispatchEvent({0, "metadata", ""}));
}

TEST(MediaControlPushForwarding, EventListStopsAtTheFirstTrue) {
  MediaControlPush controller(std::make_shared<ScriptedFrameReader>());
  int first = 0, second = 0;
  uint64_t t1 = 0, t2 = 0;
  controller.onEvent([&](const MediaEvent&) { return ++first, true; }, &t1);
  controller.onEvent([&](const MediaEvent&) { return ++second, false; }, &t2);
  EXPECT_LT(t1, t2);
  EXPECT_TRUE(controller.dispatchEvent({}));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  controller.onEvent({}, &t1);
  EXPECT_FALSE(controller.dispatchEvent({}));
  EXPECT_EQ(second, 1);
  // An empty callback without a token clears the list.
  EXPECT_TRUE(controller.onEvent({}, nullptr));
  EXPECT_FALSE(controller.dispatchEvent({}));
  EXPECT_EQ(second, 1);
}

TEST(MediaControlPushForwarding, BufferedTakesTheShortestAndAddsTheBytes) {
  struct Case {
    const char* label;
    int64_t mainMs, mainBytes, audioMs, audioBytes;
    int64_t ms, bytes;
  };
  const Case cases[] = {
      {"nothing buffered", 0, 0, 0, 0, 0, 0},
      {"audio shorter", 3000, 100, 1200, 50, 1200, 150},
      {"main shorter", 800, 7, 5000, 1000, 800, 1007},
      {"durations without bytes", 400, 0, 900, 0, 400, 0},
  };
  auto main = std::make_shared<ScriptedFrameReader>();
  auto audio = std::make_shared<ScriptedFrameReader>();
  MediaControlPush controller(main);
  Probe::setSlot(controller, MediaType::Audio, audio);
  for (const Case& c : cases) {
    main->bufferedMs = c.mainMs;
    main->bufferedBytes = c.mainBytes;
    audio->bufferedMs = c.audioMs;
    audio->bufferedBytes = c.audioBytes;
    int64_t bytes = -1;
    EXPECT_EQ(controller.buffered(&bytes), c.ms) << c.label;
    EXPECT_EQ(bytes, c.bytes) << c.label;
    EXPECT_EQ(controller.buffered(nullptr), c.ms) << c.label;
  }
}

TEST(MediaControlPushForwarding, SettingsReachEveryReader) {
  auto main = std::make_shared<ScriptedFrameReader>();
  auto audio = std::make_shared<ScriptedFrameReader>();
  MediaControlPush controller(main);
  Probe::setSlot(controller, MediaType::Audio, audio);
  controller.setRange(1000, 5000);
  controller.setBufferRange(200, 4000, true);
  controller.setWaitAtEnd(true);
  controller.setTimeout(1234, [](int64_t) { return true; });
  for (const auto& r : {main, audio}) {
    EXPECT_EQ(r->range(), (std::pair<int64_t, int64_t>{1000, 5000}));
    bool drop = false;
    EXPECT_EQ(r->bufferRange(&drop), (std::pair<int64_t, int64_t>{200, 4000}));
    EXPECT_TRUE(drop);
    EXPECT_TRUE(abi::test(r->options(), FrameReader::Options::StayAtEnd));
    EXPECT_EQ(r->timeoutMs, 1234);
  }
  controller.setWaitAtEnd(false);
  for (const auto& r : {main, audio}) EXPECT_FALSE(abi::test(r->options(), FrameReader::Options::StayAtEnd));
  // The main reader answers for the controller.
  EXPECT_EQ(controller.url(), main->url());
  EXPECT_EQ(controller.state(), main->state());
  EXPECT_EQ(controller.mediaStatus(), main->mediaStatus());
  controller.get(nullptr);  // nothing to fill: no crash
}

TEST(MediaControlPushForwarding, UnloadUnloadsEveryReader) {
  auto main = startedReader();
  auto audio = startedReader();
  MediaControlPush controller(main);
  Probe::setSlot(controller, MediaType::Audio, audio);
  EXPECT_TRUE(controller.unload());
  EXPECT_EQ(main->unloads, 1);
  EXPECT_EQ(audio->unloads, 1);
  EXPECT_EQ(main->mediaStatus(), MediaStatus::NoMedia);
}

TEST(MediaControlPushStop, StopPresentsEmptyFramesAndFreesTheLoopBarrier) {
  for (const bool flush : {false, true}) {
    auto main = startedReader();
    auto audio = startedReader();
    MediaControlPush controller(main);
    Probe::setSlot(controller, MediaType::Audio, audio);
    std::atomic<int> empties{0};
    controller.onPresent([&](const abi::VideoFrame& f, abi::RenderStatistics* s) {
      if (!f.isValid() && !s) ++empties;
      return 0.0;
    });
    AudioRenderer* ao = openCountingRenderer();
    controller.addAudioRenderer(ao);
    ao->pause(true);
    const int flushesBefore = deviceCounts().flushes;
    const int resumesBefore = deviceCounts().resumes;
    // The main reader waits at the loop point for the audio reader, which never comes.
    main->postLoopPoint(1);
    ASSERT_TRUE(waitUntil([&] { return controller.readerSet().size() == 2 && main->loopPointsPassed == 0; }));
    controller.stopReaders(flush);
    EXPECT_EQ(empties, flush ? 2 : 1) << flush;
    EXPECT_EQ(main->state(), State::Stopped) << flush;
    EXPECT_EQ(audio->state(), State::Stopped) << flush;
    EXPECT_EQ(controller.MediaControlPush::state(), State::Stopped);
    if (flush) {
      EXPECT_FALSE(ao->isPaused());
      EXPECT_GT(deviceCounts().flushes, flushesBefore);
      EXPECT_GT(deviceCounts().resumes, resumesBefore);
      EXPECT_TRUE(main->waitIdle());
      EXPECT_EQ(main->loopPointsPassed, 1);
    } else {
      EXPECT_TRUE(ao->isPaused());
      EXPECT_EQ(deviceCounts().flushes, flushesBefore);
      // The barrier is kept, but the audio reader left it when its stop unloaded it: the main reader goes on.
      EXPECT_TRUE(main->waitIdle());
      EXPECT_EQ(main->loopPointsPassed, 1);
    }
  }
}

TEST(MediaControlPushAudio, RendererListEdges) {
  MediaControlPush controller(std::make_shared<ScriptedFrameReader>());
  EXPECT_EQ(controller.audioRenderer(-1), nullptr);
  EXPECT_EQ(controller.audioRenderer(0), nullptr);
  AudioRenderer* a = openCountingRenderer();
  AudioRenderer* b = openCountingRenderer();
  controller.addAudioRenderer(a);
  controller.addAudioRenderer(b);
  controller.addAudioRenderer(a);  // already attached: stays one entry
  EXPECT_EQ(controller.audioRenderer(0), a);
  EXPECT_EQ(controller.audioRenderer(1), b);
  EXPECT_EQ(controller.audioRenderer(2), nullptr);
  EXPECT_EQ(controller.audioRenderer(-1), nullptr);
  // Not attached: nothing changes.
  AudioRenderer stranger;
  controller.removeAudioRenderer(&stranger);
  controller.removeAudioRenderer(nullptr);
  EXPECT_EQ(controller.audioRenderer(1), b);
  // Null drops (and deletes) every attached renderer; the leak checker of the sanitizer build sees the rest.
  controller.addAudioRenderer(nullptr);
  EXPECT_EQ(controller.audioRenderer(0), nullptr);
  // None is current: a stop with flush touches no deleted renderer.
  controller.stopReaders(true);
  controller.setAudioDevice("none");
}

TEST(MediaControlPushForwarding, EmptyAudioDecoderListHandsTheClockToTheWallClock) {
  auto main = startedReader();
  MediaControlPush controller(main);
  main->postVideo(2.5);
  ASSERT_TRUE(main->waitIdle());
  PacingTime fixed;
  fixed.now = [] { return int64_t{777}; };
  controller.setPacingTime(fixed);
  Probe::setAudioMaster(controller, true);
  controller.setDecoders(MediaType::Audio, {"auto"});
  EXPECT_TRUE(Probe::audioMaster(controller));  // a list: the clock stays
  EXPECT_EQ(main->decoders(MediaType::Audio), std::vector<std::string>{"auto"});
  controller.setDecoders(MediaType::Audio, {});
  EXPECT_FALSE(Probe::audioMaster(controller));
  EXPECT_DOUBLE_EQ(Probe::clockBase(controller), 2.5);
  EXPECT_EQ(Probe::clockBaseNs(controller), 777);
  EXPECT_TRUE(main->decoders(MediaType::Audio).empty());
}

TEST(MediaControlPushAudio, RemovingTheCurrentRendererHandsOverBeforeTheCallerDestroysIt) {
  auto main = startedReader();
  MediaControlPush controller(main);
  AudioRenderer* first = openCountingRenderer();
  AudioRenderer* current = openCountingRenderer();
  controller.addAudioRenderer(first);
  controller.addAudioRenderer(current);
  controller.removeAudioRenderer(current);
  delete current;  // the caller's again
  EXPECT_EQ(controller.audioRenderer(0), first);
  EXPECT_EQ(controller.audioRenderer(1), nullptr);
  // The flush of a stop reaches the first renderer, not the destroyed one.
  first->pause(true);
  controller.stopReaders(true);
  EXPECT_FALSE(first->isPaused());
  controller.setAudioDevice("other");

  // The last one removed: no renderer is current.
  controller.removeAudioRenderer(first);
  delete first;
  controller.stopReaders(true);
  controller.setAudioDevice("again");
}

// Taking renderers away while a frame path is blocked in play() on a paused device (removing one, or
// dropping all) returns: the renderers that go are flushed, so play() lets go of them.
TEST(MediaControlPushAudio, TakingAwayARendererBlockedInPlayReturns) {
  static std::once_flag once;
  std::call_once(once, [] {
    abi::FrameProcessor<abi::AudioFrame>::registerOnce("ControllerBlockedPlayTest",
                                                       [] { return new test::TestAudioProcessor; });
  });
  const std::shared_ptr<test::SimState> sim = test::registerTestBackends(false);
  const abi::AudioFormat format(abi::AudioFormat::S16, 2, 48000);
  for (const bool dropAll : {false, true}) {
    SCOPED_TRACE(dropAll ? "addAudioRenderer(null)" : "removeAudioRenderer");
    MediaControlPush controller(startedReader());
    auto* renderer = new AudioRenderer;
    renderer->setBackends({"sim"});
    ASSERT_TRUE(renderer->setFormat(format).isValid());
    controller.addAudioRenderer(renderer);
    renderer->pause(true);
    {
      std::lock_guard lock(sim->mutex);
      sim->waiters = 0;
    }
    std::thread frames([&] {
      abi::AudioFrame frame = test::makeFrame(format, 48000, 0.0);  // more than the device buffers hold
      controller.onAudioFrame(frame, 0);
    });
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(sim->mutex);
      return sim->waiters > 0;
    })) << "play() never waited on the paused device";
    {
      test::Watchdog watchdog(std::chrono::seconds(30), "taking away a renderer blocked in play()");
      if (dropAll) {
        controller.addAudioRenderer(nullptr);  // the controller deletes it
      } else {
        controller.removeAudioRenderer(renderer);
      }
      frames.join();
    }
    EXPECT_EQ(controller.audioRenderer(0), nullptr);
    if (!dropAll) delete renderer;
  }
}

TEST(MediaControlPushDestruction, ReadersOutlivingTheControllerNeverCallIntoIt) {
  auto main = startedReader();
  auto audio = startedReader();
  {
    MediaControlPush controller(main);
    Probe::setSlot(controller, MediaType::Audio, audio);
    controller.addAudioRenderer(openCountingRenderer());
    std::atomic<int> presented{0};
    controller.onPresent([&](const abi::VideoFrame&, abi::RenderStatistics*) { return ++presented, 0.0; });
    for (int i = 0; i < 50; ++i) {
      main->postVideo(i * 0.04);
      audio->postAudio(i * 0.02);
      main->postDrop(i * 0.04);
      main->postEvent({0, "metadata", ""});
    }
    ASSERT_TRUE(waitUntil([&] { return presented > 0; }));
  }  // destroyed while the scripts may still run
  // Everything the readers do now finds the controller gone.
  for (const auto& r : {main, audio}) {
    r->postStart(test::makeMediaInfo(1, 1, 1));
    r->postVideo(3.0);
    r->postAudio(3.0);
    r->postSubtitle(3.0, 1.0);
    r->postVideoMarker();
    r->postDrop(3.0);
    r->postEvent({0, "metadata", ""});
    r->postStatus(MediaStatus::Loaded | MediaStatus::End);
    r->postLoopPoint(2);
    EXPECT_TRUE(r->waitIdle());
    EXPECT_EQ(r->loopPointsPassed, 1);
  }
}

TEST(MediaControlPushDestruction, ACallbackRunningWhileTheControllerGoesIsWaitedFor) {
  auto main = startedReader();
  auto controller = std::make_unique<MediaControlPush>(main);
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  controller->onPresent([&](const abi::VideoFrame& f, abi::RenderStatistics*) {
    if (!f.isValid()) return 0.0;
    std::unique_lock lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return 0.0;
  });
  main->postVideo(0.0);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
  }
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    controller.reset();
    destroyed = true;
  });
  // The destructor cannot pass the running presentation.
  EXPECT_FALSE(waitUntil([&] { return destroyed.load(); }, std::chrono::milliseconds(50)));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  destroyer.join();
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(main->waitIdle());
}

TEST(MediaControlPushDestruction, AReaderOnAnInputObjectIsStoppedToo) {
  std::unique_ptr<abi::MediaIO> io(abi::MediaIO::create("Stream"));
  ASSERT_TRUE(io);
  auto main = std::make_shared<ScriptedFrameReader>();
  {
    MediaControlPush controller(main);
    controller.setMedia(io.get());
    main->start(0);
    main->postOpen(test::makeMediaInfo(1, 0, 0));
    ASSERT_TRUE(main->waitIdle());
    ASSERT_TRUE(main->url().empty());
    ASSERT_TRUE(main->hasMedia());
    ASSERT_NE(main->state(), State::Stopped);
  }  // returns: the reader was stopped, not waited for in vain
  EXPECT_EQ(main->state(), State::Stopped);
}

}  // namespace
}  // namespace zel
