// Media loading: which reader each slot gets for a url (reader kinds claimed by extension), separate audio
// and subtitle sources, track and program selection, what the controller takes from the media
// information, and how separate readers meet at the A-B loop point (and stop waiting for one that left).
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "player/media_control_push.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/player/media_control_probe.h"
#include "tests/player/scripted_frame_reader.h"

namespace zel {
namespace {

using abi::FrameReader;
using abi::MediaStatus;
using abi::MediaType;
using abi::State;
using test::LogCapture;
using test::ScriptedFrameReader;
using test::waitUntil;

using Probe = MediaControlPushProbe;
using Handle = MediaControlPush::ReaderHandle;

// Two scripted reader kinds that claim urls by extension: a movie kind for ".lmov" and ".lmix", a sound kind
// for ".lsnd" and, for audio only, ".lmix" (so ".lmix" gives the audio slot a reader of its own). A third
// kind, for ".lbrk", whose factory makes nothing.
constexpr const char* kMovie = "LoadingMovie";
constexpr const char* kSound = "LoadingSound";
constexpr const char* kBroken = "LoadingBroken";

void registerKinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    FrameReader::registerOnce(kMovie, [] { return new ScriptedFrameReader(kMovie); }, {{"lmov", "lmix"}});
    FrameReader::registerOnce(kSound, [] { return new ScriptedFrameReader(kSound); }, {{"lsnd"}, {}, {"lmix"}});
    FrameReader::registerOnce(kBroken, [] { return nullptr; }, {{"lbrk"}});
  });
}

ScriptedFrameReader* scripted(const Handle& r) { return dynamic_cast<ScriptedFrameReader*>(r.get()); }

std::string kindOf(const Handle& r) { return r && r->name() ? r->name() : "(none)"; }

bool hasControllerSinks(ScriptedFrameReader& r) {
  auto& d = r.priv();
  return d.videoSink_.get() || d.audioSink_.get() || d.subtitleSink_.get();
}

// A controller whose three slots hold one movie reader.
struct LoadingTest : ::testing::Test {
  LoadingTest() {
    registerKinds();
    controller.setMedia("first.lmov");
  }
  Handle slot(MediaType type) const { return controller.reader(type); }
  MediaControlPush controller;
};

TEST_F(LoadingTest, EachSlotGetsTheKindItsUrlNames) {
  const Handle movie = slot(MediaType::Video);
  ASSERT_EQ(kindOf(movie), kMovie);
  EXPECT_EQ(slot(MediaType::Audio), movie);
  EXPECT_EQ(slot(MediaType::Subtitle), movie);

  struct Step {
    const char* url;
    const char* video;
    const char* audio;
    const char* subtitle;
    size_t readers;
    bool sameMain;  // the main reader is still the first movie reader
  };
  const Step steps[] = {
      // Audio of another kind: only the audio slot changes.
      {"second.lmix", kMovie, kSound, kMovie, 2, true},
      // Back to the main reader's kind: the audio slot returns to the main reader.
      {"third.lmov", kMovie, kMovie, kMovie, 1, true},
      // Every slot another kind: one new reader, reused for audio and subtitles.
      {"fourth.lsnd", kSound, kSound, kSound, 1, false},
      // An extension no kind claims and the reader does not support: "default".
      {"fifth.unknownext", "default", "default", "default", 1, false},
  };
  for (const Step& s : steps) {
    controller.setMedia(s.url);
    const Handle main = slot(MediaType::Video);
    EXPECT_EQ(kindOf(main), s.video) << s.url;
    EXPECT_EQ(kindOf(slot(MediaType::Audio)), s.audio) << s.url;
    EXPECT_EQ(kindOf(slot(MediaType::Subtitle)), s.subtitle) << s.url;
    EXPECT_EQ(controller.readerSet().size(), s.readers) << s.url;
    EXPECT_EQ(main == movie, s.sameMain) << s.url;
    EXPECT_EQ(controller.url(), s.url);
    if (std::string(s.subtitle) == s.video) {
      EXPECT_EQ(slot(MediaType::Subtitle), main) << s.url;
    }
  }
}

