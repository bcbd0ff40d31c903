// Player operations called from inside each kind of the player's callbacks, through the C++ class and
// through the C table, while it plays a clip the ffmpeg tool makes: every operation returns (no callback
// waits for itself), a seek's own callback comes later, and the player is deleted normally afterwards.
// One child process a face and callback kind, under a watchdog, so that a deadlock ends the child with a
// line naming the operation instead of holding the test program.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "support/child_process.h"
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

// Bounds each single wait, at half of callInside's 120 s watchdog. An operation that hangs
// therefore usually fails its assertion first, and the watchdog ends the child if the deletion
// that follows hangs too.
constexpr auto kDeadline = std::chrono::seconds(60);

// The callback inside which the operation is called.
enum class Kind { StatusLoaded, StateRunning, VideoFrame, AudioFrame, Event, Seek, MediaChanged, Render };

// The operation called there.
enum class Op {
  ClearVideoFrame,
  // Puts another callback in the place of the installed one, which for the VideoFrame kind is the
  // one still running.
  ReplaceVideoFrame,
  ClearAudioFrame,
  ClearState,
  ClearStatus,
  ClearEvent,
  ClearRender,
  ResetTable,  // the C table's reset without release (clears its callbacks)
  Seek,
  Pause,
  Stop,
  Rate,
  Queries,
};

// One operation with the name used in traces and in the watchdog's line. cOnly marks an operation
// that only CFace carries out; the child skips it for the C++ face.
struct OpName {
  Op op;
  const char* name;
  bool cOnly;
};
// The child walks this table in order, 13 operations for the C face and 12 for the C++ face. Each
// gets a new player and a new Run, so a callback cleared by one entry is back for the next.
const OpName kOps[] = {
    {Op::ClearVideoFrame, "ClearVideoFrame", false}, {Op::ReplaceVideoFrame, "ReplaceVideoFrame", false},
    {Op::ClearAudioFrame, "ClearAudioFrame", false}, {Op::ClearState, "ClearState", false},
    {Op::ClearStatus, "ClearStatus", false},         {Op::ClearEvent, "ClearEvent", false},
    {Op::ClearRender, "ClearRender", false},         {Op::ResetTable, "ResetTable", true},
    {Op::Seek, "Seek", false},                       {Op::Pause, "Pause", false},
    {Op::Stop, "Stop", false},                       {Op::Rate, "Rate", false},
    {Op::Queries, "Queries", false},
};

// Shared by the test and every callback of one player. Each callback reports with ran(); the first one
// of the case's kind after the test armed it calls the operation.
struct Run {
  Run(Kind k, Op o) : kind(k), op(o) {}
  const Kind kind;
  const Op op;
  // Filled in by the face's constructor, before any media is set. CppFace stores a closure here
  // that owns this same Run, a cycle which callInside breaks by emptying the member.
  std::function<void(Op)> call;
  // Callbacks that come before the test sets this, such as those during preparation, pass through
  // without effect.
  std::atomic<bool> armed{false};
  // Taken by exchange, so the operation runs once even if callbacks arrive on several threads or
  // the operation itself brings on another callback of the same kind.
  std::atomic<bool> claimed{false};
  std::atomic<bool> returned{false};  // the operation has returned
  // Counts answers to the seek made as the operation, not to the seek that Kind::Seek starts with.
  std::atomic<int> seekAnswers{0};

  // now narrows a kind to the moment wanted: a state callback for anything but Running passes
  // false and leaves the claim free for a later one.
  void ran(Kind k, bool now = true) {
    // The exchange must come last. Placed earlier, a callback of another kind, or one before
    // arming, would use up the claim and the operation would never be called.
    if (k != kind || !now || !armed || claimed.exchange(true)) return;
    call(op);
    // Set only after the call comes back, so an operation that blocks leaves it false and the wait
    // in callInside runs out.
    returned = true;
  }
};

