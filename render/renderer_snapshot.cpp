// VideoRenderer snapshots: the request queue, the grab on the render thread and the answer on a thread
// of its own.
#include <cmath>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "core/clock.h"
#include "core/config.h"
#include "core/mem_buffer.h"
#include "core/own_thread.h"
#include "render/video_renderer_private.h"
#include "zel/log.h"

namespace zel::abi {
namespace {

// A bigger picture is not a display's; its buffer could not be had anyway.
constexpr int64_t kMaxSnapshotSide = 16384;

// A null request tells the callback that the snapshot failed.
void runAnswer(const VideoRenderer::SnapshotCallback& callback, const SnapshotRequest* request, double timestamp) {
  try {
    callback(request, timestamp);
  } catch (const std::exception& e) {  // nobody could catch it on this thread
    std::clog << LogLevel::Warning << "snapshot callback failed: " << e.what() << std::endl;
  } catch (...) {
    std::clog << LogLevel::Warning << "snapshot callback failed" << std::endl;
  }
}

}  // namespace

// Answers run one at a time in the order posted, since at most one drain is under way. The request
// is copied, so the caller's record may go once this returns.
void SnapshotAnswers::post(const VideoRenderer::SnapshotCallback& callback, const SnapshotRequest* request,
                           double timestamp) {
  if (!callback) return;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back({callback, request != nullptr, request ? *request : SnapshotRequest{}, timestamp});
    if (draining_) return;  // the thread under way answers it after those before
    draining_ = true;
  }
  try {
    // The shared pointer keeps this object alive until the drain ends, even if its owner lets go
    // of it meanwhile.
    zel::startDetachedThread([self = shared_from_this()] { self->drain(); });
  } catch (const std::system_error& e) {
    std::clog << LogLevel::Warning << "snapshot: no thread for the answer (" << e.what()
              << "): answering on this thread" << std::endl;
    // draining_ is already set, so answers posted meanwhile by other threads are served by this
    // loop too.
    drain();
  }
}

void SnapshotAnswers::drain() {
  for (;;) {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        // Cleared under the same lock as the empty test. With a gap between them, a post could see
        // draining_ still set and leave its answer with nobody to run it.
        draining_ = false;
        return;
      }
      answer = std::move(pending_.front());
      pending_.pop_front();
    }
    // Run without the lock, so a callback may ask for another snapshot or take its time without
    // blocking post().
    runAnswer(answer.callback, answer.grabbed ? &answer.request : nullptr, answer.timestamp);
  }
}

// Holds at most kSlots - 1 requests. The oldest is handed back rather than answered here, so no
// callback runs under the queue's mutex.
bool SnapshotQueue::push(SnapshotSlot&& slot, SnapshotSlot* dropped) {
  std::lock_guard lock(mutex_);
  bool full = false;
  if (static_cast<int>(slots_.size()) == kSlots - 1) {
    *dropped = std::move(slots_.front());
    slots_.pop_front();
    full = true;
  }
  slots_.push_back(std::move(slot));
  pending_ = static_cast<int>(slots_.size());
  return full;
}

bool SnapshotQueue::pop(SnapshotSlot* out) {
  std::lock_guard lock(mutex_);
  if (slots_.empty()) return false;
  *out = std::move(slots_.front());
  slots_.pop_front();
  pending_ = static_cast<int>(slots_.size());
  return true;
}

void VideoRenderer::snapshot(const SnapshotRequest* request, const SnapshotCallback& callback) {
  SnapshotSlot slot;
  if (request) slot.request = *request;
  slot.callback = callback;
  // A request pushed out of the full queue is answered as failed: its caller would otherwise wait for ever
  // (the presenter's answer reports it as a "capture error" event).
  SnapshotSlot dropped;
  if (d_->snapshots.push(std::move(slot), &dropped)) {
    std::clog << LogLevel::Warning << "snapshot: " << SnapshotQueue::kSlots - 1
              << " requests pending, the oldest is answered as failed" << std::endl;
    d_->snapshotAnswers->post(dropped.callback, nullptr, -1.0);
  }
  // The request is served when a frame is drawn, so a draw is asked for whatever the update mode.
  update();
}

