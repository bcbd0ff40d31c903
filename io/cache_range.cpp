/*
 * Keeps a run of packets in arrival order so that a seek into it can be answered from memory.
 * Packets enter through add, which refuses duplicates while checkOverlap_ is on and passes the
 * rest to append. A successful seek moves readPosition_, from where read hands packets out, and
 * turns that check on. merge needs a prior yes from mergeableWith, and trimFront frees memory from
 * the part already read. No lock is taken here.
 */
#include "io/cache_range.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/format_string.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;
using abi::MediaType;
using abi::Packet;

namespace {

bool isVideoKeyFrame(const Packet& p) { return p.type == MediaType::Video && p.hasKeyFrame; }

// Times compare with ==, so a NaN time never matches.
bool samePacket(const Packet& a, const Packet& b) {
  // The payload is left out: packets with equal type, key flag, stream and times match even if
  // their bytes differ.
  return a.type == b.type && a.hasKeyFrame == b.hasKeyFrame && a.streamIndex == b.streamIndex && a.pts == b.pts &&
         a.duration == b.duration && a.dts == b.dts;
}

bool sameData(const Packet& a, const Packet& b) {
  if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
  // Only sizes are compared, not contents.
  return a.buffer->size() == b.buffer->size();
}

// An unknown (negative) duration counts as none, so it cannot move a packet's span before its dts.
double spanEnd(const Packet& p) { return p.duration > 0 ? p.dts + p.duration : p.dts; }

const void* dataOf(const Packet& p) { return p.isValid() ? p.buffer->constData() : nullptr; }

void debugLine(const std::string& text) { std::clog << LogLevel::Debug << text << std::endl; }

void logCompare(const Packet& a, const Packet& b) {
  debugLine(formatString("cache: compare %s#%d k%d @%f %f +%f %p ~ %s#%d k%d @%f %f +%f %p", abi::mediaTypeName(a.type),
                         a.streamIndex, a.hasKeyFrame ? 1 : 0, a.pts, a.dts, a.duration, dataOf(a),
                         abi::mediaTypeName(b.type), b.streamIndex, b.hasKeyFrame ? 1 : 0, b.pts, b.dts, b.duration,
                         dataOf(b)));
}

}  // namespace

CacheRange::CacheRange(const Packet& first) : start_(first.dts), end_(first.dts) { append(first); }

// append adds this to bytes_, merge and trimFront take it off again, so it must give the same
// result for a stored packet each time.
int64_t CacheRange::cost(const Packet& packet) {
  int64_t bytes = static_cast<int64_t>(sizeof(Packet));
  if (packet.buffer) bytes += static_cast<int64_t>(packet.buffer->size());
  for (const auto& [type, data] : packet.sideData) bytes += static_cast<int64_t>(data.size());
  return bytes;
}

void CacheRange::append(const Packet& packet) {
  if (isVideoKeyFrame(packet)) {
    lastVideoKeyFrame_ = packet;
    ++videoKeyFrames_;
  }
  packets_.push_back(packet);
  if (std::isfinite(packet.dts) && packet.dts > end_) end_ = packet.dts;
  bytes_ += cost(packet);
  // A reader that had consumed everything stays at the end: live packets are handed on, not served.
  if (readPosition_ == count_) readPosition_ = packets_.size();
  count_ = packets_.size();
}

bool CacheRange::add(const Packet& packet) {
  // An emptied range, such as one drained by merge, starts afresh; with both counters at 0, append
  // counts the packet as already read.
  if (packets_.empty()) {
    start_ = end_ = packet.dts;
    checkOverlap_ = false;
    readPosition_ = count_ = 0;
  }
  if (checkOverlap_) {
    const Packet& last = packets_.back();
    if (packet.dts == last.dts) {
      logCompare(packet, last);
      if (samePacket(packet, last)) {
        // The demuxer caught up with the range's end; what follows is new. This packet itself was
        // already served from the range, so it is not kept or handed on twice.
        checkOverlap_ = false;
        if (!sameData(packet, last))
          debugLine(formatString("%p cache: %s pkt@%f not found in range [%f, %f], internal error",
                                 static_cast<void*>(this), abi::mediaTypeName(packet.type), packet.dts, start_, end_));
        return false;
      }
    }
    // A match further back refuses the packet but leaves the check on, since only a match with the
    // last packet shows that the overlap has ended.
    for (auto it = packets_.rbegin(); it != packets_.rend(); ++it) {
      if (!samePacket(*it, packet)) continue;
      debugLine(formatString("%p cache: drop %s pkt@%f, already in range [%f, %f]", static_cast<void*>(this),
                             abi::mediaTypeName(packet.type), packet.dts, start_, end_));
      return false;
    }
  }
  append(packet);
  return true;
}

