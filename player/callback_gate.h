// CallbackGate: the way callbacks registered on readers reach their controller. A reader's callback holds a
// weak reference to the gate; it enters the gate for each call and gets the controller only while the gate
// is open. The controller closes the gate before it is destroyed: close waits for the calls that other
// threads are running, so no callback runs on a destroyed controller and none starts afterwards. A reader
// that outlives the controller (a handle kept elsewhere) then finds the gate gone.
//
// Threads: enter on any reader thread; close (and enteredHere) on the destroying thread. A call running on the closing
// thread itself (the controller destroyed inside one of its callbacks) is not waited for.
// Ownership: the controller owns the gate through a shared handle; callbacks keep weak ones.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zel {

template <typename Owner>
class CallbackGate {
 public:
  explicit CallbackGate(Owner* owner) : owner_(owner) {}

  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(std::move(other.gate_)), owner_(other.owner_) { other.owner_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (owner_) gate_->leave();
    }
    Owner* operator->() const { return owner_; }
    Owner& operator*() const { return *owner_; }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class CallbackGate;
    Pass(std::shared_ptr<CallbackGate> gate, Owner* owner) : gate_(std::move(gate)), owner_(owner) {}
    std::shared_ptr<CallbackGate> gate_;
    Owner* owner_ = nullptr;
  };

  // The owner while the gate is open (an empty pass otherwise, or when the gate is gone).
  static Pass enter(const std::weak_ptr<CallbackGate>& weak) {
    std::shared_ptr<CallbackGate> gate = weak.lock();
    if (!gate) return {};
    std::lock_guard lock(gate->mutex_);
    if (!gate->owner_) return {};
    gate->inside_.push_back(std::this_thread::get_id());
    Owner* owner = gate->owner_;
    return Pass(std::move(gate), owner);
  }

  // Whether the calling thread is inside (a call of its own is under way).
  bool enteredHere() {
    std::lock_guard lock(mutex_);
    return std::find(inside_.begin(), inside_.end(), std::this_thread::get_id()) != inside_.end();
  }

  // Closes the gate and waits until no other thread is inside.
  void close() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    owner_ = nullptr;
    left_.wait(lock, [&] { return std::all_of(inside_.begin(), inside_.end(), [&](auto id) { return id == self; }); });
  }

 private:
  void leave() {
    std::lock_guard lock(mutex_);
    auto it = std::find(inside_.begin(), inside_.end(), std::this_thread::get_id());
    if (it != inside_.end()) inside_.erase(it);
    left_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable left_;
  Owner* owner_;                          // null once closed
  std::vector<std::thread::id> inside_;   // one entry per call in progress
};

}  // namespace zel
