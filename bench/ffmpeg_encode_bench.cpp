// Encode throughput of the "FFmpeg" video encoder: 300 1080p yuv420p pictures to H.264 (libx264, preset
// ultrafast) against the ffmpeg tool encoding the same raw pictures with the same thread count
// (`ffmpeg -f rawvideo ... -c:v libx264 -preset ultrafast -threads N -f null -`), in one run: frames per
// second of both and their ratio (the goal is at least 0.95).
// Usage: zel_ffmpeg_encode_bench [threads] (default 4). Needs the ffmpeg tool and libx264 (Linux).
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if __has_include(<libavformat/avformat.h>)

#include "ffmpeg/plugin/builtin_entries.h"
#include "tests/ffmpeg/media_demux.h"
#include "zel/encoder.h"
#include "zel/video_frame.h"

namespace {

namespace fs = std::filesystem;
using zel::abi::Packet;
using zel::abi::PixelFormat;
using zel::abi::VideoEncoder;
using zel::abi::VideoFormat;
using zel::abi::VideoFrame;

// kFrames must stay a multiple of kDistinct, since toolFps turns their quotient into whole passes.
// The tool commands spell out 1920x1080 and 30 fps themselves and have to change along.
constexpr int kWidth = 1920, kHeight = 1080, kDistinct = 30, kFrames = 300;

bool run(const std::string& command, std::string* output = nullptr) {
  return ffmpeg::test::runCommand(command, output, true);
}

// The distinct pictures of the raw clip, each a frame of its own.
std::vector<VideoFrame> loadPictures(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // One yuv420p picture is a full-size luma plane and two quarter-size chroma planes: 1920 * 1080
  // * 3 / 2 = 3110400 bytes. A shorter rest at the end of the file fails the read and is dropped.
  const size_t size = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  std::vector<uint8_t> bytes(size);
  std::vector<VideoFrame> frames;
  while (in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    const uint8_t* planes[3] = {bytes.data(), bytes.data() + kWidth * kHeight,
                                bytes.data() + kWidth * kHeight * 5 / 4};
    int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
    frames.emplace_back(kWidth, kHeight, VideoFormat(PixelFormat::yuv420p), strides, planes);
  }
  return frames;
}

// Returns 0 when the encoder is missing, does not open or refuses a picture; packets is then left
// as it was. pictures must not be empty: its size is the divisor below.
double encodeFps(const std::vector<VideoFrame>& pictures, int threads, int* packets) {
  VideoEncoder::Ptr e = VideoEncoder::create("FFmpeg");
  if (!e) return 0;
  zel::abi::VideoCodecParameters p;
  p.codec = "h264";
  p.format = PixelFormat::yuv420p;
  p.width = kWidth;
  p.height = kHeight;
  p.frameRate = 30;
  e->set(p);
  e->set("preset", "ultrafast");
  e->set("threads", std::to_string(threads));
  if (!e->open()) return 0;
  int n = 0;
  // The clock starts after open(), so codec setup is left out of the rate.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    // Picture 31 is pictures[1] again with timestamp 31/30 s: contents repeat while time keeps
    // rising.
    VideoFrame f = pictures[static_cast<size_t>(i) % pictures.size()];
    f.setTimestamp(i / 30.0);
    if (!e->encode(f)) return 0;
    Packet out;
    while (e->take(&out) > 0) ++n;
  }
  // An empty frame stamped DBL_MAX marks the end of input. Packets the encoder still held back
  // come out after it, inside the timed span, so delayed work counts too.
  VideoFrame drain;
  drain.setTimestamp(DBL_MAX);
  e->encode(drain);
  Packet out;
  while (e->take(&out) > 0) ++n;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *packets = n;
  return seconds > 0 ? kFrames / seconds : 0;
}

double toolFps(const std::string& raw, int threads) {
  std::string out;
  // -stream_loop counts the repeats after the first pass: 300 / 30 - 1 = 9 gives ten passes of 30
  // pictures.
  const std::string loops = std::to_string(kFrames / kDistinct - 1);
  if (!run("ffmpeg -nostdin -hide_banner -nostats -v info -benchmark -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30 "
           "-stream_loop " + loops + " -i '" + raw + "' -c:v libx264 -preset ultrafast -threads " +
               std::to_string(threads) + " -f null -",
           &out))
    return 0;
  // The -benchmark line is logged at info level, hence -v info in the command. The number starts 6
  // characters on, past "rtime=", and atof stops at the unit behind it.
  const size_t at = out.find("rtime=");
  if (at == std::string::npos) return 0;
  const double rtime = std::atof(out.c_str() + at + 6);
  return rtime > 0 ? kFrames / rtime : 0;
}

}  // namespace

int main(int argc, char** argv) {
  ffmpeg_plugin_load(nullptr);
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const fs::path dir = fs::temp_directory_path() / "zel_encode_bench";
  fs::create_directories(dir);
  const std::string raw = (dir / "pictures_1080p.yuv").string();
  // A file left by an earlier run is reused as it is, so after a change to the size or kDistinct
  // it has to be deleted first.
  if (!fs::exists(raw) &&
      !run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
           std::to_string(kDistinct) + " -pix_fmt yuv420p -f rawvideo '" + raw + "'")) {
    std::printf("the ffmpeg tool could not make the pictures\n");
    return 0;
  }
  const std::vector<VideoFrame> pictures = loadPictures(raw);
  if (pictures.empty()) {
    std::printf("cannot read the pictures\n");
    return 0;
  }
  std::printf("H.264 encode fps of %d 1080p pictures, libx264 ultrafast, %d threads (best of 3); tool: ffmpeg -f rawvideo"
              " ... -c:v libx264 -preset ultrafast -threads %d -f null -\n",
              kFrames, threads, threads);
  double ours = 0, tool = 0;
  int packets = 0;
  // The two sides alternate, so a slow spell of the machine can hit both, and each keeps its own
  // best round.
  for (int round = 0; round < 3; ++round) {
    ours = std::max(ours, encodeFps(pictures, threads, &packets));
    tool = std::max(tool, toolFps(raw, threads));
  }
  std::printf("zel %7.1f fps (%d packets)  tool %7.1f fps  ratio %.2f\n", ours, packets, tool,
              tool > 0 ? ours / tool : 0.0);
  return 0;
}

#else
int main() {
  std::printf("needs FFmpeg's headers, the ffmpeg tool and libx264 (Linux): nothing to measure\n");
  return 0;
}
#endif
