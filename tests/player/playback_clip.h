// Clips for playing through a controller, made once by the ffmpeg tool and kept in the build tree
// (ZEL_TEST_BINARY_DIR/fixtures, else the temporary directory) so that every test process and the
// playback benchmarks share them: testsrc2 pictures in H.264 at a fixed frame rate with a key frame every
// `gop` pictures and no B-frames (the picture times are exact multiples of a frame), and a 440 Hz AAC tone
// that may end before the pictures do. Also the audio renderer on a named back-end that the controller is
// given. Linux (the tools and FFmpeg's headers); include under __has_include(<libavformat/avformat.h>).
//
// Threads: any test thread; the clip is made under a name of its own and renamed, so a process running at
// the same time never opens half a file.
// Ownership: openRenderer hands out a renderer that the caller gives to a controller (which then owns it).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/ffmpeg/media_demux.h"
#include "zel/audio_renderer.h"

namespace zel::test {

struct PlaybackClipSpec {
  int videoSeconds = 10;  // 0: no video stream
  int audioSeconds = 10;  // 0: no audio stream
  int width = 320;
  int height = 240;
  int fps = 25;
  int gop = 50;  // pictures from one key frame to the next
};

// The clip's path; empty when the tool failed.
inline std::string playbackClip(const PlaybackClipSpec& s) {
  namespace fs = std::filesystem;
  const char* root = std::getenv("ZEL_TEST_BINARY_DIR");
  const fs::path dir = root && *root ? fs::path(root) / "fixtures" : fs::temp_directory_path() / "zel_fixtures";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string name = "play_h264_aac_" + std::to_string(s.width) + "x" + std::to_string(s.height) + "_" +
                           std::to_string(s.fps) + "fps_g" + std::to_string(s.gop) + "_v" +
                           std::to_string(s.videoSeconds) + "_a" + std::to_string(s.audioSeconds);
  const fs::path path = dir / (name + ".mp4");
  if (fs::exists(path)) return path.string();
  const fs::path part = dir / (name + "." + std::to_string(::getpid()) + ".mp4");
  const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
  std::string command = "ffmpeg -nostdin -v error -y";
  if (s.videoSeconds > 0)
    command += " -f lavfi -t " + std::to_string(s.videoSeconds) + " -i testsrc2=size=" + size +
               ":rate=" + std::to_string(s.fps);
  if (s.audioSeconds > 0)
    command += " -f lavfi -t " + std::to_string(s.audioSeconds) + " -i sine=frequency=440:sample_rate=48000";
  if (s.videoSeconds > 0)
    command += " -c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g " + std::to_string(s.gop) +
               " -keyint_min " + std::to_string(s.gop) + " -sc_threshold 0 -pix_fmt yuv420p";
  if (s.audioSeconds > 0) command += " -c:a aac -b:a 96k";
  command += " '" + part.string() + "'";
  if (!ffmpeg::test::runCommand(command)) {
    fs::remove(part, ec);
    return {};
  }
  fs::rename(part, path, ec);
  return ec ? std::string() : path.string();
}

// A renderer that opens on the named back-end at the controller's first setFormat.
inline abi::AudioRenderer* openRenderer(const char* backend) {
  auto* renderer = new abi::AudioRenderer();
  renderer->setBackends({backend});
  return renderer;
}

}  // namespace zel::test
