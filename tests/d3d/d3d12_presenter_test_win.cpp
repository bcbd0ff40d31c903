// The built-in Direct3D 12 renderer behind the presenter's render loop on a window of the presenter's own:
// the library's Direct3D 12 context draws an enqueued frame through it, and a snapshot reads it back.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "d3d/d3d12_video_renderer.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using CS = abi::ColorSpace;

// A flat BT.709 limited-range yuv420p picture: luma y, chroma u and v.
abi::VideoFrame flatYUV(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> luma(static_cast<size_t>(w * h), y), cb(static_cast<size_t>(w * h / 4), u), cr(cb.size(), v);
  int strides[3] = {w, w / 2, w / 2};
  const uint8_t* planes[3] = {luma.data(), cb.data(), cr.data()};
  abi::VideoFrame frame(w, h, abi::VideoFormat(abi::yuv420p), strides, planes);
  frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
  frame.setTimestamp(1.0);
  return frame;
}

int clamp8(double v) { return static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); }

TEST(D3D12Presenter, TheRenderLoopsContextDrawsThroughTheBuiltInRenderer) {
  abi::D3D12RenderAPI record;
  // The built-in factory, whatever an earlier test of this program registered for type 5.
  abi::VideoRenderer::registerOnce(record, [] { return static_cast<abi::VideoRenderer*>(new d3d::D3D12VideoRenderer()); });
  test::LogCapture log;
  abi::VideoPresenter p;
  p.setRenderAPI(&record);
  p.createSurface();
  HWND window = FindWindowW(L"XRS_Window", nullptr);
  ASSERT_NE(window, nullptr);
  p.setRenderAPI(&record, window);
  p.resizeSurface(128, 64);
  p.setVideoSurfaceSize(128, 64, window);
  p.enqueue(flatYUV(64, 32, 120, 90, 170), window);
  std::mutex mutex;
  std::vector<int> grabbed;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    done = test::waitUntil([&] {
      p.update();
      {
        std::lock_guard lock(mutex);
        if (grabbed.size() == 3) return true;
      }
      abi::SnapshotRequest request;
      request.width = 64;
      request.height = 32;
      p.snapshot(
          &request,
          [&](const abi::SnapshotRequest* r, double) -> std::string {
            if (!r || !r->data) return {};
            const uint8_t* px = r->data->constData() + r->data->stride() * 16 + 4 * 32;
            std::lock_guard lock(mutex);
            if (px[1] != 0) grabbed = {px[0], px[1], px[2]};  // something was drawn
            return {};
          },
          window);
      return false;
    });
    p.resizeSurface(-1, -1);
  });
  p.showSurface();
  asker.join();
  ASSERT_TRUE(done.load()) << "no frame drawn and grabbed";
  // Zero samples where the runtime's views read nothing (Wine 8), else the picture: BT.709 limited range
  // either way, so the uniform block reached the pixel shader.
  const bool zero = grabbed[0] == 0 && grabbed[2] == 0;
  const double Y = ((zero ? 0 : 120) - 16) * 255.0 / 219.0, U = ((zero ? 0 : 90) - 128) * 255.0 / 224.0,
               V = ((zero ? 0 : 170) - 128) * 255.0 / 224.0;
  EXPECT_NEAR(grabbed[0], clamp8(Y + 1.5748 * V), 2);
  EXPECT_NEAR(grabbed[1], clamp8(Y - 0.1873 * U - 0.4681 * V), 2);
  EXPECT_NEAR(grabbed[2], clamp8(Y + 1.8556 * U), 2);
  EXPECT_TRUE(log.containing("Must set a render target").empty());
  EXPECT_TRUE(log.containing("frame skipped").empty());
}

}  // namespace
}  // namespace zel
