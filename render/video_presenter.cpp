// VideoPresenter: one renderer per surface key with its render-API copy, the settings that seed new
// renderers, frame delivery, and the render loop of the surfaces the presenter owns.
#include "zel/video_presenter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/format_string.h"
#include "render/presenter_services.h"
#include "render/snapshot_event.h"
#include "render/surface/platform_surface.h"
#include "render/surface/presenter_render_loop.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

namespace zel::abi {
namespace {

// Only records the view settings; never drawn to a screen.
class SettingsRenderer final : public VideoRenderer {
 protected:
  VideoFrame draw(const VideoFrame& frame) override { return frame; }
};

// A copy of api in a record of Record's class; null (logged) when api is not of that class.
template <typename Record>
std::unique_ptr<RenderAPI> copyAs(const RenderAPI& api) {
  if (auto* record = dynamic_cast<const Record*>(&api)) return std::make_unique<Record>(*record);
  std::clog << LogLevel::Warning << "setRenderAPI: the record of type " << static_cast<int>(api.type())
            << " is not of that type's record class; the stored record stays" << std::endl;
  return nullptr;
}

// A copy of api in a record of its own type; null for a type without a record class here (Metal).
std::unique_ptr<RenderAPI> copyRenderAPI(const RenderAPI& api) {
  switch (api.type()) {
    case RenderAPI::OpenGL:
      return copyAs<GLRenderAPI>(api);
    case RenderAPI::Vulkan:
      return copyAs<VulkanRenderAPI>(api);
    case RenderAPI::D3D11:
      return copyAs<D3D11RenderAPI>(api);
    case RenderAPI::D3D12:
      return copyAs<D3D12RenderAPI>(api);
    default:
      return nullptr;
  }
}

uint8_t platformSurfaceType(VideoPresenter::SurfaceType type) {
  switch (type) {
    case VideoPresenter::X11:
      return 1;
    case VideoPresenter::GBM:
      return 3;
    case VideoPresenter::Wayland:
      return 2;
    default:
      return 0;
  }
}

int effectValueCount(VideoEffect effect) {
  switch (effect) {
    case Brightness:
    case Contrast:
    case Hue:
    case Saturation:
      return 1;
    case ColorScale:
    case ColorOffset:
      return 3;
    default:
      return 0;
  }
}

const char* nameOr(const char* name) { return name ? name : "?"; }

void trace(const std::string& line) { std::clog << LogLevel::Debug << line << std::endl; }

// The event callback is read by snapshot threads that may outlive the presenter, so it lives in a shared
// slot: replaced under the lock, copied under it and called outside.
struct EventSlot {
  std::mutex mutex;
  std::function<void(const MediaEvent&)> callback;

  void deliver(const MediaEvent& event) {
    std::function<void(const MediaEvent&)> copy;
    {
      std::lock_guard lock(mutex);
      copy = callback;
    }
    if (copy) copy(event);
  }
};

}  // namespace

class VideoPresenter::Private {
 public:
  struct Record {
    std::shared_ptr<VideoRenderer> renderer;  // shared with a draw in progress
    std::unique_ptr<RenderAPI> api = std::make_unique<GLRenderAPI>();
  };

  explicit Private(VideoPresenter* presenter) : owner(presenter) {}

  // Map mutex held (or taken).
  Record* outContext(void* key, bool create) {
    std::lock_guard lock(mapMutex);
    auto it = records.find(key);
    if (it != records.end()) return it->second.get();
    if (!create) return nullptr;
    Record* record = records.emplace(key, std::make_unique<Record>()).first->second.get();
    trace(formatString("%s %p => %p. vo count: %u", "getVideoOutContext", key, static_cast<void*>(record),
                       static_cast<unsigned>(records.size())));
    return record;
  }

  // Map mutex held (or taken). The application never saw the handle of a window the presenter made: its
  // null key names that window's renderer once the window had a context. A renderer of the null key of
  // its own would never draw (snapshots queued on it were never answered) yet take every frame, its empty
  // figures replacing the drawn ones in present's statistics.
  void* rendererKey(void* key) const { return key ? key : madeKey; }

  std::shared_ptr<VideoRenderer> renderer(void* key) {
    std::lock_guard lock(mapMutex);
    return rendererAt(rendererKey(key));
  }

