// The render thread of the renderer state: requested times rendered by libass in order, the rendered sets
// kept until the graphics thread takes them, and the look-up of the set for a time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/format_string.h"
#include "core/thread_name.h"
#include "subtitle/libass_renderer_state.h"
#include "subtitle/libass_runtime.h"
#include "zel/log.h"
#include "zel/video_format.h"

namespace zel {
namespace {

using abi::LogLevel;
using abi::SubtitleFrame;
namespace ass = libass;

constexpr double kReuseWindow = 1.0 / 120.0;  // the current set serves times this close to its own
constexpr double kMatchWindow = 0.001;        // a request or result matches a time this close
constexpr auto kWaitLimit = std::chrono::seconds(1);
constexpr auto kRequestSpin = std::chrono::microseconds(100);
constexpr auto kResultSpin = std::chrono::milliseconds(1);
// Rendered sets kept for images() to take: those of the next few frames. Nothing takes them while the
// application draws nothing (a hidden window, frames taken through callbacks), so the oldest go first.
constexpr size_t kMaxStoredResults = 8;

bool near(double a, double b, double window) { return std::fabs(a - b) < window; }

// Takes the lock, trying for a while before sleeping on it: a render holds it for well under a millisecond
// mostly, and a thread that slept on it wakes that much later than one that looks again.
void lockSoon(std::unique_lock<std::mutex>& lock) {
  const auto until = std::chrono::steady_clock::now() + kResultSpin;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) {
      lock.lock();
      return;
    }
    std::this_thread::yield();
  }
}

}  // namespace

void LibassRendererState::startThread() {
  std::lock_guard thread(threadMutex_);
  if (thread_.joinable()) return;
  {
    std::lock_guard requests(requestMutex_);
    stopRequested_ = false;
  }
  running_ = true;  // from here on, until the thread ends, requests are taken
  try {
    thread_ = std::thread(&LibassRendererState::renderThreadEntry, weak_from_this(), static_cast<const void*>(this));
  } catch (const std::system_error& e) {
    running_ = false;
    std::clog << LogLevel::Warning << "ass render thread not started: " << e.what() << std::endl;
  }
}

