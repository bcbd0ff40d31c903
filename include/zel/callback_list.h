// CallbackList: the token-keyed list behind every registration that takes a callback and a token pointer.
//
// Threads: set and invoke take the list's own mutex, and callbacks run with it held (in token order), so a
// callback must not register or remove callbacks on the same list. Callbacks run on the invoking thread.
// Ownership: the list owns its copies of the callbacks; a removed one is destroyed under the mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

namespace zel::abi {

// When invoke stops walking the list.
enum class CallbackStop {
  AtFirstTrue,   // event lists: stop at the first callback that returns true
  AtFirstFalse,  // media status lists: stop at the first callback that returns false
  Never,         // loop, drop and state lists: every callback is called
};

template <typename Signature, CallbackStop Stop = CallbackStop::AtFirstTrue>
class CallbackList;

template <typename R, typename... Args, CallbackStop Stop>
class CallbackList<R(Args...), Stop> {
 public:
  using Callback = std::function<R(Args...)>;

  // Non-empty callback: stored under the next token (written to *token when token is not null); true.
  // Empty callback with a token: removes that entry; whether one was removed.
  // Empty callback without a token: removes every entry; true.
  bool set(Callback callback, uint64_t* token) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (callback) {
      const uint64_t t = nextToken_++;
      entries_.emplace(t, std::move(callback));
      if (token) *token = t;
      return true;
    }
    if (token) return entries_.erase(*token) > 0;
    entries_.clear();
    return true;
  }

  // AtFirstTrue: whether a callback returned true. AtFirstFalse: false when a callback returned false, else
  // true. Never: true.
  bool invoke(Args... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : entries_) {
      if constexpr (Stop == CallbackStop::Never) {
        entry.second(args...);
      } else {
        const bool r = static_cast<bool>(entry.second(args...));
        if (Stop == CallbackStop::AtFirstTrue && r) return true;
        if (Stop == CallbackStop::AtFirstFalse && !r) return false;
      }
    }
    return Stop != CallbackStop::AtFirstTrue;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }
  bool empty() const { return size() == 0; }

 private:
  mutable std::mutex mutex_;
  uint64_t nextToken_ = 1;
  std::map<uint64_t, Callback> entries_;
};

}  // namespace zel::abi
