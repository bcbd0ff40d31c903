// Decode-only speed of the "FFmpeg" video decoder on 1080p H.264 and HEVC clips against the ffmpeg tool
// decoding the same clip with the same thread count (`ffmpeg -threads N -i X -f null -`), in one run:
// frames per second of both, their ratio, and peak memory (this process against the tool's maxrss).
// Usage: zel_ffmpeg_decode_bench [threads] (default 4). Needs the ffmpeg tool and FFmpeg's headers (Linux).
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#if __has_include(<libavformat/avformat.h>) && __has_include(<sys/resource.h>)

#include <filesystem>

#include "bench/decode_fps.h"
#include "bench/tool_benchmark.h"
#include "ffmpeg/plugin/builtin_entries.h"
#include "tests/ffmpeg/media_demux.h"
#include "zel/packet.h"
#include "zel/video_decoder.h"

namespace {

namespace fs = std::filesystem;
using zel::abi::Packet;
using zel::abi::VideoDecoder;
using zel::abi::VideoFrame;

bool run(const std::string& command, std::string* output = nullptr) {
  return ffmpeg::test::runCommand(command, output, true);
}

struct Clip {
  std::string path;
  ffmpeg::test::DemuxedStream stream;
};

bool load(Clip& clip) {
  clip.stream = ffmpeg::test::demux(clip.path, AVMEDIA_TYPE_VIDEO);
  return !clip.stream.packets.empty();
}

// Frames per second of one decode of every packet; frames counts the pictures taken.
double decodeFps(const Clip& clip, int threads, int* frames) {
  auto d = VideoDecoder::create(("FFmpeg:threads=" + std::to_string(threads)).c_str(), &clip.stream.video);
  if (!d || !d->open()) return 0;
  return zel::bench::decodeFps(*d, clip.stream, frames);
}

// The tool's fps (frames over its real time) and maxrss in kB, from -benchmark.
bool toolFps(const Clip& clip, int threads, int frames, double* fps, long* maxrssKb) {
  double rtime = 0;
  if (!zel::bench::toolBenchmark("-threads " + std::to_string(threads) + " -i '" + clip.path + "'", &rtime, maxrssKb))
    return false;
  *fps = rtime > 0 ? frames / rtime : 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ffmpeg_plugin_load(nullptr);
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const fs::path dir = fs::temp_directory_path() / "zel_decode_bench";
  fs::create_directories(dir);
  struct Source {
    const char* name;
    const char* encode;
  } sources[] = {
      {"h264_1080p.mp4", "-c:v libx264 -preset veryfast -bf 3"},
      {"hevc_1080p.mp4", "-c:v libx265 -preset ultrafast -x265-params log-level=none"},
  };
  std::printf("decode-only fps, %d threads (best of 3); tool: ffmpeg -threads %d -i X -f null -\n", threads, threads);
  for (const Source& s : sources) {
    Clip clip;
    clip.path = (dir / s.name).string();
    if (!fs::exists(clip.path) &&
        !run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 ") +
             s.encode + " '" + clip.path + "'")) {
      std::printf("%s: the ffmpeg tool could not make the clip\n", s.name);
      continue;
    }
    if (!load(clip)) {
      std::printf("%s: cannot read the clip\n", s.name);
      continue;
    }
    double ours = 0, tool = 0;
    long toolRss = 0;
    int frames = 0;
    for (int round = 0; round < 3; ++round) {
      const double o = decodeFps(clip, threads, &frames);
      if (o > ours) ours = o;
      double t = 0;
      long rss = 0;
      if (!toolFps(clip, threads, frames, &t, &rss)) {
        std::printf("%s: the tool's run failed\n", s.name);
        break;
      }
      if (t > tool) {
        tool = t;
        toolRss = rss;
      }
    }
    std::printf("%-16s %4d frames  zel %7.1f fps  tool %7.1f fps  ratio %.2f  peak memory zel %ld kB, tool %ld kB\n",
                s.name, frames, ours, tool, tool > 0 ? ours / tool : 0.0, zel::bench::ownMaxrssKb(), toolRss);
  }
  return 0;
}

#else
int main() {
  std::printf("needs FFmpeg's headers and the ffmpeg tool (Linux): nothing to measure\n");
  return 0;
}
#endif
