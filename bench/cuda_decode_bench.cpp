// Decode-all of a 720p H.264 clip through FrameReader with the decoder "CUDA" on the test-built driver and
// decoding library (tests/fake-cuda), against `ffmpeg -threads 1 -i X -f null -` on the same clip in the
// same run. The test-built library decodes with FFmpeg's software decoder on one thread, so the ratio shows
// what the reader, the NVDEC calls, the surface maps and the frame wrapping add to that decode.
//
// Usage: zel_cuda_decode_bench [DRIVER_PATH] (default: the build's tests/fake-cuda/libcuda.so.1; the
// decoding library is libnvcuvid.so.1 beside it). Needs the ffmpeg tool (Linux).
#include <cstdio>

#if __has_include(<libavformat/avformat.h>) && __has_include(<sys/resource.h>)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/tool_benchmark.h"
#include "core/platform/platform.h"
#include "zel/frame_reader.h"

namespace {

using namespace zel::abi;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 300, kRepeats = 5;

// Seconds to read every picture of path through the reader with decoder; frames counts what arrived.
double readAll(const std::string& path, const std::string& decoder, int* frames) {
  auto reader = FrameReader::create("default");
  if (!reader) return -1;
  std::atomic<int> count{0};
  reader->setMedia(path);
  reader->setDecoders(MediaType::Video, {decoder});
  reader->setActiveTracks(MediaType::Video, {0});
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    if (f.isValid()) ++count;
    return true;
  });
  const auto start = Clock::now();
  if (!reader->start(int64_t{0}, [](const MediaInfo*, int64_t, bool*) { return true; })) return -1;
  if (!reader->waitFor(State::Stopped, 120000)) return -1;
  *frames = count.load();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string driver = argc > 1 ? argv[1] : std::string(ZEL_FAKE_CUDA_PATH);
  const std::string cuvid = (fs::path(driver).parent_path() / "libnvcuvid.so.1").string();
  std::string error;
  for (const std::string& module : {driver, cuvid})
    if (!zel::platform::loadModule(module, &error)) {
      std::printf("cuda_decode_bench: cannot load %s: %s\n", module.c_str(), error.c_str());
      return 1;
    }
  const fs::path dir = fs::temp_directory_path() / ("zel-cuda-decode-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string clip = (dir / "clip.mp4").string();
  if (!ffmpeg::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v " +
                                    std::to_string(kFrames) + " -c:v libx264 -bf 0 -g 50 -pix_fmt yuv420p " + clip,
                                nullptr, true)) {
    std::printf("cuda_decode_bench: the ffmpeg tool could not make the clip\n");
    return 1;
  }
  std::vector<double> ours, tool;
  int frames = 0;
  for (int i = 0; i < kRepeats; ++i) {
    ours.push_back(readAll(clip, "CUDA", &frames));
    double rtime = 0;
    long rss = 0;
    if (zel::bench::toolBenchmark("-threads 1 -i " + clip, &rtime, &rss)) tool.push_back(rtime);
  }
  fs::remove_all(dir);
  if (frames != kFrames || tool.empty() || ours.empty() || ours[0] < 0) {
    std::printf("cuda_decode_bench: %d of %d frames through \"CUDA\", %zu tool runs\n", frames, kFrames, tool.size());
    return 1;
  }
  const double a = zel::bench::median(ours), b = zel::bench::median(tool);
  std::printf("720p H.264, %d frames, median of %d runs\n", kFrames, kRepeats);
  std::printf("  FrameReader [\"CUDA\"] on the test-built driver: %.3f s (%.0f fps)\n", a, kFrames / a);
  std::printf("  ffmpeg -threads 1 -i X -f null -:             %.3f s (%.0f fps)\n", b, kFrames / b);
  std::printf("  ratio: %.2f\n", a / b);
  return 0;
}

#else
int main() {
  std::printf("needs the ffmpeg tool and a POSIX system (Linux): nothing to measure\n");
  return 0;
}
#endif
