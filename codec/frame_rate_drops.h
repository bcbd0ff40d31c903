// FrameRateDrops: keeps a video decoder in step with the frame rate. The send time of each packet that
// goes to the codec is recorded; when a frame comes out, its lateness in frames (carried between frames
// as a fraction) says how many of the next packets to drop.
//
// Threads: sent and takeDrop run on the decode thread, decoded on whichever thread the codec hands frames
// out from. The send times and the statistics have one mutex, never held with another lock; the drop
// request is atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace zel {

class FrameRateDrops {
 public:
  // A packet went to the codec at nowUs. Holds the 64 latest times; a full ring drops the oldest.
  void sent(int64_t nowUs);
  // A frame came out at nowUs; fps is the stream's frame rate. Returns the packets now requested for
  // dropping (0 when the frame was in time or no send time was recorded). Logs each request ("DropForFps").
  int decoded(int64_t nowUs, double fps);
  // True (and one request fewer) when the next packet is to be dropped.
  bool takeDrop();
  void reset();

 private:
  static constexpr int kSlots = 65;

  std::mutex mutex_;
  std::array<int64_t, kSlots> times_{};
  int head_ = 0;  // oldest
  int tail_ = 0;  // next free
  double lateness_ = 0;
  int64_t framesOut_ = 0;
  int64_t framesDropped_ = 0;
  std::atomic<int32_t> dropRequest_{0};
};

}  // namespace zel