void LibassRendererState::stopThread() {
  std::lock_guard thread(threadMutex_);
  {
    std::lock_guard requests(requestMutex_);
    stopRequested_ = true;
  }
  requestCond_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LibassRendererState::renderThreadEntry(std::weak_ptr<LibassRendererState> weak, const void* address) {
  if (std::shared_ptr<LibassRendererState> state = weak.lock()) {
    setThreadName(formatString("zel.ass%p", address));
    state->renderLoop();
  }
}

void LibassRendererState::renderLoop() {
  if (!bitmapMode_ && renderer_) {
    std::clog << LogLevel::Debug << formatString("%p starting ass render thread", static_cast<void*>(this))
              << std::endl;
    renderRequests();
  }
  {
    std::lock_guard requests(requestMutex_);
    requests_.clear();
  }
  std::lock_guard results(resultMutex_);
  running_ = false;
  resultCond_.notify_all();
}

void LibassRendererState::renderRequests() {
  for (;;) {
    std::unique_lock requests(requestMutex_);
    if (requests_.empty() && !stopRequested_) {
      // The next request mostly follows a render within a draw: looked for a short while before sleeping
      // (without the lock, which the callers take), it is taken without the wake-up of a sleeping thread.
      const uint64_t seen = requestsMade_;
      requests.unlock();
      for (const auto until = std::chrono::steady_clock::now() + kRequestSpin;
           requestsMade_ == seen && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
      requests.lock();
    }
    // The stop flag is written under this lock and tested before every wait, so no stop is missed.
    requestCond_.wait(requests, [this] { return stopRequested_ || !requests_.empty(); });
    if (stopRequested_ || bitmapMode_) break;
    const double t = requests_.front();
    renderingTime_ = t;
    requests_.pop_front();
    requests.unlock();

    // The render and its result in one hold of the result lock: a caller of images waiting for that lock
    // wakes once, to the result, instead of once for the render and again for the result.
    std::unique_lock results(resultMutex_);
    std::shared_ptr<abi::SubImageSet> rendered = render(t);
    if (!results_.empty() && results_.back()->timestamp > t) {
      std::clog << LogLevel::Debug << "clear old subimages after flush" << std::endl;
      results_.clear();
    }
    if (rendered) storeResult(std::move(rendered));
    renderingTime_ = -1.0;
    ++rendersDone_;
    // Signalled after the unlock, so a waiter does not wake to a lock still held; the change it waits for
    // was made under the lock, so it cannot be missed.
    results.unlock();
    resultCond_.notify_all();
  }
  std::clog << LogLevel::Debug << formatString("%p exit ass render thread requested...", static_cast<void*>(this))
            << std::endl;
}

void LibassRendererState::storeResult(std::shared_ptr<abi::SubImageSet> rendered) {
  // A render of a time already stored replaces it: the newer one has the newer events and style.
  if (!results_.empty() && results_.back()->timestamp == rendered->timestamp) results_.pop_back();
  results_.push_back(std::move(rendered));
  while (results_.size() > kMaxStoredResults) results_.pop_front();
}

std::shared_ptr<abi::SubImageSet> LibassRendererState::render(double seconds) {
  if (!renderer_) return nullptr;
  applyStyle();
  int changed = 2;
  const ASS_Image* list =
      ass::ass_render_frame(renderer_, track_, static_cast<long long>(seconds * 1000.0), &changed);
  if (!list) {
    lastRendered_.reset();
    return nullptr;
  }
  if (std::shared_ptr<abi::SubImageSet> reused = reuseLastRendered(list, changed, seconds)) {
    lastRendered_ = reused;
    return reused;
  }
  lastRendered_ = makeImageSet(list, renderFrameWidth_, renderFrameHeight_, seconds, regionsDebug_, regionsMax_);
  if (lastRendered_) lastRendered_->outputCoordinates = renderOutputCoordinates_;
  return lastRendered_;
}

std::shared_ptr<abi::SubImageSet> LibassRendererState::reuseLastRendered(const ASS_Image* list, int changed,
                                                                        double seconds) {
  if ((changed != 0 && changed != 1) || !lastRendered_) return nullptr;
  // One new corner cannot place several regions: such a set is drawn anew.
  if (changed == 1 && lastRendered_->images.size() > 1) return nullptr;
  auto reused = std::make_shared<abi::SubImageSet>(*lastRendered_);
  reused->timestamp = seconds;
  reused->width = renderFrameWidth_;
  reused->height = renderFrameHeight_;
  if (changed == 1 && !reused->images.empty()) {
    RegionRect box;
    for (const ASS_Image* image = list; image; image = image->next) {
      if (image->w > 0 && image->h > 0 && (image->color & 0xFF) != 255)
        box.unite({image->dst_x, image->dst_y, image->dst_x + image->w, image->dst_y + image->h});
    }
    reused->positions.assign(1, {box.valid() ? box.x0 : 0, box.valid() ? box.y0 : 0});
  }
  return reused;
}

void LibassRendererState::requestRender(double seconds) {
  {
    std::lock_guard requests(requestMutex_);
    pendingTime_ = seconds;
  }
  if (!std::isfinite(seconds)) return;
  if (bitmapMode_) {
    convertBitmapAt(seconds);
    return;
  }
  if (!renderer_ || !msInRange(seconds * 1000.0)) return;
  {
    std::lock_guard requests(requestMutex_);
    requests_.push_back(seconds);
    ++requestsMade_;
  }
  requestCond_.notify_one();
}

void LibassRendererState::convertBitmapAt(double seconds) {
  int frameWidth, frameHeight;
  bool outputCoordinates;
  {
    std::lock_guard geometry(geometryMutex_);  // taken inside no other lock
    frameWidth = frameWidth_, frameHeight = frameHeight_, outputCoordinates = fitMode_ == 1;
  }
  std::lock_guard bitmaps(bitmapMutex_);
  if (bitmapFrames_.empty()) return;
  auto after = std::upper_bound(bitmapFrames_.begin(), bitmapFrames_.end(), seconds,
                                [](double t, const SubtitleFrame& f) { return t < f.timestamp(); });
  const SubtitleFrame& frame = after == bitmapFrames_.begin() ? *after : *std::prev(after);
  if (!frame.contains(seconds)) return;
  std::lock_guard results(resultMutex_);
  auto at = std::lower_bound(bitmapSets_.begin(), bitmapSets_.end(), frame.timestamp(),
                             [](const std::shared_ptr<abi::SubImageSet>& s, double t) { return s->timestamp < t; });
  if (at != bitmapSets_.end() && (*at)->timestamp == frame.timestamp()) return;
  std::shared_ptr<abi::SubImageSet> converted = bitmapFrameToImageSet(frame, scale_, logBitmapConversion_);
  if (!converted) return;
  if (converted->width <= 0 || converted->height <= 0) {
    // A stream without a canvas size: its bitmaps are placed on the picture libass would draw into.
    converted->width = frameWidth;
    converted->height = frameHeight;
  }
  converted->outputCoordinates = outputCoordinates;
  bitmapSets_.insert(at, std::move(converted));
}

std::shared_ptr<abi::SubImageSet> LibassRendererState::images(double seconds) {
  if (bitmapMode_) return bitmapImages(seconds);
  std::shared_ptr<abi::SubImageSet> found = waitImages(seconds);
  std::lock_guard results(resultMutex_);
  current_ = found;
  return found;
}

std::shared_ptr<abi::SubImageSet> LibassRendererState::bitmapImages(double seconds) {
  std::lock_guard results(resultMutex_);
  if (current_ && near(current_->timestamp, seconds, kReuseWindow)) return current_;
  std::shared_ptr<abi::SubImageSet> match;
  for (size_t i = 0; i < bitmapSets_.size() && bitmapSets_[i]->timestamp <= seconds; ++i) {
    const std::shared_ptr<abi::SubImageSet>& s = bitmapSets_[i];
    if (s->images.empty() || !(seconds < s->timestamp + s->duration + kReuseWindow)) continue;
    if (s->duration == SubtitleFrame::kOpenEnded && i + 1 < bitmapSets_.size())
      s->duration = bitmapSets_[i + 1]->timestamp - s->timestamp;
    if (seconds < s->timestamp + s->duration + kReuseWindow) {
      match = s;
      break;
    }
  }
  current_ = match;
  return match;
}

void LibassRendererState::pruneEndedCaptions(double seconds) {
  const long long ms = std::llround(seconds * 1000.0);
  int ended = 0;
  while (ended < track_->n_events && track_->events[ended].Start + track_->events[ended].Duration < ms) ++ended;
  if (ended == 0) return;
  for (int i = 0; i < ended; ++i) ass::ass_free_event(track_, i);
  std::memmove(track_->events, track_->events + ended, sizeof(ASS_Event) * (track_->n_events - ended));
  track_->n_events -= ended;
  eventPositions_.clear();
}

std::shared_ptr<abi::SubImageSet> LibassRendererState::waitImages(double seconds) {
  if (!renderer_ || !msInRange(seconds * 1000.0)) return nullptr;
  {
    // Requests behind the displayed time are dropped before waiting for the result lock, which a render
    // in progress holds: the thread then skips them.
    std::lock_guard requests(requestMutex_);
    // A request within the match window is this time's own: kept, or a request just made would be lost.
    while (!requests_.empty() && requests_.front() < seconds - kMatchWindow) requests_.pop_front();
  }
  std::unique_lock results(resultMutex_, std::defer_lock);
  lockSoon(results);
  if (captionMode_) pruneEndedCaptions(seconds);
  if (current_ && near(current_->timestamp, seconds, kReuseWindow)) {
    while (!results_.empty() && results_.front()->timestamp <= seconds) results_.pop_front();
    return current_;
  }
  // A request counts as pending only while a thread runs to take it: without one nothing would end the wait.
  auto pending = [&] {
    if (!running_) return false;
    // The thread takes a request and marks it as rendering under requestMutex_: read both under it.
    std::lock_guard requests(requestMutex_);
    const double rendering = renderingTime_.load();
    if (rendering >= 0 && seconds - rendering < kMatchWindow) return true;
    return !requests_.empty() && requests_.front() - seconds < kMatchWindow;
  };
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  bool lookedAgain = false;
  for (;;) {
    while (!results_.empty() && results_.front()->timestamp < seconds - kMatchWindow) results_.pop_front();
    if (!results_.empty()) {
      const std::shared_ptr<abi::SubImageSet>& oldest = results_.front();
      if (oldest->timestamp < 0 || oldest->images.empty()) return nullptr;
      if (oldest->timestamp > seconds + kMatchWindow) return nullptr;  // it stays for its own time
      return oldest;
    }
    if (!pending() || std::chrono::steady_clock::now() >= deadline) {
      if (current_ && near(current_->timestamp, seconds, kReuseWindow)) return current_;
      return nullptr;
    }
    if (!lookedAgain) {
      // Looking again for a while before sleeping takes a render that ends soon without a wake-up's delay.
      lookedAgain = true;
      const uint64_t seen = rendersDone_;
      results.unlock();
      for (const auto until = std::chrono::steady_clock::now() + kResultSpin;
           rendersDone_ == seen && running_ && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
      lockSoon(results);
      continue;
    }
    // The thread changes what this waits for under this lock and signals after every render and when it
    // ends, so no wake-up is missed.
    resultCond_.wait_until(results, deadline);
  }
}

}  // namespace zel
