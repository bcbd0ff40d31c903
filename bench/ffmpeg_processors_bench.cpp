// Throughput of the SWScale (1080p yuv420p -> rgba) and SWResample (48 kHz stereo f32 -> s16) processors
// against the same conversion by the `ffmpeg` tool in this run (one thread each), printed as a ratio
// (tool time / our time: above 1 is faster than the tool), and the C++ allocations per frame once warm.
// The tool's time (its -benchmark rtime) includes reading the raw input from the page cache.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ffmpeg/plugin/audio_processor_swr.h"
#include "ffmpeg/plugin/video_processor_sws.h"
#include "zel/audio_frame.h"
#include "zel/video_frame.h"

namespace {

std::atomic<long> g_news{0};

}  // namespace

// Replaces the global allocator for the whole program, so plain C++ new counts, and new[] too,
// whose default form calls this one. Direct malloc calls, such as those inside C libraries, do
// not. malloc(0) may return null, which must not be taken for a failure, hence the 1.
void* operator new(size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both forms have to be replaced together with operator new above, as its memory comes from malloc
// and must go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace zel::abi;
namespace fs = std::filesystem;

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The tool's rtime for the arguments, or a negative value when it cannot be run.
double toolSeconds(const std::string& args, const fs::path& dir) {
  const fs::path log = dir / "tool.log";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -filter_threads 1 " + args + " > \"" +
                          log.string() + "\" 2>&1";
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(log);
  std::string line;
  double rtime = -1;
  // The last line with an rtime= figure wins; without one the result stays -1, the same as for a
  // failed run.
  while (std::getline(in, line)) {
    const size_t at = line.find("rtime=");
    if (at != std::string::npos) rtime = std::atof(line.c_str() + at + 6);
  }
  return rtime;
}

// The ratio is tool time over ours: 0.5 s against the tool's 1.0 s prints 2.00. A tool that could
// not be run arrives negative and prints 0.00.
void report(const char* what, int frames, double ours, double tool, long newsPerFrame) {
  std::printf("%s: %d frames, %.3f s (%.1f frames/s); ffmpeg tool %.3f s; ratio %.2f; allocations/frame %ld\n", what,
              frames, ours, frames / ours, tool, tool > 0 ? tool / ours : 0.0, newsPerFrame);
}

void benchScale(const fs::path& dir) {
  constexpr int kW = 1920, kH = 1080, kFrames = 300;
  std::unique_ptr<ffmpeg::VideoProcessorSWS> p(ffmpeg::VideoProcessorSWS::create());
  if (!p) {
    std::printf("SWScale: libswscale not available\n");
    return;
  }
  int strides[3] = {0, 0, 0};
  VideoFrame in(kW, kH, VideoFormat(PixelFormat::yuv420p), strides);
  for (int i = 0; i < 3; ++i) {
    auto plane = in.buffer(i);
    for (size_t b = 0; b < plane->size(); ++b) plane->data()[b] = static_cast<uint8_t>(b * 7 + i * 50);
  }
  {
    // The block closes the file, and so flushes it, before the tool reads it. Rows go out one by
    // one because stride() may exceed the width, and the raw format has no room for padding.
    // Samples are 8-bit, so the width is also the byte count.
    std::ofstream raw(dir / "in.yuv", std::ios::binary);
    for (int i = 0; i < 3; ++i)
      for (int y = 0; y < in.height(i); ++y)
        raw.write(reinterpret_cast<const char*>(in.buffer(i)->constData() + static_cast<size_t>(y) * in.buffer(i)->stride()),
                  in.width(i));
  }
  p->outFormat(PixelFormat::rgba);
  VideoFrame out;
  // Warm-up: first-use setup and its allocations happen before the counter and the clock are read.
  for (int i = 0; i < 10; ++i) {
    out = VideoFrame();
    p->process(in, out);
  }
  const long news0 = g_news.load();
  const auto t0 = std::chrono::steady_clock::now();
  int converted = 0;
  for (int i = 0; i < kFrames; ++i) {
    out = VideoFrame();
    converted += p->process(in, out) && out.width() == kW;
  }
  const double ours = seconds(t0);
  if (converted != kFrames) std::printf("SWScale: only %d of %d frames converted\n", converted, kFrames);
  // Taken before toolSeconds, whose strings allocate too. The division truncates, so fewer than
  // 300 allocations in the whole loop show as 0.
  const long perFrame = (g_news.load() - news0) / kFrames;
  const double tool = toolSeconds("-f rawvideo -pix_fmt yuv420p -s 1920x1080 -stream_loop " + std::to_string(kFrames - 1) +
                                      " -i \"" + (dir / "in.yuv").string() +
                                      "\" -vf scale=flags=bilinear,format=rgba -f null -",
                                  dir);
  report("SWScale 1080p yuv420p->rgba", kFrames, ours, tool, perFrame);
}

void benchResample(const fs::path& dir) {
  // One minute of audio in whole blocks: 2880000 / 1024 = 2812.5, cut to 2812.
  constexpr int kBlock = 1024, kBlocks = 48000 * 60 / kBlock;
  std::unique_ptr<ffmpeg::AudioProcessorSWR> p(ffmpeg::AudioProcessorSWR::create());
  if (!p) {
    std::printf("SWResample: libswresample not available\n");
    return;
  }
  const AudioFormat inFormat(AudioFormat::F32, AudioFormat::Stereo, 48000);
  const AudioFormat outFormat(AudioFormat::S16, AudioFormat::Stereo, 48000);
  AudioFrame in(inFormat, kBlock);
  // Buffer 0 holds both channels interleaved, 1024 * 2 floats. They are filled with a ramp from
  // -1.0 to 0.99 that restarts every 200 values.
  auto* samples = reinterpret_cast<float*>(in.buffer(0)->data());
  for (int i = 0; i < kBlock * 2; ++i) samples[i] = static_cast<float>((i % 200) / 100.0 - 1.0);
  {
    std::ofstream raw(dir / "in.f32", std::ios::binary);
    // The same block is written 2812 times, so the tool needs no -stream_loop here.
    for (int b = 0; b < kBlocks; ++b) raw.write(reinterpret_cast<const char*>(samples), kBlock * 2 * sizeof(float));
  }
  p->outFormat(outFormat);
  AudioFrame out;
  for (int i = 0; i < 20; ++i) {
    out = AudioFrame();
    p->process(in, out);
  }
  const long news0 = g_news.load();
  const auto t0 = std::chrono::steady_clock::now();
  int converted = 0;
  for (int i = 0; i < kBlocks; ++i) {
    out = AudioFrame();
    // The rates are equal, so a full block of 1024 samples must come back for each one put in; a
    // block returned short is left out of the count.
    converted += p->process(in, out) && out.samplesPerChannel() == kBlock;
  }
  const double ours = seconds(t0);
  if (converted != kBlocks) std::printf("SWResample: only %d of %d blocks converted\n", converted, kBlocks);
  const long perFrame = (g_news.load() - news0) / kBlocks;
  const double tool = toolSeconds("-f f32le -ar 48000 -ac 2 -i \"" + (dir / "in.f32").string() +
                                      "\" -af aresample=osf=s16 -c:a pcm_s16le -f null -",
                                  dir);
  report("SWResample 48 kHz stereo f32->s16 (1024-sample blocks)", kBlocks, ours, tool, perFrame);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "zel_ffmpeg_processors_bench";
  fs::create_directories(dir);
  benchScale(dir);
  benchResample(dir);
  // Removes the raw inputs and tool.log, also when a bench returned early for lack of its library.
  fs::remove_all(dir);
  return 0;
}
