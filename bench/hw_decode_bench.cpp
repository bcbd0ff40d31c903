// Decode-all speed of the "VAAPI" video decoder on a 1080p H.264 clip, pictures left as VA surfaces
// (zero-copy) and copied back to host NV12 ("copy" = 1), against the ffmpeg tool on the same VA driver in
// the same run (`-hwaccel vaapi -hwaccel_output_format vaapi -f null -`, and with `-vf hwdownload,format=nv12`),
// both with one decoding thread: frames per second and the ratio (the goal is at most 1.1 times the tool's
// time, a ratio of at least 0.91).
// Then the copy-back of 1080p Vulkan pictures (Mesa's lavapipe) through the decoder's copy-back against a
// bare av_hwframe_transfer_data loop on the same picture (goal: at most 1.05 times the loop's time).
// Run it under an X display with the tests' VA driver:
//   LIBVA_DRIVERS_PATH=build-linux/tests/fake-va LIBVA_DRIVER_NAME=zelfake zel_hw_decode_bench
// Needs the ffmpeg tool and FFmpeg's headers (Linux).
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#if __has_include(<libavformat/avformat.h>) && __has_include(<sys/resource.h>)

#include <filesystem>

#include "bench/decode_fps.h"
#include "bench/tool_benchmark.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/builtin_entries.h"
#include "ffmpeg/plugin/hw_copy_back.h"
#include "tests/ffmpeg/media_demux.h"
#include "zel/packet.h"
#include "zel/video_decoder.h"

namespace {

namespace fs = std::filesystem;
using zel::abi::Packet;
using zel::abi::VideoDecoder;
using zel::abi::VideoFrame;

double decodeFps(const ffmpeg::test::DemuxedStream& s, const char* copy, int* frames) {
  auto d = VideoDecoder::create("VAAPI:threads=1", &s.video);
  if (!d) return 0;
  d->set("copy", copy);
  if (!d->open()) return 0;
  return zel::bench::decodeFps(*d, s, frames);
}

double toolFps(const std::string& path, const char* display, const char* filter, int frames) {
  double rtime = 0;
  long rss = 0;
  const std::string args = std::string("-init_hw_device vaapi=va:") + display +
                           " -hwaccel vaapi -hwaccel_device va -hwaccel_output_format vaapi -threads 1 -i '" + path +
                           "' " + filter;
  if (!zel::bench::toolBenchmark(args, &rtime, &rss)) return 0;
  return rtime > 0 ? frames / rtime : 0;
}

// Copies per second of one 1080p Vulkan picture: the decoder's copy-back, then the bare transfer loop.
void vulkanCopyBack() {
  namespace ev = ffmpeg::abi::ev;
  avrt::AVBufferRef* device = nullptr;
  if (avrt::av_hwdevice_ctx_create(&device, ev::AV_HWDEVICE_TYPE_VULKAN.value(), nullptr, nullptr, 0) < 0) {
    std::printf("Vulkan copy-back: no Vulkan device\n");
    return;
  }
  avrt::AVBufferRef* frames = avrt::av_hwframe_ctx_alloc(device);
  auto* fc = reinterpret_cast<avrt::AVHWFramesContext*>(AVGET(frames, data).get());
  AVGET(fc, format) = ev::AV_PIX_FMT_VULKAN.value();
  AVGET(fc, sw_format) = ev::AV_PIX_FMT_NV12.value();
  AVGET(fc, width) = 1920;
  AVGET(fc, height) = 1080;
  avrt::AVFrame* host = avrt::av_frame_alloc();
  avrt::AVFrame* gpu = avrt::av_frame_alloc();
  AVGET(host, format) = ev::AV_PIX_FMT_NV12.value();
  AVGET(host, width) = 1920;
  AVGET(host, height) = 1080;
  if (avrt::av_hwframe_ctx_init(frames) < 0 || avrt::av_frame_get_buffer(host, 0) < 0 ||
      avrt::av_hwframe_get_buffer(frames, gpu, 0) < 0 || avrt::av_hwframe_transfer_data(gpu, host, 0) < 0) {
    std::printf("Vulkan copy-back: the picture could not be uploaded\n");
  } else {
    constexpr int kCopies = 100;
    double ours = 0, bare = 0;
    for (int round = 0; round < 3; ++round) {
      ffmpeg::HostCopyBack copier;
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kCopies; ++i) {
        VideoFrame f = copier.copy(gpu);
      }
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (s > 0 && kCopies / s > ours) ours = kCopies / s;
      avrt::AVFrame* out = avrt::av_frame_alloc();
      start = std::chrono::steady_clock::now();
      for (int i = 0; i < kCopies; ++i) {
        avrt::av_frame_unref(out);
        avrt::av_hwframe_transfer_data(out, gpu, 0);
      }
      s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      avrt::av_frame_free(&out);
      if (s > 0 && kCopies / s > bare) bare = kCopies / s;
    }
    std::printf("Vulkan copy-back of 1080p NV12 (best of 3): zel %7.1f /s  bare av_hwframe_transfer_data %7.1f /s  "
                "ratio %.2f\n",
                ours, bare, bare > 0 ? ours / bare : 0.0);
  }
  avrt::av_frame_free(&host);
  avrt::av_frame_free(&gpu);
  avrt::av_buffer_unref(&frames);
  avrt::av_buffer_unref(&device);
}

}  // namespace

int main() {
  ffmpeg_plugin_load(nullptr);
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !std::getenv("LIBVA_DRIVER_NAME")) {
    std::printf("VA-API: run under an X display with LIBVA_DRIVERS_PATH=<build>/tests/fake-va LIBVA_DRIVER_NAME=zelfake\n");
    vulkanCopyBack();
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / "zel_hw_decode_bench";
  fs::create_directories(dir);
  const std::string path = (dir / "h264_1080p.mp4").string();
  if (!fs::exists(path) &&
      !ffmpeg::test::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 "
                                "-c:v libx264 -preset veryfast -bf 3 '" + path + "'",
                                nullptr, true)) {
    std::printf("the ffmpeg tool could not make the clip\n");
    return 0;
  }
  const ffmpeg::test::DemuxedStream s = ffmpeg::test::demux(path, AVMEDIA_TYPE_VIDEO);
  if (s.packets.empty()) {
    std::printf("cannot read the clip\n");
    return 0;
  }
  struct Mode {
    const char* name;
    const char* copy;
    const char* filter;
  } modes[] = {{"zero-copy", "0", ""}, {"copy back", "1", "-vf hwdownload,format=nv12"}};
  std::printf("VA-API decode-all of 1080p H.264 on the VA driver in use, 1 thread (best of 3)\n");
  for (const Mode& m : modes) {
    double ours = 0, tool = 0;
    int frames = 0;
    for (int round = 0; round < 3; ++round) {
      const double o = decodeFps(s, m.copy, &frames);
      if (o > ours) ours = o;
      const double t = toolFps(path, display, m.filter, frames);
      if (t > tool) tool = t;
    }
    std::printf("%-10s %4d frames  zel %7.1f fps  tool %7.1f fps  ratio %.2f (tool: -hwaccel_output_format vaapi %s)\n",
                m.name, frames, ours, tool, tool > 0 ? ours / tool : 0.0, m.filter);
  }
  vulkanCopyBack();
  return 0;
}

#else
int main() {
  std::printf("zel_hw_decode_bench needs FFmpeg's headers and the ffmpeg tool (Linux)\n");
  return 0;
}
#endif
