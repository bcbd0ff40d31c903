// Demux-only speed of the "FFmpeg" packet IO (through the packet IO wrapper, as the reader uses it) on a
// 1080p H.264 clip, against `ffmpeg -i CLIP -c copy -f null -` timed in the same run. Prints packets per
// second of both and their ratio (above 1: the library is faster). The clip is made with the ffmpeg tool
// when it is missing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ffmpeg/plugin/builtin_entries.h"
#include "zel/packet_io.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Packets demuxed from path; -1 when it does not open.
long demuxAll(const std::string& path) {
  zel::abi::PacketIO::Ptr io = zel::abi::PacketIO::create("FFmpeg");
  if (!io) return -1;
  io->setMedia(path);
  if (!io->open()) return -1;
  long packets = 0;
  zel::abi::Packet p;
  while (io->read())
    while (io->take(&p) > 0) ++packets;
  while (io->take(&p) > 0) ++packets;
  return packets;
}

}  // namespace

int main(int argc, char** argv) {
  ffmpeg_plugin_load(nullptr);
  const std::string clip = argc > 1 ? argv[1]
                                    : (std::filesystem::temp_directory_path() / "zel-bench-1080p-h264.mp4").string();
  if (!std::filesystem::exists(clip)) {
    std::printf("making %s\n", clip.c_str());
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 "
                             "-c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p '" + clip + "'";
    if (std::system(make.c_str()) != 0) {
      std::printf("the ffmpeg tool could not make the clip: nothing to measure\n");
      return 0;
    }
  }
  long packets = 0;
  double ours = 1e30, tool = 1e30;
  for (int round = 0; round < 3; ++round) {  // best of three against scheduling noise
    const auto t0 = Clock::now();
    packets = demuxAll(clip);
    const auto t1 = Clock::now();
    if (packets <= 0) {
      std::printf("the FFmpeg demuxer did not open %s (FFmpeg missing?)\n", clip.c_str());
      return 0;
    }
    const std::string copy = "ffmpeg -nostdin -v error -i '" + clip + "' -c copy -f null -";
    const auto t2 = Clock::now();
    const int rc = std::system(copy.c_str());
    const auto t3 = Clock::now();
    if (rc != 0) {
      std::printf("the ffmpeg tool failed: nothing to compare\n");
      return 0;
    }
    ours = std::min(ours, seconds(t0, t1));
    tool = std::min(tool, seconds(t2, t3));
  }
  const double ourRate = packets / ours, toolRate = packets / tool;
  std::printf("clip: %s, %ld packets\n", clip.c_str(), packets);
  std::printf("zel FFmpeg demuxer: %.0f packets/s (%.3f s)\n", ourRate, ours);
  std::printf("ffmpeg -c copy -f null: %.0f packets/s (%.3f s)\n", toolRate, tool);
  std::printf("ratio (zel / tool): %.2f\n", ourRate / toolRate);
  return 0;
}