// Serves one request per call. The signs of width and height choose the size: none negative gives
// it directly, both negative scale the frame, and one negative takes the viewport.
void VideoRenderer::Private::serveSnapshot() {
  SnapshotSlot slot;
  if (!snapshots.pop(&slot)) return;
  SnapshotRequest& r = slot.request;
  std::clog << LogLevel::Debug << "******** snapshot requested size: " << r.width << "x" << r.height
            << "*********" << std::endl;
  const int64_t fw = current.width(), fh = current.height();
  int64_t w = r.width, h = r.height;
  bool viewport = false;
  if (w >= 0 && h >= 0) {
    bool mapped = false;
    if (w == 0 && h == 0 && pointMap.count.load() > 0) {
      std::lock_guard lock(pointMap.mutex);
      const float* p = pointMap.points;
      // With a point map the default size is the part of the frame it shows: x from 0.25 to 0.75
      // of a 1920 wide frame gives 960. fabs allows for mirrored corners.
      w = static_cast<int64_t>(static_cast<double>(fw) * std::fabs(p[4] - p[0]));
      h = static_cast<int64_t>(static_cast<double>(fh) * std::fabs(p[5] - p[1]));
      mapped = true;
    }
    if (!mapped) {
      if (w == 0) w = fw;
      if (h == 0) h = fh;
    }
  } else if (w < 0 && h < 0) {
    // The two negatives form a fraction: -1 and -2 give 1920 * -1 / -2 = 960, half the frame.
    // Multiplying first keeps the integer division from cutting the fraction to 0.
    w = fw * r.width / r.height;
    h = fh * r.width / r.height;
  } else {
    std::lock_guard lock(geometryMutex);
    const Geometry& g = geometry;
    w = static_cast<int64_t>((g.right - g.left) * g.surfaceWidth);
    h = static_cast<int64_t>((g.bottom - g.top) * g.surfaceHeight);
    viewport = true;
  }
  int64_t stride = r.stride > 0 ? r.stride : w * 4;
  // Each refusal below goes through here, so the caller gets an answer on failure as well.
  const auto fail = [&](const char* why) {
    std::clog << LogLevel::Warning << "snapshot failed @" << lastDrawnTimestamp << ": " << why << std::endl;
    snapshotAnswers->post(slot.callback, nullptr, lastDrawnTimestamp);
  };
  // Checked before the buffer size is worked out, so stride * h is formed from a bounded height.
  if (w <= 0 || h <= 0 || w > kMaxSnapshotSide || h > kMaxSnapshotSide) return fail("size out of range");
  if (stride < w * 4) return fail("stride below 4 bytes a pixel");
  if (!r.data) {
    r.data = MemBuffer2D::create(stride, h);
    if (!r.data) return fail("no memory for the picture");
  } else if (!r.data->data() || r.data->size() < static_cast<size_t>(stride * h)) {
    return fail("buffer smaller than stride x height");
  }
  VideoFrame out(static_cast<int>(w), static_cast<int>(h), VideoFormat(PixelFormat::rgba));
  // The buffer delivered at the end is r.data, so the frame has to be filled in that buffer and
  // not in one of its own.
  out.addBuffer(r.data, -1);
  // Read once, so that begin and stop agree even if the switch is changed during the grab.
  const bool gpuTiming = globalConfig().redrawResetFlag.load();
  if (gpuTiming && grabTimer) grabTimer->begin();
  grabPoint.begin(nowNs());
  const bool grabbed = owner->grabFromOffscreenSurface(&out, viewport);
  const int64_t cpu = grabPoint.end(nowNs());
  const uint64_t gpu = gpuTiming && grabTimer ? grabTimer->stop() : 0;
  {
    std::lock_guard lock(stats.mutex);
    // A zero means that there is no measurement to add; counting it would pull the average down.
    if (cpu) stats.grabCpu.add(cpu);
    if (gpu) stats.grabGpu.add(static_cast<int64_t>(gpu));
  }
  // Tested after both timers have been stopped, so a failed grab leaves none of them running.
  if (!grabbed) return fail("the back-end could not grab");
  SnapshotRequest delivered;
  delivered.format = out.format().format();
  delivered.data = r.data;
  // The size and stride actually used, which differ from the request where it held zeros or
  // negatives.
  delivered.width = static_cast<int32_t>(w);
  delivered.height = static_cast<int32_t>(h);
  delivered.stride = static_cast<int32_t>(stride);
  delivered.flag = r.flag;
  snapshotAnswers->post(slot.callback, &delivered, lastDrawnTimestamp);
}

}  // namespace zel::abi
