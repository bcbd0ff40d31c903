// The abort and time-out rule of every blocking FFmpeg call the back-end makes: an InterruptState is
// installed as FFmpeg's interrupt callback (its address is the opaque word), and FFmpeg polls it while it
// waits for IO.
//
// Threads: requestAbort on any thread (an atomic flag). begin, beginOpen, endOpen, consumeAbort and the
// poll run on the thread that calls into FFmpeg; setTimeout on any thread. The mutex guards the time-out,
// the operation start, the path being opened and the callback; the callback itself is called from a copy
// with no lock held, so it may call setTimeout, begin or requestAbort. A callback replaced while it runs finishes that call.
// Ownership: the owner (a packet IO or byte IO) embeds the state; it must outlive every FFmpeg object the
// callback was installed into.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ffmpeg/glue/av_types.h"

namespace ffmpeg {

class InterruptState {
 public:
  using TimeoutCallback = std::function<bool(int64_t elapsedMs)>;

  // Sets the abort flag: every later poll interrupts until consumeAbort clears it. An open of a named
  // pipe that waits for its writer (where FFmpeg polls nothing) is released too.
  void requestAbort();
  // The open of url starts or ends (on the thread that calls into FFmpeg): while it runs, requestAbort
  // releases it when url names a local named pipe. False (and no open begins) when an abort is pending.
  bool beginOpen(const std::string& url);
  void endOpen();
  bool aborted() const { return abort_.load(); }
  // Reads and clears the abort flag.
  bool consumeAbort() { return abort_.exchange(false); }
  // A new blocking operation starts now: the time-out counts from here.
  void begin();
  // The time-out in ms and the callback asked once it is reached (true = interrupt); an empty callback
  // interrupts at the time-out.
  void setTimeout(int64_t ms, TimeoutCallback callback);
  // {interruptCallback, this}.
  avrt::AVIOInterruptCB callback();

  // The poll: 1 to interrupt FFmpeg's call, 0 to let it wait on.
  int poll();

 private:
  std::atomic<bool> abort_{false};
  std::atomic<bool> abortReported_{false};  // "interrupted by user" logged in this operation
  std::mutex mutex_;
  int64_t timeoutMs_ = INT64_MAX;
  int64_t startNs_ = 0;
  std::shared_ptr<const TimeoutCallback> onTimeout_;
  std::string openingPath_;  // the local path being opened, guarded by mutex_
};

// FFmpeg's interrupt callback over an InterruptState given as opaque.
int interruptCallback(void* opaque);

}  // namespace ffmpeg
