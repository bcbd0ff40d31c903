// VideoRenderer: registry, frame ring, draw cycle, redraw requests, statistics and share groups.
#include "zel/video_renderer.h"

#include <cfloat>
#include <exception>
#include <iostream>
#include <unordered_map>
#include <utility>

#include "core/clock.h"
#include "core/config.h"
#include "core/format_string.h"
#include "render/builtin_renderers.h"
#include "render/video_renderer_private.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

// Queues video frames handed to process() and paints them when draw() runs, using a back-end that
// create() builds from a table of factories keyed by render API type. process() sorts what it is
// given into stop, flush, seek marker or picture, and update() tells the application through its
// callback that a draw is wanted. draw() then takes one frame from the ring, makes it current and
// lets redrawLocked() paint and time it. renderMutex covers the current frame and the painting,
// while the ring, statistics and requests have locks of their own, so a picture can be queued
// while another is being painted.
HWTimer::~HWTimer() = default;

namespace zel::abi {

namespace {

using Factory = std::function<VideoRenderer*()>;

// Maps a render API type, as an int, to the factory of its renderer. The mutex guards the map
// alone and is not held while a factory runs.
struct Registry {
  std::mutex mutex;
  std::unordered_map<int, Factory> factories;
};

// The registry is created at the first call and never deleted, so renderers can still be
// registered or created while static objects are being destroyed.
Registry& registry() {
  static Registry* r = [] {
    auto* made = new Registry();
    made->factories.max_load_factor(1.0f);
    return made;
  }();
  return *r;
}

// Draw counts and the ring's count are shown in a byte; more frames would never be drawn in time anyway.
constexpr int kMaxQueueLength = 255;

// Brings the configured length into 1..255, so 0 becomes 1 and 300 becomes 255. The upper bound
// lets a ring count fit the uint8_t of the statistics. The value is read when a renderer is
// constructed, so a later change of the setting does not resize an existing ring.
int configuredQueueLength() {
  const int32_t n = globalConfig().rendererQueueSize.load();
  if (n < 1) {
    std::clog << LogLevel::Warning << "VideoRenderer queue length " << n << " counts as 1" << std::endl;
    return 1;
  }
  if (n > kMaxQueueLength) {
    std::clog << LogLevel::Warning << "VideoRenderer queue length " << n << " counts as " << kMaxQueueLength
              << std::endl;
    return kMaxQueueLength;
  }
  return n;
}

// Erases the first occurrence of tag from the frame's ".rt" value (in place, under the frame's metadata lock:
// another renderer may be changing it).
void removeTag(const VideoFrame& frame, const std::string& tag) {
  frame.editMetadata(".rt", [&tag](std::string& tags) {
    const size_t at = tags.find(tag);
    if (at != std::string::npos) tags.erase(at, tag.size());
  });
}

}  // namespace

// ---- frame ring ------------------------------------------------------------------------------------------

namespace {
// Free slots share one empty record: a new empty frame would allocate one for every slot cleared. Slots
// are never handed out empty, so nobody writes to it.
const VideoFrame& emptySlot() {
  static const VideoFrame* empty = new VideoFrame();
  return *empty;
}
}  // namespace

FrameRing::FrameRing(int queueLength) : slots_(static_cast<size_t>(queueLength) + 1, emptySlot()) {}

// Writes at the tail first, which is possible even in a full ring because one slot more than the
// queue length exists. With a queue length of 2 there are 3 slots: after A and B, pushing C fills
// the third slot, frees A's slot and moves the head to B, so the count stays 2 and true is
// returned.
bool FrameRing::push(const VideoFrame& frame, int* count) {
  std::lock_guard lock(mutex_);
  const uint32_t n = static_cast<uint32_t>(slots_.size());
  bool dropped = false;
  slots_[tail_ % n] = frame;
  if (countLocked() == static_cast<int>(n) - 1) {
    slots_[head_ % n] = emptySlot();  // the oldest goes (the tail slot is the one after it)
    head_ = (head_ + 1) % n;
    dropped = true;
  }
  tail_ = (tail_ + 1) % n;
  count_.store(countLocked(), std::memory_order_relaxed);
  if (count) *count = countLocked();
  return dropped;
}

bool FrameRing::pop(VideoFrame* out) {
  std::lock_guard lock(mutex_);
  // Equal indices mean empty and cannot mean full, because push() moves the head on before the
  // tail would reach it.
  if (head_ == tail_) return false;
  const uint32_t n = static_cast<uint32_t>(slots_.size());
  // The slot takes what *out held, and *out the frame: no count changes under the lock. Callers pass an
  // empty frame.
  out->swap(slots_[head_]);
  head_ = (head_ + 1) % n;
  count_.store(countLocked(), std::memory_order_relaxed);
  return true;
}

// Overwrites every slot, not just the indices, so that the ring lets go of the frames at once
// instead of when later pushes reach their slots.
void FrameRing::clear() {
  std::lock_guard lock(mutex_);
  for (VideoFrame& f : slots_) f = emptySlot();
  head_ = tail_ = 0;
  count_.store(0, std::memory_order_relaxed);
}

// ---- construction ----------------------------------------------------------------------------------------

VideoRenderer::Private::Private(VideoRenderer* o)
    : owner(o), ring(configuredQueueLength()), ownGroup(std::make_shared<Group>()) {
  // The leading space keeps the tags of several renderers apart in one ".rt" string, and
  // removeTag() erases it together with the address.
  tag = formatString(" %p", static_cast<void*>(o));
  mat4Identity(geometry.mapping);
  mat4Identity(transform);
  float identity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(identity3, identity3 + 9, pointMap.matrix);
}

VideoRenderer::VideoRenderer() : d_(new Private(this)) {}

VideoRenderer::~VideoRenderer() {
  std::clog << LogLevel::Debug << "VideoRenderer::Private::~Private" << std::endl;
  // Leave the joined group; the own group lives on while other renderers share it.
  setShareGroup(nullptr);
  // The own group starts with a count of 1 for this renderer, so a count above 1 means that others
  // have joined. Its memory is left to the shared pointers that still hold it.
  if (d_->ownGroup->members.load() > 1) d_->ownGroup->members.fetch_sub(1);
  delete d_;
}

// ---- registry --------------------------------------------------------------------------------------------

bool VideoRenderer::registerOnce(RenderAPI* api, std::function<VideoRenderer*()>&& factory) {
  if (!api) {
    std::clog << LogLevel::Warning << "VideoRenderer::registerOnce without a render API" << std::endl;
    return false;
  }
  return registerOnce(*api, std::move(factory));
}

// Returns true only when the type had no entry yet. A replacement also takes effect but returns
// false, so the result does not tell whether the factory was stored.
bool VideoRenderer::registerOnce(const RenderAPI& api, std::function<VideoRenderer*()>&& factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // try_emplace leaves the factory unmoved when the key already exists, which is why it can still
  // be moved into the entry below.
  auto [it, inserted] = r.factories.try_emplace(static_cast<int>(api.type()), std::move(factory));
  // A built-in leaves an application's renderer alone; an emptied entry counts as free.
  if (!inserted && (!registeringBuiltinRenderers() || !it->second)) it->second = std::move(factory);
  return inserted;
}

// Without an API the OpenGL entry is used and set() is not called. The result is null when the
// type has no factory, when the factory returns null or when it throws, so callers have to check
// it.
std::unique_ptr<VideoRenderer> VideoRenderer::create(RenderAPI* api) {
  registerBuiltinRenderersOnce();
  const int type = api ? static_cast<int>(api->type()) : static_cast<int>(RenderAPI::OpenGL);
  Factory factory;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(type);
    // The factory is copied out under the lock and run after it is released, so it may use the
    // registry itself without deadlocking, and a concurrent registration cannot replace it while
    // it runs.
    if (it != r.factories.end()) factory = it->second;
  }
  if (!factory) {
    std::clog << LogLevel::Warning << "VideoRenderer: no renderer for render API type " << type << std::endl;
    return nullptr;
  }
  try {
    std::unique_ptr<VideoRenderer> renderer(factory());
    if (renderer && api) renderer->set(api);
    return renderer;
  } catch (const std::exception& e) {
    std::clog << LogLevel::Warning << "VideoRenderer: the factory of type " << type << " failed: " << e.what()
              << std::endl;
  } catch (...) {
    std::clog << LogLevel::Warning << "VideoRenderer: the factory of type " << type << " failed" << std::endl;
  }
  return nullptr;
}

