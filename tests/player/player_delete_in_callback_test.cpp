// A Player deleted inside each kind of its callbacks, through the C++ class and through the C table, while
// it plays a clip the ffmpeg tool makes: the delete returns (no deadlock), no callback starts afterwards,
// and the player is destroyed on a thread of its own. Each case runs in a child process under a watchdog,
// so that a deadlock ends the child with a line instead of holding the test program.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/player/playback_clip.h"
#include "zel/c_player.h"
#include "zel/player.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::Player;
using abi::State;

constexpr auto kDeadline = std::chrono::seconds(60);

// The callback inside which the player is deleted.
enum class Kind {
  Prepare,
  StatusLoaded,
  StateRunning,
  StateStoppedAtTheEnd,
  VideoFrame,
  AudioFrame,
  Event,
  Seek,
  MediaChangedBySetMedia,
  MediaChangedAtTheEnd,
  Switch,
  Sync,
};

// Shared by the test and every callback of one player. Each callback reports with ran(); the one of the
// case's kind deletes the player once the test has armed it. The test's last call may still be under way
// then: a callback on another thread waits for it to return (an application never deletes a player that
// another of its threads is calling), one inside it deletes at once.
struct Run {
  explicit Run(Kind k) : kind(k) {}
  const Kind kind;
  std::function<void()> destroy;
  std::atomic<bool> armed{false};
  std::atomic<bool> claimed{false};
  std::atomic<bool> deleted{false};  // the delete has returned
  std::atomic<int> lateCalls{0};     // callbacks that started after that
  std::atomic<int> prepared{0};
  const std::thread::id driver = std::this_thread::get_id();
  std::atomic<bool> driven{false};  // the test's last call has returned

  // The one kind of a media-changed callback in this case.
  Kind changedKind() const { return kind == Kind::MediaChangedAtTheEnd ? kind : Kind::MediaChangedBySetMedia; }

  // Each callback reports once a call (a second report would count as a late call).
  void ran(Kind k, bool now = true) {
    if (deleted) ++lateCalls;
    if (k != kind || !now || !armed || claimed.exchange(true)) return;
    if (std::this_thread::get_id() != driver) test::waitUntil([&] { return driven.load(); }, kDeadline);
    destroy();
    deleted = true;
  }
};

// The kind a state report stands for: Running, or (Paused aside) the Stopped at the end of the media.
Kind stateKind(int state) {
  return state == static_cast<int>(State::Running) ? Kind::StateRunning : Kind::StateStoppedAtTheEnd;
}

// The C++ class.
class CppFace {
 public:
  explicit CppFace(std::shared_ptr<Run> run) : run_(std::move(run)) {
    Player* p = p_;
    run_->destroy = [p] { delete p; };
    const std::shared_ptr<Run> r = run_;
    p_->setAudioBackends({"null"});
    p_->onStateChanged([r](State s) { r->ran(stateKind(static_cast<int>(s)), s != State::Paused); });
    p_->onMediaStatusChanged([r](MediaStatus s) {
      r->ran(Kind::StatusLoaded, abi::test(s, MediaStatus::Loaded));
      return true;
    });
    p_->onFrame(Player::VideoFrameCallback([r](abi::VideoFrame& f, int) {
      r->ran(Kind::VideoFrame, f.isValid());
      return 0;
    }));
    p_->onFrame(Player::AudioFrameCallback([r](abi::AudioFrame& f, int) {
      r->ran(Kind::AudioFrame, f.isValid());
      return 0;
    }));
    p_->onEvent([r](const abi::MediaEvent&) {
      r->ran(Kind::Event);
      return false;
    });
    p_->currentMediaChanged([r] { r->ran(r->changedKind()); });
    // The application's clock far ahead: nothing waits for it.
    if (run_->kind == Kind::Sync)
      p_->onSync([r] {
        r->ran(Kind::Sync);
        return 1e9;
      });
  }