// The C++ class behind the same small set of methods as CFace, which lets callInside drive either
// one as its template argument.
class CppFace {
 public:
  explicit CppFace(std::shared_ptr<Run> run) : run_(std::move(run)) {
    const std::shared_ptr<Run> r = run_;
    Player& p = *p_;
    r->call = [&p, r](Op op) {
      switch (op) {
        // onFrame is overloaded for video and audio, so the empty callback has to name its type; a
        // bare {} would not say which one to clear.
        case Op::ClearVideoFrame: p.onFrame(Player::VideoFrameCallback{}); break;
        case Op::ReplaceVideoFrame: p.onFrame(Player::VideoFrameCallback([](abi::VideoFrame&, int) { return 0; })); break;
        case Op::ClearAudioFrame: p.onFrame(Player::AudioFrameCallback{}); break;
        case Op::ClearState: p.onStateChanged({}); break;
        case Op::ClearStatus: p.onMediaStatusChanged({}); break;
        case Op::ClearEvent: p.onEvent({}); break;
        case Op::ClearRender: p.setRenderCallback({}); break;
        // Not reached: cOnly keeps this operation away from the C++ face. The case is here so that
        // the switch names every Op.
        case Op::ResetTable: break;
        // The answer goes to the counter and not to ran(), because the claim is already taken by
        // the callback this runs in.
        case Op::Seek: p.seek(500, [r](int64_t) { ++r->seekAnswers; }); break;
        case Op::Pause: p.set(State::Paused); break;
        case Op::Stop: p.set(State::Stopped); break;
        case Op::Rate: p.setPlaybackRate(2.0f); break;
        // The results are dropped; what counts is that each getter comes back while a callback is
        // on the stack.
        case Op::Queries:
          (void)p.position();
          (void)p.state();
          (void)p.mediaStatus();
          (void)p.mediaInfo();
          (void)p.playbackRate();
          break;
      }
    };
    p.setAudioBackends({"null"});
    p.setVideoSurfaceSize(64, 64);
    p.setRenderCallback([r](void*) { r->ran(Kind::Render); });
    p.onStateChanged([r](State s) { r->ran(Kind::StateRunning, s == State::Running); });
    p.onMediaStatusChanged([r](MediaStatus s) {
      r->ran(Kind::StatusLoaded, abi::test(s, MediaStatus::Loaded));
      return true;
    });
    p.onFrame(Player::VideoFrameCallback([r](abi::VideoFrame& f, int) {
      r->ran(Kind::VideoFrame, f.isValid());
      return 0;
    }));
    p.onFrame(Player::AudioFrameCallback([r](abi::AudioFrame& f, int) {
      r->ran(Kind::AudioFrame, f.isValid());
      return 0;
    }));
    p.onEvent([r](const abi::MediaEvent&) {
      r->ran(Kind::Event);
      return false;
    });
    p.currentMediaChanged([r] { r->ran(Kind::MediaChanged); });
  }
  // The player goes before run_ does, since members are released after the destructor's body, and
  // the closures hold their own references as well.
  ~CppFace() { delete p_; }
  CppFace(const CppFace&) = delete;
  CppFace& operator=(const CppFace&) = delete;

  void setMedia(const std::string& url) { p_->setMedia(url.c_str()); }
  void prepare() { p_->prepare(0, [](int64_t, bool*) { return true; }); }
  bool prepared() { return abi::test(p_->mediaStatus(), MediaStatus::Prepared); }
  void start() { p_->set(State::Running); }
  void seek() {
    const std::shared_ptr<Run> r = run_;
    p_->seek(1000, [r](int64_t) { r->ran(Kind::Seek); });
  }

 private:
  std::shared_ptr<Run> run_;
  Player* p_ = new Player;
};

// The C table: every callback record's opaque is the run.
class CFace {
 public:
  explicit CFace(std::shared_ptr<Run> run) : run_(std::move(run)), table_(zelPlayerAPI_new()) {
    // A callback record carries only a void pointer, so the C face passes the Run unowned. That
    // holds because callInside keeps its shared_ptr until after the face is destroyed.
    Run* r = run_.get();
    zelPlayerAPI* t = table_;
    r->call = [t, r](Op op) {
      void* o = t->object;
      switch (op) {
        case Op::ClearVideoFrame: t->onVideo(o, zelVideoFrameCallback{nullptr, nullptr}); break;
        case Op::ReplaceVideoFrame: t->onVideo(o, zelVideoFrameCallback{&quietVideo, r}); break;
        case Op::ClearAudioFrame: t->onAudio(o, zelAudioFrameCallback{nullptr, nullptr}); break;
        case Op::ClearState: t->onStateChanged(o, zelStateCallback{nullptr, nullptr}); break;
        case Op::ClearStatus: t->onMediaStatusChanged(o, zelMediaStatusChangedCallback{nullptr, nullptr}); break;
        case Op::ClearEvent: t->onEvent(o, zelMediaEventCallback{nullptr, nullptr}, nullptr); break;
        case Op::ClearRender: t->setRenderCallback(o, zelRenderCallback{nullptr, nullptr}); break;
        case Op::ResetTable: {
          zelPlayerAPI* copy = t;  // the reset empties the pointer it is given; the table stays
          zelPlayerAPI_reset(&copy, false);
          break;
        }
        case Op::Seek: t->seek(o, 500, zelSeekCallback{&answerSeek, r}); break;
        case Op::Pause: t->setState(o, static_cast<int>(State::Paused)); break;
        case Op::Stop: t->setState(o, static_cast<int>(State::Stopped)); break;
        case Op::Rate: t->setPlaybackRate(o, 2.0f); break;
        case Op::Queries:
          (void)t->position(o);
          (void)t->state(o);
          (void)t->mediaStatus(o);
          break;
      }
    };
    // The array is passed without a length, so the null entry marks its end.
    const char* backends[] = {"null", nullptr};
    api()->setAudioBackends(object(), backends);
    api()->setVideoSurfaceSize(object(), 64, 64, nullptr);
    api()->setRenderCallback(object(), zelRenderCallback{&onRender, r});
    api()->onStateChanged(object(), zelStateCallback{&onState, r});
    api()->onMediaStatusChanged(object(), zelMediaStatusChangedCallback{&onStatus, r});
    api()->onVideo(object(), zelVideoFrameCallback{&onVideo, r});
    api()->onAudio(object(), zelAudioFrameCallback{&onAudio, r});
    api()->onEvent(object(), zelMediaEventCallback{&onEvent, r}, nullptr);
    api()->currentMediaChanged(object(), zelCallback{&onChanged, r});
  }
  // table_ still points at the table after ResetTable, which emptied only a local copy of the
  // pointer, so the deletion here is needed in that case too.
  ~CFace() { zelPlayerAPI_delete(&table_); }
  CFace(const CFace&) = delete;
  CFace& operator=(const CFace&) = delete;

