// Accurate seek latency of FrameReader "default" against the ffmpeg tool, in one run, on the 16 s 1080p
// H.264 clip with a key frame every 250 frames (made once by the tool, see tests/ffmpeg/seek_clip.h):
// - zel: a paused reader seeks to each of 20 random positions; the time from seek() to the first picture
//   of the new position;
// - tool: `ffmpeg -ss X -i F -frames:v 1 -f null -` for the same positions, both its -benchmark rtime
//   (after it opened the input) and the wall time of the whole run (process start and probing included).
// Prints the medians and the ratios. Usage: zel_reader_seek_bench (Linux, needs the ffmpeg tool).
#include <cstdio>

#if __has_include(<libavformat/avformat.h>) && __has_include(<sys/resource.h>)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/tool_benchmark.h"
#include "tests/ffmpeg/seek_clip.h"
#include "zel/frame_reader.h"

namespace {

namespace abi = zel::abi;
using Clock = std::chrono::steady_clock;

using zel::bench::median;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main() {
  const ffmpeg::test::SeekClip& clip = ffmpeg::test::seekClip();
  const std::vector<int64_t> positions = ffmpeg::test::randomPositions(clip, 20, 2026);
  if (positions.empty()) {
    std::printf("the ffmpeg tool could not make the clip: nothing to measure\n");
    return 0;
  }

  auto reader = abi::FrameReader::create("default");
  std::mutex mutex;
  std::condition_variable arrived;
  bool flushed = false;
  bool picture = false;
  reader->setMedia(clip.path);
  reader->setActiveTracks(abi::MediaType::Video, {0});
  reader->onRead<abi::VideoFrame>([&](const abi::VideoFrame& f, int) {
    std::lock_guard lock(mutex);
    if (!f.isValid() && f.timestamp() < 0) flushed = true;
    if (f.isValid() && flushed) {
      picture = true;
      arrived.notify_all();
    }
    return true;
  });
  if (!reader->start(int64_t{0}) || !reader->pause(true) || !reader->waitFor(abi::State::Paused, 60000)) {
    std::printf("the reader did not open the clip\n");
    return 1;
  }
  std::vector<double> ours;
  for (int64_t p : positions) {
    {
      std::lock_guard lock(mutex);
      flushed = picture = false;
    }
    const auto t0 = Clock::now();
    reader->seek(p, abi::SeekFlag::Default);
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(30), [&] { return picture; })) {
      std::printf("seek to %lld ms: no picture\n", static_cast<long long>(p));
      return 1;
    }
    ours.push_back(secondsSince(t0));
  }
  reader->stop();
  reader->waitFor(abi::State::Stopped, 60000);

  std::vector<double> toolRun;
  std::vector<double> toolWall;
  for (int64_t p : positions) {
    const std::string ss = std::to_string(static_cast<double>(p) / 1000.0);
    double rtime = 0;
    long rss = 0;
    const auto t0 = Clock::now();
    if (!zel::bench::toolBenchmark("-ss " + ss + " -i '" + clip.path + "' -frames:v 1", &rtime, &rss)) {
      std::printf("the tool's run at %s s failed\n", ss.c_str());
      return 1;
    }
    toolWall.push_back(secondsSince(t0));
    toolRun.push_back(rtime);
  }
  const double z = median(ours);
  const double tr = median(toolRun);
  const double tw = median(toolWall);
  std::printf("accurate seek -> first picture, 1080p H.264, key frame every 250 frames, median of %zu seeks\n",
              positions.size());
  std::printf("zel %.1f ms  tool %.1f ms (rtime), %.1f ms (whole run)  ratio zel/tool %.2f (rtime), %.2f (whole run)\n",
              z * 1e3, tr * 1e3, tw * 1e3, tr > 0 ? z / tr : 0.0, tw > 0 ? z / tw : 0.0);
  return 0;
}

#else
int main() { return std::printf("the seek benchmark needs the ffmpeg tool (Linux): nothing to measure\n") < 0; }
#endif