  void setMedia(const std::string& url) { p_->setMedia(url.c_str()); }
  void prepare() {
    const std::shared_ptr<Run> r = run_;
    p_->prepare(0, [r](int64_t, bool*) {
      ++r->prepared;
      r->ran(Kind::Prepare);
      return true;
    });
  }
  bool prepared() { return abi::test(p_->mediaStatus(), MediaStatus::Prepared); }
  void start() { p_->set(State::Running); }
  void setNext(const std::string& url) { p_->setNextMedia(url.c_str(), 0); }
  void seek() {
    const std::shared_ptr<Run> r = run_;
    p_->seek(1000, [r](int64_t) { r->ran(Kind::Seek); });
  }
  void switchTo(const std::string& url) {
    const std::shared_ptr<Run> r = run_;
    p_->switchBitrate(url.c_str(), 0, [r](bool) { r->ran(Kind::Switch); });
  }

 private:
  std::shared_ptr<Run> run_;
  Player* p_ = new Player;
};

// The C table: every callback record's opaque is the context, which outlives the player.
class CFace {
 public:
  explicit CFace(std::shared_ptr<Run> run) : context_(new Context{std::move(run), zelPlayerAPI_new()}) {
    Context* c = context_;
    c->run->destroy = [c] {
      zelPlayerAPI* table = c->table;
      zelPlayerAPI_delete(&table);
    };
    const char* backends[] = {"null", nullptr};
    api()->setAudioBackends(object(), backends);
    api()->onStateChanged(object(), zelStateCallback{&onState, c});
    api()->onMediaStatusChanged(object(), zelMediaStatusChangedCallback{&onStatus, c});
    api()->onVideo(object(), zelVideoFrameCallback{&onVideo, c});
    api()->onAudio(object(), zelAudioFrameCallback{&onAudio, c});
    api()->onEvent(object(), zelMediaEventCallback{&onEvent, c}, nullptr);
    api()->currentMediaChanged(object(), zelCallback{&onChanged, c});
    if (c->run->kind == Kind::Sync) api()->onSync(object(), zelSyncCallback{&onSync, c}, 10);
  }
  // Kept when the player was not destroyed: its callbacks may still come.
  ~CFace() {
    if (!context_->run->deleted) return;
    delete context_;
  }
  CFace(const CFace&) = delete;
  CFace& operator=(const CFace&) = delete;

  void setMedia(const std::string& url) { api()->setMedia(object(), url.c_str()); }
  void prepare() { api()->prepare(object(), 0, zelPrepareCallback{&onPrepare, context_}, 2); }
  bool prepared() { return (api()->mediaStatus(object()) & static_cast<int>(MediaStatus::Prepared)) != 0; }
  void start() { api()->setState(object(), static_cast<int>(State::Running)); }
  void setNext(const std::string& url) { api()->setNextMedia(object(), url.c_str(), 0, 2); }
  void seek() { api()->seek(object(), 1000, zelSeekCallback{&onSeek, context_}); }
  void switchTo(const std::string& url) {
    api()->switchBitrate(object(), url.c_str(), 0, zelSwitchCallback{&onSwitch, context_});
  }

 private:
  struct Context {
    std::shared_ptr<Run> run;
    zelPlayerAPI* table;
  };
  static Run& runOf(void* opaque) { return *static_cast<Context*>(opaque)->run; }
  static void onState(int state, void* o) {
    runOf(o).ran(stateKind(state), state != static_cast<int>(State::Paused));
  }
  static bool onStatus(int status, void* o) {
    runOf(o).ran(Kind::StatusLoaded, (status & static_cast<int>(MediaStatus::Loaded)) != 0);
    return true;
  }
  static int onVideo(zelVideoFrameAPI** frame, int, void* o) {
    runOf(o).ran(Kind::VideoFrame, *frame != nullptr);
    return 0;
  }
  static int onAudio(zelAudioFrameAPI** frame, int, void* o) {
    runOf(o).ran(Kind::AudioFrame, *frame != nullptr);
    return 0;
  }
  static bool onEvent(const zelMediaEvent*, void* o) {
    runOf(o).ran(Kind::Event);
    return false;
  }
  static void onChanged(void* o) { runOf(o).ran(runOf(o).changedKind()); }
  static double onSync(void* o) {
    runOf(o).ran(Kind::Sync);
    return 1e9;
  }
  static bool onPrepare(int64_t, bool*, void* o) {
    ++runOf(o).prepared;
    runOf(o).ran(Kind::Prepare);
    return true;
  }
  static void onSeek(int64_t, void* o) { runOf(o).ran(Kind::Seek); }
  static void onSwitch(bool, void* o) { runOf(o).ran(Kind::Switch); }

