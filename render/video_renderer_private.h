// The state behind VideoRenderer, split by concern: frame ring, statistics, share groups, geometry,
// point map, colour, effects and snapshots. Each block has its own lock; see video_renderer.h for the
// order in which they nest.
//
// Threads: as VideoRenderer. Ownership: the renderer owns its Private; groups are shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/callback_slot.h"
#include "core/moving_stats.h"
#include "zel/video_renderer.h"

namespace zel::abi {

// Members of one share group. The member set is written by every member's presenting thread.
class VideoRenderer::Group : public std::enable_shared_from_this<VideoRenderer::Group> {
 public:
  std::atomic<int> members{1};
  VideoRenderer* designated = nullptr;  // nothing sets it
  std::mutex mutex;                     // guards haveLatest
  std::set<const VideoRenderer*> haveLatest;
};

// Frames waiting to be drawn: slots = queue length + 1, so at most queue length wait.
class FrameRing {
 public:
  explicit FrameRing(int queueLength);
  // Returns whether the oldest frame was dropped; *count gets the frames waiting after the push.
  bool push(const VideoFrame& frame, int* count);
  // *out (an empty frame) takes the head frame by a swap; the slot keeps what *out held.
  bool pop(VideoFrame* out);
  void clear();
  int count() const { return count_.load(std::memory_order_relaxed); }  // without the lock: read every draw
  int capacity() const { return static_cast<int>(slots_.size()) - 1; }

 private:
  int countLocked() const {
    const uint32_t n = static_cast<uint32_t>(slots_.size());
    return static_cast<int>((tail_ + n - head_) % n);
  }
  mutable std::mutex mutex_;
  std::vector<VideoFrame> slots_;
  uint32_t head_ = 0;
  uint32_t tail_ = 0;
  std::atomic<int> count_{0};  // countLocked() as of the last change
};

// {running, start} of a CPU measurement.
struct TimePoint {
  bool running = false;
  int64_t start = 0;
  void begin(int64_t now) {
    running = true;
    start = now;
  }
  // Elapsed ns (0 when it was not running).
  int64_t end(int64_t now) {
    const int64_t elapsed = running ? now - start : 0;
    running = false;
    return elapsed;
  }
};

struct RendererStatistics {
  std::mutex mutex;
  RenderStatistics record;
  MovingStats latency{0.0f, 0};
  MovingStats drawCpu{0.0f, MovingStats::KeepMaximum};
  MovingStats drawGpu{0.0f, MovingStats::KeepMaximum};
  MovingStats interval{0.0f, MovingStats::KeepMaximum};
  MovingStats grabCpu{0.0f, MovingStats::KeepMaximum};
  MovingStats grabGpu{0.0f, MovingStats::KeepMaximum};
};

// Inputs of the transform and its results; guarded by mutex.
struct Geometry {
  float surfaceWidth = 0, surfaceHeight = 0;
  float left = 0, top = 0, right = 1, bottom = 1;
  float aspect = VideoRenderer::kFrameAspect;
  float frameAspect = 0;
  int orientation = 0;
  int frameRotation = 0;
  bool frameFlip = false;
  float scaleX = 1, scaleY = 1;
  float background[4] = {0, 0, 0, 0};
  // Set under geometryMutex; the draw reads it without the lock first (an unchanged transform is most draws).
  std::atomic<bool> transformDirty{true};
  float mapping[16];  // N: the transform for coordinates with y downwards
};

struct PointMap {
  std::mutex mutex;
  std::atomic<int> count{0};
  float points[8] = {};
  float copy[8] = {};
  float matrix[9];  // column-major affine map frame -> viewport
  std::atomic<int> consumed{0};
};

struct ColorState {
  std::mutex mutex;
  ColorSpace output{ColorSpace::Primary::BT709, ColorSpace::Transfer::UNSPECIFIED, ColorSpace::Matrix::RGB,
                    ColorSpace::Range::Full};
  ColorSpace frame{};
  HDRMetadata hdr{};
  // hdr.dynamic points into this frame's record, so it stays valid while the state holds it.
  VideoFrame holder;
  bool holding = false;  // holder is a frame with a dynamic record (else an empty frame)
  int32_t dynamicType = -1;  // type word of the frame's dynamic record, -1 without one
  // Set at start: the back-end learns the output colour at the first draw even when no frame carries
  // colour tags (nothing else would mark a change then).
  // Written under the mutex; the draw reads it without the lock to learn whether there is work.
  std::atomic<bool> changed{true};
  bool metadataSwitchSeen = true;
  std::function<bool(ColorSpace*, HDRMetadata*)> callback;
};

struct Effects {
  mutable std::mutex mutex;
  float values[6][3] = {};
  int counts[6] = {};
};

struct SnapshotSlot {
  SnapshotRequest request;
  VideoRenderer::SnapshotCallback callback;
};

// Pending snapshot requests: at most kSlots - 1 wait; a new one beyond drops the oldest.
class SnapshotQueue {
 public:
  static constexpr int kSlots = 11;
  // Queues slot; with kSlots - 1 pending, the oldest goes out into *dropped (true returned) for the caller
  // to answer as failed.
  bool push(SnapshotSlot&& slot, SnapshotSlot* dropped);
  bool pop(SnapshotSlot* out);
  bool empty() const { return pending_.load() == 0; }  // without the lock: asked at every redraw

