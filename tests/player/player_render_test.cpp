// A Player drawing into an application's OpenGL frame buffer (Mesa EGL surfaceless): renderVideo shows the
// playing clip, raises "render.video"/"1st_frame" once a start (with a picture of that start, and only
// for one really drawn), the picture drawn at mid-duration is the one the ffmpeg tool converts to RGB, and
// no picture decoded before a stop or a seek is drawn after it.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/texture.h"
#include "support/child_process.h"
#include "support/gl_test_context.h"
#include "support/media_tool.h"
#include "support/picture_psnr.h"
#include "support/redraw_signal.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/audio/audio_test_support.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/player/frame_hold.h"
#include "tests/player/playback_clip.h"
#include "zel/global_option.h"
#include "zel/player.h"
#include "zel/render_api.h"

namespace zel {
namespace {

using abi::MediaEvent;
using abi::MediaStatus;
using abi::Player;
using abi::State;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr auto kDeadline = std::chrono::seconds(90);

test::GLTestContext* g_native = nullptr;
void* lookup(const char* name) { return g_native ? g_native->lookup(name) : nullptr; }

using test::RedrawSignal;

double psnrRgb(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& rgb) {
  return test::psnrOfColours(rgba, 4, rgb, 3);
}

// A Player drawing into a frame buffer of the test's own EGL context (current on the test thread) from
// the simulated sound card's clock, counting its first-frame reports and seeing the end of its media.
struct DrawingPlayer {
  std::unique_ptr<test::GLTestContext> native;
  std::unique_ptr<XRB::opengl::FBO> target;
  std::shared_ptr<test::SimState> sim;
  std::unique_ptr<Player> p;
  std::atomic<int> firstFrames{0};
  std::atomic<int64_t> firstFrameMs{-1};  // the time the last report gives
  std::atomic<bool> ended{false};
  std::atomic<int> redraws{0};  // the player's redraw requests
  RedrawSignal redraw;