TEST_F(LoadingTest, ReplacedReadersKeepNothingOfTheController) {
  controller.setMedia("mixed.lmix");
  const Handle sound = slot(MediaType::Audio);
  ASSERT_EQ(kindOf(sound), kSound);
  ASSERT_TRUE(scripted(sound));
  EXPECT_TRUE(scripted(sound)->priv().audioSink_.get());
  EXPECT_FALSE(Probe::loopBarrier(controller).contains(sound.get()));  // not playing yet
  controller.setMedia("plain.lmov");
  EXPECT_EQ(slot(MediaType::Audio), slot(MediaType::Video));
  EXPECT_FALSE(hasControllerSinks(*scripted(sound)));
  auto& d = scripted(sound)->priv();
  EXPECT_EQ(d.eventCallbacks_.size() + d.statusCallbacks_.size() + d.loopCallbacks_.size() + d.dropCallbacks_.size(),
            0u);
}

TEST_F(LoadingTest, ASeparateReaderOfTheMainKindGivesItsSlotBack) {
  const Handle main = slot(MediaType::Video);
  ASSERT_TRUE(controller.setMedia(MediaType::Audio, "commentary.lmov"));
  const Handle separate = slot(MediaType::Audio);
  ASSERT_NE(separate, main);
  ASSERT_EQ(kindOf(separate), kMovie);
  separate->setActiveTracks(MediaType::Audio, {1});
  controller.setMedia("next.lmov");
  EXPECT_EQ(slot(MediaType::Audio), main);
  EXPECT_EQ(controller.readerSet().size(), 1u);
  // The main reader plays the audio tracks the separate reader had.
  EXPECT_EQ(main->activeTracks(MediaType::Audio), std::set<int>{1});
  EXPECT_FALSE(hasControllerSinks(*scripted(separate)));
}

TEST_F(LoadingTest, ANewReaderGetsTheStoredPropertiesAndTheOldTracks) {
  controller.setProperty("reader", "shared", "1");
  controller.setProperty(kSound, "own", "2");
  controller.setProperty(kMovie, "other", "3");
  slot(MediaType::Video)->setActiveTracks(MediaType::Audio, {1});
  controller.setMedia("mixed.lmix");
  const Handle sound = slot(MediaType::Audio);
  ASSERT_EQ(kindOf(sound), kSound);
  EXPECT_EQ(sound->get("shared"), "1");
  EXPECT_EQ(sound->get("own"), "2");
  EXPECT_EQ(sound->get_or("other", "absent"), "absent");
  EXPECT_EQ(sound->activeTracks(MediaType::Audio), std::set<int>{1});
  // A separate source gets them too.
  ASSERT_TRUE(controller.setMedia(MediaType::Subtitle, "subs.lsnd"));
  EXPECT_EQ(slot(MediaType::Subtitle)->get("own"), "2");
  EXPECT_EQ(slot(MediaType::Subtitle)->get("shared"), "1");
}

TEST_F(LoadingTest, TheSameUrlChangesNothing) {
  controller.setMedia("mixed.lmix");
  const Handle main = slot(MediaType::Video), audio = slot(MediaType::Audio);
  LogCapture log;
  EXPECT_TRUE(controller.setMedia("mixed.lmix"));
  EXPECT_EQ(slot(MediaType::Video), main);
  EXPECT_EQ(slot(MediaType::Audio), audio);
  EXPECT_TRUE(log.containing("reuse(").empty());
}

TEST_F(LoadingTest, ReplacingLogsTheSlotsAndWhetherAReaderWasReused) {
  LogCapture log;
  controller.setMedia("all.lsnd");
  // The video slot makes a sound reader; the audio and subtitle slots reuse it.
  ASSERT_TRUE(waitUntil([&] { return log.containing("reuse(").size() == 3; }));
  const auto lines = log.containing("reuse(");
  EXPECT_EQ(lines[0].second.rfind("0 ", 0), 0u) << lines[0].second;
  EXPECT_NE(lines[0].second.find(std::string(kMovie) + " reuse(0)"), std::string::npos) << lines[0].second;
  EXPECT_NE(lines[0].second.find("/" + std::string(kSound)), std::string::npos) << lines[0].second;
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(lines[i].second.rfind(std::to_string(i) + " ", 0), 0u) << lines[i].second;
    EXPECT_NE(lines[i].second.find("reuse(1)"), std::string::npos) << lines[i].second;
    EXPECT_NE(lines[i].second.find(std::string(kSound) + "/" + kSound), std::string::npos) << lines[i].second;
  }
}

