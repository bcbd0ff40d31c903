#include "io/packet_queue.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <iostream>

#include "core/format_string.h"
#include "core/time_units.h"
#include "zel/log.h"
#include "zel/media_types.h"

namespace zel {

namespace {

using abi::Packet;

size_t bufferSize(const Packet& p) { return p.buffer ? p.buffer->size() : 0; }

// Packets that take part in the buffered time: payload and a finite time.
bool isTimed(const Packet& p) { return p.buffer && std::isfinite(p.pts); }

// A span in ms: NaN and negative spans count as 0, huge ones saturate.
int64_t spanMs(double seconds) { return std::max<int64_t>(secondsToMs(seconds), 0); }

}  // namespace

void PacketQueue::recomputeBuffered() {
  if (timedCount_ == 0) {
    buffered_ = 0;
    return;
  }
  const double first = firstTimed_->pts;
  // Normally the newest timed packet; after reordering the newest one not older than the first.
  for (auto it = lastTimed_;; --it) {
    if (isTimed(*it) && it->pts >= first) {
      buffered_ = spanMs(it->pts - first);
      return;
    }
    if (it == firstTimed_ || it == items_.begin()) break;
  }
  buffered_ = 0;
}

bool PacketQueue::isReady() const { return readyThreshold_ == 0 || buffered_ >= readyDuration_; }
bool PacketQueue::isFull() const { return maxDuration_ > 0 && buffered_ > maxDuration_ && !dropping_; }
bool PacketQueue::isLow() const { return maxDuration_ < 0 || buffered_ <= maxDuration_; }

void PacketQueue::onPop(const Packet& packet) {
  // The packet came off the front: it was the oldest timed one unless untimed packets led.
  if (untimedFront_ > 0) {
    --untimedFront_;
  } else if (--timedCount_ <= 0) {
    timedCount_ = 0;
    firstTimed_ = lastTimed_ = items_.end();
    untimedFront_ = static_cast<int64_t>(items_.size());
  } else {
    firstTimed_ = items_.begin();
    while (firstTimed_ != items_.end() && !isTimed(*firstTimed_)) {
      ++firstTimed_;
      ++untimedFront_;
    }
    if (firstTimed_ == items_.end()) {  // times changed through front() or back(): none is left
      timedCount_ = 0;
      lastTimed_ = items_.end();
    }
  }
  if (!packet.buffer) return;
  bytes_ -= static_cast<int64_t>(bufferSize(packet));
  recomputeBuffered();
  keyCount_ -= packet.hasKeyFrame ? 1 : 0;
}

void PacketQueue::onPush(const Packet& packet) {
  // The packet is the newest item.
  if (isTimed(packet)) {
    lastTimed_ = std::prev(items_.end());
    if (timedCount_++ == 0) firstTimed_ = lastTimed_;
  } else if (timedCount_ == 0) {
    ++untimedFront_;
  }
  if (!packet.buffer) return;
  bytes_ += static_cast<int64_t>(bufferSize(packet));
  recomputeBuffered();
  keyCount_ += packet.hasKeyFrame ? 1 : 0;
  const bool video = packet.type == abi::MediaType::Video;
  const bool unlimitedVideo = maxDuration_ == INT64_MAX && video;
  if (dropping_ && (buffered_ > maxDuration_ || unlimitedVideo) && keyCount_ > 2) {
    // Keep at most two groups of pictures beyond the limit.
    while (!items_.empty()) {
      const Packet& front = items_.front();
      if (front.hasKeyFrame && ((buffered_ <= maxDuration_ && !unlimitedVideo) || keyCount_ <= 2)) break;
      dropFrontLocked();
    }
  }
  if (dropping_ && video) {
    std::clog << abi::LogLevel::All
              << formatString("%p %s duration: %lld, drop packets result [%f, %f]. key frame packets: %d/%d",
                              static_cast<void*>(this), name_.c_str(), static_cast<long long>(buffered_),
                              items_.empty() ? 0.0 : items_.front().pts, packet.pts, keyCount_,
                              static_cast<int>(items_.size()))
              << std::endl;
  }
}

void PacketQueue::reset() {
  bytes_ = 0;
  buffered_ = 0;
  keyCount_ = 0;
  firstTimed_ = lastTimed_ = items_.end();
  timedCount_ = 0;
  untimedFront_ = static_cast<int64_t>(items_.size());
}

void PacketQueue::recountLocked() {
  reset();
  untimedFront_ = 0;
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (isTimed(*it)) {
      lastTimed_ = it;
      if (timedCount_++ == 0) firstTimed_ = it;
    } else if (timedCount_ == 0) {
      ++untimedFront_;
    }
    if (!it->buffer) continue;
    bytes_ += static_cast<int64_t>(bufferSize(*it));
    keyCount_ += it->hasKeyFrame ? 1 : 0;
  }
  recomputeBuffered();
}

