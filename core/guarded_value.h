// GuardedValue<T>: a value that threads may set and read at the same time; a read is a copy made under
// the value's own lock, so no reader ever sees a value while it changes.
//
// Threads: any thread. The lock is held only for the copy, the assignment or the update function, which
// must not reach the same value again.
#pragma once

#include <mutex>
#include <utility>

namespace zel {

template <typename T>
class GuardedValue {
 public:
  GuardedValue() = default;
  explicit GuardedValue(T value) : value_(std::move(value)) {}
  GuardedValue(const GuardedValue&) = delete;
  GuardedValue& operator=(const GuardedValue&) = delete;

  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(T value) {
    // The old value is released after the lock, outside it.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(value_, value);
    }
  }
  // Runs change(value) under the lock, for changes that depend on the current value.
  template <typename Change>
  void update(Change&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace zel
