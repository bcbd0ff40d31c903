// CPU time of real-time 1080p playback: a controller plays a 1920x1080 25 fps H.264 + AAC clip to its end
// with a presentation callback that draws nothing and audio on a simulated sound card (the audio tests'
// "sim": it finishes its buffers at the format's rate, so playback runs in real time on the audio clock),
// against `ffmpeg -re -i X -f null -` on the same clip, in the same run (one after the other). Each side's CPU time
// is user + system time: this process's own (getrusage) around the playback, the tool's from wait4. Prints
// both, the wall time of each and the ratio ours / tool (goal <= 1.0).
// Usage: zel_playback_cpu_bench [--seconds N] (default 60). Needs the ffmpeg tool (Linux).
#include <cstdio>

#if __has_include(<libavformat/avformat.h>) && __has_include(<sys/resource.h>)
#include <chrono>
#include <string>

#include "bench/child_cpu.h"
#include "bench/controller_playback.h"
#include "tests/audio/audio_test_support.h"

namespace {

using zel::bench::ChildRun;
using zel::bench::ownCpuSeconds;

// `ffmpeg -re -i clip -f null -` as a child of its own, its CPU time from wait4.
ChildRun toolRun(const std::string& clip) {
  return zel::bench::runChild(
      {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-re", "-i", clip, "-f", "null", "-"});
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = zel::bench::secondsOption(argc, argv, 60);
  zel::test::registerTestBackends(false);
  std::printf("making a %d s 1080p clip with the ffmpeg tool (kept for later runs)\n", seconds);
  std::fflush(stdout);
  const std::string clip = zel::test::playbackClip(
      {.videoSeconds = seconds, .audioSeconds = seconds, .width = 1920, .height = 1080, .gop = 250});
  if (clip.empty()) {
    std::printf("the ffmpeg tool could not make the clip\n");
    return 1;
  }
  const ChildRun tool = toolRun(clip);
  if (!tool.ok) {
    std::printf("the ffmpeg tool failed on the clip\n");
    return 1;
  }
  const double before = ownCpuSeconds();
  const auto drawNothing = [](const zel::abi::VideoFrame&, zel::abi::RenderStatistics*) { return 0.0; };
  const zel::bench::PlaybackRun ours =
      zel::bench::playToEnd(clip, zel::test::openRenderer("sim"), drawNothing, std::chrono::seconds(seconds * 3 + 60));
  const double cpu = ownCpuSeconds() - before;
  if (!ours.ended) std::printf("the end of the clip was not presented within the limit\n");
  std::printf("%d s of 1920x1080 25 fps H.264 + AAC in real time\n", seconds);
  std::printf("  ffmpeg -re -i X -f null - (anchor): CPU %.2f s in %.2f s wall\n", tool.cpu, tool.wall);
  std::printf("  controller, null presenter, simulated sound card: CPU %.2f s in %.2f s wall\n", cpu, ours.wallSeconds);
  std::printf("CPU ours / anchor: %.2f (goal <= 1.0)\n", tool.cpu > 0 ? cpu / tool.cpu : 0.0);
  return 0;
}
#else
int main() {
  std::printf("needs the ffmpeg tool, FFmpeg's headers and a POSIX system (Linux): nothing to measure\n");
  return 0;
}
#endif
