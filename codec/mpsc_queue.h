// MpscQueue: the lock-free output queue of decoders and encoders. Producers link a new node at the tail
// with one atomic exchange; the consumer alone moves the head. The head is always a spent node: the next
// value lives in head's successor.
//
// Threads: push from any thread; pop, clear and the destructor from the one consumer thread (the
// destructor also after every producer has stopped).
// Ownership: the queue owns its nodes and the values in them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace zel {

template <typename T>
class MpscQueue {
 public:
  MpscQueue() : head_(new Node), tail_(head_) {}
  ~MpscQueue() {
    clear();
    delete head_;
  }
  MpscQueue(const MpscQueue&) = delete;
  MpscQueue& operator=(const MpscQueue&) = delete;

  // Allocates one node and takes no lock.
  void push(T value) {
    Node* node = new Node;
    node->value.emplace(std::move(value));
    count_.fetch_add(1, std::memory_order_relaxed);
    Node* previous = tail_.exchange(node, std::memory_order_acq_rel);
    previous->next.store(node, std::memory_order_release);
  }

  // Moves the next value into *out (null: drops it) and returns the count before the removal; 0 when
  // nothing is linked yet (a producer between its exchange and its link counts as not yet there).
  int64_t pop(T* out) {
    Node* next = head_->next.load(std::memory_order_acquire);
    if (!next) return 0;
    if (out) *out = std::move(*next->value);
    next->value.reset();
    delete head_;
    head_ = next;
    return count_.fetch_sub(1, std::memory_order_relaxed);
  }

  // Consumer only: nothing linked yet (as pop would find).
  bool empty() const { return head_->next.load(std::memory_order_acquire) == nullptr; }

  void clear() {
    while (pop(nullptr) > 0) {
    }
  }

 private:
  struct Node {
    std::optional<T> value;
    std::atomic<Node*> next{nullptr};
  };

  Node* head_;
  std::atomic<Node*> tail_;
  std::atomic<int64_t> count_{0};
};

}  // namespace zel