  // The renderer that draws key: exactly key's, as only the rendering thread holds the context of a window
  // the presenter made. While there is such a window the null key makes none (it would only take frames).
  std::shared_ptr<VideoRenderer> drawingRenderer(void* key) {
    std::lock_guard lock(mapMutex);
    if (!key && madeKey) {
      Record* record = outContext(nullptr, false);
      return record ? record->renderer : nullptr;
    }
    return rendererAt(key);
  }

  // Map mutex held (or taken). The renderer of exactly key, made when missing.
  std::shared_ptr<VideoRenderer> rendererAt(void* key) {
    std::lock_guard lock(mapMutex);
    Record* record = outContext(key, true);
    if (record->renderer) return record->renderer;
    std::unique_ptr<VideoRenderer> made = VideoRenderer::create(record->api.get());
    if (!made) return nullptr;
    seed(*made, key);
    record->renderer = std::shared_ptr<VideoRenderer>(std::move(made));
    return record->renderer;
  }

  // Map mutex held. A loop surface without a record of its own (a window the presenter made, whose handle the
  // application never saw) got its context from the null key's record: its renderer takes a copy of that
  // record, not a default OpenGL one that could not draw with the context.
  void adoptFallbackRecord(void* key) {
    if (!key || records.count(key)) return;
    Record* fallback = outContext(nullptr, false);
    if (!fallback) return;
    if (auto copy = copyRenderAPI(*fallback->api)) outContext(key, true)->api = std::move(copy);
  }

  // The renderer of key when it has one; never makes one.
  std::shared_ptr<VideoRenderer> existingRenderer(void* key) {
    std::lock_guard lock(mapMutex);
    Record* record = outContext(rendererKey(key), false);
    return record ? record->renderer : nullptr;
  }

  static std::function<void()> updateCallback(const std::function<void(void*)>& callback, void* key) {
    if (!callback) return {};
    return [callback, key] { callback(key); };
  }

  // Map mutex held.
  void seed(VideoRenderer& r, void* key) {
    r.setSurfaceSize(settings.surfaceWidth(), settings.surfaceHeight());
    r.setViewport(settings.x(), settings.y(), settings.width(), settings.height());
    r.setAspectRatio(settings.aspectRatio());
    r.setOrientation(settings.orientation());
    r.scale(scaleX, scaleY);
    float rgba[4];
    settings.backgroundColor(&rgba[0], &rgba[1], &rgba[2], &rgba[3]);
    r.setBackgroundColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    r.set(settings.colorSpace());
    for (int e = Brightness; e <= ColorOffset; ++e) {
      float values[3];
      if (settings.get(static_cast<VideoEffect>(e), values) > 0) r.set(static_cast<VideoEffect>(e), values);
    }
    r.setPointMap(videoPoints.empty() ? nullptr : videoPoints.data(),
                  viewportPoints.empty() ? nullptr : viewportPoints.data(), pointCount);
    r.onUpdate(updateCallback(renderCallback, key));
    r.onColorSpaceChanged([this, key](ColorSpace* cs, HDRMetadata* hdr) {
      std::lock_guard lock(contextsMutex);
      auto it = contexts.find(key);
      if (it == contexts.end() || !it->second) return false;
      return it->second->hintOutput(*cs, hdr ? *hdr : HDRMetadata{}, cs);
    });
    VideoRenderer* self = &r;  // the renderer owns the callback
    r.onRendered([this, self](double t) {
      SubImageSet images;
      if (owner->getSubtitleImages(&images, t)) self->draw(images);
    });
  }

  // The renderers get their new callback outside the map mutex: replacing it waits for a call under way on
  // another thread, which presenting may hold the map mutex for (and the call may come back to the
  // presenter, this included). Whoever finds the callback replaced again meanwhile hands out the newest
  // once more, so the renderers end with the last caller's.
  void setRenderCallback(const std::function<void(void*)>& callback) {
    {
      std::lock_guard lock(mapMutex);
      renderCallback = callback;
      ++renderCallbackGeneration;
    }
    for (;;) {
      std::function<void(void*)> newest;
      uint64_t generation = 0;
      std::vector<std::pair<void*, std::shared_ptr<VideoRenderer>>> existing;
      {
        std::lock_guard lock(mapMutex);
        newest = renderCallback;
        generation = renderCallbackGeneration;
        for (auto& [key, record] : records) {
          if (record->renderer) existing.emplace_back(key, record->renderer);
        }
      }
      for (auto& [key, r] : existing) r->onUpdate(updateCallback(newest, key));
      std::lock_guard lock(mapMutex);
      if (generation == renderCallbackGeneration) return;
    }
  }

