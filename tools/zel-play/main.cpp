// zel-play: reads a file or URL end to end through FrameReader "default" (demultiplexing and decoding every
// stream), prints a progress line about once a second and the totals per stream at the end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "zel/frame_reader.h"
#include "zel/log.h"

namespace {

using namespace zel::abi;
using Clock = std::chrono::steady_clock;

struct StreamTotals {
  int64_t frames = 0;
  int64_t samples = 0;  // audio: samples per channel
  double first = -1;
  double last = -1;
};

struct Totals {
  std::mutex mutex;
  std::map<std::pair<int, int>, StreamTotals> streams;  // (type, track)
  double newest = 0;

  void add(int type, int track, double t, int64_t samples) {
    std::lock_guard lock(mutex);
    StreamTotals& s = streams[{type, track}];
    ++s.frames;
    s.samples += samples;
    if (s.first < 0) s.first = t;
    s.last = t;
    if (t > newest) newest = t;
  }
};

const char* typeName(int type) { return type == 0 ? "video" : type == 1 ? "audio" : "subtitle"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zel-play FILE_OR_URL\n");
    return 2;
  }
  const std::string url = argv[1];
  FrameReader::Ptr reader = FrameReader::create("default");
  if (!reader) {
    std::fprintf(stderr, "zel-play: no default frame reader in this library\n");
    return 1;
  }
  Totals totals;
  std::mutex doneMutex;
  std::condition_variable doneCond;
  bool opened = false;
  bool failed = false;
  std::atomic<int64_t> durationMs{0};

  reader->setMedia(url);
  std::set<int> all;
  for (int i = 0; i < 64; ++i) all.insert(i);
  for (MediaType t : {MediaType::Video, MediaType::Audio, MediaType::Subtitle}) reader->setActiveTracks(t, all);
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int track) {
    if (f.isValid()) totals.add(0, track, f.timestamp(), 0);
    return true;
  });
  reader->onRead<AudioFrame>([&](const AudioFrame& f, int track) {
    if (f.isValid()) totals.add(1, track, f.timestamp(), f.samplesPerChannel());
    return true;
  });
  reader->onRead<SubtitleFrame>([&](const SubtitleFrame& f, int track) {
    if (f.isValid()) totals.add(2, track, f.timestamp(), 0);
    return true;
  });
  const auto t0 = Clock::now();
  const bool started = reader->start(int64_t{0}, [&](const MediaInfo* info, int64_t, bool*) {
    std::lock_guard lock(doneMutex);
    if (info) {
      opened = true;
      durationMs = info->duration;
      std::printf("%s: %s, %zu video, %zu audio, %zu subtitle streams, %.3f s\n", url.c_str(), info->format.c_str(),
                  info->video.size(), info->audio.size(), info->subtitle.size(), info->duration / 1000.0);
    } else {
      failed = true;
    }
    doneCond.notify_all();
    return true;
  });
  if (!started) {
    std::fprintf(stderr, "zel-play: cannot start reading %s\n", url.c_str());
    return 1;
  }
  // "time read / duration: frames per stream, frames per second over all streams".
  auto progress = [&] {
    std::lock_guard lock(totals.mutex);
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    int64_t frames = 0;
    std::printf("%.3f / %.3f s:", totals.newest, static_cast<double>(durationMs.load()) / 1000.0);
    for (const auto& [key, s] : totals.streams) {
      std::printf(" %s#%d %lld", typeName(key.first), key.second, static_cast<long long>(s.frames));
      frames += s.frames;
    }
    std::printf(", %.1f fps\n", elapsed > 0 ? frames / elapsed : 0.0);
    std::fflush(stdout);
  };
  while (!reader->waitFor(State::Stopped, 1000)) progress();
  {
    std::lock_guard lock(doneMutex);
    if (failed || !opened) {
      std::fprintf(stderr, "zel-play: cannot open %s\n", url.c_str());
      return 1;
    }
  }
  progress();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  std::lock_guard lock(totals.mutex);
  std::printf("totals after %.3f s:\n", elapsed);
  for (const auto& [key, s] : totals.streams) {
    std::printf("  %s#%d: %lld frames", typeName(key.first), key.second, static_cast<long long>(s.frames));
    if (key.first == 1) std::printf(", %lld samples", static_cast<long long>(s.samples));
    std::printf(", %.3f .. %.3f s, %.1f fps\n", s.first, s.last, elapsed > 0 ? s.frames / elapsed : 0.0);
  }
  return 0;
}