TEST_F(LoadingTest, AReaderKindThatMakesNothingKeepsTheOldReader) {
  const Handle movie = slot(MediaType::Video);
  LogCapture log;
  EXPECT_TRUE(controller.setMedia("broken.lbrk"));
  for (MediaType t : {MediaType::Video, MediaType::Audio, MediaType::Subtitle}) EXPECT_EQ(slot(t), movie);
  EXPECT_EQ(controller.url(), "broken.lbrk");  // the old reader has the url
  ASSERT_TRUE(waitUntil([&] { return log.containing("no frame reader").size() == 3; }));
  for (const auto& m : log.containing("no frame reader")) EXPECT_EQ(m.first, abi::LogLevel::Warning);
  // The kept reader still has the controller's sinks.
  EXPECT_TRUE(scripted(movie)->priv().videoSink_.get());
  EXPECT_TRUE(scripted(movie)->priv().audioSink_.get());

  // A separate source that cannot be read: false, an error, and the slot keeps its reader.
  EXPECT_FALSE(controller.setMedia(MediaType::Audio, "external.lbrk"));
  EXPECT_EQ(slot(MediaType::Audio), movie);
  ASSERT_TRUE(waitUntil([&] { return log.containing("no frame reader for external.lbrk").size() == 1; }));
  EXPECT_EQ(log.containing("no frame reader for external.lbrk")[0].first, abi::LogLevel::Error);
  EXPECT_TRUE(scripted(movie)->priv().audioSink_.get());
  // Neither the data slot nor an unknown type is a slot.
  EXPECT_FALSE(controller.setMedia(MediaType::Data, "x.lsnd"));
  EXPECT_FALSE(controller.setMedia(MediaType::Unknown, "x.lsnd"));
}

TEST_F(LoadingTest, SeparateSourcesAndTheMainReaderBack) {
  const Handle main = slot(MediaType::Video);
  for (MediaType type : {MediaType::Audio, MediaType::Subtitle}) {
    ASSERT_TRUE(controller.setMedia(type, "external.lsnd")) << static_cast<int>(type);
    const Handle external = slot(type);
    ASSERT_EQ(kindOf(external), kSound);
    EXPECT_EQ(slot(MediaType::Video), main);
    EXPECT_EQ(external->url(), "external.lsnd");
    EXPECT_GE(scripted(external)->loads, 1);  // started
    // The main reader's frames of that type go nowhere; the other types still reach the controller.
    EXPECT_TRUE(scripted(main)->priv().videoSink_.get());
    if (type == MediaType::Audio) {
      EXPECT_TRUE(scripted(main)->priv().audioSink_.get());
    } else {
      EXPECT_TRUE(controller.currentSubtitleRenderer());
    }

    ASSERT_TRUE(controller.setMedia(type, ""));
    EXPECT_EQ(slot(type), main);
    EXPECT_EQ(controller.readerSet().size(), 1u);
    auto& d = scripted(external)->priv();
    EXPECT_EQ(d.eventCallbacks_.size() + d.statusCallbacks_.size() + d.loopCallbacks_.size(), 0u);
  }
  EXPECT_FALSE(controller.currentSubtitleRenderer());
}

