// A/V drift of a controller playing a 320x240 25 fps H.264 + AAC clip to its end in real time, with audio
// on a simulated sound card that finishes its buffers at the format's rate (audio is the playback clock):
// at every picture presented, |picture time - audio renderer position|, reported as mean, median, p99 and
// maximum. The goal is a mean under 2 ms. The position is read in whole milliseconds, so a perfect run
// still shows about 0.5 ms. Pictures shown before the renderer's first position (0, or negative after a
// flush) are counted apart. The signed mean tells whether pictures lead or trail the sound.
// Then the same clip with audio on the "null" back-end, where the wall clock is the playback clock: how
// early pictures are released against that clock (the pacing tolerance is 1/240 s), how far the clock
// started before the first picture on screen (that much of the clip's start plays fast), how many pictures
// were not shown, and how far position() is from the picture on screen, sampled every 2 ms. Last, pictures
// with an external audio file (setMedia(audio, url)) on "null": the audio frames delivered in the first
// 0.5 s and the same figures as above.
// Usage: zel_playback_drift_bench [--seconds N] (default 60). Needs the ffmpeg tool (Linux).
#include <cstdio>

#if __has_include(<libavformat/avformat.h>)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "bench/controller_playback.h"
#include "bench/median.h"
#include "tests/audio/audio_test_support.h"

