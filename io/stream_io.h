// StreamIO ("Stream"): a push stream. The application appends bytes with write (Player::appendBuffer)
// while the demuxer's read thread reads them, blocking until data arrives, abort() closes the stream, or
// the read time-out (default 10000 ms; negative or INT64_MAX waits for ever) expires.
//
// read results: the bytes copied; -1 when closed (an abort ends the reads under way even when a new URL
// reopens the stream before they wake), after an earlier time-out (until the next write), or on
// a time-out whose callback returned true; 0 on a time-out without callback or whose callback returned
// false. Byte IO consumers read 0 as the end of the stream.
//
// write fails (-1, logged) for a chunk it cannot allocate; nothing is queued then.
//
// Threads: write on the application's thread, read on the reading thread, abort and setTimeout on any
// thread. The queue mutex guards the chunk queue, the flags and the counters; the callback mutex guards
// the time-out callback. The two are never held together, and read calls the callback (a copy) with
// neither held, so the callback may call the other methods. The pending chunk belongs to the reading
// thread. onUrlChanged (setUrl) takes no lock: change the URL only while no read or write runs.
// Ownership: write copies the application's bytes into the queue; read copies them out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "zel/media_io.h"

namespace zel {

class StreamIO final : public abi::MediaIO {
 public:
  const char* name() const override { return "Stream"; }
  std::set<std::string> protocols() const override { return {"stream"}; }
  bool isSeekable() const override { return false; }
  bool isWritable() const override { return true; }
  int64_t read(uint8_t* data, int64_t maxSize) override;
  int64_t write(const uint8_t* data, int64_t size) override;
  bool seek(int64_t, int) override { return false; }
  int64_t position() const override;
  int64_t size() const override;
  bool abort() override;
  bool setTimeout(int64_t ms, std::function<bool(int64_t elapsedMs)> callback) override;
  // No bytes follow: once the queue is read, read gives 0 (the end of the stream) instead of waiting.
  // Cleared by a new URL.
  void endOfStream();

 protected:
  bool onUrlChanged() override;

 private:
  struct Chunk {
    std::shared_ptr<uint8_t[]> bytes;
    int64_t length = 0;
  };
  // Copies from the pending chunk; returns the bytes copied.
  int64_t copyPending(uint8_t* data, int64_t maxSize);

  int64_t bytesWritten_ = 0;
  int64_t bytesRead_ = 0;
  std::deque<Chunk> queue_;
  Chunk pending_;
  int64_t consumed_ = 0;  // 0: no pending chunk
  mutable std::mutex queueMutex_;
  std::condition_variable dataArrived_;
  bool closed_ = false;
  uint64_t aborts_ = 0;  // counts abort calls: a new URL clears closed_, not an abort a read waits on
  bool ended_ = false;
  bool timedOut_ = false;
  std::atomic<int64_t> timeoutMs_{10000};
  std::function<bool(int64_t)> timeoutCallback_;
  std::mutex callbackMutex_;
};

}  // namespace zel
