// VideoFrame::save to real files: raw planes through FFmpeg's byte IO, and encoded files through the
// default writer once this build has FFmpeg encoders ("FFmpeg" registered), checked with ffprobe.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <string>

#include "tests/ffmpeg/media_fixture.h"
#include "zel/encoder.h"
#include "zel/video_frame.h"

namespace ffmpeg::test {
namespace {

using namespace zel::abi;

// Fills plane p with the low byte of i * (p + 3) + p, so the two planes differ: byte 100 is 44
// (300 mod 256) in plane 0 and 145 (401 mod 256) in plane 1. Swapped or shifted planes would then
// show in the file comparison.
VideoFrame nv12Frame(int width, int height) {
  VideoFrame frame(width, height, VideoFormat(PixelFormat::nv12));
  // Has to come before the fill, which writes straight into the plane buffers.
  frame.setBuffers(nullptr);
  for (int p = 0; p < 2; ++p) {
    const auto plane = frame.buffer(p);
    for (size_t i = 0; i < plane->size(); ++i) plane->data()[i] = static_cast<uint8_t>(i * (p + 3) + p);
  }
  return frame;
}

TEST(FrameSaveMedia, RawPlanesAreWrittenExactly) {
  const VideoFrame frame = nv12Frame(64, 32);
  const std::string path = (fixtureDirectory() / "a.nv12").string();
  ASSERT_TRUE(frame.save(path.c_str()));
  std::string expected;
  // The expected file is both buffers back to back at their full size, luma first and then the
  // interleaved chroma, with no header or separator between them.
  for (int p = 0; p < 2; ++p)
    expected.append(reinterpret_cast<const char*>(frame.buffer(p)->constData()), frame.buffer(p)->size());
  EXPECT_EQ(readFile(path), expected);
}

TEST(FrameSaveMedia, PngThroughTheWriterHasTheFramesSize) {
  if (!VideoEncoder::create("FFmpeg")) GTEST_SKIP() << "no FFmpeg encoders in this build";
  const std::string path = (fixtureDirectory() / "a.png").string();
  ASSERT_TRUE(nv12Frame(64, 32).save(path.c_str()));
  std::string out;
  ASSERT_TRUE(runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                             path + "'",
                         &out));
  EXPECT_EQ(lines(out), std::vector<std::string>{"64,32"});
}

}  // namespace
}  // namespace ffmpeg::test
#endif
