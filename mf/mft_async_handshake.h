// The meeting point between the decode thread and an asynchronous Media Foundation transform's events:
// input requests that the transform made and the decode thread has not served, the wake that a
// have-output event gives a decode call waiting for a request, and the end of a drain. Every wait is
// bounded, so a transform that falls silent cannot hold the decode thread (and with it a reader's stop).
//
// Threads: the event handlers (onNeedInput, onHaveOutput, onDrainComplete) run on Media Foundation's
// work-queue threads; the waits, beginDrain, forgetRequests and reset on the decode thread. One mutex
// guards the request count and the wake; a second carries the drain signal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zel {

class MFTAsyncHandshake {
 public:
  enum class InputTurn {
    Take,        // a request was there: feed the sample now
    OfferAgain,  // woken by output without a request: the caller offers the same packet again
    TimedOut,    // neither came in time
  };

  // Opening: no requests, no wake, not drained.
  void reset();

  void onNeedInput();
  void onHaveOutput();
  void onDrainComplete();

  // Waits up to timeout for an input request or an output wake. A request is consumed by Take; a wake
  // without a request gives OfferAgain (the wake is consumed either way).
  InputTurn waitInputTurn(std::chrono::milliseconds timeout);

  // Marks a drain as started: a drain-complete event of an earlier drain does not end this one.
  void beginDrain();
  // True when the drain completed within timeout.
  bool waitDrained(std::chrono::milliseconds timeout);

  // A flush: requests and the output wake from before it are void (a wake left by the outputs of a
  // drain would otherwise send the first packet after the flush back to its caller).
  void forgetRequests();
  // A close: a waiting decode call is not woken by output any more.
  void clearWake();

  int pendingRequests() const;

 private:
  mutable std::mutex input_mtx_;
  std::condition_variable input_cv_;
  bool have_output_ = false;
  int need_input_ = 0;

  std::mutex drain_mtx_;
  std::condition_variable drain_cv_;
  std::atomic<int> drained_{0};
};

}  // namespace zel
