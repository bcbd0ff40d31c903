// Start to first picture, whole processes on both sides: `zel-play --no-video --first-frame` (the player's C
// table: library load, open, prepare at 0, playing, the first decoded picture, then the player deleted and
// the program ended) against `ffmpeg -frames:v 1 -f null -` (the tool's whole run to its first picture) on
// the 10 s 320x240 H.264 + AAC clip of the playback tests, alternately in the same run. Prints the median
// wall and CPU time of each process over the runs, zel-play's own "first picture after" figure, and the
// ratio of the wall times (goal <= 1.0).
// Usage: zel_player_first_frame_bench [--runs N] (default 9). Needs the ffmpeg tool (Linux).
#include <cstdio>

#if __has_include(<libavformat/avformat.h>) && __has_include(<sys/resource.h>)
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/playing_programs.h"
#include "tests/player/playback_clip.h"

int main(int argc, char** argv) {
  int runs = 9;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0 && std::atoi(argv[i + 1]) > 0) runs = std::atoi(argv[i + 1]);
  const std::string clip = zel::test::playbackClip({});
  if (clip.empty()) {
    std::printf("the ffmpeg tool could not make the clip\n");
    return 1;
  }
  std::vector<double> oursWall, oursCpu, oursFirst, toolWall, toolCpu;
  for (int i = 0; i < runs; ++i) {
    const zel::bench::Playing ours = zel::bench::zelPlay({"--no-video", "--first-frame"}, clip);
    const zel::bench::ChildRun tool = zel::bench::runChild(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-frames:v", "1", "-f", "null", "-"});
    const long long first = zel::bench::lastNumberAfter(ours.run.output, "first picture after ");
    if (!ours.run.ok || !tool.ok || first < 0) {
      std::printf("run %d failed (zel-play %s, tool %s)\n%s", i, ours.run.ok ? "ok" : "failed", tool.ok ? "ok" : "failed",
                  ours.run.output.c_str());
      return 1;
    }
    oursWall.push_back(1000 * ours.run.wall);
    oursCpu.push_back(1000 * ours.run.cpu);
    oursFirst.push_back(static_cast<double>(first));
    toolWall.push_back(1000 * tool.wall);
    toolCpu.push_back(1000 * tool.cpu);
  }
  const double o = zel::bench::median(oursWall), t = zel::bench::median(toolWall);
  std::printf("start to first picture, whole processes, median of %d:\n", runs);
  std::printf("  zel-play --first-frame: %.1f ms wall, %.1f ms CPU (its first picture after %.0f ms)\n", o,
              zel::bench::median(oursCpu), zel::bench::median(oursFirst));
  std::printf("  ffmpeg -frames:v 1:     %.1f ms wall, %.1f ms CPU\n", t, zel::bench::median(toolCpu));
  std::printf("  ratio zel-play / ffmpeg, wall: %.2f (goal <= 1.0)\n", t > 0 ? o / t : 0.0);
  return 0;
}
#else
int main() {
  std::printf("needs FFmpeg's headers, the ffmpeg tool and a POSIX system (Linux)\n");
  return 0;
}
#endif
