// A video renderer back-end without a GPU: it records every hook the base calls, so tests see the draw
// cycle from the back-end's side. Grabs fill the picture with one byte value (or fail on request).
//
// Threads: hooks run on the render thread, changed() on setter threads; the record has its own mutex.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zel/global_option.h"
#include "zel/video_renderer.h"

namespace zel::test {

class FakeRenderAPI : public abi::RenderAPI {
 public:
  explicit FakeRenderAPI(Type t = OpenGL) : type_(t) {}
  Type type() const override { return type_; }

 private:
  Type type_;
};

class FakeTimer : public HWTimer {
 public:
  explicit FakeTimer(uint64_t ns) : ns_(ns) {}
  void begin() override {}
  uint64_t stop() override { return ns_; }

 private:
  uint64_t ns_;
};

struct ColorCall {
  abi::ColorSpace output;
  abi::HDRMetadata metadata;
};

struct OverlayCall {
  int width;
  float points[8];
  float transform[16];
};

class FakeVideoRenderer : public abi::VideoRenderer {
 public:
  using abi::VideoRenderer::draw;
  using abi::VideoRenderer::set;

  // Hooks as they were called: "set", "draw", "before", "grab", "changed", "color", "overlay", "timer".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<double> drawnTimestamps() const {  // -2 marks an empty frame (background only)
    std::lock_guard lock(mutex_);
    return drawn_;
  }
  std::vector<ColorCall> colorCalls() const {
    std::lock_guard lock(mutex_);
    return colors_;
  }
  std::vector<std::pair<abi::VideoEffect, std::vector<float>>> effectCalls() const {
    std::lock_guard lock(mutex_);
    return effects_;
  }
  std::vector<OverlayCall> overlayCalls() const {
    std::lock_guard lock(mutex_);
    return overlays_;
  }
  void clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    drawn_.clear();
    colors_.clear();
    effects_.clear();
    overlays_.clear();
  }

  std::atomic<bool> grabSucceeds{true};
  std::atomic<bool> grabViewport{false};  // the viewport flag of the last grab
  std::atomic<uint64_t> timerNs{0};       // 0: no GPU timer
  std::atomic<int> drawSleepMs{0};        // benchmark: a slow back-end
  std::atomic<bool> cannotDraw{false};    // draw answers an empty frame, as without a context
  std::atomic<int> draws{0};

  // Protected accessors for tests.
  const float* transform() const { return transform2d(); }
  uint64_t version() const { return transformVersion(); }
  const float* pointMap(bool* changed) { return getPointMap(changed); }
  void callRendered(double t) { rendered(t); }

 protected:
  void set(abi::RenderAPI*) override { record("set"); }
  abi::VideoFrame draw(const abi::VideoFrame& frame) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back("draw");
      drawn_.push_back(frame.isValid() ? frame.timestamp() : -2.0);
    }
    ++draws;
    return cannotDraw ? abi::VideoFrame() : frame;
  }
  HWTimer* newTimer() override {
    record("timer");
    return timerNs ? new FakeTimer(timerNs) : nullptr;
  }
  void drawOverlays(const abi::VideoFrame& image, const float* const points, const float* transform,
                    int count) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("overlay");
    OverlayCall c{image.width(), {}, {}};
    std::memcpy(c.points, points, sizeof(c.points));
    std::memcpy(c.transform, transform, sizeof(c.transform));
    (void)count;
    overlays_.push_back(c);
  }
  void beforeNewFrameRendering(const abi::VideoFrame&) override { record("before"); }
  bool grabFromOffscreenSurface(abi::VideoFrame* out, bool viewport) override {
    record("grab");
    grabViewport = viewport;
    if (!grabSucceeds) return false;
    auto plane = out->buffer(0);
    std::memset(plane->data(), 0x7F, static_cast<size_t>(out->height()) * plane->stride());
    return true;
  }
  void changed(abi::VideoEffect effect, const float* values, int count) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("changed");
    effects_.emplace_back(effect, std::vector<float>(values, values + count));
  }
  void setColorSpace(const abi::ColorSpace& output, const abi::HDRMetadata& metadata) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("color");
    colors_.push_back({output, metadata});
  }

 private:
  void record(const char* what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(what);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<double> drawn_;
  std::vector<ColorCall> colors_;
  std::vector<std::pair<abi::VideoEffect, std::vector<float>>> effects_;
  std::vector<OverlayCall> overlays_;
};

// A renderer with a square surface and a count of its redraw requests.
struct RendererRig {
  std::unique_ptr<FakeVideoRenderer> r = std::make_unique<FakeVideoRenderer>();
  int updates = 0;
  explicit RendererRig(float surface = 100) {
    r->setSurfaceSize(surface, surface);
    r->onUpdate([this] { ++updates; });
  }
  void show(const abi::VideoFrame& f) {
    r->process(f, nullptr);
    r->draw();
  }
  abi::RenderStatistics stats() const { return r->statistics(); }
};

// A frame with host planes, timestamp t.
inline abi::VideoFrame hostFrame(double t, int w = 16, int h = 16,
                                 abi::PixelFormat format = abi::PixelFormat::rgba) {
  int strides[4] = {};
  abi::VideoFrame f(w, h, abi::VideoFormat(format), strides);
  f.setTimestamp(t);
  return f;
}

// A frame without a picture: the stop, flush, seek and end-of-stream markers.
inline abi::VideoFrame markerFrame(double t, bool withFormat = false) {
  abi::VideoFrame f = withFormat ? abi::VideoFrame(abi::VideoFormat(abi::PixelFormat::rgba)) : abi::VideoFrame();
  f.setTimestamp(t);
  return f;
}

// Sets a global option for the scope of the object, then sets restore (the configuration keeps a value
// that an empty option would not undo).
class ScopedOption {
 public:
  ScopedOption(const char* key, abi::GlobalOptionValue value, abi::GlobalOptionValue restore)
      : key_(key), restore_(std::move(restore)) {
    abi::SetGlobalOption(key, std::move(value));
  }
  ~ScopedOption() { abi::SetGlobalOption(key_, restore_); }
  ScopedOption(const ScopedOption&) = delete;
  ScopedOption& operator=(const ScopedOption&) = delete;

 private:
  const char* key_;
  abi::GlobalOptionValue restore_;
};

}  // namespace zel::test
