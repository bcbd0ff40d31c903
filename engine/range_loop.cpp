#include "engine/range_loop.h"

#include <iostream>

#include "core/format_string.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;

RangeLoop::~RangeLoop() = default;

bool RangeLoop::seekToLoopStart(bool) { return loopSeek_ ? loopSeek_() : false; }

void RangeLoop::reset() {
  std::lock_guard lock(loopMutex_);
  loopCount_ = 0;
  loopBits_.clear();
  loopOutBits_.clear();
  loopWaiting_ = 0;
  ++loopPass_;
}

void RangeLoop::clearTrack(int i) {
  {
    std::lock_guard lock(loopMutex_);
    if (i < 0)
      loopBits_.clear();
    else
      loopBits_.erase(i);
  }
  loopCond_.notify_all();
}

bool RangeLoop::nextLoop(bool countIt) {
  if (!seekToLoopStart(countIt)) return false;
  if (countIt) ++loopCount_;
  return loopCount_ <= loopLimit_;
}

int64_t RangeLoop::check(int64_t t, int64_t duration, int stream, bool takesPart) {
  std::unique_lock lock(loopMutex_);
  if (takesPart) loopBits_.insert(stream);
  const int64_t a = loopA_;
  const int64_t b = loopB_;
  int64_t end = 0;
  if (__builtin_add_overflow(t, duration, &end)) end = duration > 0 ? INT64_MAX : INT64_MIN;
  if (a != 0 && t < a && end < a) {
    std::clog << LogLevel::Debug
              << formatString("track#%d: @%lld<%lld. out of lower loop range", stream, static_cast<long long>(t),
                              static_cast<long long>(a))
              << std::endl;
    if (!takesPart) return t;
    return synchronise(lock, t, stream, takesPart, false);  // back to A without counting a loop
  }
  if (b != INT64_MAX) {
    if (t <= b) return t;
    if (t == INT64_MAX) {
      std::clog << LogLevel::Debug << formatString("track#%d: got eof, no more loop", stream) << std::endl;
      return -1;
    }
  } else if (t <= INT64_MAX - 2) {
    return t;
  }
  if (!takesPart) return -1;
  const int32_t count = loopCount_;
  const int32_t limit = loopLimit_;
  if (limit < 0 || count >= limit) {
    std::clog << LogLevel::Debug
              << formatString("%p track#%d: no more range loop. loop %d/%d.", static_cast<void*>(this), stream,
                              count, limit)
              << std::endl;
    return -1;
  }
  return synchronise(lock, t, stream, takesPart, true);
}

int64_t RangeLoop::synchronise(std::unique_lock<std::mutex>& lock, int64_t t, int stream, bool takesPart,
                               bool countIt) {
  void* self = this;
  const long long at = static_cast<long long>(t);
  if (loopSeeking_) {
    // Another stream is taking the reader back to A: this frame is stale as well.
    loopCond_.wait(lock, [&] { return !loopSeeking_; });
    return loopA_;
  }
  loopOutBits_.set(stream, takesPart);
  std::clog << LogLevel::Debug
            << formatString("%p track#%d: @%lld. loop bits %s/%s.", self, stream, at, loopOutBits_.text().c_str(),
                            loopBits_.text().c_str())
            << std::endl;
  if (loopOutBits_ == loopBits_) {
    if (!takesPart) {
      std::clog << LogLevel::Debug << formatString("%p track#%d: no need to sync range loop", self, stream)
                << std::endl;
      return t;
    }
    std::clog << LogLevel::Debug
              << formatString("%p track#%d: all tracks are out of loop range. seek to loop A from %lld", self, stream,
                              at)
              << std::endl;
    // The seek runs on the read thread, which clears tracks on the way: it must not find the mutex held.
    loopSeeking_ = true;
    lock.unlock();
    const bool ok = nextLoop(countIt);
    lock.lock();
    loopSeeking_ = false;
    if (countIt) {
      // A counted loop starts the next pass empty at once: a stream that comes back to B before the
      // streams released here have woken must wait for them again instead of looping alone. (A return
      // from below A keeps the set: a stream whose first frames predate that seek may still come in
      // below A and must then find the others out, not wait for streams already inside the range.)
      loopOutBits_.clear();
      ++loopPass_;
    }
    loopCond_.notify_all();
    return ok ? loopA_.load() : -1;
  }
  std::clog << LogLevel::Debug
            << formatString("%p track#%d: wait for other tracks to go out of loop range @%lld. %s/%s.", self, stream,
                            at, loopOutBits_.text().c_str(), loopBits_.text().c_str())
            << std::endl;
  ++loopWaiting_;
  const uint64_t pass = loopPass_;
  loopCond_.wait(lock, [&] {
    return !loopSeeking_ && (loopPass_ != pass || loopBits_.empty() || loopBits_.isSubsetOf(loopOutBits_));
  });
  if (loopBits_.empty()) std::clog << LogLevel::Debug << "skip loop waiting" << std::endl;
  std::clog << LogLevel::Debug
            << formatString("%p track#%d: all tracks are at out of loop range. @%lld, loop now: %d/%d", self, stream,
                            at, loopCount_.load(), loopLimit_.load())
            << std::endl;
  if (--loopWaiting_ == 0 && loopPass_ == pass) loopOutBits_.clear();
  return loopA_;
}

}  // namespace zel