// Separate sources set from two threads at once: each call replaces the slot and the registrations as a
// whole, so once both slots are given back the main reader carries the controller's callbacks once, as
// before, and no separate reader keeps any.
TEST_F(LoadingTest, SeparateSourcesFromTwoThreadsLeaveTheRegistrationsWhole) {
  const Handle main = slot(MediaType::Video);
  auto registrations = [](const Handle& r) {
    auto& d = scripted(r)->priv();
    return d.eventCallbacks_.size() + d.statusCallbacks_.size() + d.loopCallbacks_.size();
  };
  const size_t before = registrations(main);
  std::vector<Handle> externals;
  std::mutex externalsMutex;
  auto storm = [&](MediaType other) {
    for (int i = 0; i < 40; ++i) {
      const MediaType type = i % 3 == 0 ? other : MediaType::Audio;
      controller.setMedia(type, i % 2 ? "" : "external.lsnd");
      if (const Handle r = slot(type); r && r != main) {
        std::lock_guard lock(externalsMutex);
        externals.push_back(r);
      }
    }
  };
  std::thread a(storm, MediaType::Subtitle);
  storm(MediaType::Audio);
  a.join();
  ASSERT_TRUE(controller.setMedia(MediaType::Audio, ""));
  ASSERT_TRUE(controller.setMedia(MediaType::Subtitle, ""));
  EXPECT_EQ(slot(MediaType::Audio), main);
  EXPECT_EQ(slot(MediaType::Subtitle), main);
  EXPECT_EQ(controller.readerSet().size(), 1u);
  EXPECT_EQ(registrations(main), before);
  for (const Handle& r : externals) EXPECT_EQ(registrations(r), 0u);
}

TEST_F(LoadingTest, AnExternalSubtitleEndRedrawsThePictureWhenPaused) {
  std::atomic<int> redraws{0};
  controller.onPresent([&](const abi::VideoFrame& f, abi::RenderStatistics* s) {
    // The redraw request: an rgba frame without a picture (its size reads as 0) at time -1.
    if (f.timestamp() == -1 && !s && f.format().format() == abi::PixelFormat::rgba && f.width() == 0) ++redraws;
    return 0.0;
  });
  Probe::clockFields(controller).state_ = State::Paused;
  Probe::setVideoSize(controller, 640, 360);
  controller.outputSizeChanged(1280, 720);
  ASSERT_TRUE(controller.setMedia(MediaType::Subtitle, "subs.lsnd"));
  ASSERT_TRUE(controller.currentSubtitleRenderer());
  auto* subs = scripted(slot(MediaType::Subtitle));
  ASSERT_TRUE(subs);
  subs->postStatus(MediaStatus::Loaded);
  subs->postStatus(MediaStatus::Loaded | MediaStatus::End);
  ASSERT_TRUE(subs->waitIdle());
  EXPECT_EQ(redraws, 1);

  // Not paused when it was set: no redraw at its end.
  Probe::clockFields(controller).state_ = State::Running;
  ASSERT_TRUE(controller.setMedia(MediaType::Subtitle, "other.lsnd"));
  auto* other = scripted(slot(MediaType::Subtitle));
  other->postStatus(MediaStatus::Loaded | MediaStatus::End);
  ASSERT_TRUE(other->waitIdle());
  EXPECT_EQ(redraws, 1);
}

// Track and program selection on a reader whose media has two programs.
abi::MediaInfo twoPrograms() {
  abi::MediaInfo info = test::makeMediaInfo(2, 2, 2);
  abi::ProgramInfo p0, p1;
  // Container indexes: video 0 and 1, audio 2 and 3.
  p0.streamIds = {0, 2};
  p1.streamIds = {1, 3};
  info.programs = {p0, p1};
  return info;
}

TEST(MediaControlTracks, ProgramSelection) {
  auto main = std::make_shared<ScriptedFrameReader>();
  main->postStart(twoPrograms());
  ASSERT_TRUE(main->waitIdle());
  MediaControlPush controller(main);
  struct Case {
    std::set<int> tracks;
    int program, video, audio;
  };
  const Case cases[] = {
      {{2, 1}, 1, 1, 1},  // the smallest element names the program
      {{0}, 0, 0, 0},
      {{}, -1, 0, 0},     // no program: the tracks stay
      {{5}, 5, 0, 0},     // a program the media does not have selects nothing
  };
  for (const Case& c : cases) {
    controller.setActiveTracks(MediaType::Unknown, c.tracks);
    const auto t = Probe::tracks(controller);
    EXPECT_EQ(t.program, c.program) << c.program;
    EXPECT_EQ(t.video, c.video) << c.program;
    EXPECT_EQ(t.audio, c.audio) << c.program;
    EXPECT_EQ(main->activeTracks(MediaType::Video), std::set<int>{c.video}) << c.program;
    EXPECT_EQ(main->activeTracks(MediaType::Audio), std::set<int>{c.audio}) << c.program;
  }
}

