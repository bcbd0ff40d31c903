// zel-play: reads a file or URL end to end through FrameReader "default" (demultiplexing and decoding every
// stream), draws every decoded video frame of the first video stream offscreen through the OpenGL video
// renderer, prints a progress line about once a second, the totals per stream and the renderer's
// statistics at the end, and writes the frame at mid-duration as zel-play-mid.png.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "offscreen_gl.h"
#include "zel/frame_reader.h"
#include "zel/global_option.h"
#include "zel/log.h"
#include "zel/render_api.h"
#include "zel/video_renderer.h"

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

// Decoded frames on their way from the reader's thread to the drawing thread; the reader waits while
// kDepth frames are waiting.
struct FrameQueue {
  static constexpr size_t kDepth = 4;
  std::mutex mutex;
  std::condition_variable cond;
  std::deque<VideoFrame> frames;
  bool closed = false;

  void push(const VideoFrame& f) {
    std::unique_lock lock(mutex);
    cond.wait(lock, [&] { return closed || frames.size() < kDepth; });
    if (!closed) frames.push_back(f);
    cond.notify_all();
  }
  // Waits up to ms for frames; all that wait.
  std::deque<VideoFrame> take(int ms) {
    std::unique_lock lock(mutex);
    cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !frames.empty(); });
    std::deque<VideoFrame> out;
    out.swap(frames);
    cond.notify_all();
    return out;
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    cond.notify_all();
  }
};

// Draws frames through the OpenGL renderer into an offscreen frame buffer made at the first frame's size.
struct OffscreenDrawer {
  std::unique_ptr<zel_play::OffscreenGL> gl;
  GLRenderAPI api;
  std::unique_ptr<VideoRenderer> renderer;
  bool unavailable = false;
  int64_t drawn = 0;
  double midTime = -1;  // the frame to save: the first at or after this time
  bool saved = false;

  void draw(const VideoFrame& f) {
    if (unavailable) return;
    if (!gl) {
      std::string why;
      gl = zel_play::makeOffscreenGL(f.width(), f.height(), &why);
      if (gl) {
        SetGlobalOption("renderer.redraw.reset", 1);  // GPU timing, for the statistics
        api.fbo = static_cast<int32_t>(gl->fbo());
        renderer = VideoRenderer::create(&api);
      }
      if (!gl || !renderer) {
        std::printf("no offscreen drawing: %s\n", gl ? "no OpenGL renderer" : why.c_str());
        unavailable = true;
        return;
      }
      renderer->setSurfaceSize(static_cast<float>(f.width()), static_cast<float>(f.height()));
    }
    renderer->process(f, nullptr);
    if (renderer->draw() >= 0) ++drawn;
    if (!saved && midTime >= 0 && f.timestamp() >= midTime) {
      saved = true;
      const std::vector<uint8_t> px = gl->readRgba();
      const uint8_t* data = px.data();
      int stride = gl->width() * 4;
      VideoFrame picture(gl->width(), gl->height(), VideoFormat(PixelFormat::rgba), &stride, &data);
      const bool ok = !px.empty() && picture.save("zel-play-mid.png");
      std::printf("frame at %.3f s %s zel-play-mid.png\n", f.timestamp(), ok ? "written to" : "could not be written to");
    }
  }
  void report() const {
    if (!renderer) return;
    const RenderStatistics s = renderer->statistics();
    std::printf("renderer: %lld frames drawn, draw %d us (max %d), gpu %d us (max %d), interval %d us (max %d), "
                "dropped %d\n",
                static_cast<long long>(drawn), s.drawTime, s.drawTimeMax, s.gpuTime, s.gpuTimeMax, s.frameInterval,
                s.frameIntervalMax, s.dropped);
  }
};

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
  FrameQueue queue;
  std::atomic<int> drawnTrack{-1};
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int track) {
    if (!f.isValid()) return true;
    totals.add(0, track, f.timestamp(), 0);
    int expected = -1;
    if (drawnTrack.compare_exchange_strong(expected, track) || expected == track) queue.push(f);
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
  OffscreenDrawer drawer;
  auto lastProgress = Clock::now();
  for (;;) {
    const bool stopped = reader->waitFor(State::Stopped, 0);
    std::deque<VideoFrame> frames = queue.take(stopped ? 0 : 100);
    if (drawer.midTime < 0 && durationMs.load() > 0) drawer.midTime = static_cast<double>(durationMs.load()) / 2000.0;
    for (const VideoFrame& f : frames) drawer.draw(f);
    if (Clock::now() - lastProgress >= std::chrono::seconds(1)) {
      progress();
      lastProgress = Clock::now();
    }
    if (stopped && frames.empty()) break;
  }
  queue.close();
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
  drawer.report();
  return 0;
}
