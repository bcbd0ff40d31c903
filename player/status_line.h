// The playback status line: about ten times a second, one line of position, played time and duration,
// cache, bit rate, speed, sync lead and tolerance, render timings and drop counts. It goes to standard
// output, overwriting itself with "\r" (or one line each with "\n" when the option "log.status_new_line"
// is on), and through the log (Debug) instead whenever new output drops appeared since the last line.
// It is shown when ZEL_LOG_STATUS (option "log.status") is 2 or more, or 1 at log level All.
//
// Use, after every presented video frame (video) and every played audio frame (not video):
//   if (status_.begin(video)) { fill a StatusSnapshot; status_.print(snapshot); }
// begin() applies the switch and the throttles, so a call that prints nothing costs no snapshot.
// After a video line the controller sets the largest pacing jitter it reported back to 0.
//
// Threads: a controller calls begin() and print() from its audio decode thread and from the thread that
// presents video, possibly at the same time; the throttle times are atomics shared by every controller
// of the process (StatusThrottle::shared), and the drop count last printed is an atomic of the line.
// format() is pure. The hooks are set at construction and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zel/video_renderer.h"

namespace zel {

// The last-line times, in ticks of 100 ns of the monotonic clock. A video line is due 100 ms after the
// last video line; an audio line 100 ms after the last line of any kind and 1 s after the last video line
// (while video plays, audio prints nothing).
class StatusThrottle {
 public:
  static constexpr int64_t kVideoTicks = 1'000'000;     // 100 ms
  static constexpr int64_t kAnyTicks = 1'000'000;       // 100 ms
  static constexpr int64_t kAudioAfterVideoTicks = 10'000'000;  // 1 s

  // True when a line of that kind is due at ticks; the line is then recorded as printed, so of two
  // threads asking at once only one is admitted.
  bool admit(bool video, int64_t ticks);

  // The one throttle of the process.
  static StatusThrottle& shared();

 private:
  static constexpr int64_t kNever = INT64_MIN;
  std::atomic<int64_t> lastAny_{kNever};
  std::atomic<int64_t> lastVideo_{kNever};
};

// What one line shows, collected by the controller when begin() admitted the line.
struct StatusSnapshot {
  const void* controller = nullptr;
  int64_t positionMs = 0;       // the controller's position()
  double mediaTime = 0;         // s of the frame this call is about
  int64_t durationMs = 0;
  int64_t frameQueueLength = 0; // frames in the controller's video queue
  int64_t bufferedMs = 0;       // buffered() over the readers
  int64_t bufferedBytes = 0;
  int64_t bitRate = 0;          // the media's bit rate
  int64_t frameQueueCapacity = 0;
  uint64_t queuedAtPop = 0;     // frames queued when the video thread took the last one
  float speed = 1.0f;           // the adaptive audio speed
  float rate = 1.0f;            // the playback rate
  // Video calls: the frame's lead and the pacing tolerance (s; a tolerance of 0 is an audio call).
  double lead = 0;
  double tolerance = 0;
  double presentedRate = 0;     // presented frames per second
  double largestJitterMs = 0;   // largest pacing jitter since the last video line
  int32_t limiterDrops = 0;     // frames the drop limiter dropped
  int32_t decoderDrops = 0;     // frames the decoder reported dropped
  std::optional<abi::RenderStatistics> statistics;  // the renderer's, when the presenter gave them
};

class StatusLine {
 public:
  struct Hooks {
    std::function<int64_t()> ticks;                 // default: the monotonic clock in 100 ns ticks
    std::function<void(const std::string&)> write;  // default: standard output, flushed
    StatusThrottle* throttle = nullptr;             // default: StatusThrottle::shared()
  };

  StatusLine();
  explicit StatusLine(Hooks hooks);

  // ZEL_LOG_STATUS >= 2, or 1 at log level All.
  static bool enabled();
  // "\n" when the option "log.status_new_line" was on at the first line of the process, else "\r".
  static const char* ending();

  // True when a line is due now (enabled and past the throttle); the caller then collects a snapshot.
  // video: the call is about a presented video frame (its snapshot then has a tolerance other than 0).
  bool begin(bool video);
  // Writes the line of the snapshot: through the log when the output drops grew since the last line,
  // else to the writer with the ending.
  void print(const StatusSnapshot& snapshot);

  // The line's text, and in *outputDrops the output drops it counts (renderer and drop limiter).
  static std::string format(const StatusSnapshot& snapshot, int32_t* outputDrops = nullptr);
  // The duration to show: the media's own once a frame time passes the one shown (media that grow).
  static int64_t shownDurationMs(int64_t shownMs, int64_t mediaMs, double videoTime, double audioTime);

 private:
  Hooks hooks_;
  std::atomic<int32_t> printedOutputDrops_{0};
};

}  // namespace zel
