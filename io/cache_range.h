// CacheRange: one time range of contiguous packets in the packet cache, in arrival order, with the read
// position cached reading resumes from, the overlap check that drops packets the demuxer re-delivers
// after a seek, and the merge with the range that follows it.
//
// Threads: none of its own; the owning cache calls every operation under the cache mutex.
// Ownership: packets are copies (payloads shared with the packets handed on); the cache owns its ranges.
#pragma once

#include <cstdint>
#include <deque>

#include "zel/packet.h"

namespace zel {

class CacheRange {
 public:
  // A range holding `first` only; its dts (finite) is the range's start and end.
  explicit CacheRange(const abi::Packet& first);

  // Appends a packet the demuxer delivered; false when it repeats a packet of the range (after a seek
  // the demuxer re-delivers the range's tail), which must then not be passed on.
  bool add(const abi::Packet& packet);
  // Positions cached reading at the packet holding x, or with keyFrame at the video key frame at or
  // before it (when the range has one); *resume becomes that packet's dts (which may be negative). False
  // when the range cannot serve x.
  bool seek(double x, bool keyFrame, double* resume);
  // The packet at the read position, which then advances; false at the end of the range.
  bool read(abi::Packet* out);

  // next begins where this range ends: this range's last packet is next's first.
  bool mergeableWith(const CacheRange& next) const;
  // Takes over next's packets after the shared junction packet; next is left empty.
  void merge(CacheRange& next);
  // Drops packets from the front to free at least `excess` bytes (then on to a video key frame when
  // alignToVideoKeyFrame), never the newest packet nor one cached reading has still to serve. The bytes
  // freed.
  int64_t trimFront(int64_t excess, bool alignToVideoKeyFrame);

  double start() const { return start_; }
  double end() const { return end_; }
  int32_t videoKeyFrames() const { return videoKeyFrames_; }
  size_t size() const { return packets_.size(); }
  // What the range holds in memory: payloads, side data and the packet records.
  int64_t bytes() const { return bytes_; }

  // What one cached packet costs in bytes.
  static int64_t cost(const abi::Packet& packet);

 private:
  void append(const abi::Packet& packet);

  double start_;
  double end_;
  bool checkOverlap_ = false;
  int32_t videoKeyFrames_ = 0;
  abi::Packet lastVideoKeyFrame_;
  std::deque<abi::Packet> packets_;
  size_t readPosition_ = 0;
  size_t count_ = 0;  // packets at the last add; a read position there follows the end
  int64_t bytes_ = 0;
};

}  // namespace zel