  // Empty when ready, else why the test cannot run here.
  std::string open(const test::PlaybackClipSpec& spec = {}) {
    if (!test::mediaToolsAvailable() || !ffmpeg::test::ffmpegInstalled()) return "needs the ffmpeg tool and FFmpeg";
    std::string why;
    for (const char* flavour : {"egl-core", "egl-gles"})
      if ((native = test::makeGLTestContext(flavour, &why)) && native->makeCurrent()) break;
    if (!native) return "no EGL context: " + why;
    g_native = native.get();
    XRB::opengl::setForeignApiResolver(&lookup);
    if (!XRB::opengl::Context::current()) return "no library context";
    target = std::make_unique<XRB::opengl::FBO>();
    if (!target->resize(kWidth, kHeight)) return "no frame buffer";
    const std::string clip = test::playbackClip(spec);
    if (clip.empty()) return "the ffmpeg tool made no clip";
    sim = test::registerTestBackends(false);
    p = std::make_unique<Player>();
    p->setAudioBackends({"sim"});
    p->onEvent([this](const MediaEvent& e) {
      if (e.category == "render.video" && e.detail == "1st_frame") {
        firstFrameMs = e.error;
        ++firstFrames;
      }
      return false;
    });
    p->onMediaStatusChanged([this](MediaStatus s) {
      if (abi::test(s, MediaStatus::End)) ended = true;
      return true;
    });
    p->setRenderCallback([this](void*) {
      ++redraws;
      redraw.raise();
    });
    abi::GLRenderAPI api;
    api.fbo = static_cast<int32_t>(target->id());
    p->setRenderAPI(&api);
    p->setVideoSurfaceSize(kWidth, kHeight);
    p->setMedia(clip.c_str());
    return {};
  }
  ~DrawingPlayer() {
    if (!native) return;
    if (native->makeCurrent()) {
      p.reset();
      target.reset();
    }
    XRB::opengl::setForeignApiResolver(nullptr);
    native->releaseCurrent();
    g_native = nullptr;
  }
  // Prepared at the position, then running once the readers report Prepared (see player_media_test.cpp).
  bool start(int64_t at) {
    std::atomic<int> prepared{0};
    p->prepare(at, [&](int64_t, bool*) {
      ++prepared;
      return true;
    });
    if (!test::waitUntil([&] { return prepared > 0 && abi::test(p->mediaStatus(), MediaStatus::Prepared); },
                         kDeadline))
      return false;
    p->set(State::Running);
    return true;
  }
  // Draws at each redraw request (or every 50 ms) until done says so for what renderVideo answered;
  // false at the deadline.
  bool drawUntil(const std::function<bool(double)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      redraw.wait();
      if (done(p->renderVideo())) return true;
    }
    return false;
  }
};

// Installs a FrameHold's callback on a player.
std::function<void(test::FrameHold::Callback)> holdingPlayer(Player& p) {
  return [&p](test::FrameHold::Callback cb) { p.onFrame(Player::VideoFrameCallback(std::move(cb))); };
}

// Sets "video.frame_queue" for one test and unsets it again.
class FrameQueueScope {
 public:
  explicit FrameQueueScope(int32_t n) { abi::SetGlobalOption("video.frame_queue", n); }
  ~FrameQueueScope() { abi::SetGlobalOption("video.frame_queue", abi::GlobalOptionValue()); }
};

TEST(PlayerRender, DrawsTheClipAndReportsTheFirstFrameOnceAStart) {
  DrawingPlayer d;
  if (const std::string why = d.open(); !why.empty()) GTEST_SKIP() << why;
  const std::string clip = test::playbackClip({});
  Player& p = *d.p;

  std::vector<uint8_t> mid;
  double midTime = -1;
  int drawn = 0;
  ASSERT_TRUE(d.start(0));
  ASSERT_TRUE(d.drawUntil([&](double t) {
    if (t >= 0) ++drawn;
    if (mid.empty() && t >= 5.0) {
      mid.resize(static_cast<size_t>(kWidth) * kHeight * 4);
      d.target->readPixels(mid.data(), mid.size());
      midTime = t;
    }
    return d.ended && p.state() == State::Stopped;
  }));
  EXPECT_GT(drawn, 100);
  EXPECT_EQ(d.firstFrames.load(), 1);
  ASSERT_FALSE(mid.empty()) << "nothing drawn at mid-duration";

  // Started again: reported again.
  d.ended = false;
  p.set(State::Stopped);
  ASSERT_TRUE(d.start(0));
  EXPECT_TRUE(d.drawUntil([&](double) { return d.firstFrames > 1; }));
  EXPECT_EQ(d.firstFrames.load(), 2);
  p.set(State::Stopped);

  // The frame buffer's rows run bottom up; ffmpeg's from the top. ffmpeg interpolates the chroma at full
  // resolution, as the renderer's texture sampling does (its default conversion replicates it: 26 dB on
  // these sharp colour bars).
  std::vector<uint8_t> top(mid.size());
  const size_t row = static_cast<size_t>(kWidth) * 4;
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(&top[static_cast<size_t>(y) * row], &mid[static_cast<size_t>(kHeight - 1 - y) * row], row);
  const std::string rgbPath = test::fixtureDirectory() + "/player_mid.rgb";
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", midTime);
  ASSERT_TRUE(test::runMediaTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", clip, "-ss", at, "-frames:v", "1",
                                            "-sws_flags", "bicubic+full_chroma_int+full_chroma_inp+accurate_rnd",
                                            "-f", "rawvideo", "-pix_fmt", "rgb24", rgbPath}));
  std::ifstream in(rgbPath, std::ios::binary);
  const std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(want.size(), static_cast<size_t>(kWidth) * kHeight * 3);
  EXPECT_GE(psnrRgb(top, want), 35.0) << "frame at " << midTime;
}

