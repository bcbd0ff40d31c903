// The frames an "MFT" decoder made but has not handed to its base yet. With an asynchronous transform
// they are made on Media Foundation's work-queue threads, while the decoder bases' frame lists take no
// lock: the frames wait here and the decode thread hands them on (decode, processOutput).
//
// Threads: push on any thread; takeAll and clear on the decode thread; one mutex.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace zel {

template <typename Frame>
class MFTFrameQueue {
 public:
  void push(Frame&& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  // The waiting frames in their order; the queue is empty after.
  std::vector<Frame> takeAll() {
    std::vector<Frame> out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.swap(frames_);
    return out;
  }
  void clear() { takeAll(); }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

}  // namespace zel