  zelPlayerAPI* api() { return context_->table; }
  void* object() { return context_->table->object; }

  Context* context_;
};

// Plays a 2 s clip and deletes the player inside the callback of kind.
template <typename Face>
void deleteInside(Kind kind) {
  if (!test::mediaToolsAvailable() || !ffmpeg::test::ffmpegInstalled())
    GTEST_SKIP() << "needs the ffmpeg tool and FFmpeg";
  const std::string clip = test::playbackClip({.videoSeconds = 2, .audioSeconds = 2});
  ASSERT_FALSE(clip.empty()) << "the ffmpeg tool could not make the clip";
  test::Watchdog watchdog(std::chrono::seconds(120), "deleting the player inside its callback");
  test::LogCapture log;
  auto run = std::make_shared<Run>(kind);
  Face face(run);
  face.setMedia(clip);
  if (kind == Kind::Prepare || kind == Kind::StatusLoaded) {
    run->armed = true;
    face.prepare();
    run->driven = true;
  } else {
    face.prepare();
    ASSERT_TRUE(test::waitUntil([&] { return run->prepared > 0 && face.prepared(); }, kDeadline));
    switch (kind) {
      case Kind::MediaChangedBySetMedia:
        run->armed = true;
        face.setMedia(clip + ".other.mp4");
        break;
      case Kind::MediaChangedAtTheEnd:
        face.setNext(clip);
        run->armed = true;
        face.start();
        break;
      case Kind::Seek:
        face.start();
        run->armed = true;
        face.seek();
        break;
      case Kind::Switch:
        face.start();
        run->armed = true;
        face.switchTo(clip);
        break;
      default:
        run->armed = true;
        face.start();
        break;
    }
    run->driven = true;
  }
  ASSERT_TRUE(test::waitUntil([&] { return run->deleted.load(); }, kDeadline)) << "the callback never came";
  ASSERT_TRUE(test::waitUntil([&] { return !log.containing("player is destroyed").empty(); }, kDeadline))
      << "the player was not destroyed";
  EXPECT_FALSE(log.containing("deleted inside its own callback").empty());
  EXPECT_EQ(run->lateCalls.load(), 0);
}

struct Case {
  const char* name;
  Kind kind;
};
const Case kCases[] = {
    {"Prepare", Kind::Prepare},
    {"StatusLoaded", Kind::StatusLoaded},
    {"StateRunning", Kind::StateRunning},
    {"StateStoppedAtTheEnd", Kind::StateStoppedAtTheEnd},
    {"VideoFrame", Kind::VideoFrame},
    {"AudioFrame", Kind::AudioFrame},
    {"Event", Kind::Event},
    {"Seek", Kind::Seek},
    {"MediaChangedBySetMedia", Kind::MediaChangedBySetMedia},
    {"MediaChangedAtTheEnd", Kind::MediaChangedAtTheEnd},
    {"Switch", Kind::Switch},
    {"Sync", Kind::Sync},
};

// One child a case: the face and the kind come as the child's environment.
TEST(PlayerDeleteInCallback, EveryCallbackKindOfBothFacesInAChild) {
  for (const char* face : {"cpp", "c"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(face) + " " + c.name);
      const test::ChildResult r = test::runTestInChild("PlayerDeleteInCallbackChild.DISABLED_OneCase",
                                                       {{"ZEL_TEST_DELETE_FACE", face}, {"ZEL_TEST_DELETE_KIND", c.name}});
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
    }
  }
}

TEST(PlayerDeleteInCallbackChild, DISABLED_OneCase) {
  const char* face = std::getenv("ZEL_TEST_DELETE_FACE");
  const char* kind = std::getenv("ZEL_TEST_DELETE_KIND");
  ASSERT_TRUE(face && kind);
  for (const Case& c : kCases) {
    if (std::string(c.name) != kind) continue;
    if (std::string(face) == "c")
      deleteInside<CFace>(c.kind);
    else
      deleteInside<CppFace>(c.kind);
    return;
  }
  FAIL() << "no case " << kind;
}

}  // namespace
}  // namespace zel

#endif
