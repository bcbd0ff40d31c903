// What a filter graph's worker threads buy: 1080p yuv420p pictures through the "avfilter" video processor
// with one thread (the caller's, as on Windows), with the platform's default count and with FFmpeg's own
// choice (a worker a core), for a deinterlacer, a denoiser and a scaler, filters a player runs on every
// picture. Medians of five interleaved rounds; wall time and the process's CPU time per picture, and the
// ratios to one thread.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/run_cost.h"
#include "ffmpeg/plugin/avfilter_video_processor.h"
#include "ffmpeg/plugin/filter_graph_threads.h"
#include "zel/video_frame.h"

namespace {

using namespace zel::abi;
using zel::bench::RunCost;

VideoFrame picture(int index) {
  int strides[3] = {};
  VideoFrame f(1920, 1080, VideoFormat(PixelFormat::yuv420p), strides);
  for (int plane = 0; plane < 3; ++plane) {
    const int h = f.height(plane), w = f.width(plane), stride = f.bytesPerLine(plane);
    uint8_t* data = f.buffer(plane)->data();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) data[y * stride + x] = static_cast<uint8_t>((x * 3 + y * 5 + index * 7) ^ (x * y));
  }
  f.setTimestamp(index * 0.04);
  return f;
}

}  // namespace

int main() {
  constexpr int kPictures = 60, kRounds = 5;
  std::vector<VideoFrame> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(picture(i));
  std::printf("1080p yuv420p through the avfilter processor, %d rounds of %d pictures; default workers here: %d "
              "(0: FFmpeg's choice)\n",
              kRounds, kPictures, ffmpeg::defaultFilterGraphThreads());
  for (const char* graph : {"yadif", "hqdn3d", "scale=1280:720"}) {
    std::unique_ptr<ffmpeg::AVFilterVideoProcessor> one(ffmpeg::AVFilterVideoProcessor::create());
    std::unique_ptr<ffmpeg::AVFilterVideoProcessor> platform(ffmpeg::AVFilterVideoProcessor::create());
    std::unique_ptr<ffmpeg::AVFilterVideoProcessor> all(ffmpeg::AVFilterVideoProcessor::create());
    if (!one || !platform || !all) {
      std::printf("no libavfilter here: nothing to measure\n");
      return 0;
    }
    one->set("avfilter.threads", "1");
    all->set("avfilter.threads", "0");
    for (auto* p : {one.get(), platform.get(), all.get()}) p->set("avfilter", graph);
    int index = 0;
    const auto run = [&](ffmpeg::AVFilterVideoProcessor& p) {
      return zel::bench::measureRun([&] {
        for (int i = 0; i < kPictures; ++i) p.process(pictures[static_cast<size_t>(index++ % 8)], VideoFormat(PixelFormat::yuv420p));
      });
    };
    run(*one);  // warm-up: the graphs are built at their first picture
    run(*platform);
    run(*all);
    std::vector<RunCost> ones, platforms, alls;
    for (int round = 0; round < kRounds; ++round) {
      ones.push_back(run(*one));
      platforms.push_back(run(*platform));
      alls.push_back(run(*all));
    }
    const RunCost a = zel::bench::medianCost(ones), b = zel::bench::medianCost(platforms),
                  c = zel::bench::medianCost(alls);
    const double per = 1e3 / kPictures;
    std::printf("%-15s one thread %.2f ms (CPU %.2f) | default %.2f ms (CPU %.2f): %.2fx, CPU %.2fx | FFmpeg's "
                "choice %.2f ms (CPU %.2f): %.2fx, CPU %.2fx\n",
                graph, a.wall * per, a.cpu * per, b.wall * per, b.cpu * per, b.wall / a.wall, b.cpu / a.cpu,
                c.wall * per, c.cpu * per, c.wall / a.wall, c.cpu / a.cpu);
  }
  return 0;
}