  // A view setting: to the settings renderer and to the renderer of key.
  template <typename Apply>
  void applySetting(void* key, Apply&& apply) {
    std::lock_guard lock(mapMutex);
    apply(static_cast<VideoRenderer&>(settings));
    if (auto r = renderer(key)) apply(*r);
  }

  void forgetContext(void* key) {
    std::lock_guard lock(contextsMutex);
    contexts.erase(key);
  }

  void* keyOf(XRS::PlatformSurface* surface) const { return surface ? surface->nativeHandle() : nullptr; }

  void installLoopHooks();

  // showSurface and a stop may both wait for the rendering thread: one at a time joins it.
  void runLoop() {
    std::lock_guard lock(runMutex);
    loop->run();
  }

  VideoPresenter* const owner;
  std::recursive_mutex mapMutex;
  std::unordered_map<void*, std::unique_ptr<Record>> records;
  std::function<void(void*)> renderCallback;
  uint64_t renderCallbackGeneration = 0;  // map mutex: counts the changes of renderCallback
  SettingsRenderer settings;
  float scaleX = 1, scaleY = 1;  // the settings renderer has no getter for its scale
  std::vector<float> videoPoints;  // empty: none
  std::vector<float> viewportPoints;
  int pointCount = 2;

  std::mutex surfaceMutex;
  void* nativeHandle = nullptr;
  std::weak_ptr<XRS::PlatformSurface> surface;
  std::atomic<bool> makesWindow{false};  // createSurface was given no handle: the platform makes the window
  void* madeKey = nullptr;               // map mutex: the key of that window once it had a context
  std::unique_ptr<XRS::RenderLoop> loop;
  std::mutex runMutex;

  std::shared_ptr<EventSlot> events = std::make_shared<EventSlot>();

