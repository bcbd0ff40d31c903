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
// push and pop signal the other side only when it waits, and after releasing the mutex, so a woken thread
// does not block on the mutex its waker still holds. A producer waiting in pushFor with a batch is woken
// once the queue is low and the consumer has taken that batch since the wait began (or half of what was
// held, or everything): it then pushes a batch at once rather than one item a pop.
//
// Ownership: the queue owns its items; pop moves one out to the consumer, clear destroys the rest.
#pragma once

#include <algorithm>
#include <atomic>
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
    std::unique_lock lock = lockForItem();
    if (pushWaits()) {
      producerWaiting_ = true;
      ++producersWaiting_;
      heldAtWait_ = items_.size();
      wakeBatch_ = 1;
      notFull_.wait(lock, [this] { return !pushWaits(); });
      --producersWaiting_;
    }
    producerWaiting_ = false;
    if (closed_) return false;
    appendLocked(std::move(item));
    const bool wake = (isReady() || !wakeOnReadyOnly_) && consumersWaiting_ > 0;
    lock.unlock();
    if (wake) notEmpty_.notify_all();
    return true;
  }

  // push waiting at most `timeout` for room: 1 appended, 0 still full (the item is left in place), -1
  // closed (dropped). With a batch above 1 a full queue wakes it only once the consumer has taken that many
  // (see above), or at the time-out, which then finds room.
  int pushFor(T& item, std::chrono::milliseconds timeout, size_t batch = 1) {
    std::unique_lock lock = lockForItem();
    std::chrono::steady_clock::time_point deadline{};  // read from the clock only when it has to wait
    while (pushWaits()) {
      if (deadline == std::chrono::steady_clock::time_point{}) deadline = std::chrono::steady_clock::now() + timeout;
      producerWaiting_ = true;
      ++producersWaiting_;
      heldAtWait_ = items_.size();
      wakeBatch_ = batch;
      const bool timedOut = notFull_.wait_until(lock, deadline) == std::cv_status::timeout;
      --producersWaiting_;
      if (timedOut && pushWaits()) return 0;
    }
    producerWaiting_ = false;
    if (closed_) return -1;
    appendLocked(std::move(item));
    bool wake = false;
    if (isReady() || !wakeOnReadyOnly_) {
      underrun_ = false;
      wake = consumersWaiting_ > 0;
    }
    lock.unlock();
    if (wake) notEmpty_.notify_all();
    return 1;
  }

  // Waits while the queue is empty, then moves the oldest item into out. Returns the number of items
  // held before the pop; 0 when the queue is closed and empty (out is then unchanged).
  int64_t pop(T& out) {
    std::unique_lock lock = lockForItem();
    while (items_.empty() || (blocked_ && !closed_)) {
      if (closed_) return 0;
      if (items_.empty()) underrun_ = true;
      ++consumersWaiting_;
      notEmpty_.wait(lock);
      --consumersWaiting_;
    }
    return popLocked(out, lock);
  }

  // pop waiting at most `timeout`; 0 when nothing arrived in time or the queue is closed and empty (out
  // is then unchanged).
  int64_t popFor(T& out, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock = lockForItem();
    while (items_.empty() || (blocked_ && !closed_)) {
      if (closed_) return 0;
      if (items_.empty()) underrun_ = true;
      ++consumersWaiting_;
      const bool timedOut = notEmpty_.wait_until(lock, deadline) == std::cv_status::timeout;
      --consumersWaiting_;
      if (timedOut && (items_.empty() || (blocked_ && !closed_))) return 0;
    }
    return popLocked(out, lock);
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
  // underrun() on a queue with a ready threshold, without the mutex (a snapshot: the consumer thread and
  // the producer's checks ask it at every item).
  bool mustRefill() const {
    return underrun_.load(std::memory_order_relaxed) && readyThreshold_.load(std::memory_order_relaxed) != 0;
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
    releaseFrontLocked();
    onPop(item);
  }

  // Up to this many list nodes of popped items are kept for later pushes, so a queue whose producer and
  // consumer are different threads does not allocate on one and free on the other for every item. Only
  // for items whose moved-from state holds nothing (0, the default: nodes are freed).
  size_t spareLimit_ = 0;

  mutable std::mutex mutex_;
  std::list<T> items_;
  bool wakeOnReadyOnly_ = true;
  std::atomic<bool> underrun_{true};  // written under the mutex; atomic for mustRefill
  bool producerWaiting_ = false;
  bool closed_ = false;
  bool blocked_ = false;
  std::atomic<uint64_t> readyThreshold_{0};  // as underrun_
  uint64_t capacity_ = ~uint64_t{0};
  uint64_t lowMark_ = ~uint64_t{0};
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;

private:
  bool pushWaits() const { return (isFull() || blocked_) && !closed_; }

  // The mutex for a push or a pop. Both sides take it for every item and hold it briefly: a side that finds
  // it held tries again a few times before it sleeps, as a sleep and its wake-up cost far more than the
  // other side's hold.
  std::unique_lock<std::mutex> lockForItem() {
    for (int i = 0; i < 64; ++i) {
      if (mutex_.try_lock()) return std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
      cpuRelax();
    }
    return std::unique_lock<std::mutex>(mutex_);
  }
  static void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  void appendLocked(T&& item) {
    if (spare_.empty()) {
      items_.push_back(std::move(item));
    } else {
      items_.splice(items_.end(), spare_, spare_.begin());
      items_.back() = std::move(item);
    }
    onPush(items_.back());
  }
  // The front node, its item moved out already, goes to the spare nodes or is freed.
  void releaseFrontLocked() {
    if (spare_.size() < spareLimit_) spare_.splice(spare_.end(), items_, items_.begin());
    else items_.pop_front();
  }

  int64_t popLocked(T& out, std::unique_lock<std::mutex>& lock) {
    const auto n = static_cast<int64_t>(items_.size());
    underrun_ = (n == 1 && readyThreshold_ != 0);
    out = std::move(items_.front());
    releaseFrontLocked();
    onPop(out);
    bool wake = false;
    if (isLow() && (producersWaiting_ == 0 || batchTaken())) {
      producerWaiting_ = false;
      wake = producersWaiting_ > 0;
    }
    lock.unlock();
    if (wake) notFull_.notify_all();
    return n;
  }

  // The waiting producer's batch is taken (always, for a producer that waits without one).
  bool batchTaken() const {
    if (wakeBatch_ <= 1) return true;
    const size_t batch = std::max<size_t>(1, std::min(wakeBatch_, heldAtWait_ / 2));
    return items_.empty() || items_.size() + batch <= heldAtWait_;
  }

  std::list<T> spare_;  // see spareLimit_
  size_t heldAtWait_ = 0;  // items held when the waiting producer began to wait
  size_t wakeBatch_ = 1;   // the waiting producer's batch
  int consumersWaiting_ = 0;
  int producersWaiting_ = 0;
};

}  // namespace zel