// After Stopped nothing newer is drawn and the position holds, with or without the video thread, while
// the application goes on drawing: the picture being handed on at the call (held in the application's
// frame callback there) and the ones queued behind it are not presented. A clip without audio: the
// position is the last picture's.
TEST(PlayerRender, AfterStoppedNothingNewerIsDrawnAndThePositionHolds) {
  for (const int32_t queue : {0, 3}) {
    SCOPED_TRACE(queue);
    FrameQueueScope option(queue);
    DrawingPlayer d;
    test::PlaybackClipSpec silent;
    silent.audioSeconds = 0;
    if (const std::string why = d.open(silent); !why.empty()) GTEST_SKIP() << why;
    // The picture at 1.4 s is held on its way to the presenter.
    test::FrameHold hold(holdingPlayer(*d.p), [](const abi::VideoFrame& f) { return f.timestamp() >= 1.4; });
    ASSERT_TRUE(d.start(0));
    ASSERT_TRUE(d.drawUntil([&](double) { return hold.holding(); }));
    const int64_t before = d.p->position();
    EXPECT_GT(before, 1000);
    d.p->set(State::Stopped);
    hold.release();
    // Watched for 0.6 s of drawing: what the player does meanwhile is all that is looked at.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    int drawn = 0;
    int64_t position = before;
    while (std::chrono::steady_clock::now() < end && position == before) {
      d.redraw.wait();
      if (d.p->renderVideo() >= 0) ++drawn;
      position = d.p->position();
    }
    EXPECT_EQ(position, before);
    EXPECT_EQ(drawn, 0);
  }
}