// ---- base hooks ------------------------------------------------------------------------------------------

void VideoRenderer::set(RenderAPI*) {}
void* VideoRenderer::ensureOffscreenSurface(float, float) { return nullptr; }
// A back-end that keeps this default gets no GPU times: redrawLocked() finds a null timer, passes
// 0 on, and fillStatistics() does not add a 0.
HWTimer* VideoRenderer::newTimer() { return nullptr; }
void VideoRenderer::drawOverlays(const VideoFrame&, const float* const, const float*, int) {}
void VideoRenderer::beforeNewFrameRendering(const VideoFrame&) {}
bool VideoRenderer::grabFromOffscreenSurface(VideoFrame*, bool) { return false; }
void VideoRenderer::changed(VideoEffect, const float*, int) {}
void VideoRenderer::setColorSpace(const ColorSpace&, const HDRMetadata&) {}

// ---- frames ----------------------------------------------------------------------------------------------

double VideoRenderer::process(const VideoFrame& frame, RenderStatistics* statistics) {
  // The order of the tests decides what a frame means: stop first, then flush or seek marker, and
  // whatever is left is queued. An end-of-stream marker has the timestamp DBL_MAX, which both
  // tests exclude, so it goes through the ring and is met after the pictures queued before it. The
  // statistics handed back are those from before this frame.
  Private& d = *d_;
  if (statistics) {
    std::lock_guard lock(d.stats.mutex);
    *statistics = d.stats.record;
  }
  const double t = frame.timestamp();
  const auto resetCounts = [&d] {
    std::lock_guard lock(d.stats.mutex);
    d.stats.record.queued = static_cast<uint8_t>(d.ring.count());
    d.stats.record.dropped = 0;
  };
  // Stop: no format, a real time.
  if (!frame.format().layout() && t != DBL_MAX && t >= 0) {
    d.cleared = false;
    if (globalConfig().clearOnStop.valueOr(true)) {
      std::clog << LogLevel::Debug << "clear on stop" << std::endl;
      {
        // The flag, the ring and the current frame change together under the render mutex, so a
        // draw running on another thread finishes first and the next one sees all three changes.
        std::lock_guard lock(d.renderMutex);
        d.cleared = true;
        d.ring.clear();
        d.current = VideoFrame();
      }
      // Called after the render mutex is released, because the callback may draw at once and
      // draw() locks that mutex.
      update();
    }
    resetCounts();
    return 0.0;
  }
  // Flush, or the seek marker -1.0.
  if (!frame.isValid() && t != DBL_MAX && (t >= 0 || t == -1.0)) {
    d.cleared = false;
    if (t == -1.0) {
      // The flag was set by the draw that showed the current frame. When it is false, a seek
      // marker leaves both the ring and the picture on screen as they are.
      if (d.releaseBeforeSeek.load()) {
        std::lock_guard lock(d.renderMutex);
        d.ring.clear();
        d.current = VideoFrame();
        std::clog << LogLevel::Debug << "VideoRenderer clear buffered frames before seek" << std::endl;
      }
    } else {
      std::clog << LogLevel::Debug << "VideoRenderer clear buffered frames" << std::endl;
      // A plain flush drops only the waiting frames; the current one stays and can still be
      // redrawn.
      d.ring.clear();
    }
    resetCounts();
    return 0.0;
  }
  // Has to be false before the picture is drawn, since draw() paints an empty frame and leaves the
  // ring alone for as long as cleared is set.
  d.cleared = false;
  // Handles share their metadata: the caller's frame carries the tag.
  frame.editMetadata(".rt", [&d](std::string& tags) { tags += d.tag; });
  int count = 0;
  if (d.ring.push(frame, &count)) {
    std::lock_guard lock(d.stats.mutex);
    d.stats.record.queued = static_cast<uint8_t>(count);
    ++d.stats.record.dropped;
  }
  std::shared_ptr<Group> joined;
  if (d.inGroup.load(std::memory_order_acquire)) {
    std::lock_guard lock(d.groupMutex);
    // The copied pointer keeps the group alive after groupMutex is released, even if this renderer
    // leaves the group meanwhile.
    joined = d.joinedGroup;
  }
  if (!joined || joined == d.ownGroup) {
    if (d.autoUpdate) update();
    return 0.0;
  }
  bool all = false;
  {
    std::lock_guard lock(joined->mutex);
    joined->haveLatest.insert(this);
    if (d.autoUpdate && static_cast<int>(joined->haveLatest.size()) == joined->members.load()) {
      joined->haveLatest.clear();
      all = true;
    }
  }
  if (all) update();
  return 0.0;
}

