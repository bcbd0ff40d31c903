// FreeBufferQueue: the device buffers a back-end has not handed to its API, as a short bounded FIFO of
// pointers. A mutex guards it: a push and a pop that meet in one slot must never lose the pointer, and
// the queue holds only a handful of entries, so the lock is held for a few instructions.
//
// Threads: push and pop from any thread (the API's callback thread gives buffers back while the writer
// takes them); reset only while neither runs (the back-end is closed or opening).
// Ownership: the queue holds pointers only; the back-end owns what they point to.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace zel::audio {

template <typename T>
class FreeBufferQueue {
 public:
  // Empties the queue and makes room for capacity pointers.
  void reset(size_t capacity) {
    std::lock_guard lock(mutex_);
    slots_.assign(capacity, nullptr);
    head_ = 0;
    count_ = 0;
  }

  // Appends item; when the queue is full the oldest entry is dropped to make room. Null is ignored.
  void push(T* item) {
    if (!item) return;
    std::lock_guard lock(mutex_);
    if (slots_.empty()) return;
    if (count_ == slots_.size()) {
      head_ = (head_ + 1) % slots_.size();
      --count_;
    }
    slots_[(head_ + count_) % slots_.size()] = item;
    ++count_;
  }

  // The oldest entry, or null when the queue is empty.
  T* pop() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return nullptr;
    T* item = slots_[head_];
    slots_[head_] = nullptr;
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return item;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T*> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace zel::audio
