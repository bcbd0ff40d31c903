// Every thread a renderer meets at once: a presenting thread, a render thread answering redraw requests,
// a setter thread and two snapshot threads. Run under ThreadSanitizer, a data race fails it; everywhere
// it must end with every snapshot answered and the frames drawn in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/start_gate.h"
#include "support/wait_until.h"
#include "tests/render/fake_video_renderer.h"

namespace zel {
namespace {

using namespace zel::test;

TEST(RendererStress, PresentingRenderSetterAndSnapshotThreads) {
  constexpr int kFrames = 400;
  constexpr int kSnapshotsEach = 30;
  FakeVideoRenderer r;
  r.setSurfaceSize(64, 64);

  std::mutex mutex;
  std::condition_variable wake;
  int requests = 0;
  bool done = false;
  r.onUpdate([&] {
    std::lock_guard lock(mutex);
    ++requests;
    wake.notify_one();
  });
  r.onColorSpaceChanged([](abi::ColorSpace*, abi::HDRMetadata* md) { return md != nullptr; });

  struct Answered {
    std::atomic<int> grabbed{0};
    std::atomic<int> failed{0};  // pushed out of the full queue
  };
  auto answered = std::make_shared<Answered>();
  StartGate gate(5);
  std::atomic<bool> presenting{true};
  std::vector<double> drawn;

  std::thread render([&] {
    gate.arriveAndWait();
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return requests > 0 || done; });
      if (done && requests == 0) break;
      requests = 0;
      lock.unlock();
      const double t = r.draw();
      if (t >= 0) drawn.push_back(t);
      lock.lock();
    }
  });
  std::thread presenter([&] {
    gate.arriveAndWait();
    for (int i = 0; i < kFrames; ++i) {
      abi::VideoFrame f = hostFrame(i, 8, 8);
      if (i % 50 == 25) f.setColorSpace({abi::ColorSpace::Primary::BT2100, abi::ColorSpace::Transfer::PQ,
                                         abi::ColorSpace::Matrix::BT2020_NCL, abi::ColorSpace::Range::Limited});
      abi::RenderStatistics stats;
      r.process(f, &stats);
      if (i % 100 == 99) r.process(markerFrame(-1.0), nullptr);  // a seek marker between frames
    }
    presenting = false;
  });
  std::thread setter([&] {
    gate.arriveAndWait();
    const float values[3] = {0.5f, 0.25f, 1};
    for (int i = 0; presenting; ++i) {
      r.setSurfaceSize(64.0f + static_cast<float>(i % 3), 64);
      r.setOrientation(90 * (i % 4));
      r.setAspectRatio(i % 2 ? 0.0f : abi::VideoRenderer::kFrameAspect);
      r.scale(1, i % 2 ? 1.0f : 2.0f);
      r.set(static_cast<abi::VideoEffect>(i % 6), values);
      r.set(i % 2 ? abi::ColorSpace{} : abi::ColorSpace{abi::ColorSpace::Primary::BT709,
                                                       abi::ColorSpace::Transfer::UNSPECIFIED,
                                                       abi::ColorSpace::Matrix::RGB, abi::ColorSpace::Range::Full});
      const float video[4] = {0, 0, i % 2 ? 0.5f : 1.0f, 1};
      r.setPointMap(i % 4 ? video : nullptr, nullptr, 2);
      float x = 0.3f, y = 0.6f;
      r.mapPoint(abi::FrameToViewport, &x, &y);
      float copy[3];
      r.get(abi::ColorScale, copy);
      r.setBackgroundColor(0, 0, 0, 1);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> snapshotters;
  for (int s = 0; s < 2; ++s) {
    snapshotters.emplace_back([&, answered] {
      gate.arriveAndWait();
      for (int i = 0; i < kSnapshotsEach; ++i) {
        abi::SnapshotRequest request;
        request.width = -1;
        request.height = -2;
        r.snapshot(&request, [answered](const abi::SnapshotRequest* got, double) {
          ++(got ? answered->grabbed : answered->failed);
        });
        std::this_thread::yield();
      }
    });
  }
  presenter.join();
  setter.join();
  for (std::thread& t : snapshotters) t.join();
  // Requests pushed out of a full queue are answered as failed; the rest are served, one per redraw.
  for (int i = 0; i < 2 * kSnapshotsEach; ++i) r.update();
  ASSERT_TRUE(waitUntil([&] {
    r.update();
    return r.currentFrame().timestamp() == kFrames - 1;
  }));
  {
    std::lock_guard lock(mutex);
    done = true;
    wake.notify_one();
  }
  render.join();
  // What is still queued is served now; every grab is answered on a thread of its own.
  for (int i = 0; i < 2 * kSnapshotsEach; ++i) r.redraw();
  const auto calls = r.calls();
  const int grabs = static_cast<int>(std::count(calls.begin(), calls.end(), "grab"));
  EXPECT_GT(grabs, 0);
  EXPECT_LE(grabs, 2 * kSnapshotsEach);
  EXPECT_TRUE(waitUntil([&] { return answered->grabbed.load() + answered->failed.load() == 2 * kSnapshotsEach; }))
      << answered->grabbed.load() << " grabbed and " << answered->failed.load() << " failed of "
      << 2 * kSnapshotsEach;
  EXPECT_EQ(answered->grabbed.load(), grabs);
  for (size_t i = 1; i < drawn.size(); ++i) ASSERT_LE(drawn[i - 1], drawn[i]) << i;
  r.onUpdate({});
}

}  // namespace
}  // namespace zel
