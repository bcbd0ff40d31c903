// FrameReader seeking: the checks before a seek, seek ids, deferral of a seek requested while another
// runs, and the completion that answers every request exactly once.
#include <algorithm>
#include <iostream>

#include "core/format_string.h"
#include "engine/frame_reader_private.h"
#include "zel/frame_reader.h"
#include "zel/log.h"

namespace zel::abi {

namespace {

// Seek ids run from 1 to INT32_MAX and then start at 1 again. a was given before b when b lies less than
// half the id space after a, so ordering survives the wrap as long as fewer than a billion seeks are
// pending at once.
bool givenBefore(int32_t a, int32_t b) {
  constexpr int64_t kIds = INT32_MAX;  // ids 1 ... INT32_MAX
  const int64_t distance = ((static_cast<int64_t>(b) - a) % kIds + kIds) % kIds;
  return distance != 0 && distance < kIds / 2;
}

constexpr uint32_t kSeeking = static_cast<uint32_t>(MediaStatus::Seeking);

}  // namespace

bool FrameReader::seek(int64_t position, SeekFlag flags, SeekCallback callback) {
  Private& d = *d_;
  const long long at = static_cast<long long>(position);
  const unsigned f = static_cast<unsigned>(flags);
  std::clog << LogLevel::Debug << d.prefix() + zel::formatString("seek(%lld, %#X)", at, f) << std::endl;
  if (!test(mediaStatus(), MediaStatus::Loading | MediaStatus::Loaded) || d.requestedState_ == State::Stopped) {
    std::clog << LogLevel::Warning << d.prefix() + "media not loaded or stop requested. skip seek" << std::endl;
    if (callback) callback(-6);
    return false;
  }
  if (!test(flags, SeekFlag::NoRangeCheck)) {
    int64_t target = position;
    if (test(flags, SeekFlag::From0)) {
      int64_t start = 0;
      {
        std::lock_guard lock(d.infoMutex_);
        start = d.info_.startTime;
      }
      if (__builtin_sub_overflow(position, start, &target)) target = start > 0 ? INT64_MIN : INT64_MAX;
    }
    if (target < d.loopA_ || target > d.loopB_) {
      std::clog << LogLevel::Info
                << d.prefix() + zel::formatString("seek target %lld out of range. skip seek",
                                                  static_cast<long long>(target))
                << std::endl;
      if (callback) callback(-4);
      return false;
    }
  }
  // A failed seek started at the end of the media leaves the end status as it was.
  const bool hadEnd = test(mediaStatus(), MediaStatus::End);
  SeekCallback completion = [this, hadEnd, callback](int64_t r) {
    if (r < 0 && hadEnd) {
      const MediaStatus now = mediaStatus();
      if (test(now, MediaStatus::Loaded) && !test(now, MediaStatus::End))
        d_->changeStatusBits(MediaStatus::NoMedia, MediaStatus::End);
    }
    if (callback) callback(r);
  };
  SeekCallback superseded;
  int32_t id = 0;
  MediaStatus before = MediaStatus::NoMedia;
  {
    std::unique_lock lock(d.seekMutex_);
    if (!test(flags, SeekFlag::NoDeferral) && test(mediaStatus(), MediaStatus::Seeking)) {
      std::clog << LogLevel::Debug
                << d.prefix() + zel::formatString("seek target %lldms skipped: %d frequent seek requested", at,
                                                  d.pendingSeeks_.load())
                << std::endl;
      superseded = std::move(d.deferredSeekCallback_);
      d.deferredSeek_ = [this, position, flags, callback] {
        std::clog << LogLevel::Debug
                  << zel::formatString("start pending seek job to %lld", static_cast<long long>(position))
                  << std::endl;
        seek(position, flags, callback);
      };
      d.deferredSeekCallback_ = callback;
      lock.unlock();
      if (superseded) superseded(-2);
      return false;
    }
    d.lastSeekId_ = d.lastSeekId_ == INT32_MAX ? 1 : d.lastSeekId_ + 1;
    id = d.lastSeekId_;
    auto existing = std::find_if(d.seekCallbacks_.begin(), d.seekCallbacks_.end(),
                                 [id](const auto& e) { return e.first == id; });
    if (existing != d.seekCallbacks_.end()) {
      superseded = std::move(existing->second);  // a request of the same id from a whole wrap ago
      d.seekCallbacks_.erase(existing);
      --d.pendingSeeks_;
    }
    d.seekCallbacks_.emplace_back(id, std::move(completion));
    ++d.pendingSeeks_;
    // The seeking bit is set under the mutex, so a seek right after this one is deferred; the status
    // callbacks run after the mutex is released.
    before = mediaStatus();
    d.status_mask |= kSeeking;
  }
  d.changeStatusBits(MediaStatus::End, MediaStatus::Seeking, &before);
  if (superseded) superseded(-2);
  d.clearFrameQueues();
  if (seekTo(position, flags, id)) {
    d.wake();
    return true;
  }
  std::clog << LogLevel::Warning << d.prefix() + zel::formatString("#%d seekTo(%lld, %#X) error", id, at, f)
            << std::endl;
  seekComplete(d.requestedState_ != State::Stopped ? -1 : -6, id);
  return false;
}

void FrameReader::seekComplete(int64_t result, int id) {
  Private& d = *d_;
  const long long r = static_cast<long long>(result);
  std::clog << LogLevel::Debug << d.prefix() + zel::formatString("#%d seekComplete %lld", id, r) << std::endl;
  d.changeStatusBits(MediaStatus::Seeking, MediaStatus::NoMedia);
  // Answers are collected under the seek mutex and given after it is released: a completion may seek.
  std::vector<std::pair<SeekCallback, int64_t>> answers;
  std::function<void()> deferred;
  {
    std::lock_guard lock(d.seekMutex_);
    bool found = false;
    const int seeking = test(mediaStatus(), MediaStatus::Seeking) ? 1 : 0;
    for (auto it = d.seekCallbacks_.begin(); it != d.seekCallbacks_.end();) {
      const bool older = givenBefore(it->first, id);
      if (!older && it->first != id) {
        ++it;
        continue;
      }
      const int32_t entry = it->first;
      answers.emplace_back(std::move(it->second), older ? -2 : result);
      it = d.seekCallbacks_.erase(it);
      --d.pendingSeeks_;
      const unsigned long left = static_cast<unsigned long>(d.seekCallbacks_.size());
      if (older) {
        std::clog << LogLevel::Debug
                  << d.prefix() + zel::formatString("callbacks %lu, seeking %d flag %d, seekComplete#%d/%d @%lld", left,
                                                    d.pendingSeeks_.load(), seeking, entry, id, -2LL)
                  << std::endl;
      } else {
        found = true;
        std::clog << LogLevel::Debug
                  << d.prefix() + zel::formatString("callbacks %lu, seeking %d flag %d, seekComplete#%d @%lld", left,
                                                    d.pendingSeeks_.load(), seeking, id, r)
                  << std::endl;
      }
    }
    if (!found) {
      std::clog << LogLevel::Debug
                << d.prefix() + zel::formatString("callbacks %lu, seeking: %d, seekComplete#%d not found @%lld",
                                                  static_cast<unsigned long>(d.seekCallbacks_.size()), seeking, id, r)
                << std::endl;
    }
    deferred = std::move(d.deferredSeek_);
    d.deferredSeek_ = nullptr;
    d.deferredSeekCallback_ = nullptr;
  }
  for (auto& [callback, value] : answers)
    if (callback) callback(value);
  if (deferred) deferred();
}

bool FrameReader::setRange(int64_t a, int64_t b) {
  std::clog << LogLevel::Info
            << zel::formatString("%s(%lld, %lld)", "setRange", static_cast<long long>(a), static_cast<long long>(b))
            << std::endl;
  const int64_t end = b <= 0 ? INT64_MAX : b;
  if (a >= end) {
    // An empty range would send the loop back to A for ever without a frame to show.
    std::clog << LogLevel::Warning
              << d_->prefix() + zel::formatString("range [%lld, %lld] refused: A must lie before B",
                                                  static_cast<long long>(a), static_cast<long long>(end))
              << std::endl;
    return false;
  }
  d_->loopA_ = a;
  d_->loopB_ = end;
  return true;
}

std::pair<int64_t, int64_t> FrameReader::range() const { return {d_->loopA_, d_->loopB_}; }

void FrameReader::setLoop(int n) {
  Private& d = *d_;
  std::clog << LogLevel::Info
            << zel::formatString("%s(%d), now %d/%d", "setLoop", n, d.loopCount_.load(), d.loopLimit_.load())
            << std::endl;
  d.loopCount_ = 0;
  d.loopLimit_ = n < 0 ? INT32_MAX : n;
}

}  // namespace zel::abi
