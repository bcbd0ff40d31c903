// The hap decoder on clips the ffmpeg tool encodes: every HAP flavour and second stage it writes decodes to
// the same blocks, and the DXT1 blocks decoded on the CPU give the tool's own decoding of the clip.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/ffmpeg/media_fixture.h"
#include "tests/ffmpeg/writer_media.h"
#include "zel/compressed_buffers.h"
#include "zel/native_video_buffer.h"
#include "zel/video_decoder.h"

namespace ffmpeg::test {
namespace {

using namespace zel::abi;
using Bytes = std::vector<uint8_t>;

// The vectors gain one entry per decoded frame at the same index, while format, matrix and chunks
// are overwritten each time and so describe the last frame.
struct Decoded {
  std::vector<VideoFrame> frames;
  PixelFormat format = PixelFormat::unknown;
  ColorSpace::Matrix matrix = ColorSpace::Matrix::UNSPECIFIED;
  std::string chunks;
  std::vector<Bytes> textures;  // per frame, the textures' blocks back to back
};

// Runs demuxer and decoder over the whole clip, emptying the decoder after each packet. A decoder
// that cannot be created or opened gives a non-fatal failure and an empty result, so callers
// assert the frame count before they index.
Decoded decodeClip(const std::string& path) {
  Decoded out;
  const DemuxedStream stream = demux(path, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(stream.video.codec, "hap");
  VideoDecoder::Ptr decoder = VideoDecoder::create("hap", &stream.video);
  if (!decoder || !decoder->open()) {
    ADD_FAILURE() << "no hap decoder for " << path;
    return out;
  }
  for (const Packet& p : stream.packets) {
    EXPECT_EQ(decoder->decode(p), 0);
    VideoFrame f;
    while (decoder->take(&f) > 0) {
      out.format = f.format().format();
      ColorSpace cs;
      f.colorSpace(&cs);
      out.matrix = cs.matrix;
      out.chunks = f.metadata(".chunks.0");
      // The native mapping hands over the still compressed blocks, not pixels. If it gives null,
      // the loop below is skipped and the frame gets an empty entry, which keeps the vectors in
      // step.
      auto* r = static_cast<CompressedBuffers*>(f.nativeBuffer()->map(NativeVideoBuffer::Native, nullptr));
      Bytes blocks;
      for (int t = 0; r && t < 2 && r->buffer[t]; ++t) {
        // The size is worked out from the texture's own format and copied from its offset, so
        // other bytes in a larger buffer stay out of the comparison. DXT1 takes 8 bytes per 4x4
        // block, which makes 2048 for 64x64.
        const int n = VideoFormat(static_cast<PixelFormat>(r->format[t])).bytesPerFrame(r->width, r->height);
        const uint8_t* start = r->buffer[t]->constData() + r->offset[t];
        blocks.insert(blocks.end(), start, start + n);
      }
      out.textures.push_back(std::move(blocks));
      out.frames.push_back(f);
    }
  }
  return out;
}

// RGBA of one DXT1 picture (four-colour and three-colour blocks).
Bytes decodeDxt1(const uint8_t* blocks, int width, int height) {
  // Both sides must be multiples of 4, since the block loops drop a remainder, and the input must
  // hold 8 bytes for each block.
  Bytes rgba(static_cast<size_t>(width) * height * 4);
  // Widens 5:6:5 to 8 bits by repeating the top bits in the low ones, so full scale stays full
  // scale: red 31 gives 248 | 7 = 255, and red 16 gives 128 | 4 = 132.
  const auto expand = [](uint16_t c, int* rgb) {
    rgb[0] = ((c >> 11) << 3) | (c >> 13);
    rgb[1] = (((c >> 5) & 63) << 2) | (((c >> 5) & 63) >> 4);
    rgb[2] = ((c & 31) << 3) | ((c & 31) >> 2);
  };
  for (int by = 0; by < height / 4; ++by)
    for (int bx = 0; bx < width / 4; ++bx, blocks += 8) {
      const uint16_t c0 = static_cast<uint16_t>(blocks[0] | blocks[1] << 8);
      const uint16_t c1 = static_cast<uint16_t>(blocks[2] | blocks[3] << 8);
      int palette[4][4];
      expand(c0, palette[0]);
      expand(c1, palette[1]);
      for (int k = 0; k < 3; ++k) {
        // The order of the endpoints, compared as raw 16-bit values, picks the mode. Endpoints 255
        // and 0 in a channel give 170 and 85 in four-colour mode; in the other, equal endpoints
        // included, entry 2 is the midpoint and entry 3 is black.
        if (c0 > c1) {
          palette[2][k] = (2 * palette[0][k] + palette[1][k]) / 3;
          palette[3][k] = (palette[0][k] + 2 * palette[1][k]) / 3;
        } else {
          palette[2][k] = (palette[0][k] + palette[1][k]) / 2;
          palette[3][k] = 0;
        }
      }
      for (int i = 0; i < 4; ++i) palette[i][3] = 255;
      // Entry 3 of a three-colour block is transparent, so this must follow the loop that makes
      // all entries opaque.
      if (c0 <= c1) palette[3][3] = 0;
      // The last byte is widened to unsigned first, because shifting a promoted int of 128 or more
      // by 24 would reach the sign bit.
      const uint32_t indices = blocks[4] | blocks[5] << 8 | blocks[6] << 16 | static_cast<uint32_t>(blocks[7]) << 24;
      for (int i = 0; i < 16; ++i) {
        const int* px = palette[(indices >> (2 * i)) & 3];
        // Two bits per pixel, lowest first, row by row. In block bx 1, by 2 of a 64 wide picture,
        // i = 6 is row 9, column 6, so it lands at byte (9 * 64 + 6) * 4 = 2328.
        uint8_t* to = &rgba[((by * 4 + i / 4) * static_cast<size_t>(width) + bx * 4 + i % 4) * 4];
        for (int k = 0; k < 4; ++k) to[k] = static_cast<uint8_t>(px[k]);
      }
    }
  return rgba;
}

// Half a second at 10 fps gives the 5 frames the tests count on, and 64x64 divides evenly into 4x4
// blocks. The trailing space lets callers append their options directly.
const char* kSource = "-f lavfi -i testsrc2=size=64x64:rate=10:duration=0.5 -c:v hap ";

TEST(HapMedia, EveryFlavourAndSecondStageOfTheToolDecodes) {
  struct Case {
    const char* flavour;
    PixelFormat format;
  };
  for (const Case& c : {Case{"hap", PixelFormat::bc1}, Case{"hap_alpha", PixelFormat::bc3},
                        Case{"hap_q", PixelFormat::bc3cocgsy}}) {
    SCOPED_TRACE(c.flavour);
    const std::string base = std::string(kSource) + "-format " + c.flavour;
    const std::string raw = makeFixture(std::string(c.flavour) + "_none.mov", base + " -compressor none");
    const std::string chunked =
        makeFixture(std::string(c.flavour) + "_snappy.mov", base + " -compressor snappy -chunks 4");
    if (raw.empty() || chunked.empty()) GTEST_SKIP() << "the ffmpeg tool does not encode hap here";
    const Decoded a = decodeClip(raw);
    const Decoded b = decodeClip(chunked);
    // Fatal checks, since the loop at the end indexes both lists by the first one's size.
    ASSERT_EQ(a.textures.size(), 5u);
    ASSERT_EQ(b.textures.size(), a.textures.size());
    EXPECT_EQ(a.format, c.format);
    EXPECT_EQ(b.format, c.format);
    EXPECT_EQ(a.chunks, "1");
    EXPECT_EQ(b.chunks, "4");
    if (c.format == PixelFormat::bc3cocgsy) {
      EXPECT_EQ(a.matrix, ColorSpace::Matrix::YCGCO);
    }
    // The second stage does not change the blocks (the tool compresses the same texture both times).
    for (size_t i = 0; i < a.textures.size(); ++i) EXPECT_EQ(a.textures[i], b.textures[i]) << "frame " << i;
  }
}

// Compares the first frame only, with the clip's blocks expanded by decodeDxt1 on one side and the
// tool's RGBA output on the other.
TEST(HapMedia, Dxt1BlocksGiveTheToolsPicture) {
  const std::string clip = makeFixture("hap_dxt1.mov", std::string(kSource) + "-format hap -compressor snappy");
  if (clip.empty()) GTEST_SKIP() << "the ffmpeg tool does not encode hap here";
  const Decoded ours = decodeClip(clip);
  ASSERT_FALSE(ours.textures.empty());
  std::string tool;
  ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -i '" + clip + "' -frames:v 1 -f rawvideo -pix_fmt rgba -", &tool));
  // 16384 bytes, the same size decodeDxt1 returns, so the loop below can index both.
  ASSERT_EQ(tool.size(), 64u * 64 * 4);
  const Bytes mine = decodeDxt1(ours.textures[0].data(), 64, 64);
  // Counts channel bytes, not pixels, that differ by more than 2, which leaves room for different
  // rounding of the interpolated colours. The cast matters where char is signed: byte 200 would
  // otherwise read as -56.
  int off = 0;
  for (size_t i = 0; i < mine.size(); ++i)
    if (std::abs(mine[i] - static_cast<uint8_t>(tool[i])) > 2) ++off;
  EXPECT_EQ(off, 0);
}

// A HAP-to-HAP transcode through the writer: the blocks and their chunking come back unchanged. Needs a
// muxer that writes (skipped while the FFmpeg packet IO has none).
TEST(HapMedia, WriterTranscodesIntoMovAndReadsBack) {
  const std::string clip =
      makeFixture("hap_q_source.mov", std::string(kSource) + "-format hap_q -compressor snappy -chunks 2");
  if (clip.empty()) GTEST_SKIP() << "the ffmpeg tool does not encode hap here";
  const Decoded source = decodeClip(clip);
  ASSERT_EQ(source.frames.size(), 5u);

  const std::string out = (fixtureDirectory() / "transcoded.mov").string();
  FrameWriter::Ptr writer = FrameWriter::create();
  ASSERT_TRUE(writer);
  writer->setMedia(out);
  // The source clip uses snappy, so asking for lz4 makes the second stage differ while the blocks
  // must not. No chunk count is given here, yet the result is expected to have the source's 2.
  writer->setEncoders(MediaType::Video, {"hap:compressor=lz4"});
  MediaInfo info;
  info.video.resize(1);
  info.video[0].codec.codec = "hap";
  info.video[0].codec.width = 64;
  info.video[0].codec.height = 64;
  info.video[0].codec.format = PixelFormat::bc3cocgsy;
  info.video[0].codec.frameRate = 10;
  writer->setMediaInfo(&info);
  std::string skip;
  if (!startWriter(*writer, &skip)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  // These are the decoder's own frames, passed on without a conversion to pixels in between, which
  // is what makes an exact block comparison possible.
  for (const VideoFrame& f : source.frames) ASSERT_TRUE(writer->write(f, 0));
  ASSERT_TRUE(writer->set(State::Stopped));
  // The writer is stopped and released before ffprobe and the demuxer open the file.
  writer.reset();

  std::string probe;
  ASSERT_TRUE(runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                             out + "'",
                         &probe));
  EXPECT_EQ(lines(probe), std::vector<std::string>{"hap,64,64"});
  const Decoded back = decodeClip(out);
  // Guards the frame by frame comparison below, which indexes the source by the size of what was
  // read back.
  ASSERT_EQ(back.textures.size(), source.textures.size());
  EXPECT_EQ(back.format, PixelFormat::bc3cocgsy);
  EXPECT_EQ(back.chunks, "2");
  for (size_t i = 0; i < back.textures.size(); ++i) EXPECT_EQ(back.textures[i], source.textures[i]) << "frame " << i;
}

}  // namespace
}  // namespace ffmpeg::test
#endif
