// CPU time of playing a clip in real time: whole programs, one after another on the same clip in the same
// run, each in a process of its own (CPU time is user + system from wait4, process start included):
//  1. no picture output, audio on a null device: `zel-play --no-video` against `mpv --vo=null --ao=null`
//     and `ffmpeg -re -i X -f null -` (goal <= 1.0 each);
//  2. shown in a window of the X server: `zel-play --window` (an EGL window, the OpenGL renderer, a swap a
//     picture) against `mpv --vo=gpu --gpu-context=x11egl --gpu-sw --ao=null` (goal <= 0.8) and ffplay (SDL's
//     OpenGL renderer, SDL's dummy sound device; goal <= 1.0). All draw with the same Mesa driver (llvmpipe
//     on a machine without a GPU: the drawing itself is CPU time).
// For each program: CPU and wall time, pictures presented and dropped (zel-play's summary, mpv's drop
// counters read by a script, ffplay's "fd="), CPU per presented picture and peak memory; the ratios are of
// CPU per presented picture, so a program that drops pictures does not look cheaper for it, and of peak
// memory. zel-play in the window writes the picture drawn at mid-duration as PNG, which the others do not:
// its peak before that (read from /proc at 45 % of the clip) is printed and compared too.
// Clips (--codec, made by the ffmpeg tool and kept): h264 (1920x1080 25 fps H.264 + AAC, the default),
// h264-2160 (3840x2160 25 fps H.264 + AAC), hevc10 (3840x2160 25 fps 10-bit HEVC + AAC), av1 (1920x1080
// 25 fps AV1 + AAC). Without DISPLAY the benchmark starts an Xvfb of its own whose screen the window fits.
// Usage: zel_player_cpu_bench [--seconds N] [--codec h264|h264-2160|hevc10|av1] (default 30 s, h264).
#include <cstdio>

#if __has_include(<libavformat/avformat.h>) && __has_include(<sys/resource.h>)
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/controller_playback.h"
#include "bench/playing_programs.h"
#include "tests/ffmpeg/media_demux.h"
#include "tests/player/playback_clip.h"