TEST(MediaControlTracks, TrackMembersAndTheSubtitleReRead) {
  auto main = std::make_shared<ScriptedFrameReader>();
  main->postStart(test::makeMediaInfo(2, 2, 2));
  ASSERT_TRUE(main->waitIdle());
  MediaControlPush controller(main);
  controller.setActiveTracks(MediaType::Video, {1, 0});
  controller.setActiveTracks(MediaType::Audio, {});
  EXPECT_EQ(Probe::tracks(controller).video, 0);
  EXPECT_EQ(Probe::tracks(controller).audio, -1);
  EXPECT_EQ(main->activeTracks(MediaType::Video), (std::set<int>{0, 1}));

  const size_t seeksBefore = main->seeks().size();
  // Stopped: the subtitles are not read again.
  controller.setActiveTracks(MediaType::Subtitle, {1});
  EXPECT_EQ(Probe::tracks(controller).subtitle, 1);
  EXPECT_EQ(main->seeks().size(), seeksBefore);

  Probe::clockFields(controller).state_ = State::Running;
  controller.setActiveTracks(MediaType::Subtitle, {1});  // the same set: nothing to read again
  EXPECT_EQ(main->seeks().size(), seeksBefore);
  controller.setActiveTracks(MediaType::Subtitle, {0});
  ASSERT_EQ(main->seeks().size(), seeksBefore + 1);
  EXPECT_TRUE(abi::test(main->lastSeek().flags, abi::SeekFlag::FromStart));
  EXPECT_EQ(main->lastSeek().position, controller.position());
  EXPECT_TRUE(controller.currentSubtitleRenderer());
  controller.setActiveTracks(MediaType::Subtitle, {});
  EXPECT_EQ(main->seeks().size(), seeksBefore + 2);
  EXPECT_EQ(Probe::tracks(controller).subtitle, -1);
  EXPECT_FALSE(controller.currentSubtitleRenderer());
}

TEST(MediaControlMediaInfo, SizesFontsDurationAndProgram) {
  MediaControlPush controller(std::make_shared<ScriptedFrameReader>());
  Probe::setVideoSize(controller, 100, 900);
  abi::MediaInfo info = test::makeMediaInfo(2, 0, 1, 4000);
  info.video[0].codec.width = 640;
  info.video[0].codec.height = 480;
  info.video[1].codec.width = 320;
  info.video[1].codec.height = 240;
  auto attachment = [](const char* name, const char* mime) {
    abi::AttachmentInfo a;
    a.name = name;
    a.mimeType = mime;
    return a;
  };
  info.attachments = {attachment("Sans.TTF", "application/octet-stream"), attachment("abc", "text/plain"),
                      attachment("x", "font/woff2"), attachment("cover.jpg", "image/jpeg")};
  Probe::takeMediaInfo(controller, info);
  EXPECT_EQ(Probe::videoSize(controller), (std::pair<int, int>{640, 900}));
  EXPECT_EQ(Probe::fontNames(controller), (std::vector<std::string>{"Sans.TTF", "x"}));
  EXPECT_EQ(Probe::durationMs(controller), 4000);
  EXPECT_FALSE(controller.currentSubtitleRenderer());  // no subtitle track selected

  // A selected subtitle stream with a canvas gives the size and a renderer; a shorter medium keeps the
  // longer duration.
  info.subtitle[0].codec.width = 1920;
  info.subtitle[0].codec.height = 1080;
  info.duration = 3000;
  Probe::setSubtitleTrack(controller, 0);
  Probe::takeMediaInfo(controller, info);
  EXPECT_EQ(Probe::videoSize(controller), (std::pair<int, int>{1920, 1080}));
  EXPECT_TRUE(controller.currentSubtitleRenderer());
  EXPECT_EQ(Probe::durationMs(controller), 4000);
}

