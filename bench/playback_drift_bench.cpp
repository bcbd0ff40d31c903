// A/V drift of a controller playing a 320x240 25 fps H.264 + AAC clip to its end in real time, with audio
// on a simulated sound card that finishes its buffers at the format's rate (audio is the playback clock):
// at every picture presented, |picture time - audio renderer position|, reported as mean, median, p99 and
// maximum. The goal is a mean under 2 ms. The position is read in whole milliseconds, so a perfect run
// still shows about 0.5 ms. Pictures shown before the renderer's first position (0, or negative after a
// flush) are counted apart. The signed mean tells whether pictures lead or trail the sound.
// Usage: zel_playback_drift_bench [--seconds N] (default 60). Needs the ffmpeg tool (Linux).
#include <cstdio>

#if __has_include(<libavformat/avformat.h>)
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "bench/controller_playback.h"
#include "bench/median.h"
#include "tests/audio/audio_test_support.h"

namespace {

constexpr double kGoalMs = 2.0;

}  // namespace

int main(int argc, char** argv) {
  const int seconds = zel::bench::secondsOption(argc, argv, 60);
  zel::test::registerTestBackends(false);
  const std::string clip = zel::test::playbackClip({.videoSeconds = seconds, .audioSeconds = seconds});
  if (clip.empty()) {
    std::printf("the ffmpeg tool could not make the clip\n");
    return 1;
  }
  zel::abi::AudioRenderer* renderer = zel::test::openRenderer("sim");
  std::mutex mutex;
  std::vector<double> driftMs;
  int beforeAudio = 0;
  const zel::bench::PlaybackRun run = zel::bench::playToEnd(
      clip, renderer,
      [&](const zel::abi::VideoFrame& frame, zel::abi::RenderStatistics*) {
        if (!frame.isValid()) return 0.0;
        // The controller owns the renderer and keeps it until it is destroyed, after the last picture.
        const int64_t audioMs = renderer->timestamp();
        std::lock_guard lock(mutex);
        if (audioMs <= 0)
          ++beforeAudio;
        else
          driftMs.push_back(frame.timestamp() * 1000 - static_cast<double>(audioMs));
        return 0.0;
      },
      std::chrono::seconds(seconds * 3 + 60));
  if (!run.ended) std::printf("the end of the clip was not presented within the limit\n");
  if (driftMs.empty()) {
    std::printf("no picture was presented while audio played\n");
    return 1;
  }
  std::vector<double> sorted;
  double sum = 0, signedSum = 0;
  for (double d : driftMs) {
    sorted.push_back(std::fabs(d));
    sum += std::fabs(d);
    signedSum += d;
  }
  std::sort(sorted.begin(), sorted.end());
  const double mean = sum / static_cast<double>(sorted.size());
  std::printf("%d s clip, 320x240 at 25 fps, audio on the simulated device; played in %.2f s\n", seconds,
              run.wallSeconds);
  std::printf("pictures with an audio position: %zu (before the first position: %d)\n", sorted.size(), beforeAudio);
  std::printf("|picture time - audio position|: mean %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", mean,
              zel::bench::median(sorted), sorted[sorted.size() * 99 / 100], sorted.back());
  std::printf("picture time - audio position, mean: %+.3f ms (positive: pictures ahead of the sound)\n",
              signedSum / static_cast<double>(sorted.size()));
  std::printf("mean against the goal of %.1f ms: %.2f (goal < 1)\n", kGoalMs, mean / kGoalMs);
  return 0;
}
#else
int main() {
  std::printf("needs the ffmpeg tool and FFmpeg's headers (Linux): nothing to measure\n");
  return 0;
}
#endif
