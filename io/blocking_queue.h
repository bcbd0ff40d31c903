// A bounded mutex-and-condition-variable queue that moves items between two threads.
//
// Threads: one producer (push) and one consumer (pop, front, back) per queue, plus control calls
// (clear, close, reopen, setCapacity, setReadyThreshold, peek, peekBack and the flag setters) from any thread.
// Every operation takes the queue's mutex; waits release it. The fill rules (isReady, isFull, isLow) and
// the bookkeeping hooks (onPush, onPop, reset) run under that mutex, so subclasses keep their counters
// without atomics. onPush sees the item already appended (the newest), onPop the item already removed,
// so the counters always describe what the list holds.
//
// pop has no time-out: owners unblock a waiting consumer by pushing a marker item or by closing the
// queue. popFor waits at most the given time. close wakes both sides: push fails from then on, pop
// hands out what is still held and then fails instead of waiting, until reopen.
//
// setBlocked(true) holds both sides: push waits as if the queue were full and pop as if it were empty,
// until setBlocked(false) (a paused player keeps its frames in place this way). close overrides it.
//
// Ownership: the queue owns its items; pop moves one out to the consumer, clear destroys the rest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>

namespace zel {

template <typename T>
class BlockingQueue {
public:
  BlockingQueue() = default;
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;
  virtual ~BlockingQueue() = default;

  // Waits while the queue is full, then appends. Consumers are woken when the queue is ready, or on every
  // push when wakeOnReadyOnly is off. False (the item is dropped) when the queue is or gets closed.
  bool push(T item) {
    std::unique_lock lock(mutex_);
    if (pushWaits()) {
      producerWaiting_ = true;
      notFull_.wait(lock, [this] { return !pushWaits(); });
    }
    producerWaiting_ = false;
    if (closed_) return false;
    items_.push_back(std::move(item));
    onPush(items_.back());
    if (isReady() || !wakeOnReadyOnly_) notEmpty_.notify_all();
    return true;
  }

  // push waiting at most `timeout` for room: 1 appended, 0 still full (the item is left in place), -1
  // closed (dropped).
  int pushFor(T& item, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (pushWaits()) {
      producerWaiting_ = true;
      if (notFull_.wait_until(lock, deadline) == std::cv_status::timeout && pushWaits()) return 0;
    }
    producerWaiting_ = false;
    if (closed_) return -1;
    items_.push_back(std::move(item));
    onPush(items_.back());
    if (isReady() || !wakeOnReadyOnly_) {
      underrun_ = false;
      notEmpty_.notify_all();
    }
    return 1;
  }

  // Waits while the queue is empty, then moves the oldest item into out. Returns the number of items
  // held before the pop; 0 when the queue is closed and empty (out is then unchanged).
  int64_t pop(T& out) {
    std::unique_lock lock(mutex_);
    while (items_.empty() || (blocked_ && !closed_)) {
      if (closed_) return 0;
      if (items_.empty()) underrun_ = true;
      notEmpty_.wait(lock);
    }
    return popLocked(out);
  }

  // pop waiting at most `timeout`; 0 when nothing arrived in time or the queue is closed and empty (out
  // is then unchanged).
  int64_t popFor(T& out, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (items_.empty() || (blocked_ && !closed_)) {
      if (closed_) return 0;
      if (items_.empty()) underrun_ = true;
      if (notEmpty_.wait_until(lock, deadline) == std::cv_status::timeout &&
          (items_.empty() || (blocked_ && !closed_)))
        return 0;
    }
    return popLocked(out);
  }

  // Refuses further pushes and wakes every waiting producer and consumer; what is held can still be
  // popped. Closing twice does nothing more.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    producerWaiting_ = false;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }
  // While blocked, push and pop wait (pushFor and popFor up to their time-out); unblocking wakes both.
  void setBlocked(bool on) {
    std::lock_guard lock(mutex_);
    blocked_ = on;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }
  bool blocked() const {
    std::lock_guard lock(mutex_);
    return blocked_;
  }
  // Accepts pushes again after close.
  void reopen() {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Oldest or newest item, or `fallback` when empty. Only the consumer thread may use the pointer, and
  // only until its next pop.
  T* front(T* fallback = nullptr) {
    std::lock_guard lock(mutex_);
    return items_.empty() ? fallback : &items_.front();
  }
  T* back(T* fallback = nullptr) {
    std::lock_guard lock(mutex_);
    return items_.empty() ? fallback : &items_.back();
  }

  // Copies the oldest item into out; false when empty.
  bool peek(T& out) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return false;
    out = items_.front();
    return true;
  }
  // Copies the newest item into out; false when empty.
  bool peekBack(T& out) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return false;
    out = items_.back();
    return true;
  }

