// FrameReader "default" against the ffmpeg tool, in one run:
// - decode-all fps of 1080p H.264, HEVC and AV1 clips against `ffmpeg -threads N -i X -f null -`, with the
//   peak memory of each (every reader run is a child process of its own, so its maxrss is its own). Both
//   count from the opened input to the last frame: the tool's -benchmark rtime starts after it opened its
//   input, the reader's time starts at the start callback;
// - time from start to the first decoded frame (library loading and probing included) against the wall
//   time of the whole tool run `ffmpeg -i X -frames:v 1 -f null -`;
// - the reader's own cost per packet (demux -> queue -> decoder -> callback) with a scripted demuxer and a
//   decoder that hands out one prepared frame per packet, in CPU time (all threads) and wall time, against
//   the same packet IO, decoder and callback called on one thread without the reader.
// Usage: zel_frame_reader_bench [threads] (default 4), or --per-packet for the last part alone. Needs the ffmpeg tool (Linux).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#if __has_include(<libavformat/avformat.h>) && __has_include(<sys/resource.h>)
#include <atomic>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "bench/child_cpu.h"
#include "bench/median.h"
#include "bench/tool_benchmark.h"
#include "core/mem_buffer.h"
#include "tests/engine/scripted_packet_io.h"
#include "tests/ffmpeg/media_demux.h"
#include "zel/frame_reader.h"
#include "zel/video_decoder.h"

namespace {

namespace fs = std::filesystem;
using zel::abi::FrameReader;
using zel::abi::MediaType;
using zel::abi::Packet;
using zel::abi::State;
using zel::abi::VideoFrame;
using Clock = std::chrono::steady_clock;

bool run(const std::string& command, std::string* output = nullptr) {
  return ffmpeg::test::runCommand(command, output, true);
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Child mode: reads the clip once through the reader and prints "frames seconds firstFrameSeconds maxrss".
int readOnce(const std::string& path, const std::string& decoder) {
  auto reader = FrameReader::create("default");
  if (!reader) return 1;
  std::atomic<int> frames{0};
  std::atomic<int64_t> firstNs{0};
  reader->setMedia(path);
  reader->setDecoders(MediaType::Video, {decoder});
  reader->setActiveTracks(MediaType::Video, {0});
  if (std::getenv("BENCH_NO_BUFFER")) reader->setBufferRange(0, 4000);
  std::atomic<int64_t> openNs{0};
  const auto t0 = Clock::now();
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    if (f.isValid() && frames.fetch_add(1) == 0)
      firstNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    return true;
  });
  if (!reader->start(int64_t{0}, [&](const zel::abi::MediaInfo*, int64_t, bool*) {
        openNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        return true;
      }))
    return 1;
  reader->waitFor(State::Stopped, -1);
  const double total = seconds(t0, Clock::now());
  std::printf("READ %d %f %f %ld open %f\n", frames.load(), total, static_cast<double>(firstNs.load()) / 1e9, zel::bench::ownMaxrssKb(),
              static_cast<double>(openNs.load()) / 1e9);
  return 0;
}

// A decoder that turns every payload into one prepared frame.
class NullDecoder : public zel::abi::VideoDecoder {
 public:
  const char* name() const override { return "benchnull"; }
  bool open() override {
    onOpen();
    return true;
  }
  bool close() override {
    onClose();
    return true;
  }
  bool flushCodec() override {
    onFlush();
    return true;
  }
  int decode(const Packet& p) override {
    if (p.isEnd()) return INT_MAX;
    int strides[4] = {16, 8, 8, 0};
    VideoFrame f(16, 16, zel::abi::VideoFormat(zel::abi::PixelFormat::yuv420p), strides);
    f.setTimestamp(p.pts);
    frameDecoded(std::move(f));
    return 0;
  }
};

// The packets of the per-packet runs: 64-byte key frames 1 ms apart on one video stream, each with a
// payload of its own as a demuxer gives them (one payload shared by all would make its reference count a
// line both threads write at every packet, a cost no demuxed stream has).
void scriptPackets(zel::test::ScriptedPacketIO& io, int count) {
  io.info.streams = 1;
  zel::abi::VideoStreamInfo v;
  v.index = 0;
  v.codec.codec = "null";
  io.info.video.push_back(v);
  io.packets.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto payload = std::make_shared<zel::MemBuffer>(int64_t{64});
    Packet p;
    p.type = MediaType::Video;
    p.streamIndex = 0;
    p.pts = p.dts = i * 0.001;
    p.hasKeyFrame = true;
    p.position = 0;
    p.buffer = payload;
    io.packets.push_back(std::move(p));
  }
}

struct Cost {
  double wallUs = 0, cpuUs = 0;  // per packet
};

// One reader run over the scripted packets (every thread of the process counts for its CPU time).
Cost readerCost(int count) {
  zel::test::ScriptedPacketIO io;
  scriptPackets(io, count);
  auto reader = FrameReader::create("default");
  std::atomic<int> frames{0};
  reader->setMedia(&io);
  reader->setDecoders(MediaType::Video, {"benchnull"});
  reader->setActiveTracks(MediaType::Video, {0});
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    if (f.isValid()) ++frames;
    return true;
  });
  const double c0 = zel::bench::ownCpuSeconds();
  const auto t0 = Clock::now();
  reader->start(int64_t{0});
  reader->waitFor(State::Stopped, -1);
  const double s = seconds(t0, Clock::now());
  const double cpu = zel::bench::ownCpuSeconds() - c0;
  if (frames != count) std::printf("the reader delivered %d frames of %d\n", frames.load(), count);
  return {s * 1e6 / count, cpu * 1e6 / count};
}

