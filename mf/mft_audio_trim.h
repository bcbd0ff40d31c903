// The samples an audio decoder leaves out at a packet's word: the skip-samples side data that a
// demuxer attaches to packets (the container's edit list, an encoder's priming, the padding of the last
// packet) says how many samples to skip from the start of the packet's output and to discard from its
// end. FFmpeg's decoders apply it themselves; a Media Foundation transform knows nothing of it, so the
// "MFT" audio decoder does, and both deliver the same samples at the same times.
//
// Threads: given and reset on the decode thread, trimFor on the thread that pulls output; one mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace zel {

// The side-data type number of skip samples (FFmpeg's packet side-data numbering).
inline constexpr int32_t kSkipSamplesSideData = 11;

struct SkipSamples {
  uint32_t start = 0;  // samples skipped from the start of the packet's output
  uint32_t end = 0;    // samples discarded from its end
};

// The skip-samples record of a packet's side data; false when it has none or a short one (under 8 bytes:
// two little-endian 32-bit counts, then two reason bytes that are not read).
bool skipSamplesOf(const std::map<int32_t, std::vector<uint8_t>>& sideData, SkipSamples* out);

class MFTAudioTrim {
 public:
  // A data packet given to the transform, with its time in seconds and its side data.
  void given(double pts, const std::map<int32_t, std::vector<uint8_t>>& sideData);
  // Forgets what was given (open, flush).
  void reset();

  struct Trim {
    int front = 0;  // samples per channel to leave out at the start
    int back = 0;   // at the end
  };
  // The trim of an output frame at a time (seconds) of so many samples per channel: a start skip of a
  // packet at or before the frame's time (give or take 1 ms) applies from its first frame on, and what
  // that frame cannot hold carries to the next; an end discard applies to the frame at the packet's time.
  Trim trimFor(double time, int samples);

 private:
  struct Record {
    double pts;
    SkipSamples skip;
  };
  std::mutex mutex_;
  std::deque<Record> records_;  // packets with skip samples whose output has not come, oldest first
  int64_t carry_ = 0;           // start samples still to skip from the following frames
};

}  // namespace zel
