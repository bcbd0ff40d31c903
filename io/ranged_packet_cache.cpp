/*
 * Keeps demuxed packets in memory as time ranges, so that a seek into one of them can be answered
 * without reading the source again. The ranges live in a list ordered by use, while a map from
 * start time to list position finds them by time; both must change together, along with the byte
 * total. A packet goes to the current range, and when there is none, to a range that covers its
 * time or to a new one. Seeking picks the current range, reading takes packets from it, and both
 * adding and seeking can return the time from which the demuxer should go on.
 */
#include "io/ranged_packet_cache.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/format_string.h"
#include "core/time_units.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;
using abi::Packet;

namespace {

void debugLine(const std::string& text) { std::clog << LogLevel::Debug << text << std::endl; }

}  // namespace

// The factory makes a new cache at each call, so its callers share no ranges.
void installPacketCache() {
  setPacketCacheFactory([] { return std::make_unique<RangedPacketCache>(); });
}

RangedPacketCache::Iterator RangedPacketCache::find(const CacheRange* range) {
  return std::find_if(recency_.begin(), recency_.end(), [range](const Entry& e) { return e.range.get() == range; });
}

// Needs a valid position, not end(). The byte count and the map key are read from the entry, so
// the list erase, which destroys the range, comes last.
void RangedPacketCache::remove(Iterator it) {
  if (it->range.get() == current_) current_ = nullptr;
  if (it->range.get() == next_) next_ = nullptr;
  bytes_ -= it->range->bytes();
  byStart_.erase(it->start);
  recency_.erase(it);
}

// Strictly after t: with ranges starting at 0, 20 and 40, t = 20 gives the one at 40, so a range
// asked for by its own start never finds itself.
CacheRange* RangedPacketCache::firstAfter(double t) const {
  const auto it = byStart_.upper_bound(t);
  return it == byStart_.end() ? nullptr : it->second->range.get();
}

void RangedPacketCache::logRanges() const {
  std::string text = formatString("%p cache: ranges %llu/%llu: ", static_cast<const void*>(this),
                                  static_cast<unsigned long long>(recency_.size()),
                                  static_cast<unsigned long long>(maxRanges_));
  for (const Entry& e : recency_) text += formatString(" [%f, %f]", e.range->start(), e.range->end());
  if (current_) text += formatString(", current: [%f, %f]", current_->start(), current_->end());
  if (next_) text += formatString(", next: [%f, %f]", next_->start(), next_->end());
  debugLine(text);
}

double RangedPacketCache::seek(double* position, bool keyFrame) {
  if (!position) return -1;
  std::lock_guard lock(mutex_);
  return seekLocked(position, keyFrame);
}

// Expects the mutex to be held. On a hit *position becomes the time at which cached reading
// resumes and the result is where the demuxer should continue; on a miss the result is -1 and
// *position stays as it was.
double RangedPacketCache::seekLocked(double* position, bool keyFrame) {
  const double x = *position;
  Iterator found = recency_.end();
  if (!std::isfinite(x)) {
    std::clog << LogLevel::Warning
              << formatString("%p cache: seek to %f, not a time: not served from the cache", static_cast<void*>(this), x)
              << std::endl;
  } else if (const auto exact = byStart_.find(x); exact != byStart_.end()) {
    // A range that starts exactly at x is taken without comparing x with its end.
    found = exact->second;
  } else {
    // The end is exclusive. With ranges [0, 10] and [20, 30], x = 25 fails the first and hits the
    // second, x = 10 hits neither, and x = 15 stops at the start of 20.
    for (const auto& [start, it] : byStart_) {
      if (start > x) break;
      debugLine(formatString("%p cache: seek %f check range [%f, %f]", static_cast<void*>(this), x, start,
                             it->range->end()));
      if (x < it->range->end()) {
        found = it;
        break;
      }
    }
  }
  if (found != recency_.end()) {
    // splice moves the list node without invalidating iterators, so the ones stored in byStart_
    // stay good.
    recency_.splice(recency_.begin(), recency_, found);
    CacheRange* range = found->range.get();
    debugLine(formatString("%p cache: seek %f found range [%f, %f]", static_cast<void*>(this), x, range->start(),
                           range->end()));
    double resume = 0;
    // The range can still refuse the seek, for instance when a key frame is asked for; that is
    // then handled as a miss.
    if (range->seek(x, keyFrame, &resume)) {
      if (range != current_) {
        current_ = range;
        next_ = firstAfter(range->end());
      }
      logRanges();
      *position = resume;
      // One second before the end, in seconds and not below 0: an end of 12.5 gives 11.5, an end
      // of 0.4 gives 0.
      return std::max(0.0, current_->end() - 1.0);
    }
  }
  // Reading goes on outside the cache. A range with fewer than two key frames is of little use for
  // seeking into later and would only hold memory.
  if (hasVideo_ && current_ && current_->videoKeyFrames() < 2) {
    debugLine(formatString("%p cache: too few video key frames(%d) in current range[%f, %f], drop",
                           static_cast<void*>(this), current_->videoKeyFrames(), current_->start(), current_->end()));
    remove(find(current_));
  }
  // Without a current range, the next add of a timed packet looks for a range that covers it
  // before it opens a new one.
  current_ = next_ = nullptr;
  logRanges();
  return -1;
}