 private:
  std::atomic<int> pending_{0};
  mutable std::mutex mutex_;
  std::deque<SnapshotSlot> slots_;
};

// The answers of served snapshot requests, failed or not: called in the order served, one at a time, on a
// thread of their own, never under the render lock, so that a callback may stop the player or change the
// renderer. Threads: post() on the render thread; the answering thread holds this (it may outlive the
// renderer). When no thread can be started the answers run on the posting thread (logged).
class SnapshotAnswers : public std::enable_shared_from_this<SnapshotAnswers> {
 public:
  // request: what was grabbed (copied), null for a failed snapshot.
  void post(const VideoRenderer::SnapshotCallback& callback, const SnapshotRequest* request, double timestamp);

 private:
  struct Answer {
    VideoRenderer::SnapshotCallback callback;
    bool grabbed = false;
    SnapshotRequest request;
    double timestamp = -1.0;
  };
  void drain();

  std::mutex mutex_;
  std::deque<Answer> pending_;
  bool draining_ = false;  // a thread is answering (mutex_)
};

class VideoRenderer::Private {
 public:
  explicit Private(VideoRenderer* owner);

  VideoRenderer* owner;
  std::mutex renderMutex;
  FrameRing ring;
  VideoFrame current;  // render mutex
  std::atomic<bool> cleared{true};
  bool endOfStream = false;  // render thread
  std::atomic<bool> releaseBeforeSeek{false};
  std::atomic<bool> autoUpdate{true};
  double lastDrawnTimestamp = -1.0;  // render mutex
  std::string tag;                   // " %p"

  std::mutex callbackMutex;
  CallbackSlot<void()> updateCallback;  // called with no lock held
  std::function<void(double)> renderedCallback;  // render thread reads, set under callbackMutex
  std::mutex requestsMutex;
  std::deque<int64_t> updateRequests;  // ns of update() calls not yet answered by a draw
  std::atomic<int> pendingRequests{0};  // updateRequests.size(), read by draw without the lock

  RendererStatistics stats;
  std::unique_ptr<HWTimer> drawTimer, grabTimer;
  TimePoint drawPoint, framePoint, grabPoint;
  // Render thread: the clock read of this draw (0: none yet) and the frame interval it measured, which
  // fillStatistics adds under the same lock as the draw times.
  int64_t drawStartNs = 0;
  int64_t pendingIntervalNs = 0;

  std::shared_ptr<Group> ownGroup;
  std::shared_ptr<Group> joinedGroup;
  mutable std::mutex groupMutex;  // guards joinedGroup
  std::atomic<bool> inGroup{false};  // joinedGroup is set (written under groupMutex); process skips the lock

  mutable std::mutex geometryMutex;
  Geometry geometry;
  // Surface and viewport both have area: written with them under geometryMutex, read by the draw without it.
  std::atomic<bool> viewportArea{false};
  float transform[16];  // M, written by the render thread under geometryMutex
  std::atomic<uint64_t> transformVersion{0};
  PointMap pointMap;

  ColorState color;
  Effects effects;
  SnapshotQueue snapshots;
  std::shared_ptr<SnapshotAnswers> snapshotAnswers = std::make_shared<SnapshotAnswers>();

  template <typename Change>
  void changeGeometry(Change&& change);
  template <typename Read>
  auto readGeometry(Read&& read) const {
    std::lock_guard lock(geometryMutex);
    return read(geometry);
  }

  // Steps of the draw cycle (render mutex held).
  void takeFrameInputs(const VideoFrame& frame);
  bool updateTransform(const VideoFrame& frame);  // false: the viewport has no area
  bool viewportHasArea() const;
  void colorStep(bool newFrame);
  bool colorChangedPending();
  void serveSnapshot();
  // Adds the draw's times (0: none), measured at nowMs, and publishes the record.
  void fillStatistics(double timestamp, int64_t drawCpuNs, int64_t drawGpuNs, int64_t nowMs);
  void requestUpdateIfAuto();
};

// Chromaticities and luminance of implausible mastering metadata replaced (P3-D65, 0.005..1000 nits).
HDRMetadata sanitizeHdrMetadata(const HDRMetadata& in);

}  // namespace zel::abi
