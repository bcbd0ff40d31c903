// RangedPacketCache: the packet cache behind the wrapper's seam. Packets the demuxer delivers go into
// time ranges of contiguous packets; a seek into a range serves its packets from memory while the
// demuxer moves on to just before the range's end; reading live into the next range merges the two.
// The ranges are bounded in number and, together, in bytes: the least recently used range goes first,
// and a range that alone outgrows the byte cap loses its oldest packets.
//
// Threads: add runs on the reading thread (the wrapper's cache filter); seek and read on the thread
// that seeks and reads; bufferedTimeRanges, rangeCount and the setters on any thread. One mutex guards
// everything.
// Ownership: the cache owns its ranges; packets are copies that share their payloads.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "io/cache_range.h"
#include "io/packet_cache.h"

namespace zel {

class RangedPacketCache final : public PacketCache {
 public:
  static constexpr int64_t kDefaultMaxRanges = 8;
  // About ten minutes of a 1080p network stream; memory stays bounded on media of any length.
  static constexpr int64_t kDefaultMaxBytes = int64_t{512} << 20;

  double add(const abi::Packet& packet, int* changed) override;
  double seek(double* position, bool keyFrame) override;
  bool read(abi::Packet* out) override;
  std::vector<abi::TimeRange> bufferedTimeRanges() override;
  int64_t rangeCount() override;
  void setMaxRanges(int64_t n) override;
  void setMaxBytes(int64_t n) override;

 private:
  struct Entry {
    double start;  // the key of the range in byStart_
    std::unique_ptr<CacheRange> range;
  };
  using Iterator = std::list<Entry>::iterator;

  double seekLocked(double* position, bool keyFrame);
  Iterator find(const CacheRange* range);
  // Removes a range; current and next no longer point at it.
  void remove(Iterator it);
  // The first range, by start, that begins after t; null when none.
  CacheRange* firstAfter(double t) const;
  // Drops the least recently used ranges (never the current one) while over either cap, then trims
  // the current range; *changed = -1 when a range went.
  void enforceCaps(int* changed);
  void logRanges() const;
  // A cap below 1 is refused (logged): the cache is bounded and keeps at least the range being read.
  void setCap(int64_t* cap, int64_t n, const char* what);

  mutable std::mutex mutex_;
  bool hasVideo_ = false;
  CacheRange* next_ = nullptr;
  CacheRange* current_ = nullptr;
  int64_t maxRanges_ = kDefaultMaxRanges;
  int64_t maxBytes_ = kDefaultMaxBytes;
  int64_t bytes_ = 0;  // sum of the ranges' bytes
  bool untimedLogged_ = false;
  std::list<Entry> recency_;  // most recently used first
  std::map<double, Iterator> byStart_;
};

// Makes the wrapper create RangedPacketCaches; a load step.
void installPacketCache();

}  // namespace zel