TEST(MediaControlMediaInfo, ShortAudio) {
  struct Case {
    int64_t audio, media;
    int32_t tolerance;
    bool isShort;
  };
  const Case cases[] = {
      {9000, 10000, 800, true},    // 9000 + 800 < 10000
      {9500, 10000, 800, false},   // 9500 + 800 >= 10000 and 950 >= 500
      {9199, 10000, 800, true},
      {9200, 10000, 800, false},   // exactly at the tolerance
      {4000, 5000, 2000, true},    // within the tolerance, but 400 < 1000
      {0, 10000, 800, false},      // no audio duration says nothing
      {9300, 10000, 600, true},    // the configured tolerance counts
      {9300, 10000, 1000, false},
  };
  std::atomic<int32_t>& tolerance = globalConfig().avsyncAudioDurationDiff;
  const int32_t saved = tolerance;
  for (const Case& c : cases) {
    tolerance = c.tolerance;
    MediaControlPush controller(std::make_shared<ScriptedFrameReader>());
    abi::MediaInfo info = test::makeMediaInfo(1, 2, 0, c.media);
    info.audio[1].duration = c.audio;  // the first stream has no duration
    LogCapture log;
    Probe::takeMediaInfo(controller, info);
    EXPECT_EQ(Probe::clockFields(controller).audio_short_, c.isShort) << c.audio << "/" << c.media;
    auto logged = [&] { return !log.containing("audio is short than video!").empty(); };
    if (c.isShort) {
      EXPECT_TRUE(waitUntil(logged));
    } else {
      EXPECT_FALSE(waitUntil(logged, std::chrono::milliseconds(20)));
    }
  }
  tolerance = saved;
}

// The A-B loop point with an external audio source: the main reader and the audio reader wait for each
// other, and one that ends, fails, stops or unloads no longer holds the other back.
struct LoopPointTest : LoadingTest {
  LoopPointTest() {
    main = slot(MediaType::Video);
    scripted(main)->start(0);
    scripted(main)->postOpen(test::makeMediaInfo(1, 1, 0));
    EXPECT_TRUE(controller.setMedia(MediaType::Audio, "external.lsnd"));
    audio = slot(MediaType::Audio);
    scripted(audio)->postOpen(test::makeMediaInfo(0, 1, 0));
    EXPECT_TRUE(scripted(main)->waitIdle());
    EXPECT_TRUE(scripted(audio)->waitIdle());
  }
  const LoopBarrier& barrier() { return Probe::loopBarrier(controller); }
  Handle main, audio;
};

TEST_F(LoopPointTest, TheFirstToArriveWaitsForTheOther) {
  ASSERT_TRUE(barrier().contains(main.get()));
  ASSERT_TRUE(barrier().contains(audio.get()));
  for (int round = 1; round <= 2; ++round) {
    scripted(main)->postLoopPoint(round);
    ASSERT_TRUE(waitUntil([&] { return barrier().waitingFor() == 1; }));
    EXPECT_EQ(scripted(main)->loopPointsPassed, round - 1);
    scripted(audio)->postLoopPoint(round);
    EXPECT_TRUE(scripted(main)->waitIdle());
    EXPECT_TRUE(scripted(audio)->waitIdle());
    EXPECT_EQ(scripted(main)->loopPointsPassed, round);
    EXPECT_EQ(scripted(audio)->loopPointsPassed, round);
  }
}

