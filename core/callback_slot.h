// CallbackSlot: one replaceable application callback that may be replaced or cleared from inside itself.
//
// Threads: enter on any thread (the calling thread holds the Call while the callback runs); set on any
// thread. set replaces the callback at once, so no call of the old one starts after it returns, and waits
// for the calls of the old one that other threads are running, unless the setting thread is itself inside
// a call of any slot: a callback that replaces callbacks returns first, and two callbacks clearing each
// other on two threads do not wait for one another. The slot's mutex guards only the slot; no callback
// runs under it.
// Ownership: the slot owns its callback; a Call shares it, so a callback replaced while it runs is
// destroyed when that call ends (outside the slot's mutex). The slot must outlive its Calls.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zel {

// The calls of every slot the calling thread is inside.
inline int& callbackSlotDepth() {
  thread_local int depth = 0;
  return depth;
}

template <typename Signature>
class CallbackSlot;

template <typename R, typename... Args>
class CallbackSlot<R(Args...)> {
 public:
  using Callback = std::function<R(Args...)>;

  CallbackSlot() = default;
  CallbackSlot(const CallbackSlot&) = delete;
  CallbackSlot& operator=(const CallbackSlot&) = delete;

 private:
  struct Entry {
    explicit Entry(Callback c) : callback(std::move(c)) {}
    const Callback callback;
    std::vector<std::thread::id> inside;  // under the slot's mutex: one per call in progress
  };

 public:
  // One call in progress of the callback that was current when it was entered.
  class Call {
   public:
    Call(Call&& other) noexcept : slot_(other.slot_), entry_(std::move(other.entry_)) {}
    Call& operator=(Call&&) = delete;
    ~Call() {
      if (!entry_) return;
      --callbackSlotDepth();
      {
        std::lock_guard lock(slot_->mutex_);
        auto it = std::find(entry_->inside.begin(), entry_->inside.end(), std::this_thread::get_id());
        if (it != entry_->inside.end()) entry_->inside.erase(it);
        slot_->left_.notify_all();
      }
      entry_.reset();  // may destroy a replaced callback, outside the mutex
    }
    explicit operator bool() const { return entry_ != nullptr; }
    R operator()(Args... args) const { return entry_->callback(std::forward<Args>(args)...); }

   private:
    friend class CallbackSlot;
    Call(CallbackSlot* slot, std::shared_ptr<Entry> entry) : slot_(slot), entry_(std::move(entry)) {
      if (entry_) ++callbackSlotDepth();
    }
    CallbackSlot* slot_;
    std::shared_ptr<Entry> entry_;
  };

  // The current callback (an empty Call when there is none).
  Call enter() {
    std::lock_guard lock(mutex_);
    if (current_) current_->inside.push_back(std::this_thread::get_id());
    return Call(this, current_);
  }

  // Replaces the callback; an empty function removes it.
  void set(Callback callback) {
    std::shared_ptr<Entry> next = callback ? std::make_shared<Entry>(std::move(callback)) : nullptr;
    std::shared_ptr<Entry> old;  // destroyed after the mutex
    std::unique_lock lock(mutex_);
    old = std::exchange(current_, std::move(next));
    if (old && callbackSlotDepth() == 0) left_.wait(lock, [&] { return old->inside.empty(); });
  }

  bool empty() {
    std::lock_guard lock(mutex_);
    return current_ == nullptr;
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  std::shared_ptr<Entry> current_;
};

}  // namespace zel