// The anchor: the same packets read from the same packet IO, decoded by the same decoder and handed to a
// callback on one thread, without the reader.
Cost bareCost(int count) {
  zel::test::ScriptedPacketIO io;
  scriptPackets(io, count);
  auto decoder = std::make_unique<NullDecoder>();
  decoder->open();
  std::atomic<int> frames{0};
  const std::function<bool(const VideoFrame&)> sink = [&](const VideoFrame& f) {
    if (f.isValid()) ++frames;
    return true;
  };
  const double c0 = zel::bench::ownCpuSeconds();
  const auto t0 = Clock::now();
  io.open();
  Packet p;
  VideoFrame f;
  while (io.read())
    while (io.take(&p) > 0) {
      decoder->decode(p);
      while (decoder->take(&f) > 0) sink(f);
    }
  io.close();
  const double s = seconds(t0, Clock::now());
  const double cpu = zel::bench::ownCpuSeconds() - c0;
  return {s * 1e6 / count, cpu * 1e6 / count};
}

void perPacketCost() {
  zel::abi::VideoDecoder::registerOnce("benchnull", [] { return new NullDecoder; });
  constexpr int kPackets = 100000;
  std::vector<double> wall, cpu, bareWall, bareCpu;
  for (int round = 0; round < 5; ++round) {  // medians against scheduling noise
    const Cost r = readerCost(kPackets);
    const Cost b = bareCost(kPackets);
    wall.push_back(r.wallUs);
    cpu.push_back(r.cpuUs);
    bareWall.push_back(b.wallUs);
    bareCpu.push_back(b.cpuUs);
  }
  using zel::bench::median;
  std::printf("per packet (demux -> queue -> null decoder -> callback), %d packets, median of 5: reader %.2f us "
              "CPU, %.2f us wall (goal < 2 us CPU); the same calls on one thread without the reader %.2f us CPU, "
              "%.2f us wall\n",
              kPackets, median(cpu), median(wall), median(bareCpu), median(bareWall));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--read-once") return readOnce(argv[2], argv[3]);
  perPacketCost();
  if (argc > 1 && std::string(argv[1]) == "--per-packet") return 0;
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const fs::path dir = fs::temp_directory_path() / "zel_reader_bench";
  fs::create_directories(dir);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string t = std::to_string(threads);
  struct Source {
    const char* name;
    const char* encode;
    std::string decoder;
  } sources[] = {
      {"h264_1080p.mp4", "-c:v libx264 -preset veryfast -bf 3", "FFmpeg:threads=" + t},
      {"hevc_1080p.mp4", "-c:v libx265 -preset ultrafast -x265-params log-level=none", "FFmpeg:threads=" + t},
      {"av1_1080p.mkv", "-c:v libaom-av1 -cpu-used 8 -row-mt 1 -b:v 2M", "dav1d:threads=" + t},
  };
  std::printf("decode-all fps through FrameReader, %d threads (best of 5); tool: ffmpeg -threads %d -i X -f null -\n",
              threads, threads);
  for (const Source& s : sources) {
    const std::string path = (dir / s.name).string();
    if (!fs::exists(path) &&
        !run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 ") +
             s.encode + " '" + path + "'")) {
      std::printf("%s: the ffmpeg tool could not make the clip\n", s.name);
      continue;
    }
    double ours = 0, tool = 0, first = 1e9, toolFirst = 1e9;
    long rss = 0, toolRss = 0;
    int frames = 0;
    for (int round = 0; round < 5; ++round) {
      std::string out;
      if (!run("'" + self + "' --read-once '" + path + "' '" + s.decoder + "'", &out)) {
        std::printf("%s: the reader's run failed\n", s.name);
        break;
      }
      int n = 0;
      double total = 0, f = 0;
      long r = 0;
      const size_t at = out.find("READ ");
      if (at == std::string::npos || std::sscanf(out.c_str() + at, "READ %d %lf %lf %ld", &n, &total, &f, &r) != 4) {
        std::printf("%s: the reader's run printed no figures\n", s.name);
        break;
      }
      frames = n;
      double opened = 0;
      const size_t o = out.find(" open ", at);
      if (o != std::string::npos) opened = std::atof(out.c_str() + o + 6);
      if (total - opened > 0 && n / (total - opened) > ours) {
        ours = n / (total - opened);
        rss = r;
      }
      if (f > 0 && f < first) first = f;
      double rt = 0, one = 0;
      long tr = 0, tr1 = 0;
      const auto w0 = Clock::now();
      const bool oneOk = zel::bench::toolBenchmark("-threads " + t + " -i '" + path + "' -frames:v 1", &one, &tr1);
      one = seconds(w0, Clock::now());
      if (!oneOk || !zel::bench::toolBenchmark("-threads " + t + " -i '" + path + "'", &rt, &tr)) {
        std::printf("%s: the tool's run failed\n", s.name);
        break;
      }
      if (rt > 0 && frames / rt > tool) {
        tool = frames / rt;
        toolRss = tr;
      }
      if (one > 0 && one < toolFirst) toolFirst = one;
    }
    std::printf("%-15s %4d frames  zel %7.1f fps  tool %7.1f fps  ratio %.2f  peak memory zel %ld kB, tool %ld kB  "
                "first frame zel %.1f ms, tool %.1f ms\n",
                s.name, frames, ours, tool, tool > 0 ? ours / tool : 0.0, rss, toolRss, first * 1e3, toolFirst * 1e3);
  }
  return 0;
}

#else
int main() {
  std::printf("needs the ffmpeg tool and a POSIX system (Linux): nothing to measure\n");
  return 0;
}
#endif