RenderStatistics VideoRenderer::statistics() const {
  std::lock_guard lock(d_->stats.mutex);
  return d_->stats.record;
}

// Waits for a draw in progress, since the render mutex is held for the whole of it.
VideoFrame VideoRenderer::currentFrame() const {
  std::lock_guard lock(d_->renderMutex);
  return d_->current;
}

double VideoRenderer::draw() {
  Private& d = *d_;
  int64_t requested = 0;
  bool hadRequest = false;
  // Each draw answers one request, the oldest. With requests made at 10 ms and 14 ms, a draw at 20
  // ms adds a latency of 10 ms and leaves the second request for the next draw.
  if (d.pendingRequests.load(std::memory_order_acquire) > 0) {
    std::lock_guard lock(d.requestsMutex);
    if (!d.updateRequests.empty()) {
      requested = d.updateRequests.front();
      d.updateRequests.pop_front();
      hadRequest = true;
    }
    d.pendingRequests.store(static_cast<int>(d.updateRequests.size()), std::memory_order_release);
  }
  if (hadRequest) {
    std::lock_guard lock(d.stats.mutex);
    d.stats.latency.add((nowNs() - requested) / 1000000);
    d.stats.record.updateLatency = static_cast<int32_t>(d.stats.latency.mean());
  }
  std::lock_guard render(d.renderMutex);
  if (d.cleared) {
    // A negative value tells redrawLocked() that no picture is on screen, so a snapshot asked for
    // now waits until one has been drawn.
    d.lastDrawnTimestamp = -1.0;
    d.current = VideoFrame();
    draw(d.current);
    d.drawTimer.reset();
    d.grabTimer.reset();
    // Stopping the time points keeps the pause out of the averages: framePoint.end() gives 0 for
    // the next frame, and that is not added.
    d.drawPoint = d.framePoint = d.grabPoint = TimePoint();
    std::lock_guard lock(d.stats.mutex);
    for (MovingStats* s : {&d.stats.drawCpu, &d.stats.drawGpu, &d.stats.interval, &d.stats.grabCpu,
                           &d.stats.grabGpu})
      s->reset();
    return -1.0;
  }
  // Tested before the ring is touched, so frames keep waiting while the surface has no area, and
  // push() drops the oldest once the ring is full.
  if (!d.viewportHasArea()) return -1.0;
  bool newFrame = false;
  {
    // Handed on by swaps: the frame from its slot into current, the frame shown before into popped, which
    // lets it go at the end of this block (before the back-end draws).
    VideoFrame popped(emptySlot());
    if (d.ring.pop(&popped) && popped.timestamp() >= 0) {
      newFrame = true;
      d.endOfStream = popped.timestamp() == DBL_MAX;
      if (d.endOfStream) {
        // The last regular frame stays on screen; the marker is drawn by nobody else.
        removeTag(popped, d.tag);
        d.ring.clear();
      } else {
        d.current.swap(popped);
        const std::shared_ptr<NativeVideoBuffer> native = d.current.nativeBuffer();
        // A native buffer without reference counting makes the next seek marker release this frame
        // and the ring. A configured drawOverride replaces the derived value.
        bool release = native && !native->refCounted();
        release = globalConfig().drawOverride.valueOr(release);
        d.releaseBeforeSeek.exchange(release);
      }
    }
  }
  // A colour change alone also runs these steps, on the frame already shown, so it takes effect
  // without waiting for a new picture.
  if (newFrame || d.colorChangedPending()) {
    d.takeFrameInputs(d.current);
    beforeNewFrameRendering(d.current);
    d.colorStep(newFrame);
  }
  if (newFrame) {
    // This reading also starts the draw's CPU time; the interval is published with the draw's figures.
    const int64_t now = nowNs();
    // Time since the previous new frame was taken: 40 ms if that was at 1000 ms and now is 1040
    // ms. It is 0 for the first frame, when framePoint is not running.
    d.pendingIntervalNs = d.framePoint.end(now);
    d.framePoint.begin(now);
    d.drawStartNs = now;
    // Takes back the tag that process() added to the metadata shared with the caller's frame.
    removeTag(d.current, d.tag);
  }
  return redrawLocked();
}