// Once a seek is issued no picture from before it is drawn: the one on screen stays until the first of
// the seek, also with pictures waiting in the presenter and in the video thread's queue.
TEST(PlayerRender, NoPictureFromBeforeASeekIsDrawnAfterIt) {
  for (const int32_t queue : {0, 3}) {
    SCOPED_TRACE(queue);
    FrameQueueScope option(queue);
    DrawingPlayer d;
    if (const std::string why = d.open(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(d.start(6000));
    double last = -1;
    ASSERT_TRUE(d.drawUntil([&](double t) {
      last = t;
      return t >= 7.0;
    }));
    // The application does not draw for a while: the presenter queues the pictures that come.
    const int requests = d.redraws;
    ASSERT_TRUE(test::waitUntil([&] { return d.redraws >= requests + 4; }, kDeadline));
    std::atomic<int64_t> result{INT64_MIN};
    ASSERT_TRUE(d.p->seek(5000, [&](int64_t r) { result = r; }));
    // A fast seek starts at the key frame before the target (4 s): every picture of it is before 7 s.
    std::vector<double> drawn;
    int ofTheSeek = 0;
    ASSERT_TRUE(d.drawUntil([&](double t) {
      if (t < 0) return false;
      drawn.push_back(t);
      if (t < last) ++ofTheSeek;
      return ofTheSeek >= 10;
    }));
    for (const double t : drawn) EXPECT_LE(t, last) << "drawn after the seek from " << last;
    EXPECT_GE(drawn.front(), 4.0);
    EXPECT_TRUE(test::waitUntil([&] { return result >= 0; }, kDeadline)) << result;
  }
}

// prepare(0) right after the end: the last picture stays on screen until the first of the new start,
// which is the one reported.
TEST(PlayerRender, PrepareAfterTheEndReportsItsOwnFirstFrame) {
  DrawingPlayer d;
  if (const std::string why = d.open(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(d.start(9000));
  double last = -1;
  ASSERT_TRUE(d.drawUntil([&](double t) {
    if (t >= 0) last = t;
    return d.ended && d.p->state() == State::Stopped;
  }));
  ASSERT_EQ(d.firstFrames.load(), 1);
  EXPECT_GE(last, 9.9);
  // Drawn all along, as a render loop draws: the old picture is drawn again until a new one comes (the
  // first of the new start is held on its way meanwhile).
  std::atomic<int> prepared{0};
  std::vector<double> drawn;
  {
    test::FrameHold hold(holdingPlayer(*d.p), [](const abi::VideoFrame&) { return true; });
    d.p->prepare(0, [&](int64_t, bool*) {
      ++prepared;
      return true;
    });
    ASSERT_TRUE(hold.waitHolding());
    for (int i = 0; i < 3; ++i) drawn.push_back(d.p->renderVideo());
  }
  EXPECT_EQ(drawn, std::vector<double>(3, last));
  EXPECT_EQ(d.firstFrames.load(), 1);
  ASSERT_TRUE(d.drawUntil([&](double t) {
    if (t >= 0) drawn.push_back(t);
    return prepared > 0 && abi::test(d.p->mediaStatus(), MediaStatus::Prepared);
  }));
  d.p->set(State::Running);
  ASSERT_TRUE(d.drawUntil([&](double t) {
    if (t >= 0) drawn.push_back(t);
    return d.firstFrames > 1;
  }));
  EXPECT_LT(d.firstFrameMs.load(), 1000);
  ASSERT_FALSE(drawn.empty());
  EXPECT_LT(drawn.back(), 1.0);  // the report came with a picture of the new start
  for (const double t : drawn) EXPECT_TRUE(t == last || t < 1.0) << t;
}

// With no context current nothing can be drawn: renderVideo says so and nothing is reported, until the
// context is current again.
TEST(PlayerRender, WithoutACurrentContextNothingIsDrawnOrReported) {
  DrawingPlayer d;
  if (const std::string why = d.open(); !why.empty()) GTEST_SKIP() << why;
  d.native->releaseCurrent();
  ASSERT_TRUE(d.start(0));
  int drawn = 0;
  ASSERT_TRUE(d.drawUntil([&](double t) {
    if (t >= 0) ++drawn;
    return d.p->position() >= 1000;
  }));
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(d.firstFrames.load(), 0);
  ASSERT_TRUE(d.native->makeCurrent());
  EXPECT_TRUE(d.drawUntil([](double t) { return t >= 1.0; }));
  EXPECT_EQ(d.firstFrames.load(), 1);
}

// A snapshot that cannot be taken (a side beyond any display's) is answered with no lock of the renderer
// held: its callback may stop the player, which clears the renderer. A hang ends the child at its watchdog.
TEST(PlayerRender, AFailedSnapshotsCallbackMayStopThePlayerInAChild) {
  const test::ChildResult r = test::runTestInChild("PlayerRenderChild.DISABLED_StopInFailedSnapshot", {});
  if (test::childSkipped(r)) GTEST_SKIP() << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
}

TEST(PlayerRenderChild, DISABLED_StopInFailedSnapshot) {
  DrawingPlayer d;
  if (const std::string why = d.open(); !why.empty()) GTEST_SKIP() << why;
  Player& p = *d.p;
  ASSERT_TRUE(d.start(0));
  ASSERT_TRUE(d.drawUntil([](double t) { return t >= 0; }));
  std::atomic<int> answers{0}, failed{0};
  std::atomic<bool> stopped{false};
  {
    test::Watchdog watchdog(kDeadline, "a stop from a failed snapshot's callback");
    abi::SnapshotRequest request;
    request.width = 20000;
    request.height = 20000;
    p.snapshot(&request, [&](const abi::SnapshotRequest* grabbed, double) {
      if (!grabbed) ++failed;
      ++answers;
      p.set(State::Stopped);
      stopped = true;  // the last touch of this test's locals
      return std::string();
    });
    ASSERT_TRUE(d.drawUntil([&](double) { return stopped.load(); }));
    EXPECT_TRUE(test::waitUntil([&] { return p.state() == State::Stopped; }, kDeadline));
  }
  EXPECT_EQ(answers.load(), 1);
  EXPECT_EQ(failed.load(), 1);
}

}  // namespace
}  // namespace zel
#endif