namespace {

using zel::bench::Playing;

struct ClipKind {
  const char* name;
  int width, height;
  const char* videoCodec;  // the tool's arguments for the video stream (h264: the playback tests' clip)
};
constexpr ClipKind kKinds[] = {
    {"h264", 1920, 1080, nullptr},
    {"h264-2160", 3840, 2160, nullptr},
    {"hevc10", 3840, 2160, "-c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p10le"},
    {"av1", 1920, 1080, "-c:v libaom-av1 -cpu-used 8 -row-mt 1 -b:v 4M"},
};

const ClipKind* kindOption(int argc, char** argv) {
  const char* name = "h264";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--codec") == 0) name = argv[i + 1];
  for (const ClipKind& k : kKinds)
    if (std::strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

std::string makeClip(const ClipKind& k, int seconds) {
  if (!k.videoCodec)
    return zel::test::playbackClip(
        {.videoSeconds = seconds, .audioSeconds = seconds, .width = k.width, .height = k.height, .gop = 250});
  const std::string size = std::to_string(k.width) + "x" + std::to_string(k.height);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zel_cpu_bench_" + std::string(k.name) + "_" + std::to_string(seconds) + ".mkv");
  if (std::filesystem::exists(path)) return path.string();
  const std::string part = path.string() + ".part.mkv";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -t " + std::to_string(seconds) +
                              " -i testsrc2=size=" + size + ":rate=25 -f lavfi -t " + std::to_string(seconds) +
                              " -i sine=frequency=440:sample_rate=48000 " + k.videoCodec +
                              " -g 250 -c:a aac -b:a 96k '" + part + "'";
  if (!ffmpeg::test::runCommand(command)) return {};
  std::filesystem::rename(part, path);
  return path.string();
}

void print(const Playing& p) {
  std::printf("  %-10s", p.name.c_str());
  if (!p.run.ok) {
    std::printf(" failed (%.2f s)\n", p.run.wall);
    return;
  }
  std::printf(" CPU %6.2f s in %6.2f s wall, peak %ld MB", p.run.cpu, p.run.wall, p.run.maxrssKb / 1024);
  if (p.run.earlyPeakKb > 0) std::printf(" (%ld MB before its picture)", p.run.earlyPeakKb / 1024);
  if (p.presented > 0)
    std::printf(", %lld presented, %lld dropped, %.2f ms CPU a presented picture", p.presented, p.dropped,
                1000 * p.run.cpu / static_cast<double>(p.presented));
  else
    std::printf(", pictures not known");
  std::printf("\n");
}

double cpuPerPicture(const Playing& p) {
  return p.run.ok && p.presented > 0 ? p.run.cpu / static_cast<double>(p.presented) : 0;
}

void ratio(const Playing& ours, const Playing& anchor, double goal) {
  const double a = cpuPerPicture(anchor), o = cpuPerPicture(ours);
  if (a <= 0 || o <= 0) {
    std::printf("  zel-play / %s: not measured\n", anchor.name.c_str());
    return;
  }
  std::printf("  zel-play / %s, CPU a presented picture: %.2f (goal <= %.1f); total CPU %.2f; peak memory %.2f",
              anchor.name.c_str(), o / a, goal, ours.run.cpu / anchor.run.cpu,
              static_cast<double>(ours.run.maxrssKb) / static_cast<double>(anchor.run.maxrssKb));
  if (ours.run.earlyPeakKb > 0)
    std::printf(" (%.2f before its picture)",
                static_cast<double>(ours.run.earlyPeakKb) / static_cast<double>(anchor.run.maxrssKb));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = zel::bench::secondsOption(argc, argv, 30);
  const ClipKind* kind = kindOption(argc, argv);
  if (!kind) {
    std::printf("usage: zel_player_cpu_bench [--seconds N] [--codec h264|h264-2160|hevc10|av1]\n");
    return 2;
  }
  std::printf("making a %d s %dx%d %s clip with the ffmpeg tool (kept for later runs)\n", seconds, kind->width,
              kind->height, kind->name);
  std::fflush(stdout);
  const std::string clip = makeClip(*kind, seconds);
  if (clip.empty()) {
    std::printf("the ffmpeg tool could not make the clip\n");
    return 1;
  }
  const long long pictures = 25LL * seconds;
  const bool haveMpv = zel::bench::onPath("mpv"), haveFfplay = zel::bench::onPath("ffplay");
  if (!haveMpv) std::printf("mpv is not on the path: its runs are skipped\n");
  if (!haveFfplay) std::printf("ffplay is not on the path: its run is skipped\n");

  std::printf("1. no picture output, audio on a null device\n");
  const Playing plain = zel::bench::zelPlay({"--no-video"}, clip);
  print(plain);
  if (haveMpv) {
    const Playing m = zel::bench::mpv({"--vo=null", "--ao=null"}, clip, pictures);
    print(m);
    ratio(plain, m, 1.0);
  }
  const Playing tool = zel::bench::ffmpegRealTime(clip, pictures);
  print(tool);
  ratio(plain, tool, 1.0);

  std::printf("2. shown in a %dx%d window of the X server\n", kind->width, kind->height);
  std::fflush(stdout);
  zel::bench::PrivateDisplay display(kind->width, kind->height);
  // The picture is drawn at mid-duration, a little later on the wall clock (opening comes first).
  const Playing window = zel::bench::zelPlay({"--window"}, clip, 0.45 * seconds);
  print(window);
  if (haveMpv) {
    const Playing m = zel::bench::mpv({"--vo=gpu", "--gpu-api=opengl", "--gpu-context=x11egl", "--gpu-sw",
                                       "--ao=null", "--no-osc", "--geometry=" + std::to_string(kind->width) + "x" +
                                                                    std::to_string(kind->height)},
                                      clip, pictures);
    print(m);
    ratio(window, m, 0.8);
  }
  if (haveFfplay) {
    const Playing f = zel::bench::ffplay(clip, pictures);
    print(f);
    ratio(window, f, 1.0);
  }
  return 0;
}
#else
int main() {
  std::printf("needs the ffmpeg tool, FFmpeg's headers and a POSIX system (Linux): nothing to measure\n");
  return 0;
}
#endif
