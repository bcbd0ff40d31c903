// The render thread of the renderer state: requested times rendered by libass in order, the rendered sets
// kept until the graphics thread takes them, and the look-up of the set for a time.
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "core/thread_name.h"
#include "subtitle/libass_renderer_state.h"
#include "subtitle/libass_runtime.h"
#include "zel/log.h"
#include "zel/video_format.h"

namespace zel {
namespace {

using abi::LogLevel;
namespace ass = libass;

constexpr double kReuseWindow = 1.0 / 120.0;  // the current set serves times this close to its own
constexpr double kMatchWindow = 0.001;        // a request or result matches a time this close
constexpr auto kWaitLimit = std::chrono::seconds(1);

bool near(double a, double b, double window) { return std::fabs(a - b) < window; }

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
    // The stop flag is written under this lock and tested before every wait, so no stop is missed.
    requestCond_.wait(requests, [this] { return stopRequested_ || !requests_.empty(); });
    if (stopRequested_ || bitmapMode_) break;
    const double t = requests_.front();
    renderingTime_ = t;
    requests_.pop_front();
    requests.unlock();

    std::shared_ptr<RenderedImages> rendered = render(t);

    std::lock_guard results(resultMutex_);
    if (!results_.empty() && results_.back()->timestamp > t) {
      std::clog << LogLevel::Debug << "clear old subimages after flush" << std::endl;
      results_.clear();
    }
    if (rendered) results_.push_back(std::move(rendered));
    renderingTime_ = -1.0;
    resultCond_.notify_all();
  }
  std::clog << LogLevel::Debug << formatString("%p exit ass render thread requested...", static_cast<void*>(this))
            << std::endl;
}

std::shared_ptr<RenderedImages> LibassRendererState::render(double seconds) {
  std::lock_guard results(resultMutex_);
  if (!renderer_) return nullptr;
  int changed = 2;
  const ASS_Image* list =
      ass::ass_render_frame(renderer_, track_, static_cast<long long>(seconds * 1000.0), &changed);
  if (!list) {
    lastRendered_.reset();
    return nullptr;
  }
  if (changed == 0 && lastRendered_) {
    // Nothing moved: the same images again, under the new time.
    auto same = std::make_shared<RenderedImages>(*lastRendered_);
    same->timestamp = seconds;
    lastRendered_ = same;
    return same;
  }
  lastRendered_ = makeImageSet(list, seconds);
  return lastRendered_;
}

std::shared_ptr<RenderedImages> LibassRendererState::makeImageSet(const ASS_Image* list, double seconds) const {
  auto made = std::make_shared<RenderedImages>();
  made->timestamp = seconds;
  made->set.width = renderFrameWidth_;
  made->set.height = renderFrameHeight_;
  made->set.identityPlacement = renderOutputCoordinates_;
  for (const ASS_Image* image = list; image; image = image->next) {
    const uint32_t transparency = image->color & 0xFF;
    if (image->w <= 0 || image->h <= 0 || !image->bitmap || transparency == 255) continue;
    int strides[4] = {image->w * 4, 0, 0, 0};
    abi::VideoFrame frame(image->w, image->h, abi::VideoFormat(abi::rgba), strides);
    std::shared_ptr<abi::Buffer2D> plane = frame.buffer(0);
    if (!plane || !plane->data()) continue;
    const int stride = frame.bytesPerLine(0);
    const uint8_t r = image->color >> 24, g = (image->color >> 16) & 0xFF, b = (image->color >> 8) & 0xFF;
    for (int y = 0; y < image->h; ++y) {
      const unsigned char* alpha = image->bitmap + static_cast<ptrdiff_t>(y) * image->stride;
      uint8_t* out = plane->data() + static_cast<ptrdiff_t>(y) * stride;
      for (int x = 0; x < image->w; ++x) {
        out[4 * x] = r;
        out[4 * x + 1] = g;
        out[4 * x + 2] = b;
        out[4 * x + 3] = static_cast<uint8_t>(alpha[x] * (255 - transparency) / 255);
      }
    }
    made->set.images.push_back({frame, image->dst_x, image->dst_y});
  }
  return made;
}

void LibassRendererState::requestRender(double seconds) {
  {
    std::lock_guard requests(requestMutex_);
    pendingTime_ = seconds;
  }
  if (bitmapMode_ || !renderer_ || !msInRange(seconds * 1000.0)) return;
  {
    std::lock_guard requests(requestMutex_);
    requests_.push_back(seconds);
  }
  requestCond_.notify_one();
}

std::shared_ptr<RenderedImages> LibassRendererState::images(double seconds) {
  if (bitmapMode_) {
    std::lock_guard results(resultMutex_);
    if (current_ && near(current_->timestamp, seconds, kReuseWindow)) return current_;
    current_.reset();
    return nullptr;
  }
  std::shared_ptr<RenderedImages> found = waitImages(seconds);
  std::lock_guard results(resultMutex_);
  current_ = found;
  return found;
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

std::shared_ptr<RenderedImages> LibassRendererState::waitImages(double seconds) {
  if (!renderer_ || !msInRange(seconds * 1000.0)) return nullptr;
  std::unique_lock results(resultMutex_);
  if (captionMode_) pruneEndedCaptions(seconds);
  if (current_ && near(current_->timestamp, seconds, kReuseWindow)) {
    while (!results_.empty() && results_.front()->timestamp <= seconds) results_.pop_front();
    return current_;
  }
  {
    std::lock_guard requests(requestMutex_);
    while (!requests_.empty() && requests_.front() < seconds) requests_.pop_front();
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
  for (;;) {
    while (!results_.empty() && results_.front()->timestamp < seconds - kMatchWindow) results_.pop_front();
    if (!results_.empty()) {
      const std::shared_ptr<RenderedImages>& oldest = results_.front();
      if (oldest->timestamp < 0 || oldest->set.images.empty()) return nullptr;
      if (oldest->timestamp > seconds + kMatchWindow) return nullptr;  // it stays for its own time
      return oldest;
    }
    if (!pending() || std::chrono::steady_clock::now() >= deadline) {
      if (current_ && near(current_->timestamp, seconds, kReuseWindow)) return current_;
      return nullptr;
    }
    // The thread signals after every render and when it ends, under this lock, so no wake-up is missed.
    resultCond_.wait_until(results, deadline);
  }
}

}  // namespace zel
