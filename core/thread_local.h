// ThreadLocal<T>: one object per thread, created on the thread's first get() and destroyed when the thread
// exits (fiber-local storage on Windows, a pthread key on Linux, both through the platform layer).
//
// Threads: get() may be called from any thread and only ever touches the caller's object; the destroyer
// runs on the exiting thread (or, on Windows, on the thread that frees the slot), marked as thread
// teardown: what it logs never reaches the application's handler. An instance must outlive every thread
// that used it (use a function-local static); destroying it frees the slot.
// Ownership: each thread's object is made by the factory and freed by the destroyer at that thread's exit;
// get()'s pointer is valid on the calling thread until then.
#pragma once

#include <functional>
#include <mutex>

#include "core/platform/platform.h"

namespace zel {

template <typename T>
class ThreadLocal {
 public:
  using Creator = std::function<T*()>;
  using Destroyer = std::function<void(T*)>;

  ThreadLocal() : ThreadLocal([] { return new T(); }, [](T* p) { delete p; }) {}
  ThreadLocal(Creator creator, Destroyer destroyer)
      : creator_(std::move(creator)), destroyer_(std::move(destroyer)) {}
  ~ThreadLocal() {
    if (slot_ != platform::kInvalidTlsSlot) platform::tlsFree(slot_);
  }
  ThreadLocal(const ThreadLocal&) = delete;
  ThreadLocal& operator=(const ThreadLocal&) = delete;

  // The calling thread's object; null only when the system has no slot left.
  T* get() {
    std::call_once(once_, [this] { slot_ = platform::tlsAlloc(&ThreadLocal::destroyRecord); });
    if (slot_ == platform::kInvalidTlsSlot) return nullptr;
    if (auto* record = static_cast<Record*>(platform::tlsGet(slot_))) return record->value;
    auto* record = new Record(this);
    record->value = creator_ ? creator_() : nullptr;
    platform::tlsSet(slot_, record);
    return record->value;
  }
  T* operator->() { return get(); }

 private:
  struct Record {
    explicit Record(ThreadLocal* o) : owner(o) {}
    ThreadLocal* owner;
    T* value = nullptr;
  };

  static void destroyRecord(void* p) {
    auto* record = static_cast<Record*>(p);
    if (!record) return;
    const platform::ThreadTeardownScope teardown;
    if (record->owner->destroyer_ && record->value) record->owner->destroyer_(record->value);
    delete record;
  }

  Creator creator_;
  Destroyer destroyer_;
  std::once_flag once_;
  platform::TlsSlot slot_ = platform::kInvalidTlsSlot;
};

}  // namespace zel
