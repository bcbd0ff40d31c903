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
  loopReleased_ = false;
  loopSeekDone_.reset();
  loopFreshBits_.clear();
  ++loopPass_;
}

void RangeLoop::release() {
  {
    std::lock_guard lock(loopMutex_);
    loopReleased_ = true;
    if (loopSeekDone_) loopSeekDone_->release(1);
  }
  loopCond_.notify_all();
}

std::shared_ptr<Semaphore> RangeLoop::loopSeekWaiter() {
  std::lock_guard lock(loopMutex_);
  loopSeekDone_ = std::make_shared<Semaphore>();
  if (loopReleased_) loopSeekDone_->release(1);
  return loopSeekDone_;
}

bool RangeLoop::released() {
  std::lock_guard lock(loopMutex_);
  return loopReleased_;
}

void RangeLoop::seekMarkerTaken(int stream) {
  std::lock_guard lock(loopMutex_);
  if (loopSeeking_) loopFreshBits_.insert(stream);
}

void RangeLoop::clearTrack(int i) {
  {
    std::lock_guard lock(loopMutex_);
    if (i < 0) {
      loopBits_.clear();
    } else {
      loopBits_.erase(i);
      if (loopSeeking_) loopLeftBits_.insert(i);
    }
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
  if (loopReleased_) return t >= INT64_MAX - 1 ? -1 : t;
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
    // Another stream is taking the reader back to A: this frame is stale as well, unless this stream has
    // already taken that seek's marker and decoded on to here (the seeking stream woke late).
    const uint64_t seeks = loopSeeks_;
    loopCond_.wait(lock, [&] { return loopReleased_ || loopSeeks_ != seeks; });
    if (loopReleased_) return -1;
    if (!loopFreshBits_.contains(stream)) return loopA_;
  }
  loopOutBits_.set(stream, takesPart);
  std::clog << LogLevel::Debug
            << formatString("%p track#%d: @%lld. loop bits %s/%s.", self, stream, at, loopOutBits_.text().c_str(),
                            loopBits_.text().c_str())
            << std::endl;
  // Every stream that takes part is out: this one seeks. At B this is the waiters' own test: a stream
  // that left the set while out (a seek clears the set) must not make the last arrival wait for a seek
  // nobody starts. Below A the set is kept across returns, and an out stream that left it holds the
  // others back from returning again at once.
  const bool allOut = countIt ? loopBits_.isSubsetOf(loopOutBits_) : loopOutBits_ == loopBits_;
  if (allOut) {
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
    loopFreshBits_.clear();
    loopLeftBits_.clear();
    const StreamSet pass = loopBits_;
    lock.unlock();
    const bool ok = nextLoop(countIt);
    lock.lock();
    loopSeeking_ = false;
    ++loopSeeks_;
    // The seek cleared the participants on its way. This stream takes part in the pass it starts, and
    // after a counted loop so does every stream of the pass that ended here and is still there (a stream
    // whose decoder is slow to reach A has not registered again yet): a stream that reaches the end
    // first waits for them instead of looping alone.
    if (ok) {
      loopBits_.insert(stream);
      if (countIt) loopBits_.mergeExcept(pass, loopLeftBits_);
    }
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
    return loopReleased_ ||
           (!loopSeeking_ && (loopPass_ != pass || loopBits_.empty() || loopBits_.isSubsetOf(loopOutBits_)));
  });
  if (loopReleased_) {
    --loopWaiting_;
    return -1;
  }
  if (loopBits_.empty()) std::clog << LogLevel::Debug << "skip loop waiting" << std::endl;
  std::clog << LogLevel::Debug
            << formatString("%p track#%d: all tracks are at out of loop range. @%lld, loop now: %d/%d", self, stream,
                            at, loopCount_.load(), loopLimit_.load())
            << std::endl;
  if (--loopWaiting_ == 0 && loopPass_ == pass) loopOutBits_.clear();
  return loopA_;
}

}  // namespace zel