  // Drops every item (destroyed before the mutex is released) and wakes waiting producers; the queue
  // must then fill up again before it is ready.
  void clear() {
    std::list<T> old;  // destroyed after the lock is released: an item's destructor may use the queue
    std::lock_guard lock(mutex_);
    old.swap(items_);
    notFull_.notify_all();
    underrun_ = true;
    producerWaiting_ = false;
    reset();
  }

  // Full at n items; 0 means no limit. A producer waiting for room is woken when the queue is no longer
  // full.
  void setCapacity(uint64_t n) {
    std::lock_guard lock(mutex_);
    capacity_ = n;
    if (!isFull()) notFull_.notify_all();
  }
  // Ready when more than n items are held (a subclass may give the threshold another meaning).
  void setReadyThreshold(uint64_t n) {
    std::lock_guard lock(mutex_);
    readyThreshold_ = n;
    if (isReady()) notEmpty_.notify_all();
  }
  void setLowMark(uint64_t n) {
    std::lock_guard lock(mutex_);
    lowMark_ = n;
  }
  void setWakeOnReadyOnly(bool on) {
    std::lock_guard lock(mutex_);
    wakeOnReadyOnly_ = on;
  }

  int64_t count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(items_.size());
  }
  bool empty() const { return count() == 0; }
  // The consumer emptied a queue that has a ready threshold: it must refill before it is ready again.
  bool underrun() const {
    std::lock_guard lock(mutex_);
    return underrun_;
  }
  void setUnderrun(bool on) {
    std::lock_guard lock(mutex_);
    underrun_ = on;
  }
  uint64_t readyThreshold() const {
    std::lock_guard lock(mutex_);
    return readyThreshold_;
  }
  bool producerWaiting() const {
    std::lock_guard lock(mutex_);
    return producerWaiting_;
  }
  bool ready() const {
    std::lock_guard lock(mutex_);
    return isReady();
  }
  bool full() const {
    std::lock_guard lock(mutex_);
    return isFull();
  }
  bool low() const {
    std::lock_guard lock(mutex_);
    return isLow();
  }

protected:
  // Fill rules and bookkeeping, all called with mutex_ held.
  virtual bool isReady() const { return items_.size() > readyThreshold_; }
  virtual bool isFull() const { return capacity_ != 0 && items_.size() >= capacity_; }
  virtual bool isLow() const { return items_.size() <= lowMark_; }
  virtual void onPop(const T&) {}
  virtual void onPush(const T&) {}
  virtual void reset() {}

  // Removes the oldest item with the same bookkeeping as a pop (for subclasses that trim under the lock).
  void dropFrontLocked() {
    T item = std::move(items_.front());
    items_.pop_front();
    onPop(item);
  }

  mutable std::mutex mutex_;
  std::list<T> items_;
  bool wakeOnReadyOnly_ = true;
  bool underrun_ = true;
  bool producerWaiting_ = false;
  bool closed_ = false;
  bool blocked_ = false;
  uint64_t readyThreshold_ = 0;
  uint64_t capacity_ = ~uint64_t{0};
  uint64_t lowMark_ = ~uint64_t{0};
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;

private:
  bool pushWaits() const { return (isFull() || blocked_) && !closed_; }

  int64_t popLocked(T& out) {
    const auto n = static_cast<int64_t>(items_.size());
    underrun_ = (n == 1 && readyThreshold_ != 0);
    out = std::move(items_.front());
    items_.pop_front();
    onPop(out);
    if (isLow()) {
      producerWaiting_ = false;
      notFull_.notify_all();
    }
    return n;
  }
};

}  // namespace zel