namespace {

constexpr double kGoalMs = 2.0;
constexpr double kFrameSeconds = 1.0 / 25;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Shown {
  int64_t ns;
  double time;
  int64_t dueNs;  // when the controller's clock reaches the picture's time
};

// What one run on the wall clock saw: the pictures presented, position() against the picture on screen at
// each poll, and the audio frames handed to the application.
struct WallClockRecord {
  std::mutex mutex;
  std::vector<Shown> pictures;
  std::vector<double> positionMinusShownMs;
  std::vector<int64_t> audioNs;
  int64_t runningNs = 0;
};

double percentile(std::vector<double> v, int p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

// Pictures on the wall clock (audio on "null"): the clip played to its end, position() polled meanwhile;
// with externalAudio the audio comes from that file (setMedia(audio, url)) instead of the clip's own.
bool wallClockFigures(const char* label, const std::string& clip, const std::string& externalAudio, int seconds) {
  WallClockRecord rec;
  zel::bench::PlaybackHooks hooks;
  zel::MediaControlPush* controller = nullptr;
  hooks.beforePrepare = [&](zel::MediaControlPush& c) {
    controller = &c;
    if (!externalAudio.empty()) {
      // As the player does: the external reader plays its first audio track.
      c.setMedia(zel::abi::MediaType::Audio, externalAudio);
      c.setActiveTracks(zel::abi::MediaType::Audio, {0});
    }
    c.onFrame([&](zel::abi::AudioFrame& frame, int) {
      if (!frame.isValid()) return 0;
      std::lock_guard lock(rec.mutex);
      rec.audioNs.push_back(nowNs());
      return 0;
    });
  };
  hooks.running = [&](zel::MediaControlPush&) {
    std::lock_guard lock(rec.mutex);
    rec.runningNs = nowNs();
  };
  hooks.poll = [&](zel::MediaControlPush& c) {
    const int64_t position = c.position();
    std::lock_guard lock(rec.mutex);
    if (!rec.pictures.empty())
      rec.positionMinusShownMs.push_back(static_cast<double>(position) - rec.pictures.back().time * 1000);
  };
  const zel::bench::PlaybackRun run = zel::bench::playToEnd(
      clip, zel::test::openRenderer("null"),
      [&](const zel::abi::VideoFrame& frame, zel::abi::RenderStatistics*) {
        if (!frame.isValid()) return 0.0;
        const int64_t ns = nowNs();
        // Where the wall clock reaches the picture: its base and the picture's time from it (rate 1).
        const zel::ClockPoint base = zel::MediaControlPushProbe::clockPoint(*controller);
        const int64_t due = base.ns + static_cast<int64_t>((frame.timestamp() - base.mediaTime) * 1e9);
        std::lock_guard lock(rec.mutex);
        rec.pictures.push_back({ns, frame.timestamp(), due});
        return 0.0;
      },
      std::chrono::seconds(seconds * 3 + 60), hooks);
  std::lock_guard lock(rec.mutex);
  std::printf("\n%s, played in %.2f s%s\n", label, run.wallSeconds, run.ended ? "" : " (no end)");
  if (rec.pictures.size() < 3) {
    std::printf("%zu pictures shown\n", rec.pictures.size());
    return false;
  }
  // The picture on screen when playback began (shown by the prepare), else the first one after.
  size_t first = 0;
  while (first + 1 < rec.pictures.size() && rec.pictures[first + 1].ns <= rec.runningNs) ++first;
  const Shown& f = rec.pictures[first];
  std::vector<double> early;
  double startedBefore = 0;  // how far the clock ran ahead of the pictures from the first one on screen
  for (size_t i = first; i < rec.pictures.size(); ++i) {
    const Shown& p = rec.pictures[i];
    early.push_back(static_cast<double>(p.dueNs - p.ns) / 1e6);
    startedBefore = std::max(startedBefore, (p.time - f.time) * 1000 - static_cast<double>(p.ns - f.ns) / 1e6);
  }
  const size_t expected = static_cast<size_t>(std::lround(seconds / kFrameSeconds));
  std::printf("pictures shown: %zu of %zu (decoder drops: %d); the first on screen %.1f ms after setState(Running)\n",
              rec.pictures.size(), expected, run.decoderDrops, static_cast<double>(f.ns - rec.runningNs) / 1e6);
  std::printf("picture released before its time on the clock: median %.2f ms, p99 %.2f ms, max %.2f ms "
              "(tolerance %.2f ms)\n",
              percentile(early, 50), percentile(early, 99), percentile(early, 100), 1000.0 / 240);
  std::printf("pictures ahead of the schedule from the first one on screen: at most %.1f ms (that much of the "
              "start played fast; the tolerance alone gives %.1f)\n",
              startedBefore, 1000.0 / 240);
  std::printf("the first pictures (time: shown / due on the clock, ms after setState(Running)):");
  for (size_t i = 0; i < 5 && i < rec.pictures.size(); ++i)
    std::printf(" %.2f: %.1f / %.1f", rec.pictures[i].time, static_cast<double>(rec.pictures[i].ns - rec.runningNs) / 1e6,
                static_cast<double>(rec.pictures[i].dueNs - rec.runningNs) / 1e6);
  std::printf("\n");
  const std::vector<double>& d = rec.positionMinusShownMs;
  double sum = 0;
  for (double x : d) sum += x;
  std::printf("position() - picture on screen: mean %+.1f ms, p1 %+.1f ms, p99 %+.1f ms (%zu samples; one frame: "
              "%.0f ms)\n",
              d.empty() ? NAN : sum / static_cast<double>(d.size()), percentile(d, 1), percentile(d, 99), d.size(),
              kFrameSeconds * 1000);
  int inHalf = 0;
  for (int64_t ns : rec.audioNs)
    if (ns >= rec.runningNs && ns - rec.runningNs <= 500'000'000) ++inHalf;
  std::printf("audio frames delivered in the first 0.5 s: %d of %zu (1024 samples at 48 kHz: about 24 in real time, "
              "plus what the packet queues hold)\n",
              inHalf, rec.audioNs.size());
  return true;
}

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

  if (!wallClockFigures("audio on \"null\" (the wall clock is the playback clock)", clip, "", seconds)) return 1;
  const std::string pictures = zel::test::playbackClip({.videoSeconds = seconds, .audioSeconds = 0});
  const std::string audio = zel::test::playbackClip({.videoSeconds = 0, .audioSeconds = seconds});
  if (pictures.empty() || audio.empty()) {
    std::printf("the ffmpeg tool could not make the clips of the external audio run\n");
    return 1;
  }
  if (!wallClockFigures("the same pictures with an external audio file on \"null\"", pictures, audio, seconds))
    return 1;
  return 0;
}
#else
int main() {
  std::printf("needs the ffmpeg tool and FFmpeg's headers (Linux): nothing to measure\n");
  return 0;
}
#endif