// Paints the current frame again without taking one from the ring or answering a request.
double VideoRenderer::redraw() {
  std::lock_guard render(d_->renderMutex);
  return redrawLocked();
}

// The caller holds renderMutex, which is not recursive, so this must not be called without it and
// must not lock it again. It returns -1.0 when there is no valid frame, no viewport area or no
// picture from the back-end.
double VideoRenderer::redrawLocked() {
  Private& d = *d_;
  // Reset to 0 at once, so that a later redraw() cannot count its CPU time from an old draw, even
  // after one of the early returns below.
  int64_t start = std::exchange(d.drawStartNs, 0);  // the draw's own clock reading, when it made one
  if (!d.current.isValid()) return -1.0;
  if (!d.updateTransform(d.current)) return -1.0;
  const bool gpuTiming = globalConfig().redrawResetFlag.load();
  if (gpuTiming) {
    if (!d.drawTimer) {
      d.drawTimer.reset(newTimer());
      if (!d.drawTimer) {
        std::lock_guard lock(d.stats.mutex);
        d.stats.drawGpu.reset();
      }
    }
    if (!d.grabTimer) {
      d.grabTimer.reset(newTimer());
      if (!d.grabTimer) {
        std::lock_guard lock(d.stats.mutex);
        d.stats.grabGpu.reset();
      }
    }
  }
  bool drawAgainForSnapshot = false;
  // A snapshot needs a picture that was drawn before. Without one, this pass draws first and asks
  // for another draw, which then serves the request.
  if (d.lastDrawnTimestamp < 0) {
    drawAgainForSnapshot = !d.snapshots.empty();
  } else if (!d.snapshots.empty()) {
    d.serveSnapshot();
    start = 0;  // the snapshot's time is not the draw's
  }
  const double t = d.current.timestamp();
  // The back-end sees DBL_MAX on the last picture while it draws at the end of the stream. The
  // real timestamp is put back afterwards, so the statistics and the returned value keep it.
  if (d.endOfStream) d.current.setTimestamp(DBL_MAX);
  if (gpuTiming && d.drawTimer) d.drawTimer->begin();
  d.drawPoint.begin(start ? start : nowNs());
  const bool drawn = draw(d.current).isValid();
  const int64_t drawEnd = nowNs();
  const int64_t cpu = d.drawPoint.end(drawEnd);
  const uint64_t gpu = gpuTiming && d.drawTimer ? d.drawTimer->stop() : 0;
  if (d.endOfStream) d.current.setTimestamp(t);
  // The back-end could not draw (no context current, no device): no picture is reported as drawn.
  if (!drawn) return -1.0;
  d.fillStatistics(t, cpu, static_cast<int64_t>(gpu), drawEnd / 1000000);
  d.lastDrawnTimestamp = t;
  if (drawAgainForSnapshot) {
    std::clog << LogLevel::Debug << "will draw again for snapshot" << std::endl;
    update();
  }
  return d.current.timestamp();
}

