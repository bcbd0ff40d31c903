// CPU time of a Player playing 1080p in real time, against mpv on the same clip in the same run:
//  1. no picture output: the Player with audio on "null" and no renderer, against
//     `mpv --vo=null --ao=null` (goal <= 1.0);
//  2. drawn by the OpenGL renderer into a 1920x1080 frame buffer of a Mesa EGL context on this thread,
//     against `mpv --vo=gpu --gpu-sw --ao=null` in a window of the X server in DISPLAY (goal <= 0.8). Both draw with
//     the same Mesa driver (llvmpipe on a machine without a GPU: the drawing itself is CPU time).
// The clip is 1920x1080 25 fps H.264 + AAC made by the ffmpeg tool. Each side's CPU time is user + system:
// this process's (getrusage) around the playback, mpv's from wait4. Prints both, the wall times and the
// ratios. Without mpv on the path, or without DISPLAY for the second, the anchor is skipped with a line.
// Usage: zel_player_cpu_bench [--seconds N] (default 30); for the second part run it under an X server
// whose screen holds the window, e.g. `Xvfb :9 -screen 0 1920x1080x24 & DISPLAY=:9 zel_player_cpu_bench`.
#include <cstdio>

#if __has_include(<libavformat/avformat.h>) && __has_include(<sys/resource.h>)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "bench/child_cpu.h"
#include "bench/controller_playback.h"
#include "opengl/context.h"
#include "opengl/texture.h"
#include "support/gl_test_context.h"
#include "support/redraw_signal.h"
#include "zel/player.h"
#include "zel/render_api.h"

namespace {

using zel::abi::MediaStatus;
using zel::abi::Player;
using zel::abi::State;
using zel::bench::ChildRun;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct OwnRun {
  bool ended = false;
  int drawn = 0;
  double cpu = 0, wall = 0;
};

using zel::test::RedrawSignal;

// Plays the clip to its end; with target set, draws each new picture into it on this thread.
OwnRun playerRun(const std::string& clip, const XRB::opengl::FBO* target, std::chrono::seconds limit) {
  OwnRun run;
  const double cpuBefore = zel::bench::ownCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    Player p;
    std::atomic<bool> ended{false};
    RedrawSignal redraw;
    p.setAudioBackends({"null"});
    p.onMediaStatusChanged([&](MediaStatus s) {
      if (zel::abi::test(s, MediaStatus::End)) ended = true;
      redraw.raise();
      return true;
    });
    zel::abi::GLRenderAPI api;
    if (target) {
      p.setRenderCallback([&](void*) { redraw.raise(); });
      api.fbo = static_cast<int32_t>(target->id());
      p.setRenderAPI(&api);
      p.setVideoSurfaceSize(kWidth, kHeight);
    }
    p.setMedia(clip.c_str());
    p.prepare(0);
    p.set(State::Running);
    const auto deadline = start + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      redraw.wait();
      if (target && p.renderVideo() >= 0) ++run.drawn;
      if (ended && p.state() == State::Stopped) {
        run.ended = true;
        break;
      }
    }
  }
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = zel::bench::ownCpuSeconds() - cpuBefore;
  return run;
}

bool onPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

ChildRun mpvRun(const std::string& clip, const char* vo) {
  return zel::bench::runChild({"mpv", "--no-config", "--really-quiet", "--no-terminal", std::string("--vo=") + vo, "--gpu-sw",
                               "--ao=null", "--geometry=" + std::to_string(kWidth) + "x" + std::to_string(kHeight),
                               clip});
}

void report(const char* what, const OwnRun& ours, const char* anchorName, const ChildRun& anchor, bool anchorRan,
            double goal) {
  std::printf("%s\n", what);
  std::printf("  Player: CPU %.2f s in %.2f s wall%s", ours.cpu, ours.wall, ours.ended ? "" : " (no end within the limit)");
  if (ours.drawn > 0) std::printf(", %d pictures drawn", ours.drawn);
  std::printf("\n");
  if (!anchorRan) {
    std::printf("  %s: skipped\n", anchorName);
    return;
  }
  if (!anchor.ok) {
    std::printf("  %s: failed\n", anchorName);
    return;
  }
  std::printf("  %s (anchor): CPU %.2f s in %.2f s wall\n", anchorName, anchor.cpu, anchor.wall);
  std::printf("  CPU ours / anchor: %.2f (goal <= %.1f)\n", anchor.cpu > 0 ? ours.cpu / anchor.cpu : 0.0, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = zel::bench::secondsOption(argc, argv, 30);
  const auto limit = std::chrono::seconds(seconds * 3 + 60);
  std::printf("making a %d s 1080p clip with the ffmpeg tool (kept for later runs)\n", seconds);
  std::fflush(stdout);
  const std::string clip = zel::test::playbackClip(
      {.videoSeconds = seconds, .audioSeconds = seconds, .width = kWidth, .height = kHeight, .gop = 250});
  if (clip.empty()) {
    std::printf("the ffmpeg tool could not make the clip\n");
    return 1;
  }
  const bool mpv = onPath("mpv");
  if (!mpv) std::printf("mpv is not on the path: the anchors are skipped\n");

  const OwnRun plain = playerRun(clip, nullptr, limit);
  const ChildRun mpvNull = mpv ? mpvRun(clip, "null") : ChildRun{};
  report("1. no picture output, audio on null", plain, "mpv --vo=null --ao=null", mpvNull, mpv, 1.0);

  std::string why;
  std::unique_ptr<zel::test::GLTestContext> native;
  for (const char* flavour : {"egl-core", "egl-gles"})
    if ((native = zel::test::makeGLTestContext(flavour, &why)) && native->makeCurrent()) break;
  if (!native) {
    std::printf("2. drawn by OpenGL: no EGL context (%s)\n", why.c_str());
    return 0;
  }
  static zel::test::GLTestContext* current = native.get();
  XRB::opengl::setForeignApiResolver([](const char* name) { return current->lookup(name); });
  XRB::opengl::FBO target;
  if (!XRB::opengl::Context::current() || !target.resize(kWidth, kHeight)) {
    std::printf("2. drawn by OpenGL: no frame buffer\n");
    return 0;
  }
  const OwnRun drawn = playerRun(clip, &target, limit);
  const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  if (mpv && !display) std::printf("no DISPLAY: mpv --vo=gpu is skipped\n");
  const ChildRun mpvGpu = mpv && display ? mpvRun(clip, "gpu") : ChildRun{};
  report("2. drawn by the OpenGL renderer, audio on null", drawn, "mpv --vo=gpu --ao=null", mpvGpu, mpv && display,
         0.8);
  return 0;
}
#else
int main() {
  std::printf("needs the ffmpeg tool, FFmpeg's headers and a POSIX system (Linux): nothing to measure\n");
  return 0;
}
#endif
