// PacketQueue: a BlockingQueue of Packets measured in buffered playing time instead of items, with a
// dropping mode that bounds a live stream's latency by discarding whole groups of pictures from the front.
//
// Threads: as BlockingQueue - one producer (the read thread), one consumer (a decode thread or the mux
// writer), control calls (setDropping, skipTo, clear and the setters) from the read thread or the
// application. Every operation holds the queue's mutex, so the counters need no atomics.
//
// Marker packets (no buffer) are queued but do not count: they change neither the bytes, the key-frame
// count nor the buffered time. The buffered time runs between the oldest and the newest timed packets
// (a packet with a buffer and a finite pts), so packets without a time anywhere in the queue neither
// stop the measurement nor stretch it.
//
// Ownership: as BlockingQueue; packets dropped from the front are destroyed by the dropping call, under the
// queue mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "io/blocking_queue.h"
#include "zel/packet.h"

namespace zel {

class PacketQueue : public BlockingQueue<abi::Packet> {
public:
  // readyMs: playing time needed before the queue is ready (used while the ready threshold is non-zero).
  explicit PacketQueue(int64_t readyMs = 0) : readyDuration_(readyMs) { spareLimit_ = 64; }

  // Dropping on: trims the front down to the newest groups of pictures that fit the maximum duration.
  void setDropping(bool on);
  // Drops the packets before the one at t ms (or before its preceding key frame) and returns that
  // packet's pts in ms (saturated to int64); 0 when no packet reaches t (everything is dropped). -1 empty
  // or without a timed packet, -2 t before the buffered range, -3 after it. *hasKey tells whether a key
  // frame was passed on the way.
  int64_t skipTo(int64_t t, bool* hasKey = nullptr);
  // skipTo, then, when the target is held, `marker` (a packet without payload) goes in front of the kept
  // packets under the same lock, so a consumer never takes a kept packet before the marker. Its position
  // becomes Flush when the kept packets start at a key frame, else Drain; *startsWithKey tells which.
  int64_t skipToMarked(int64_t t, abi::Packet marker, bool* startsWithKey = nullptr);

  // Puts packets a consumer took back in front of the held ones, in their order (under one lock, so the
  // producer's pushes stay behind them), and wakes a waiting consumer as a push would.
  void putBack(std::list<abi::Packet> packets);

  void setName(std::string name);
  void setReadyDuration(int64_t ms);
  // Full above this much playing time (ms); 0 or less never full, negative also always low; INT64_MAX
  // is unlimited (with dropping, a video queue then keeps its last two groups of pictures).
  void setMaxDuration(int64_t ms);
  int64_t readyDuration() const;
  int64_t maxDuration() const;
  bool dropping() const;
  int64_t bytes() const;
  int64_t bufferedMs() const;
  int32_t keyCount() const;

protected:
  bool isReady() const override;
  bool isFull() const override;
  bool isLow() const override;
  void onPop(const abi::Packet& packet) override;
  void onPush(const abi::Packet& packet) override;
  void reset() override;

private:
  using Iterator = std::list<abi::Packet>::iterator;

  // Playing time between the oldest timed packet and the newest timed one not older than it.
  void recomputeBuffered();
  // Rebuilds every counter from the held packets.
  void recountLocked();
  int64_t skipToLocked(int64_t t, bool* hasKey);

  // The oldest and the newest timed packets (items_.end() when there is none), their number, and the
  // number of packets before the oldest one (all packets when there is none). Kept by position, so a
  // pop knows whether it took the oldest timed packet without looking at the packet.
  Iterator firstTimed_ = items_.end();
  Iterator lastTimed_ = items_.end();
  int64_t timedCount_ = 0;
  int64_t untimedFront_ = 0;

  std::string name_;
  bool dropping_ = false;
  int32_t keyCount_ = 0;
  int64_t readyDuration_;
  // Written under the mutex; read without it only to skip a setMaxDuration that changes nothing (both
  // threads set it at every packet).
  std::atomic<int64_t> maxDuration_{16000};
  int64_t bytes_ = 0;
  int64_t buffered_ = 0;
};

}  // namespace zel
