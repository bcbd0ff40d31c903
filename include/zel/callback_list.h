// CallbackList: the token-keyed list behind every registration that takes a callback and a token pointer.
//
// Threads: set, invoke and size may be called from any thread at once. The list's mutex guards only the
// list itself; invoke takes a snapshot under it and calls the callbacks after releasing it, in token order
// on the invoking thread. A callback may therefore register or remove callbacks of the same list, itself
// included: an entry added during an invoke is first called by the next one, an entry removed during an
// invoke is not started by it afterwards. Removing an entry does not wait for a call of it that another
// thread has already started, and concurrent invokes may run one callback on several threads at once.
// Ownership: the list owns its callbacks. A snapshot shares them, so a callback removed while it runs is
// destroyed when that call returns; removed callbacks are always destroyed outside the list's mutex. A
// callback keeps its state from one call to the next (only copyFrom copies it, into the other list).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zel::abi {

// When invoke stops walking the list.
enum class CallbackStop {
  AtFirstTrue,   // event and option-change lists: stop at the first callback that returns true
  AtFirstFalse,  // media status lists: stop at the first callback that returns false
  Never,         // loop, drop and state lists: every callback is called
};

template <typename Signature, CallbackStop Stop = CallbackStop::AtFirstTrue>
class CallbackList;

template <typename R, typename... Args, CallbackStop Stop>
class CallbackList<R(Args...), Stop> {
 public:
  using Callback = std::function<R(Args...)>;

  CallbackList() = default;
  // Tokens come from a counter that several lists share (it must outlive the list).
  explicit CallbackList(std::atomic<uint64_t>* sharedTokens) : sharedTokens_(sharedTokens) {}

  // Non-empty callback: stored under the next token (written to *token when token is not null); true.
  // Empty callback with a token: removes that entry; whether one was removed.
  // Empty callback without a token: removes every entry; true.
  bool set(Callback callback, uint64_t* token) {
    std::shared_ptr<const Entries> previous;  // released after the mutex, with any removed callbacks
    std::lock_guard<std::mutex> lock(mutex_);
    auto next = std::make_shared<Entries>();
    if (callback) {
      if (entries_) *next = *entries_;
      const uint64_t t = sharedTokens_ ? sharedTokens_->fetch_add(1) : nextToken_++;
      next->push_back(std::make_shared<Entry>(t, std::move(callback)));
      if (token) *token = t;
    } else if (token) {
      bool removed = false;
      if (entries_) {
        for (const std::shared_ptr<Entry>& e : *entries_) {
          if (e->token != *token) {
            next->push_back(e);
          } else {
            e->live.store(false, std::memory_order_release);
            removed = true;
          }
        }
      }
      if (!removed) return false;
    } else if (entries_) {
      for (const std::shared_ptr<Entry>& e : *entries_) e->live.store(false, std::memory_order_release);
    }
    previous = std::exchange(entries_, std::move(next));
    return true;
  }

  // AtFirstTrue: whether a callback returned true. AtFirstFalse: false when a callback returned false, else
  // true. Never: true.
  bool invoke(Args... args) const {
    std::shared_ptr<const Entries> snapshot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      snapshot = entries_;
    }
    if (snapshot) {
      for (const std::shared_ptr<Entry>& e : *snapshot) {
        if (!e->live.load(std::memory_order_acquire)) continue;
        if constexpr (Stop == CallbackStop::Never) {
          e->callback(args...);
        } else {
          const bool r = static_cast<bool>(e->callback(args...));
          if (Stop == CallbackStop::AtFirstTrue && r) return true;
          if (Stop == CallbackStop::AtFirstFalse && !r) return false;
        }
      }
    }
    return Stop != CallbackStop::AtFirstTrue;
  }

  // Replaces this list by copies of other's callbacks under their tokens, with other's next token. The
  // two lists stay independent afterwards. Each list's mutex is taken on its own, never both at once.
  void copyFrom(const CallbackList& other) {
    if (&other == this) return;
    std::shared_ptr<const Entries> source;
    uint64_t nextToken = 1;
    {
      std::lock_guard<std::mutex> lock(other.mutex_);
      source = other.entries_;
      nextToken = other.nextToken_;
    }
    auto copied = std::make_shared<Entries>();
    if (source)
      for (const std::shared_ptr<Entry>& e : *source)
        if (e->live.load(std::memory_order_acquire)) copied->push_back(std::make_shared<Entry>(e->token, e->callback));
    std::shared_ptr<const Entries> previous;  // released after the mutex
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_)
      for (const std::shared_ptr<Entry>& e : *entries_) e->live.store(false, std::memory_order_release);
    previous = std::exchange(entries_, std::move(copied));
    nextToken_ = nextToken;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_ ? entries_->size() : 0;
  }
  bool empty() const { return size() == 0; }

 private:
  struct Entry {
    Entry(uint64_t t, Callback c) : token(t), callback(std::move(c)) {}
    const uint64_t token;
    Callback callback;  // called only through snapshots, never changed after the entry is made
    std::atomic<bool> live{true};  // cleared when the entry is removed
  };
  // In token order. Never changed once published: set() publishes a new vector.
  using Entries = std::vector<std::shared_ptr<Entry>>;

  mutable std::mutex mutex_;
  uint64_t nextToken_ = 1;
  std::atomic<uint64_t>* sharedTokens_ = nullptr;
  std::shared_ptr<const Entries> entries_;
};

}  // namespace zel::abi