bool CacheRange::seek(double x, bool keyFrame, double* resume) {
  debugLine(formatString("%p cache: seek %f in range [%f, %f] count %llu", static_cast<void*>(this), x, start_, end_,
                         static_cast<unsigned long long>(packets_.size())));
  // The first packet whose span reaches x, assuming dts order.
  size_t lo = 0, hi = packets_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    // With dts 0, 40, 80 and duration 40 the spans end at 40, 80, 120: a seek to 60 finds the
    // packet at 40, a seek to 40 the one at 0. An x before the first packet gives index 0, not a
    // failure.
    if (spanEnd(packets_[mid]) >= x)
      hi = mid;
    else
      lo = mid + 1;
  }
  size_t found = lo;
  if (found == packets_.size()) {
    debugLine(formatString("%p cache: seek %f not found in (unsorted) cache range [%f, %f] using binary search",
                           static_cast<void*>(this), x, start_, end_));
    // The binary search needs rising span ends, which interleaved streams may not have, so each
    // span is now tested in turn, its dts included.
    for (found = 0; found < packets_.size(); ++found)
      if (packets_[found].dts <= x && x <= spanEnd(packets_[found])) break;
    if (found == packets_.size()) {
      debugLine(formatString("%p cache: seek %f not found in cache range [%f, %f]", static_cast<void*>(this), x,
                             start_, end_));
      return false;
    }
  }
  debugLine(formatString("%p cache: seek %f in range [%f, %f] lower_bound %s @%f", static_cast<void*>(this), x, start_,
                         end_, abi::mediaTypeName(packets_[found].type), packets_[found].dts));
  checkOverlap_ = true;
  // Without any video key frame in the range, the found packet itself is the resume point.
  // Otherwise the walk goes back to the nearest key frame, as video decoding needs one to start;
  // if none precedes, the seek fails with readPosition_ and *resume unchanged.
  if (keyFrame && videoKeyFrames_ > 0 && !isVideoKeyFrame(packets_[found])) {
    size_t key = found;
    while (key > 0 && !isVideoKeyFrame(packets_[key - 1])) --key;
    if (key == 0) {
      debugLine(formatString("%p cache: key frame <= %f not found in cache range [%f, %f]", static_cast<void*>(this),
                             x, start_, end_));
      return false;
    }
    found = key - 1;
    debugLine(formatString("%p cache: seek %f in range [%f, %f] ret %s @%f", static_cast<void*>(this), x, start_, end_,
                           abi::mediaTypeName(packets_[found].type), packets_[found].dts));
  }
  readPosition_ = found;
  *resume = packets_[found].dts;
  return true;
}

bool CacheRange::read(Packet* out) {
  if (readPosition_ >= packets_.size()) return false;
  if (out) *out = packets_[readPosition_];
  ++readPosition_;
  return true;
}

bool CacheRange::mergeableWith(const CacheRange& next) const {
  // The negated <= makes a NaN bound refuse the merge, just as a gap does.
  if (!(next.start_ <= end_) || packets_.empty() || next.packets_.empty()) return false;
  const Packet& last = packets_.back();
  const Packet& first = next.packets_.front();
  if (last.dts == first.dts)
    debugLine(formatString("cache:check overlap %f], [%f, %s ~ %s, %f ~ %f, %llu ~ %llu", end_, next.start_,
                           abi::mediaTypeName(last.type), abi::mediaTypeName(first.type), last.dts, first.dts,
                           static_cast<unsigned long long>(packets_.size()),
                           static_cast<unsigned long long>(next.packets_.size())));
  logCompare(last, first);
  return samePacket(last, first);
}

void CacheRange::merge(CacheRange& next) {
  debugLine(formatString("%p cache: try to merge range [%f, %f] and [%f, %f]", static_cast<void*>(this), start_, end_,
                         next.start_, next.end_));
  // The junction packet is next's first as well.
  if (isVideoKeyFrame(packets_.back())) --videoKeyFrames_;
  // The junction comes off here because next's totals include it: 5 and 4 packets give 5 - 1 + 4 =
  // 8. readPosition_ stays: a reader at 5 has read the junction, now index 4, and goes on with the
  // first new packet.
  bytes_ -= cost(packets_.back());
  packets_.pop_back();
  if (count_ > 0) --count_;
  for (auto& p : next.packets_) packets_.push_back(std::move(p));
  end_ = next.end_;
  videoKeyFrames_ += next.videoKeyFrames_;
  if (next.videoKeyFrames_ > 0) lastVideoKeyFrame_ = std::move(next.lastVideoKeyFrame_);
  checkOverlap_ = true;
  count_ += next.count_;
  bytes_ += next.bytes_;
  next.packets_.clear();
  next.videoKeyFrames_ = 0;
  next.readPosition_ = next.count_ = 0;
  next.bytes_ = 0;
}

int64_t CacheRange::trimFront(int64_t excess, bool alignToVideoKeyFrame) {
  if (packets_.empty()) return 0;
  // Unread packets are not removed, and one packet stays even when all are read. At a cost of 1000
  // each, an excess of 2500 takes 3; with the next key frame at index 6, alignment takes 6, unless
  // this limit stops it earlier.
  const size_t limit = std::min(readPosition_, packets_.size() - 1);
  size_t n = 0;
  int64_t freed = 0;
  while (n < limit && freed < excess) freed += cost(packets_[n++]);
  // A range that begins on a key frame can serve a seek to its start.
  if (alignToVideoKeyFrame)
    while (n < limit && !isVideoKeyFrame(packets_[n])) freed += cost(packets_[n++]);
  if (n == 0) return 0;
  for (size_t i = 0; i < n; ++i)
    if (isVideoKeyFrame(packets_[i])) --videoKeyFrames_;
  packets_.erase(packets_.begin(), packets_.begin() + static_cast<std::ptrdiff_t>(n));
  if (videoKeyFrames_ == 0) lastVideoKeyFrame_ = Packet();
  // The limit keeps n at or below readPosition_, so this cannot wrap and the reader stays on the
  // same packet.
  readPosition_ -= n;
  count_ = count_ > n ? count_ - n : 0;
  bytes_ -= freed;
  // The range keeps its key when no packet left has a time.
  for (const Packet& p : packets_) {
    if (std::isfinite(p.dts)) {
      start_ = p.dts;
      break;
    }
  }
  return freed;
}

}  // namespace zel
