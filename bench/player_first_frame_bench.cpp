// Start to first frame: a Player is given the 10 s 320x240 H.264 + AAC clip of the playback tests, prepared
// at 0 and set running; the time from setMedia to the first decoded picture reaching the application's
// frame callback, against `ffmpeg -frames:v 1 -f null -` on the same clip (the tool's whole run, process
// start included), in the same run. Prints the median of each over the runs and the ratio ours / tool
// (goal <= 1.0).
// Usage: zel_player_first_frame_bench [--runs N] (default 9). Needs the ffmpeg tool (Linux).
#include <cstdio>

#if __has_include(<libavformat/avformat.h>)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/ffmpeg/media_demux.h"
#include "tests/player/playback_clip.h"
#include "zel/player.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ms from setMedia to the first picture, or a negative value when none came within 30 s.
double playerFirstFrameMs(const std::string& clip) {
  std::mutex mutex;
  std::condition_variable arrived;
  bool got = false;
  Clock::time_point at;
  zel::abi::Player p;
  p.setAudioBackends({"null"});
  p.onFrame(zel::abi::Player::VideoFrameCallback([&](zel::abi::VideoFrame& frame, int) {
    if (!frame.isValid()) return 0;
    std::lock_guard lock(mutex);
    if (!got) {
      got = true;
      at = Clock::now();
      arrived.notify_all();
    }
    return 0;
  }));
  const auto start = Clock::now();
  p.setMedia(clip.c_str());
  p.prepare(0);
  p.set(zel::abi::State::Running);
  std::unique_lock lock(mutex);
  if (!arrived.wait_for(lock, std::chrono::seconds(30), [&] { return got; })) return -1;
  return std::chrono::duration<double, std::milli>(at - start).count();
}

double toolFirstFrameMs(const std::string& clip) {
  const auto start = Clock::now();
  if (!ffmpeg::test::runCommand("ffmpeg -nostdin -v error -i '" + clip + "' -frames:v 1 -f null -")) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0 && std::atoi(argv[i + 1]) > 0) runs = std::atoi(argv[i + 1]);
  const std::string clip = zel::test::playbackClip({});
  if (clip.empty()) {
    std::printf("the ffmpeg tool could not make the clip\n");
    return 1;
  }
  std::vector<double> ours, tool;
  for (int i = 0; i < runs; ++i) {
    const double a = playerFirstFrameMs(clip);
    const double b = toolFirstFrameMs(clip);
    if (a < 0 || b < 0) {
      std::printf("run %d failed (player %.1f ms, tool %.1f ms)\n", i, a, b);
      return 1;
    }
    ours.push_back(a);
    tool.push_back(b);
  }
  const double o = median(ours), t = median(tool);
  std::printf("start to first frame, median of %d: Player %.1f ms, ffmpeg -frames:v 1 %.1f ms, ratio %.2f (goal <= 1.0)\n",
              runs, o, t, t > 0 ? o / t : 0.0);
  return 0;
}
#else
int main() {
  std::printf("needs FFmpeg's headers and the ffmpeg tool (Linux)\n");
  return 0;
}
#endif