void VideoRenderer::Private::fillStatistics(double timestamp, int64_t drawCpuNs, int64_t drawGpuNs, int64_t nowMs) {
  std::lock_guard lock(stats.mutex);
  // The interval is taken once and set to 0, so redraws of the same frame do not add it again.
  // Samples are in nanoseconds and the record gets them divided by 1000: a mean of 16666667 is
  // published as 16666 microseconds.
  if (const int64_t interval = std::exchange(pendingIntervalNs, 0)) stats.interval.addAt(interval, nowMs);
  if (drawCpuNs) stats.drawCpu.addAt(drawCpuNs, nowMs);
  if (drawGpuNs) stats.drawGpu.addAt(drawGpuNs, nowMs);
  RenderStatistics& r = stats.record;
  r.queued = static_cast<uint8_t>(ring.count());
  r.drawTime = static_cast<int32_t>(stats.drawCpu.mean() / 1000);
  r.drawTimeMax = static_cast<int32_t>(stats.drawCpu.maximum / 1000);
  r.gpuTime = static_cast<int32_t>(stats.drawGpu.mean() / 1000);
  r.gpuTimeMax = static_cast<int32_t>(stats.drawGpu.maximum / 1000);
  r.frameInterval = static_cast<int32_t>(stats.interval.mean() / 1000);
  r.frameIntervalMax = static_cast<int32_t>(stats.interval.maximum / 1000);
  r.timestamp = timestamp;
}