TEST_F(LoopPointTest, AReaderThatWillNotArriveReleasesTheOther) {
  struct Case {
    const char* what;
    void (*leave)(ScriptedFrameReader&);
  };
  const Case cases[] = {
      {"stop", [](ScriptedFrameReader& r) { r.stop(); }},
      {"unload", [](ScriptedFrameReader& r) { r.unload(); }},
      {"end", [](ScriptedFrameReader& r) { r.postStatus(MediaStatus::Loaded | MediaStatus::End); }},
      {"invalid", [](ScriptedFrameReader& r) { r.postStatus(MediaStatus::Invalid); }},
  };
  for (const Case& c : cases) {
    // Either reader may be the one left waiting.
    for (const bool mainWaits : {true, false}) {
      ScriptedFrameReader& waiter = *scripted(mainWaits ? main : audio);
      ScriptedFrameReader& leaver = *scripted(mainWaits ? audio : main);
      const int passed = waiter.loopPointsPassed;
      waiter.postLoopPoint(1);
      ASSERT_TRUE(waitUntil([&] { return barrier().waitingFor() == 1; })) << c.what;
      c.leave(leaver);
      // The watchdog: a waiter left behind makes waitIdle time out instead of hanging the test.
      EXPECT_TRUE(waiter.waitIdle()) << c.what << " " << mainWaits;
      EXPECT_EQ(waiter.loopPointsPassed, passed + 1) << c.what;
      EXPECT_FALSE(barrier().contains(&leaver)) << c.what;
      ASSERT_TRUE(leaver.waitIdle());
      // Playing again (a media that ended plays again from a seek back), it takes part again.
      leaver.start(0);
      leaver.postOpen(test::makeMediaInfo(1, 1, 0));
      leaver.postStatus(MediaStatus::Loaded);
      ASSERT_TRUE(leaver.waitIdle());
      ASSERT_TRUE(waitUntil([&] { return barrier().contains(&leaver) && barrier().contains(&waiter); })) << c.what;
    }
  }
}

TEST_F(LoopPointTest, AReplacedReaderReleasesTheOther) {
  scripted(main)->postLoopPoint(1);
  ASSERT_TRUE(waitUntil([&] { return barrier().waitingFor() == 1; }));
  // The audio slot goes back to the main reader while the main reader waits for the audio reader.
  ASSERT_TRUE(controller.setMedia(MediaType::Audio, ""));
  EXPECT_TRUE(scripted(main)->waitIdle());
  EXPECT_EQ(scripted(main)->loopPointsPassed, 1);
  EXPECT_FALSE(barrier().contains(audio.get()));
  EXPECT_TRUE(barrier().contains(main.get()));
  // Alone, it no longer waits at all.
  scripted(main)->postLoopPoint(2);
  EXPECT_TRUE(scripted(main)->waitIdle());
  EXPECT_EQ(scripted(main)->loopPointsPassed, 2);
}

TEST_F(LoopPointTest, SeparateSourcesComeAndGoWhileTheReadersMeet) {
  ScriptedFrameReader& m = *scripted(main);
  for (int i = 0; i < 100; ++i) {
    m.postLoopPoint(i);
    m.postStatus(MediaStatus::Loaded);
  }
  std::atomic<bool> finished{false};
  // The test keeps every external reader until its script is done: a scripted reader must not be let go
  // on its own script thread, where its callbacks briefly hold it (its destructor joins that thread).
  std::vector<Handle> externals;
  std::thread application([&] {
    for (int i = 0; i < 50; ++i) {
      controller.setMedia(MediaType::Audio, "external.lsnd");
      externals.push_back(controller.reader(MediaType::Audio));
      if (ScriptedFrameReader* a = scripted(externals.back())) {
        a->postOpen(test::makeMediaInfo(0, 1, 0));
        a->postLoopPoint(i);
      }
      controller.setMedia(MediaType::Audio, "");
    }
    finished = true;
  });
  // The watchdog: a reader left waiting would hold the application thread in a stop; the release makes
  // the test fail instead of hang.
  const bool inTime = waitUntil([&] { return finished.load(); }, std::chrono::seconds(60));
  if (!inTime) controller.stopReaders(true);
  application.join();
  EXPECT_TRUE(inTime);
  for (const Handle& e : externals) EXPECT_TRUE(scripted(e)->waitIdle());
  EXPECT_TRUE(m.waitIdle());
  EXPECT_EQ(m.loopPointsPassed, 100);
  EXPECT_EQ(controller.reader(MediaType::Audio), main);
}

}  // namespace
}  // namespace zel