// Returns -1 when the current range refuses the packet, the time for the demuxer to continue from
// after a merge, and 0 otherwise. *changed is set to 1 for a new range and then to -1 if the caps
// or a merge remove one; in other cases the caller's value stays.
double RangedPacketCache::add(const Packet& packet, int* changed) {
  int ignored = 0;
  if (!changed) changed = &ignored;
  std::lock_guard lock(mutex_);
  if (!std::isfinite(packet.dts)) {
    // Such a packet cannot key a range; inside one it is kept so cached reading misses nothing.
    if (!current_) {
      if (!untimedLogged_)
        std::clog << LogLevel::Warning
                  << formatString("%p cache: %s packet without a time (dts %f) is not cached", static_cast<void*>(this),
                                  abi::mediaTypeName(packet.type), packet.dts)
                  << std::endl;
      untimedLogged_ = true;
      return 0;
    }
  } else if (!current_) {
    debugLine(formatString("%p cache: find stream seek result in ranges", static_cast<void*>(this)));
    // A copy, because the lookup overwrites the position it is given.
    double x = packet.dts;
    seekLocked(&x, false);
  }
  if (!current_) {
    *changed = 1;
    // A range with this very start can remain if it refused the lookup. Two entries under one key
    // would let the removal of one erase the map entry of the other.
    if (const auto same = byStart_.find(packet.dts); same != byStart_.end()) remove(same->second);
    recency_.push_front(Entry{packet.dts, std::make_unique<CacheRange>(packet)});
    byStart_[packet.dts] = recency_.begin();
    current_ = recency_.front().range.get();
    bytes_ += current_->bytes();
    enforceCaps(changed);
    next_ = firstAfter(packet.dts);
    if (next_)
      debugLine(formatString("%p cache: new range from %s@%f, next range: [%f, %f]", static_cast<void*>(this),
                             abi::mediaTypeName(packet.type), packet.dts, next_->start(), next_->end()));
    else
      debugLine(formatString("%p cache: new range from %s@%f", static_cast<void*>(this),
                             abi::mediaTypeName(packet.type), packet.dts));
    logRanges();
  } else {
    const int64_t before = current_->bytes();
    const bool added = current_->add(packet);
    // Counted by difference and before the early return, so the total follows whatever the range
    // did with the packet.
    bytes_ += current_->bytes() - before;
    if (!added) return -1;
    enforceCaps(changed);
  }
  if (packet.type == abi::MediaType::Video) hasVideo_ = true;
  if (next_ && current_->mergeableWith(*next_)) {
    *changed = -1;
    // The total first gains what the current range grew by; remove then takes off the bytes of the
    // range merged into it and clears next_, which is why next_ is looked up again.
    const int64_t before = current_->bytes();
    current_->merge(*next_);
    bytes_ += current_->bytes() - before;
    remove(find(next_));
    next_ = firstAfter(current_->end());
    if (next_)
      debugLine(formatString("%p cache: range after merge [%f, %f], next range: [%f, %f]", static_cast<void*>(this),
                             current_->start(), current_->end(), next_->start(), next_->end()));
    else
      debugLine(formatString("%p cache: range after merge [%f, %f]", static_cast<void*>(this), current_->start(),
                             current_->end()));
    logRanges();
    return std::max(0.0, current_->end() - 1.0);
  }
  return 0;
}

