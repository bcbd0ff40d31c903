// A lock-free last-in-first-out stack of idle objects, safe with several threads pushing and popping.
// Popped nodes are freed only when no other pop is running (a pop may still be reading a node another pop
// just unlinked); until then they wait on a side list.
//
// Threads: push and pop from any thread. The destructor must not race with push or pop: owners keep the
// pool in a shared_ptr and push only through a pointer they hold.
// Ownership: the pool owns the idle objects on its stack and deletes them with its deleter when it is
// destroyed; a popped object is the caller's until it is pushed back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <utility>

#include "zel/log.h"

namespace zel {

template <typename T, int Capacity>
class mpmc_pool {
 public:
  using Deleter = std::function<void(T*)>;
  using Hook = std::function<void(T*)>;

  explicit mpmc_pool(Deleter deleter) : deleter_(std::move(deleter)) {}
  mpmc_pool(const mpmc_pool&) = delete;
  mpmc_pool& operator=(const mpmc_pool&) = delete;

  ~mpmc_pool() {
    while (T* obj = pop()) deleter_(obj);
    freeList(waiting_.exchange(nullptr));
  }

  // Called, when set, with each object that comes back (before it is stacked). Set before use.
  void setPutBackHook(Hook hook) { putBack_ = std::move(hook); }

  void push(T* obj) {
    if (putBack_) putBack_(obj);
    Node* node = new Node{obj};
    Node* expected = head_.load(std::memory_order_relaxed);
    do {
      node->next.store(expected, std::memory_order_relaxed);
    } while (!head_.compare_exchange_weak(expected, node, std::memory_order_release, std::memory_order_relaxed));
  }

  // The most recently pushed idle object, or null when there is none.
  T* pop() {
    poppers_.fetch_add(1, std::memory_order_acquire);
    Node* h = head_.load(std::memory_order_acquire);
    // h->next may be rewritten by a pop that already took h (it then fails our compare-exchange), so it is
    // read atomically.
    while (h && !head_.compare_exchange_weak(h, h->next.load(std::memory_order_relaxed), std::memory_order_acquire,
                                             std::memory_order_acquire)) {
    }
    if (!h) {
      poppers_.fetch_sub(1, std::memory_order_release);
      return nullptr;
    }
    T* obj = h->obj;
    if (poppers_.load(std::memory_order_acquire) != 1) {
      // Another pop may be reading h: free it later.
      linkWaiting(h, h);
      poppers_.fetch_sub(1, std::memory_order_release);
      return obj;
    }
    Node* taken = waiting_.exchange(nullptr, std::memory_order_acq_rel);
    if (poppers_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      freeList(taken);
    } else if (taken) {
      Node* last = taken;
      while (Node* n = last->next.load(std::memory_order_relaxed)) last = n;
      linkWaiting(taken, last);
    }
    delete h;
    return obj;
  }

  // A popped object, or, when the pool is empty, a new one from create (which may give null).
  template <typename Create>
  T* get(Create&& create) {
    if (T* obj = pop()) return obj;
    std::clog << abi::LogLevel::Debug << __PRETTY_FUNCTION__ << "LIFO pool is empty. create a new one" << std::endl;
    return create();
  }

  // Capacity is a sizing hint of the pool's type; the stack itself is unbounded.
  static constexpr int capacity() { return Capacity; }

 private:
  struct Node {
    T* obj;
    std::atomic<Node*> next{nullptr};
  };

  void linkWaiting(Node* first, Node* last) {
    Node* expected = waiting_.load(std::memory_order_relaxed);
    do {
      last->next.store(expected, std::memory_order_relaxed);
    } while (!waiting_.compare_exchange_weak(expected, first, std::memory_order_release, std::memory_order_relaxed));
  }
  static void freeList(Node* n) {
    while (n) {
      Node* next = n->next.load(std::memory_order_relaxed);
      delete n;
      n = next;
    }
  }

  std::atomic<Node*> head_{nullptr};
  std::atomic<Node*> waiting_{nullptr};
  std::atomic<int32_t> poppers_{0};
  Deleter deleter_;
  Hook putBack_;
};

}  // namespace zel
