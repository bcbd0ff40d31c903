// A process that ends while a Player's render loop still draws into the player's own window: the
// application's threads have driven the presenter with calls in any order, then the process exits with
// the player left alive (never destroyed) or held in a function's static (destroyed among the library's
// own statics). The rendering thread outlives the statics' destruction in the first case and is stopped
// in the middle of it in the second; neither may crash. Linux: the render loop's exit handler is Linux's
// (a Windows process ends its other threads before the statics go, under the loader's lock).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/wait_until.h"
#include "zel/player.h"

namespace zel {
namespace {

using abi::Player;

constexpr int kRuns = 3;

TEST(PlayerExit, TheProcessEndsWhileTheRenderLoopDraws) {
  for (const char* mode : {"leaked", "static"}) {
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(std::string(mode) + " run " + std::to_string(run));
      // The leaked player is meant to outlive the process, with its ended rendering thread never joined:
      // no leak report for either.
      const char* tsan = std::getenv("TSAN_OPTIONS");
      const test::ChildResult r = test::runTestInChild(
          "PlayerExitChild.DISABLED_ExitWithTheLoopUp",
          {{"ZEL_TEST_EXIT_MODE", mode},
           {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"},
           {"TSAN_OPTIONS", std::string(tsan ? tsan : "") + ":report_thread_leaks=0"}});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      EXPECT_NE(r.output.find("<<<drawn"), std::string::npos) << r.output;
    }
  }
}

// Counts the drawing of the render loop's thread (the application's threads draw too).
std::atomic<int> g_loopDraws{0};
thread_local bool t_application = false;

class CountingPlayer : public Player {
 public:
  double renderVideo(void* surface) override {
    if (!t_application) ++g_loopDraws;
    return Player::renderVideo(surface);
  }
};

Player& staticPlayer() {
  static CountingPlayer p;
  return p;
}

TEST(PlayerExitChild, DISABLED_ExitWithTheLoopUp) {
  const std::string mode = std::getenv("ZEL_TEST_EXIT_MODE");
  t_application = true;
  Player& p = mode == "static" ? staticPlayer() : *new CountingPlayer;
  p.createSurface();  // the player's own window (a plain surface without an X server)
  p.resizeSurface(160, 120);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&p, &done, t] {
      t_application = true;
      for (int i = 0; !done; ++i) {
        const int w = 1 + (i * 37 + t * 11) % 400, h = 1 + (i * 53 + t * 7) % 300;
        switch ((i + t) % 5) {
          case 0: p.renderVideo(); break;
          case 1: p.setVideoSurfaceSize(w, h); break;
          case 2: p.resizeSurface(w, h); break;
          case 3: p.setVideoSurfaceSize(-w, 0, reinterpret_cast<void*>(static_cast<intptr_t>(16 * (i % 3)))); break;
          default: p.renderVideo(reinterpret_cast<void*>(static_cast<intptr_t>(16 * (i % 3)))); break;
        }
      }
    });
  // A while of drawing by the loop, or of calls alone when no context can be made here.
  test::waitUntil([] { return g_loopDraws > 50; }, std::chrono::seconds(10));
  done = true;
  for (auto& t : threads) t.join();
  test::printChildValue("drawn", std::to_string(g_loopDraws.load()));
  std::exit(0);
}

}  // namespace
}  // namespace zel