void PacketQueue::putBack(std::list<Packet> packets) {
  if (packets.empty()) return;
  std::lock_guard lock(mutex_);
  items_.splice(items_.begin(), packets);
  recountLocked();
  if (isReady() || !wakeOnReadyOnly_) notEmpty_.notify_all();
}

void PacketQueue::setDropping(bool on) {
  std::lock_guard lock(mutex_);
  if (on == dropping_) return;
  dropping_ = on;
  // Drops up to the next key frame and only there decides whether that group goes too, so the trim does
  // not stop inside a group while the limits still ask for trimming.
  while (dropping_ && keyCount_ > 1 && buffered_ > maxDuration_ && !items_.empty()) {
    while (!items_.empty() && !items_.front().hasKeyFrame) dropFrontLocked();
    if (items_.empty() || buffered_ <= maxDuration_ || maxDuration_ <= 1 || keyCount_ <= 0) break;
    dropFrontLocked();
  }
  // Dropping never reports full: a producer waiting for room may go on.
  if (!isFull()) notFull_.notify_all();
}

int64_t PacketQueue::skipTo(int64_t t, bool* hasKey) {
  std::lock_guard lock(mutex_);
  return skipToLocked(t, hasKey);
}

int64_t PacketQueue::skipToMarked(int64_t t, Packet marker, bool* hasKey) {
  std::lock_guard lock(mutex_);
  const int64_t r = skipToLocked(t, nullptr);
  if (r < 0) return r;
  // Everything dropped: the next packets continue the dropped ones, so the decoder must keep its state.
  const bool key = !items_.empty() && items_.front().hasKeyFrame;
  if (hasKey) *hasKey = key;
  marker.buffer.reset();
  marker.position = key ? Packet::Flush : Packet::Drain;
  items_.push_front(std::move(marker));
  ++untimedFront_;
  if (isReady() || !wakeOnReadyOnly_) notEmpty_.notify_all();
  return r;
}

int64_t PacketQueue::skipToLocked(int64_t t, bool* hasKey) {
  if (timedCount_ == 0) return -1;
  const double target = static_cast<double>(t) / 1000.0;
  const double first = firstTimed_->pts;
  if (target > static_cast<double>(buffered_) / 1000.0 + first) return -3;
  if (first > target) return -2;

  int keys = 0;
  auto p = items_.begin();
  for (; p != items_.end(); ++p) {
    keys += p->hasKeyFrame ? 1 : 0;
    if (p->pts >= target) break;
  }
  int64_t result = 0;
  auto cut = p;
  if (p != items_.end()) {
    result = secondsToMs(p->pts);
    if (!p->hasKeyFrame) {
      // Start decoding at the nearest earlier key frame; without one nothing is dropped.
      auto k = p;
      while (k != items_.begin() && !k->hasKeyFrame) --k;
      cut = k->hasKeyFrame ? k : items_.begin();
    }
  }
  while (items_.begin() != cut) dropFrontLocked();
  if (hasKey) *hasKey = keys > 0;
  return result;
}

void PacketQueue::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}
void PacketQueue::setReadyDuration(int64_t ms) {
  std::lock_guard lock(mutex_);
  readyDuration_ = ms;
  if (isReady()) notEmpty_.notify_all();
}
void PacketQueue::setMaxDuration(int64_t ms) {
  if (maxDuration_.load(std::memory_order_relaxed) == ms) return;
  std::lock_guard lock(mutex_);
  maxDuration_ = ms;
  if (!isFull()) notFull_.notify_all();
}
int64_t PacketQueue::readyDuration() const {
  std::lock_guard lock(mutex_);
  return readyDuration_;
}
int64_t PacketQueue::maxDuration() const {
  std::lock_guard lock(mutex_);
  return maxDuration_;
}
bool PacketQueue::dropping() const {
  std::lock_guard lock(mutex_);
  return dropping_;
}
int64_t PacketQueue::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}
int64_t PacketQueue::bufferedMs() const {
  std::lock_guard lock(mutex_);
  return buffered_;
}
int32_t PacketQueue::keyCount() const {
  std::lock_guard lock(mutex_);
  return keyCount_;
}

}  // namespace zel
