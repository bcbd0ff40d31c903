// The seam between the packet IO wrapper and an in-memory packet cache with time ranges. The wrapper
// creates one cache per open when "buffer.ranges" is positive and the URL's scheme is listed in
// "buffer.protocols" ("buffer.bytes" caps the bytes it holds); without a registered cache implementation
// no cache (and no "zel.demux" worker) is made.
//
// Threads: add runs on the reading thread (inside the wrapper's cache filter), seek and read on the
// thread that seeks and reads, bufferedTimeRanges on any thread; an implementation guards itself with its
// own mutex.
// Ownership: the wrapper owns the cache it makes; packets are copied in and out (payloads shared).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zel/packet.h"
#include "zel/packet_io.h"

namespace zel {

class PacketCache {
 public:
  virtual ~PacketCache() = default;
  // A packet the demuxer delivered. > 0: a time in seconds the demuxer should seek to; 0: nothing to do;
  // < 0: the packet duplicates cached data and must not be passed on. *changed becomes non-zero when
  // ranges were created, merged or dropped.
  virtual double add(const abi::Packet& packet, int* changed) = 0;
  // Seeks inside the cached ranges. On success *position (seconds) becomes the dts where cached reading
  // resumes and the result is the time (seconds) the demuxer should continue from; negative when the
  // target is not cached.
  virtual double seek(double* position, bool keyFrame) = 0;
  // The next cached packet of the current range; false when there is none.
  virtual bool read(abi::Packet* out) = 0;
  virtual std::vector<abi::TimeRange> bufferedTimeRanges() = 0;
  virtual int64_t rangeCount() = 0;
  virtual void setMaxRanges(int64_t n) = 0;
  // Cap on the bytes all ranges hold together.
  virtual void setMaxBytes(int64_t n) = 0;
};

using PacketCacheFactory = std::function<std::unique_ptr<PacketCache>()>;
// Installs the cache implementation (empty: none) and returns the one it replaces. Called at load or by
// tests before any packet IO opens.
PacketCacheFactory setPacketCacheFactory(PacketCacheFactory factory);
// A new cache, or null when no implementation is installed.
std::unique_ptr<PacketCache> makePacketCache();

}  // namespace zel
