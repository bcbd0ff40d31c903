#include "ffmpeg/plugin/interrupt_state.h"

#include <iostream>

#include "core/clock.h"
#include "ffmpeg/plugin/pipe_open_release.h"
#include "zel/log.h"

namespace ffmpeg {

void InterruptState::requestAbort() {
  abort_.store(true);
  // The opening thread may not be waiting in the kernel yet (the pipe has no reader to release): try
  // again until it is, or its open ended, for a bounded time.
  const int64_t deadline = zel::nowNs() + 1000 * 1000000LL;
  for (;;) {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      path = openingPath_;
    }
    if (path.empty() || releasePipeOpen(path) || zel::nowNs() > deadline) return;
    zel::sleepForMs(1);
  }
}

bool InterruptState::beginOpen(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (abort_.load()) return false;
  openingPath_ = localPathOf(url);
  return true;
}

void InterruptState::endOpen() {
  std::lock_guard lock(mutex_);
  openingPath_.clear();
}

void InterruptState::begin() {
  abortReported_.store(false, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  startNs_ = zel::nowNs();
}

void InterruptState::setTimeout(int64_t ms, TimeoutCallback callback) {
  auto shared = callback ? std::make_shared<const TimeoutCallback>(std::move(callback)) : nullptr;
  std::lock_guard lock(mutex_);
  timeoutMs_ = ms;
  onTimeout_ = std::move(shared);
}

avrt::AVIOInterruptCB InterruptState::callback() { return {&interruptCallback, this}; }

int InterruptState::poll() {
  if (abort_.load()) {
    // FFmpeg polls many times per operation; one line says why it ended.
    if (!abortReported_.exchange(true)) std::clog << zel::abi::LogLevel::Info << "interrupted by user" << std::endl;
    return 1;
  }
  int64_t elapsedMs = 0;
  std::shared_ptr<const TimeoutCallback> callback;
  {
    std::lock_guard lock(mutex_);
    if (timeoutMs_ == INT64_MAX) return 0;
    elapsedMs = (zel::nowNs() - startNs_) / 1000000;
    if (elapsedMs < timeoutMs_) return 0;
    callback = onTimeout_;
  }
  if (!callback) return 1;
  return (*callback)(elapsedMs) ? 1 : 0;
}

int interruptCallback(void* opaque) { return opaque ? static_cast<InterruptState*>(opaque)->poll() : 0; }

}  // namespace ffmpeg
