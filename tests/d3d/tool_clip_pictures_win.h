// Real clips for the Direct3D 11 picture tests: H.264 yuv420p and HEVC yuv420p10le of testsrc2, made on the
// host (the runner's host shell) with the ffmpeg tool at test time, with the tool's raw planes and its own
// RGB conversion of the same pictures, and the PSNR that compares a drawn picture with the tool's.
//
// Threads: the test's thread. Ownership: the files live in the caller's fixture directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/host_shell.h"
#include "support/mf_fixtures.h"
#include "support/picture_psnr.h"
#include "zel/video_format.h"

namespace zel::test {

constexpr int kClipWidth = 320, kClipHeight = 240, kClipFrames = 3;

struct ToolClip {
  const char* name;
  const char* encoder;  // the tool's encoder arguments
  const char* pixelFormat;
  abi::PixelFormat format;
  int bytesPerSample;
};

inline const ToolClip kToolClips[] = {
    {"H264_8bit", "-c:v libx264 -preset veryfast", "yuv420p", abi::yuv420p, 1},
    {"HEVC_10bit", "-c:v libx265 -preset veryfast -x265-params log-level=error", "yuv420p10le", abi::yuv420p10le, 2},
};

// What the tool made of one clip: the encoded file, its decoded planes and its RGBA pictures, in order.
struct ToolClipFiles {
  std::string encoded;
  std::vector<uint8_t> planes, pictures;
};

// testsrc2 softened a little: its one-pixel edges would measure the chroma filters rather than the renderer.
inline bool makeToolClip(const MFFixtureDirectory& dir, const ToolClip& clip, ToolClipFiles* out) {
  out->encoded = dir.file("clip.mkv");
  const std::string planes = dir.file("clip.yuv"), rgba = dir.file("clip.rgba");
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  if (hostShell(ff + "-f lavfi -i testsrc2=size=" + std::to_string(kClipWidth) + "x" + std::to_string(kClipHeight) +
                ":rate=25,gblur=sigma=1.5 -frames:v " + std::to_string(kClipFrames) + " " + clip.encoder +
                " -pix_fmt " + clip.pixelFormat +
                " -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv '" + out->encoded + "'") !=
          0 ||
      hostShell(ff + "-i '" + out->encoded + "' -f rawvideo -pix_fmt " + clip.pixelFormat + " '" + planes + "'") != 0 ||
      hostShell(ff + "-i '" + out->encoded +
                "' -sws_flags bicubic+full_chroma_int+full_chroma_inp+accurate_rnd"
                " -vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc -f rawvideo -pix_fmt rgba '" +
                rgba + "'") != 0)
    return false;
  out->planes = readBytes(planes);
  out->pictures = readBytes(rgba);
  const size_t luma = static_cast<size_t>(kClipWidth) * kClipHeight * static_cast<size_t>(clip.bytesPerSample);
  return out->planes.size() == luma * 3 / 2 * kClipFrames &&
         out->pictures.size() == static_cast<size_t>(kClipWidth) * kClipHeight * 4 * kClipFrames;
}

// The tool's RGBA picture i.
inline std::vector<uint8_t> toolPicture(const ToolClipFiles& files, int i) {
  const size_t bytes = static_cast<size_t>(kClipWidth) * kClipHeight * 4;
  return {files.pictures.begin() + static_cast<std::ptrdiff_t>(bytes * static_cast<size_t>(i)),
          files.pictures.begin() + static_cast<std::ptrdiff_t>(bytes * static_cast<size_t>(i + 1))};
}

}  // namespace zel::test