void RangedPacketCache::enforceCaps(int* changed) {
  while (!recency_.empty() && (static_cast<int64_t>(recency_.size()) > maxRanges_ || bytes_ > maxBytes_)) {
    // The victim is the last entry, or the one before it when the last is current. If the current
    // range is the only one left, the loop stops even when still over the byte cap.
    auto victim = std::prev(recency_.end());
    if (victim->range.get() == current_) {
      if (victim == recency_.begin()) break;
      --victim;
    }
    *changed = -1;
    if (static_cast<int64_t>(recency_.size()) > maxRanges_)
      debugLine(formatString("%p cache: drop range [%f, %f]", static_cast<void*>(this), victim->range->start(),
                             victim->range->end()));
    else
      debugLine(formatString("%p cache: drop range [%f, %f], %lld bytes cached, at most %lld",
                             static_cast<void*>(this), victim->range->start(), victim->range->end(),
                             static_cast<long long>(bytes_), static_cast<long long>(maxBytes_)));
    remove(victim);
  }
  if (!current_ || bytes_ <= maxBytes_) return;
  // The current range alone is over the cap (a long stream read live): its oldest packets go, down to a
  // little below the cap so this does not repeat on every packet.
  const int64_t target = maxBytes_ - maxBytes_ / 8;
  const double oldStart = current_->start();
  const int64_t freed = current_->trimFront(bytes_ - target, hasVideo_);
  if (freed == 0) return;
  bytes_ -= freed;
  const Iterator it = find(current_);
  if (current_->start() != oldStart) {
    byStart_.erase(oldStart);
    // A range that began inside what the current one still holds is covered by it.
    if (const auto same = byStart_.find(current_->start()); same != byStart_.end()) {
      *changed = -1;
      remove(same->second);
    }
    // The stored start must follow the map key, since remove erases from byStart_ by it.
    it->start = current_->start();
    byStart_[it->start] = it;
  }
  debugLine(formatString("%p cache: trimmed range to [%f, %f], %lld bytes cached, at most %lld",
                         static_cast<void*>(this), current_->start(), current_->end(), static_cast<long long>(bytes_),
                         static_cast<long long>(maxBytes_)));
}

bool RangedPacketCache::read(Packet* out) {
  std::lock_guard lock(mutex_);
  return current_ && current_->read(out);
}

// The ranges come out in order of use, most recent first, not in order of time.
std::vector<abi::TimeRange> RangedPacketCache::bufferedTimeRanges() {
  std::lock_guard lock(mutex_);
  std::vector<abi::TimeRange> ranges;
  ranges.reserve(recency_.size());
  for (const Entry& e : recency_) ranges.push_back({secondsToMs(e.range->start()), secondsToMs(e.range->end())});
  return ranges;
}

int64_t RangedPacketCache::rangeCount() {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(recency_.size());
}

// A lower cap drops nothing by itself; it takes effect when a later add enforces the caps.
void RangedPacketCache::setCap(int64_t* cap, int64_t n, const char* what) {
  std::lock_guard lock(mutex_);
  if (n < 1) {
    std::clog << LogLevel::Warning
              << formatString("%p cache: maximum %s %lld refused, keeping %lld", static_cast<void*>(this), what,
                              static_cast<long long>(n), static_cast<long long>(*cap))
              << std::endl;
    return;
  }
  *cap = n;
}

void RangedPacketCache::setMaxRanges(int64_t n) { setCap(&maxRanges_, n, "ranges"); }

void RangedPacketCache::setMaxBytes(int64_t n) { setCap(&maxBytes_, n, "bytes"); }

}  // namespace zel
