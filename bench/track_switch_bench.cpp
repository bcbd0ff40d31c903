// Track switch latency of FrameReader "default" against a seek to the same position, in one run, on the
// 16 s 1080p H.264 clip with a key frame every 250 frames (made once by the tool, see tests/ffmpeg/seek_clip.h).
// For each of 20 random positions a paused reader
// - seeks there: the time from seek() to the first picture of the new position;
// - switches its video track off, waits until the stream's decode thread has ended, and switches it on
//   again: the time from setActiveTracks() to the first picture of the re-activated track, which must be
//   the picture the seek showed.
// Prints the medians and the ratio switch/seek (goal: at most 1), wall time and the process's CPU time (all
// the reader's threads). Usage: zel_track_switch_bench (Linux, needs the ffmpeg tool to make the clip).
#include <cstdio>

#if __has_include(<libavformat/avformat.h>)
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bench/median.h"
#include "bench/run_cost.h"
#include "tests/ffmpeg/seek_clip.h"
#include "zel/frame_reader.h"

namespace {

namespace abi = zel::abi;
using Clock = std::chrono::steady_clock;

// Pictures and decode thread ends of one reader, waited for under one mutex.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<double> pictures;
  int threadEnds = 0;
  Clock::time_point opened;  // the latest "decoder.video" event naming the decoder in use

  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), pred);
  }
};

}  // namespace

int main() {
  const ffmpeg::test::SeekClip& clip = ffmpeg::test::seekClip();
  const std::vector<int64_t> positions = ffmpeg::test::randomPositions(clip, 20, 2027);
  if (positions.empty()) {
    std::printf("the ffmpeg tool could not make the clip: nothing to measure\n");
    return 0;
  }

  Watch watch;
  auto reader = abi::FrameReader::create("default");
  reader->setMedia(clip.path);
  // The whole clip is read long before the track comes back: staying at the end keeps the load.
  reader->setOptions(abi::FrameReader::Options::StayAtEnd);
  reader->setActiveTracks(abi::MediaType::Video, {0});
  reader->onRead<abi::VideoFrame>([&](const abi::VideoFrame& f, int) {
    if (!f.isValid()) return true;
    std::lock_guard lock(watch.mutex);
    watch.pictures.push_back(f.timestamp());
    watch.changed.notify_all();
    return true;
  });
  reader->onEvent([&](const abi::MediaEvent& e) {
    std::lock_guard lock(watch.mutex);
    if (e.category == "decoder.video" && e.error == 0 && !e.detail.empty() && e.detail != "size") watch.opened = Clock::now();
    if (e.category != "thread.video" || e.error != 0) return false;
    ++watch.threadEnds;
    watch.changed.notify_all();
    return false;
  });
  if (!reader->start(int64_t{0}) || !reader->pause(true) || !reader->waitFor(abi::State::Paused, 60000) ||
      !watch.waitFor([&] { return !watch.pictures.empty(); })) {
    std::printf("the reader did not open the clip\n");
    return 1;
  }
  std::vector<double> seeks, seekCpu;
  std::vector<double> switches, switchCpu;
  std::vector<double> opens;  // of a switch: until its decoder opened
  int wrong = 0;
  for (int64_t p : positions) {
    size_t before = 0;
    int ends = 0;
    {
      std::lock_guard lock(watch.mutex);
      before = watch.pictures.size();
      ends = watch.threadEnds;
    }
    auto t0 = Clock::now();
    double cpu0 = zel::bench::processCpuSeconds();
    reader->seek(p, abi::SeekFlag::Default);
    // The seek's picture is the first one after the flush: paused, nothing else is delivered meanwhile.
    if (!watch.waitFor([&] { return watch.pictures.size() > before; })) {
      std::printf("seek to %lld ms: no picture\n", static_cast<long long>(p));
      return 1;
    }
    seeks.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    seekCpu.push_back(zel::bench::processCpuSeconds() - cpu0);
    double shown = 0;
    {
      std::lock_guard lock(watch.mutex);
      shown = watch.pictures[before];
    }
    reader->setActiveTracks(abi::MediaType::Video, {});
    if (!watch.waitFor([&] { return watch.threadEnds > ends; })) {
      std::printf("switching the track off at %lld ms: the decode thread did not end\n", static_cast<long long>(p));
      return 1;
    }
    {
      std::lock_guard lock(watch.mutex);
      before = watch.pictures.size();
    }
    t0 = Clock::now();
    cpu0 = zel::bench::processCpuSeconds();
    reader->setActiveTracks(abi::MediaType::Video, {0});
    if (!watch.waitFor([&] { return watch.pictures.size() > before; })) {
      std::printf("switching the track on at %lld ms: no picture\n", static_cast<long long>(p));
      return 1;
    }
    switches.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    switchCpu.push_back(zel::bench::processCpuSeconds() - cpu0);
    std::lock_guard lock(watch.mutex);
    // A switch that reused the track's kept decoder opened none.
    if (watch.opened > t0) opens.push_back(std::chrono::duration<double>(watch.opened - t0).count());
    if (std::fabs(watch.pictures[before] - shown) > 1e-3) {
      ++wrong;
      std::printf("at %lld ms: the seek showed %.3f s, the switch %.3f s\n", static_cast<long long>(p), shown,
                  watch.pictures[before]);
    }
  }
  reader->stop();
  reader->waitFor(abi::State::Stopped, 60000);
  const double sw = zel::bench::median(switches);
  const double sk = zel::bench::median(seeks);
  std::printf("video track off/on -> first picture vs accurate seek -> first picture, 1080p H.264, key frame every "
              "250 frames, median of %zu positions\n",
              switches.size());
  std::printf("switch %.1f ms (%zu of them opened a decoder, %.1f ms of it until it opened)  seek %.1f ms  ratio "
              "switch/seek %.2f (goal <= 1)  %d of %zu switches on another picture than the seek\n",
              sw * 1e3, opens.size(), opens.empty() ? 0.0 : zel::bench::median(opens) * 1e3, sk * 1e3,
              sk > 0 ? sw / sk : 0.0, wrong, switches.size());
  const double swCpu = zel::bench::median(switchCpu), skCpu = zel::bench::median(seekCpu);
  std::printf("CPU: switch %.1f ms  seek %.1f ms  ratio %.2f\n", swCpu * 1e3, skCpu * 1e3, skCpu > 0 ? swCpu / skCpu : 0.0);
  return 0;
}

#else
int main() { return std::printf("the track switch benchmark needs the ffmpeg tool (Linux): nothing to measure\n") < 0; }
#endif
