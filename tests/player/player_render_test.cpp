// A Player drawing into an application's OpenGL frame buffer (Mesa EGL surfaceless): renderVideo shows the
// playing clip, raises "render.video"/"1st_frame" once a start, and the picture drawn at mid-duration is
// the one the ffmpeg tool converts to RGB.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "opengl/texture.h"
#include "support/gl_test_context.h"
#include "support/media_tool.h"
#include "support/redraw_signal.h"
#include "support/wait_until.h"
#include "tests/audio/audio_test_support.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/player/playback_clip.h"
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
  double sum = 0;
  const size_t pixels = rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = static_cast<double>(rgba[i * 4 + c]) - static_cast<double>(rgb[i * 3 + c]);
      sum += d * d;
    }
  const double mse = sum / static_cast<double>(pixels * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(PlayerRender, DrawsTheClipAndReportsTheFirstFrameOnceAStart) {
  if (!test::mediaToolsAvailable() || !ffmpeg::test::ffmpegInstalled()) GTEST_SKIP() << "needs the ffmpeg tool and FFmpeg";
  std::string why;
  std::unique_ptr<test::GLTestContext> native;
  for (const char* flavour : {"egl-core", "egl-gles"})
    if ((native = test::makeGLTestContext(flavour, &why)) && native->makeCurrent()) break;
  if (!native) GTEST_SKIP() << "no EGL context: " << why;
  g_native = native.get();
  XRB::opengl::setForeignApiResolver(&lookup);
  ASSERT_TRUE(XRB::opengl::Context::current());
  XRB::opengl::FBO target;
  ASSERT_TRUE(target.resize(kWidth, kHeight));

  const std::string clip = test::playbackClip({});
  ASSERT_FALSE(clip.empty());
  auto sim = test::registerTestBackends(false);
  {
    Player p;
    std::atomic<int> firstFrames{0};
    std::atomic<bool> ended{false};
    RedrawSignal redraw;
    p.setAudioBackends({"sim"});
    p.onEvent([&](const MediaEvent& e) {
      if (e.category == "render.video" && e.detail == "1st_frame") ++firstFrames;
      return false;
    });
    p.onMediaStatusChanged([&](MediaStatus s) {
      if (abi::test(s, MediaStatus::End)) ended = true;
      return true;
    });
    p.setRenderCallback([&](void*) { redraw.raise(); });
    abi::GLRenderAPI api;
    api.fbo = static_cast<int32_t>(target.id());
    p.setRenderAPI(&api);
    p.setVideoSurfaceSize(kWidth, kHeight);
    p.setMedia(clip.c_str());

    auto startAndDraw = [&](double captureAt, std::vector<uint8_t>* captured, double* capturedTime, bool toEnd) {
      std::atomic<int> prepared{0};
      p.prepare(0, [&](int64_t, bool*) {
        ++prepared;
        return true;
      });
      // Running once the readers report Prepared (see player_media_test.cpp).
      if (!test::waitUntil([&] { return prepared > 0 && abi::test(p.mediaStatus(), MediaStatus::Prepared); },
                           kDeadline))
        return -1;
      p.set(State::Running);
      int drawn = 0;
      const auto deadline = std::chrono::steady_clock::now() + kDeadline;
      while (std::chrono::steady_clock::now() < deadline) {
        redraw.wait();
        const double t = p.renderVideo();
        if (t >= 0) ++drawn;
        if (captured && captured->empty() && t >= captureAt) {
          captured->resize(static_cast<size_t>(kWidth) * kHeight * 4);
          target.readPixels(captured->data(), captured->size());
          *capturedTime = t;
        }
        if (toEnd ? ended && p.state() == State::Stopped : firstFrames > 1) break;
      }
      return drawn;
    };

    std::vector<uint8_t> mid;
    double midTime = -1;
    const int drawn = startAndDraw(5.0, &mid, &midTime, true);
    EXPECT_GT(drawn, 100);
    EXPECT_EQ(firstFrames.load(), 1);
    ASSERT_FALSE(mid.empty()) << "nothing drawn at mid-duration";

    // Started again: reported again.
    ended = false;
    p.set(State::Stopped);
    startAndDraw(0, nullptr, nullptr, false);
    EXPECT_EQ(firstFrames.load(), 2);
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
  XRB::opengl::setForeignApiResolver(nullptr);
  native->releaseCurrent();
}

}  // namespace
}  // namespace zel
#endif