  void setMedia(const std::string& url) { api()->setMedia(object(), url.c_str()); }
  void prepare() { api()->prepare(object(), 0, zelPrepareCallback{&onPrepare, run_.get()}, 2); }
  bool prepared() { return (api()->mediaStatus(object()) & static_cast<int>(MediaStatus::Prepared)) != 0; }
  void start() { api()->setState(object(), static_cast<int>(State::Running)); }
  void seek() { api()->seek(object(), 1000, zelSeekCallback{&onSeek, run_.get()}); }

 private:
  // Valid only because every record that uses it was filled with a Run pointer. The cleared
  // records hold null, but they have no function to call either.
  static Run& runOf(void* opaque) { return *static_cast<Run*>(opaque); }
  static void onRender(void*, void* o) { runOf(o).ran(Kind::Render); }
  static void onState(int state, void* o) { runOf(o).ran(Kind::StateRunning, state == static_cast<int>(State::Running)); }
  static bool onStatus(int status, void* o) {
    runOf(o).ran(Kind::StatusLoaded, (status & static_cast<int>(MediaStatus::Loaded)) != 0);
    return true;
  }
  static int onVideo(zelVideoFrameAPI** frame, int, void* o) {
    // The frame arrives through a pointer to a pointer; a null one does not count, as an invalid
    // frame does not in CppFace.
    runOf(o).ran(Kind::VideoFrame, *frame != nullptr);
    return 0;
  }
  static int quietVideo(zelVideoFrameAPI**, int, void*) { return 0; }
  static int onAudio(zelAudioFrameAPI** frame, int, void* o) {
    runOf(o).ran(Kind::AudioFrame, *frame != nullptr);
    return 0;
  }
  static bool onEvent(const zelMediaEvent*, void* o) {
    runOf(o).ran(Kind::Event);
    return false;
  }
  static void onChanged(void* o) { runOf(o).ran(Kind::MediaChanged); }
  static bool onPrepare(int64_t, bool*, void*) { return true; }
  static void onSeek(int64_t, void* o) { runOf(o).ran(Kind::Seek); }
  // Separate from onSeek, so the answer to the operation's seek to 500 is not mistaken for the
  // answer to the test's seek to 1000.
  static void answerSeek(int64_t, void* o) { ++runOf(o).seekAnswers; }

  zelPlayerAPI* api() { return table_; }
  void* object() { return table_->object; }

  std::shared_ptr<Run> run_;
  zelPlayerAPI* table_;
};

// The name is also the value the parent passes in ZEL_TEST_CALLS_KIND, and the child finds the
// kind by comparing it.
struct KindName {
  Kind kind;
  const char* name;
};
const KindName kKinds[] = {
    {Kind::StatusLoaded, "StatusLoaded"}, {Kind::StateRunning, "StateRunning"}, {Kind::VideoFrame, "VideoFrame"},
    {Kind::AudioFrame, "AudioFrame"},     {Kind::Event, "Event"},               {Kind::Seek, "Seek"},
    {Kind::MediaChanged, "MediaChanged"}, {Kind::Render, "Render"},
};