  // Its own lock: renderers read it while drawing, under their render lock, which present() may wait for
  // while it holds the map mutex.
  std::mutex contextsMutex;
  std::unordered_map<void*, XRS::RenderContext*> contexts;  // owned by the render loop
};

void VideoPresenter::Private::installLoopHooks() {
  loop->onContextCreated([this](XRS::PlatformSurface* s, XRS::RenderContext* context) {
    trace(formatString("++++++++++onContextCreated(surface %p, ctx %p)+++++++++++", static_cast<void*>(s),
                       static_cast<void*>(context)));
    void* key = keyOf(s);
    std::shared_ptr<VideoRenderer> released;  // the null key's own renderer, let go outside the lock
    {
      std::lock_guard lock(mapMutex);
      if (key && makesWindow && key != madeKey && !records.count(key)) {
        madeKey = key;
        if (Record* fallback = outContext(nullptr, false)) released = std::move(fallback->renderer);
      }
      adoptFallbackRecord(key);
      if (auto r = renderer(key)) r->set(outContext(key, true)->api.get());
    }
    std::lock_guard lock(contextsMutex);
    contexts[key] = context;
  });
  loop->onDestroyContext([this](XRS::PlatformSurface* s, XRS::RenderContext* context) {
    trace(formatString("++++++++++onDestroyContext(surface %p, ctx %p)+++++++++++", static_cast<void*>(s),
                       static_cast<void*>(context)));
    // The surface may already have its next handle: the key is the one the context was registered under.
    void* key = keyOf(s);
    {
      std::lock_guard lock(contextsMutex);
      auto it = std::find_if(contexts.begin(), contexts.end(),
                             [context](const auto& e) { return e.second == context; });
      if (it != contexts.end()) {
        key = it->first;
        contexts.erase(it);
      }
    }
    if (auto r = existingRenderer(key)) r->set(nullptr);
  });
  loop->onDraw([this](XRS::PlatformSurface* s, XRS::RenderContext*) {
    owner->renderVideo(keyOf(s));
    return true;
  });
  loop->onResize([this](XRS::PlatformSurface* s, int width, int height, XRS::RenderContext* context) {
    if (!context) return;
    void* key = keyOf(s);
    context->resize(width, height);
    {
      std::lock_guard lock(mapMutex);
      RenderAPI* api = outContext(key, true)->api.get();
      XRS::fillBackRenderAPI(api, context);
      if (auto r = renderer(key)) r->set(api);
    }
    owner->setVideoSurfaceSize(width, height, key);
  });
}

VideoPresenter::VideoPresenter() : d_(std::make_unique<Private>(this)) {
  Private* d = d_.get();
  d->loop = makePresenterLoop([d](XRS::PlatformSurface* s) -> RenderAPI* {
    void* key = d->keyOf(s);
    std::lock_guard lock(d->mapMutex);
    Private::Record* record = d->outContext(key, false);
    if (!record) {
      key = nullptr;
      record = d->outContext(nullptr, true);
    }
    trace(formatString("%s: %p=>%p RenderAPI.type: %d", "RenderAPIProvider", key, static_cast<void*>(record),
                       static_cast<int>(record->api->type())));
    return record->api.get();
  });
  d->installLoopHooks();
}

VideoPresenter::~VideoPresenter() {
  d_->setRenderCallback({});
  if (d_->loop) {
    d_->loop->stop();
    d_->runLoop();
  }
  {
    std::lock_guard lock(d_->mapMutex);
    d_->records.clear();
  }
  d_->loop.reset();
}

// ---- frames and drawing -----------------------------------------------------------------------------------

double VideoPresenter::present(const VideoFrame& frame, RenderStatistics* statistics) {
  if (auto buffer = frame.nativeBuffer(); buffer && buffer->present()) return 0.0;
  std::lock_guard lock(d_->mapMutex);
  if (d_->records.empty()) std::clog << LogLevel::All << "no video renderer" << std::endl;
  double result = 0.0;
  for (auto& [key, record] : d_->records) {
    VideoRenderer* r = record->renderer.get();
    if (!r || !(r->surfaceWidth() > 0) || !(r->surfaceHeight() > 0)) continue;
    result = std::max(result, r->process(frame, statistics));
  }
  return result;
}

void VideoPresenter::enqueue(const VideoFrame& frame, void* surface) {
  if (auto r = d_->renderer(surface)) r->process(frame, nullptr);
}

double VideoPresenter::renderVideo(void* surface) {
  auto r = d_->drawingRenderer(surface);
  return r ? r->draw() : -1.0;
}

void VideoPresenter::getVideoFrame(VideoFrame* frame, void* surface) {
  if (!frame) return;
  if (auto r = d_->renderer(surface)) *frame = r->currentFrame();
}

void VideoPresenter::setRenderCallback(const std::function<void(void*)>& callback) {
  d_->setRenderCallback(callback);
}

void VideoPresenter::onEvent(const std::function<void(const MediaEvent&)>& callback) {
  std::function<void(const MediaEvent&)> old;  // released outside the lock
  std::lock_guard lock(d_->events->mutex);
  old = std::exchange(d_->events->callback, callback);
}

void VideoPresenter::autoUpdate(bool on) {
  std::lock_guard lock(d_->mapMutex);
  for (auto& [key, record] : d_->records) {
    if (record->renderer) record->renderer->setAutoUpdate(on);
  }
}

void VideoPresenter::update() {
  std::lock_guard lock(d_->mapMutex);
  for (auto& [key, record] : d_->records) {
    if (record->renderer) record->renderer->update();
  }
}

// ---- render API --------------------------------------------------------------------------------------------

VideoPresenter& VideoPresenter::setRenderAPI(const RenderAPI* api, void* surface) {
  if (!api) {
    std::clog << LogLevel::Warning << "setRenderAPI: no record given for surface " << surface << std::endl;
    return *this;
  }
  const int type = static_cast<int>(api->type());
  trace(formatString("%p %s(%d, %p)", static_cast<void*>(this), "setRenderAPI", type, surface));
  std::lock_guard lock(d_->mapMutex);
  Private::Record* record = d_->outContext(surface, true);
  const int oldType = record->api ? static_cast<int>(record->api->type()) : 1;
  if (auto copy = copyRenderAPI(*api)) {
    record->api = std::move(copy);
    auto* gl = type == RenderAPI::OpenGL ? static_cast<GLRenderAPI*>(record->api.get()) : nullptr;
    if (gl && gl->getProcAddress) {
      if (auto setResolver = presenterGLHooks().setForeignResolver)
        setResolver(gl->getProcAddress, gl->opaque);
      else
        std::clog << LogLevel::Warning << "setRenderAPI: no OpenGL layer to take the application's GL lookup"
                  << std::endl;
    }
  }
  if (!record->renderer) return *this;
  if (type != oldType) {
    trace(formatString("recreate video renderer, api changes from %d to %d", oldType, type));
    record->renderer.reset();
    if (!d_->renderer(surface)) return *this;
  }
  record->renderer->set(record->api.get());
  return *this;
}

RenderAPI* VideoPresenter::renderAPI(void* surface) const {
  std::lock_guard lock(d_->mapMutex);
  return d_->outContext(surface, true)->api.get();
}

// ---- view settings -----------------------------------------------------------------------------------------

void VideoPresenter::setVideoSurfaceSize(int width, int height, void* surface) {
  trace(formatString("%p %s(%dx%d, %p)", static_cast<void*>(this), "setVideoSurfaceSize", width, height, surface));
  if (width >= 0 && height >= 0) {
    int maxWidth = width;
    int maxHeight = height;
    {
      std::lock_guard lock(d_->mapMutex);
      for (auto& [key, record] : d_->records) {
        if (key == surface || !record->renderer) continue;
        const VideoRenderer& r = *record->renderer;
        maxWidth = std::max(maxWidth, static_cast<int>(r.width() * r.surfaceWidth()));
        maxHeight = std::max(maxHeight, static_cast<int>(r.height() * r.surfaceHeight()));
      }
    }
    outputSizeChanged(width, height, maxWidth, maxHeight);
    d_->applySetting(surface, [&](VideoRenderer& r) {
      r.setSurfaceSize(static_cast<float>(width), static_cast<float>(height));
    });
    return;
  }
  {
    std::shared_ptr<VideoRenderer> released;  // a draw in progress keeps it until it ends
    std::lock_guard lock(d_->mapMutex);
    auto it = d_->records.find(surface);
    if (it == d_->records.end()) return;
    released = std::move(it->second->renderer);
    if (surface) d_->records.erase(it);
  }
  d_->forgetContext(surface);
}

void VideoPresenter::setVideoViewport(float x, float y, float width, float height, void* surface) {
  trace(formatString("%p %s(%f,%f,%f,%f, %p)", static_cast<void*>(this), "setVideoViewport", x, y, width, height,
                     surface));
  d_->applySetting(surface, [&](VideoRenderer& r) { r.setViewport(x, y, width, height); });
}

void VideoPresenter::setAspectRatio(float value, void* surface) {
  trace(formatString("%p %s(%f, %p)", static_cast<void*>(this), "setAspectRatio", value, surface));
  d_->applySetting(surface, [&](VideoRenderer& r) { r.setAspectRatio(value); });
}

void VideoPresenter::rotate(int degrees, void* surface) {
  trace(formatString("%p %s(%d, %p)", static_cast<void*>(this), "rotate", degrees, surface));
  d_->applySetting(surface, [&](VideoRenderer& r) { r.setOrientation(degrees); });
}

void VideoPresenter::scale(float x, float y, void* surface) {
  trace(formatString("%p %s(%f,%f, %p)", static_cast<void*>(this), "scale", x, y, surface));
  std::lock_guard lock(d_->mapMutex);
  // Kept as the renderers keep it: a zero or non-finite scale is refused.
  if (std::isfinite(x) && std::isfinite(y) && x != 0 && y != 0) {
    d_->scaleX = x;
    d_->scaleY = y;
  }
  d_->applySetting(surface, [&](VideoRenderer& r) { r.scale(x, y); });
}

void VideoPresenter::setBackgroundColor(float r, float g, float b, float a, void* surface) {
  trace(formatString("%p %s(%f,%f,%f,%f, %p)", static_cast<void*>(this), "setBackgroundColor", r, g, b, a,
                     surface));
  d_->applySetting(surface, [&](VideoRenderer& renderer) { renderer.setBackgroundColor(r, g, b, a); });
}

VideoPresenter& VideoPresenter::set(VideoEffect effect, const float& value, void* surface) {
  const float values[3] = {value, value, value};
  return set(effect, values, effectValueCount(effect), surface);
}

VideoPresenter& VideoPresenter::set(VideoEffect effect, const float* values, int count, void* surface) {
  const int needed = effectValueCount(effect);
  if (needed == 0 || !values || count < needed) {
    std::clog << LogLevel::Warning << "set(VideoEffect " << static_cast<int>(effect) << "): " << count
              << " value(s) given, " << needed << " needed; nothing changes" << std::endl;
    return *this;
  }
  d_->applySetting(surface, [&](VideoRenderer& r) { r.set(effect, values); });
  return *this;
}

VideoPresenter& VideoPresenter::set(const ColorSpace& cs, void* surface) {
  trace(formatString("%p %s(ColorSpace %s %s %s %s, %p)", static_cast<void*>(this), "set",
                     nameOr(to_string(cs.primaries)), nameOr(to_string(cs.transfer)), nameOr(to_string(cs.matrix)),
                     nameOr(to_string(cs.range)), surface));
  d_->applySetting(surface, [&](VideoRenderer& r) { r.set(cs); });
  return *this;
}

void VideoPresenter::setPointMap(const float* videoPoints, const float* viewportPoints, int count, void* surface) {
  if (count < 0) {
    std::clog << LogLevel::Warning << "setPointMap: negative point count " << count << "; nothing changes"
              << std::endl;
    return;
  }
  std::lock_guard lock(d_->mapMutex);
  d_->settings.setPointMap(videoPoints, viewportPoints, count);
  const int n = count ? count : 2;
  d_->pointCount = n;
  const auto keep = [n](std::vector<float>& copy, const float* points) {
    if (points)
      copy.assign(points, points + 2 * n);
    else
      copy.clear();
  };
  keep(d_->videoPoints, videoPoints);
  keep(d_->viewportPoints, viewportPoints);
  std::string line = formatString("%p %s(", static_cast<void*>(this), "setPointMap");
  const auto describe = [&line, n](const float* points) {
    if (!points) {
      line += "null";
      return;
    }
    for (int i = 0; i < n; ++i) line += formatString("(%f, %f) ", points[2 * i], points[2 * i + 1]);
  };
  describe(videoPoints);
  line += ", ";
  describe(viewportPoints);
  line += formatString(", %d, %p)", n, surface);
  trace(line);
  if (auto r = d_->renderer(surface)) r->setPointMap(videoPoints, viewportPoints, n);
}

void VideoPresenter::mapPoint(MapDirection direction, float* x, float* y, float* z, void* surface) {
  if (auto r = d_->renderer(surface)) r->mapPoint(direction, x, y, z);
}

// ---- snapshots ---------------------------------------------------------------------------------------------

void VideoPresenter::snapshot(const SnapshotRequest* request, const SnapshotPathCallback& callback, void* surface) {
  auto r = d_->renderer(surface);
  if (!r) return;
  std::shared_ptr<EventSlot> events = d_->events;
  r->snapshot(request, snapshotSavingCallback(callback, [events](const MediaEvent& e) { events->deliver(e); }));
}

// ---- owned surfaces ----------------------------------------------------------------------------------------

void VideoPresenter::createSurface(void* handle, SurfaceType type) {
  XRS::RenderLoop* loop = d_->loop.get();
  {
    std::lock_guard lock(d_->surfaceMutex);
    d_->makesWindow = handle == nullptr;
    d_->surface = loop->addSurface(XRS::createPlatformSurface(handle, platformSurfaceType(type)));
  }
  if (loop->isRunning()) return;
  setRenderCallback([loop](void*) { loop->update(); });
  loop->start();
  loop->update();
}

void VideoPresenter::updateNativeSurface(void* handle, int width, int height, SurfaceType type) {
  bool create = false;
  {
    std::lock_guard lock(d_->surfaceMutex);
    if (handle != d_->nativeHandle) {
      d_->nativeHandle = handle;
      auto owned = d_->surface.lock();
      if (!handle) {
        if (owned) owned->setNativeHandle(nullptr);
        return;
      }
      create = !owned;
    }
  }
  if (create) createSurface(handle, type);
  std::lock_guard lock(d_->surfaceMutex);
  auto owned = d_->surface.lock();
  if (!owned) return;
  owned->setNativeHandle(handle);
  if (!d_->loop->isRunning()) d_->loop->start();
  if (width >= 0 && height >= 0) owned->resize(width, height);
}

void VideoPresenter::resizeSurface(int width, int height) {
  if (width < 0 && height < 0) {
    d_->loop->stop();
    d_->runLoop();
    return;
  }
  std::lock_guard lock(d_->surfaceMutex);
  if (auto owned = d_->surface.lock()) owned->resize(width, height);
}

void VideoPresenter::showSurface() { d_->runLoop(); }

void VideoPresenter::foreignGLContextDestroyed() {
  if (auto destroyCurrent = presenterGLHooks().destroyCurrentContext) {
    destroyCurrent();
    return;
  }
  std::clog << LogLevel::Warning << "foreignGLContextDestroyed: this build has no OpenGL layer" << std::endl;
}

// ---- overridable -------------------------------------------------------------------------------------------

bool VideoPresenter::getSubtitleImages(SubImageSet*, double) const { return false; }

void VideoPresenter::outputSizeChanged(int, int, int, int) {}

}  // namespace zel::abi
