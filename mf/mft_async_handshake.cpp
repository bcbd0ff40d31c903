/*
 * Turns transform events into state that the decode thread can wait on. Input requests are
 * counted, because each one admits one sample, while output is a single flag that only wakes the
 * waiter. Draining has its own mutex and condition variable, and beginDrain must come before the
 * drain is requested, or it could erase that drain's completion.
 */
#include "mf/mft_async_handshake.h"

namespace zel {

void MFTAsyncHandshake::reset() {
  {
    std::lock_guard<std::mutex> lock(input_mtx_);
    have_output_ = false;
    need_input_ = 0;
  }
  drained_.store(0);
}

void MFTAsyncHandshake::onNeedInput() {
  {
    std::lock_guard<std::mutex> lock(input_mtx_);
    ++need_input_;
  }
  // Notified after the lock is released, so the woken thread does not at once block on the mutex.
  input_cv_.notify_one();
}

void MFTAsyncHandshake::onHaveOutput() {
  {
    std::lock_guard<std::mutex> lock(input_mtx_);
    have_output_ = true;
  }
  input_cv_.notify_one();
}

void MFTAsyncHandshake::onDrainComplete() {
  {
    // Under the drain mutex, so a waiter between its check and its wait cannot miss the signal.
    std::lock_guard<std::mutex> lock(drain_mtx_);
    drained_.store(1);
  }
  drain_cv_.notify_all();
}

MFTAsyncHandshake::InputTurn MFTAsyncHandshake::waitInputTurn(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(input_mtx_);
  const bool woken = input_cv_.wait_for(lock, timeout, [this] { return need_input_ > 0 || have_output_; });
  have_output_ = false;
  // A request wins over a wake: with two requests and the flag set, the result is Take, one
  // request remains and the flag is cleared.
  if (need_input_ > 0) {
    --need_input_;
    return InputTurn::Take;
  }
  return woken ? InputTurn::OfferAgain : InputTurn::TimedOut;
}

void MFTAsyncHandshake::beginDrain() {
  std::lock_guard<std::mutex> lock(drain_mtx_);
  drained_.store(0);
}

bool MFTAsyncHandshake::waitDrained(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(drain_mtx_);
  return drain_cv_.wait_for(lock, timeout, [this] { return drained_.load() != 0; });
}

void MFTAsyncHandshake::forgetRequests() {
  std::lock_guard<std::mutex> lock(input_mtx_);
  need_input_ = 0;
  have_output_ = false;
}

void MFTAsyncHandshake::clearWake() {
  std::lock_guard<std::mutex> lock(input_mtx_);
  have_output_ = false;
}

int MFTAsyncHandshake::pendingRequests() const {
  std::lock_guard<std::mutex> lock(input_mtx_);
  return need_input_;
}

}  // namespace zel
