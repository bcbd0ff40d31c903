// A window the presenter makes itself, drawn by the built-in Direct3D 11 renderer: the application never
// sees the window's handle, so it asks for a snapshot with the null key, and the window's renderer answers
// it (a renderer of the null key of its own never drew, so the answer never came).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "d3d/d3d11_video_renderer.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

class Presenter : public abi::VideoPresenter {
 public:
  using abi::VideoPresenter::present;
};

abi::VideoFrame grey(int w, int h, double t) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 4), 128);
  int strides[1] = {w * 4};
  const uint8_t* planes[1] = {pixels.data()};
  abi::VideoFrame frame(w, h, abi::VideoFormat(abi::rgba), strides, planes);
  frame.setTimestamp(t);
  return frame;
}

TEST(D3D11OwnedWindow, ASnapshotOfTheNullKeyIsAnswered) {
  abi::D3D11RenderAPI record;
  // The built-in factory, whatever an earlier test of this program registered for type 4.
  abi::VideoRenderer::registerOnce(record, [] { return static_cast<abi::VideoRenderer*>(new d3d::D3D11VideoRenderer()); });
  test::LogCapture log;
  // Before the presenter: an answer still queued when a check fails runs while it is destroyed.
  std::mutex mutex;
  int answers = 0, pictures = 0;
  Presenter p;
  p.setRenderAPI(&record);
  p.createSurface();
  p.resizeSurface(128, 64);
  std::atomic<bool> drawn{false}, answered{false};
  std::thread feeder([&] {
    int i = 0;
    abi::RenderStatistics figures{};
    const auto presentUntil = [&](auto done) {
      return test::waitUntil([&] {
        p.present(grey(64, 32, ++i * 0.04), &figures);
        return done();
      });
    };
    drawn = presentUntil([&] { return figures.frameIntervalMax > 0; });
    if (drawn) {
      p.snapshot(nullptr, [&](const abi::SnapshotRequest* r, double) -> std::string {
        std::lock_guard lock(mutex);
        ++answers;
        if (r && r->data) ++pictures;
        return {};
      });
      answered = presentUntil([&] {
        std::lock_guard lock(mutex);
        return answers > 0;
      });
    }
    p.resizeSurface(-1, -1);
  });
  p.showSurface();
  feeder.join();
  std::string text;
  for (const auto& m : log.messages()) text += m.second + "\n";
  ASSERT_TRUE(drawn.load()) << "nothing drawn; " << text;
  EXPECT_TRUE(answered.load()) << text;
  std::lock_guard lock(mutex);
  EXPECT_EQ(answers, 1);
  // Wine's runtime may read nothing back; then the answer says so with no picture.
  if (pictures == 0) {
    EXPECT_FALSE(log.containing("snapshot failed").empty()) << text;
  }
}

}  // namespace
}  // namespace zel
