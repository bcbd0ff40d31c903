// Holds the thread that hands video on (a decode thread or the controller's video thread) in the
// application's frame callback, before the frame is paced and presented: at the first valid frame the
// predicate accepts, until released. Once released every frame passes.
//
// Threads: the callback runs on the thread handing video on; the rest on the test thread. Ownership: the
// hold installs its callback through the given function and removes it when it goes (released first).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "zel/video_frame.h"

namespace zel::test {

class FrameHold {
 public:
  using Callback = std::function<int(abi::VideoFrame&, int)>;
  FrameHold(std::function<void(Callback)> install, std::function<bool(const abi::VideoFrame&)> holds)
      : install_(std::move(install)) {
    install_([this, holds = std::move(holds)](abi::VideoFrame& f, int) {
      if (!f.isValid() || !holds(f)) return 0;
      std::unique_lock lock(mutex_);
      if (released_) return 0;
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return 0;
    });
  }
  ~FrameHold() {
    release();
    install_(Callback());
  }
  FrameHold(const FrameHold&) = delete;
  FrameHold& operator=(const FrameHold&) = delete;

  bool holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  bool waitHolding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return holding_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::function<void(Callback)> install_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

}  // namespace zel::test