// Call it from the drawing thread, since the timers are released without taking the render mutex.
// The next draw with GPU timing enabled asks newTimer() for new ones.
void VideoRenderer::resetGPUTimers() {
  Private& d = *d_;
  d.drawTimer.reset();
  d.grabTimer.reset();
  std::lock_guard lock(d.stats.mutex);
  d.stats.drawGpu.reset();
  d.stats.grabGpu.reset();
  d.stats.record.gpuTime = d.stats.record.gpuTimeMax = 0;
}

// ---- redraw requests -------------------------------------------------------------------------------------

namespace {
// Requests nobody draws for are not kept for ever.
constexpr size_t kMaxPendingRequests = 256;
}  // namespace

void VideoRenderer::update() {
  Private& d = *d_;
  // Without a callback nothing is recorded, because no draw would come of the request and it would
  // spoil the latency figures.
  auto call = d.updateCallback.enter();
  if (!call) return;
  {
    std::lock_guard requests(d.requestsMutex);
    // At 256 waiting requests the oldest makes room, so the list stays bounded when nobody draws.
    if (d.updateRequests.size() >= kMaxPendingRequests) d.updateRequests.pop_front();
    d.updateRequests.push_back(nowNs());
    d.pendingRequests.store(static_cast<int>(d.updateRequests.size()), std::memory_order_release);
  }
  call();
}

void VideoRenderer::Private::requestUpdateIfAuto() {
  if (autoUpdate) owner->update();
}

void VideoRenderer::onUpdate(const std::function<void()>& callback) {
  d_->updateCallback.set(callback);
}

VideoRenderer& VideoRenderer::setAutoUpdate(bool on) {
  d_->autoUpdate = on;
  return *this;
}

bool VideoRenderer::autoUpdate() const { return d_->autoUpdate; }

VideoRenderer& VideoRenderer::onRendered(std::function<void(double)>&& callback) {
  std::lock_guard lock(d_->callbackMutex);
  d_->renderedCallback = std::move(callback);
  return *this;
}

void VideoRenderer::rendered(double timestamp) {
  std::function<void(double)> callback;
  {
    std::lock_guard lock(d_->callbackMutex);
    // Copied under the lock and called outside it, so the callback may call onRendered() itself
    // without deadlocking.
    callback = d_->renderedCallback;
  }
  if (callback) callback(timestamp);
}

// ---- share groups ----------------------------------------------------------------------------------------

VideoRenderer::Group* VideoRenderer::shareGroup() const {
  std::lock_guard lock(d_->groupMutex);
  // The pointer is borrowed: it is valid only while some renderer still holds the group.
  return d_->joinedGroup ? d_->joinedGroup.get() : d_->ownGroup.get();
}

void VideoRenderer::setShareGroup(Group* g) {
  // shared_from_this() requires that a shared pointer already owns g, as is the case for what
  // shareGroup() returns. A null g only leaves the joined group.
  std::shared_ptr<Group> next = g ? g->shared_from_this() : nullptr;
  std::shared_ptr<Group> previous;
  {
    std::lock_guard lock(d_->groupMutex);
    previous = std::exchange(d_->joinedGroup, next);
    d_->inGroup.store(d_->joinedGroup != nullptr, std::memory_order_release);
  }
  if (previous) {
    if (previous->members.load() > 1) previous->members.fetch_sub(1);
    std::lock_guard lock(previous->mutex);
    previous->haveLatest.erase(this);
  }
  if (next) next->members.fetch_add(1);
}

void VideoRenderer::removeFromShareGroup(Group* g) {
  if (!g) return;
  // Keeps the group alive to the end of the function when joinedGroup held the last reference,
  // since g is still used after the exchange.
  std::shared_ptr<Group> previous;
  {
    std::lock_guard lock(d_->groupMutex);
    if (d_->joinedGroup.get() == g) previous = std::exchange(d_->joinedGroup, nullptr);
    d_->inGroup.store(d_->joinedGroup != nullptr, std::memory_order_release);
  }
  if (g->members.load() > 1) g->members.fetch_sub(1);
  std::lock_guard lock(g->mutex);
  g->haveLatest.erase(this);
}

VideoRenderer* VideoRenderer::shareGroupRenderer() const { return shareGroup()->designated; }

int VideoRenderer::shareGroupMembers(const Group* g) { return g ? g->members.load() : 0; }

}  // namespace zel::abi