// Plays a 2 s clip and calls op inside the first callback of kind.
template <typename Face>
void callInside(const std::string& clip, Kind kind, const OpName& op) {
  // The watchdog's line names the case that did not return.
  const std::string what = std::string("operation ") + op.name + " inside its callback";
  // Declared before the run and the face, so it is destroyed after them and also covers the
  // player's deletion. The text it is given is declared earlier still and outlives it.
  test::Watchdog watchdog(std::chrono::seconds(120), what.c_str());
  auto run = std::make_shared<Run>(kind, op.op);
  // run->call holds the run itself: let go once the player is gone, also after a failed assertion.
  struct Unlink {
    // A reference is enough: locals are destroyed in reverse order, so this runs after the face's
    // block has ended and before run is released.
    Run& run;
    ~Unlink() { run.call = nullptr; }
  } unlink{*run};
  {
    Face face(run);
    face.setMedia(clip);
    // Loaded can be reported while prepare is still at work, so this kind is armed first. Waiting
    // for Prepared, as the others do, could miss it.
    if (kind == Kind::StatusLoaded) {
      run->armed = true;
      face.prepare();
    } else {
      face.prepare();
      ASSERT_TRUE(test::waitUntil([&] { return face.prepared(); }, kDeadline));
      switch (kind) {
        case Kind::MediaChanged:
          // Armed only now, so the change made by the first setMedia does not count. The second
          // address differs from the first, which makes it a real change of media.
          run->armed = true;
          face.setMedia(clip + ".other.mp4");
          break;
        case Kind::Seek:
          face.start();
          // Armed before the seek is made, as its callback could otherwise come first and be
          // ignored, with no second one to follow.
          run->armed = true;
          face.seek();
          break;
        default:
          // Arming after start() would race with the callbacks it sets off; the change to Running
          // in particular may come at once.
          run->armed = true;
          face.start();
          break;
      }
    }
    ASSERT_TRUE(test::waitUntil([&] { return run->returned.load(); }, kDeadline))
        << "the callback never came, or the operation did not return";
    // Waited for while the face is still alive, since the answer needs a player. With Kind::Seek
    // two seeks are made, to 1000 and then, inside its callback, to 500; only the second raises
    // the counter.
    if (op.op == Op::Seek) {
      EXPECT_TRUE(test::waitUntil([&] { return run->seekAnswers > 0; }, kDeadline)) << "no seek answer";
    }
  }  // the player is deleted here, under the watchdog
}

TEST(PlayerCallsInCallback, EveryOperationReturnsFromEveryCallbackKindInAChild) {
  for (const char* face : {"cpp", "c"}) {
    for (const KindName& k : kKinds) {
      SCOPED_TRACE(std::string(face) + " " + k.name);
      // Two faces times eight kinds gives 16 children. The DISABLED_ prefix keeps the child test
      // out of an ordinary run, where its environment variables would not be set.
      const test::ChildResult r = test::runTestInChild("PlayerCallsInCallbackChild.DISABLED_OneKind",
                                                       {{"ZEL_TEST_CALLS_FACE", face}, {"ZEL_TEST_CALLS_KIND", k.name}});
      // What a child lacks, the others lack too, so the first skip ends the whole test.
      if (test::childSkipped(r)) GTEST_SKIP() << r.output;
      // EXPECT and not ASSERT, so one failing kind does not keep the remaining ones from running.
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
    }
  }
}

TEST(PlayerCallsInCallbackChild, DISABLED_OneKind) {
  if (!test::mediaToolsAvailable() || !ffmpeg::test::ffmpegInstalled())
    GTEST_SKIP() << "needs the ffmpeg tool and FFmpeg";
  const char* face = std::getenv("ZEL_TEST_CALLS_FACE");
  const char* kind = std::getenv("ZEL_TEST_CALLS_KIND");
  ASSERT_TRUE(face && kind);
  // Made once and shared by all operations of this child. It has both sound and pictures, without
  // which the AudioFrame or the VideoFrame kind would never be called.
  const std::string clip = test::playbackClip({.videoSeconds = 2, .audioSeconds = 2});
  ASSERT_FALSE(clip.empty()) << "the ffmpeg tool could not make the clip";
  const bool c = std::string(face) == "c";
  for (const KindName& k : kKinds) {
    if (std::string(k.name) != kind) continue;
    for (const OpName& op : kOps) {
      if (op.cOnly && !c) continue;
      SCOPED_TRACE(op.name);
      // A failed ASSERT inside callInside returns from that function only, so the loop goes on to
      // the next operation.
      if (c)
        callInside<CFace>(clip, k.kind, op);
      else
        callInside<CppFace>(clip, k.kind, op);
    }
    // Leaves once the matching kind is done, so the failure below is met only by a name that is
    // not in kKinds.
    return;
  }
  FAIL() << "no kind " << kind;
}

}  // namespace
}  // namespace zel

#endif
