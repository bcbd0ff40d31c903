/*
 * Checks the "Compressed" buffer pool and the "hap" encoder and decoder with block-compressed
 * pictures made in memory. A record of one or two textures is wrapped in a native buffer, put into
 * a frame, encoded to a packet, decoded again and compared byte for byte through host maps. The
 * helpers build on each other in that order: pattern, record, buffer, frame, plane copy. Other
 * tests feed in textures that are too small, frames without a native buffer and damaged packets,
 * and expect a refusal instead of output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/byte_compressors.h"
#include "core/mem_buffer.h"
#include "support/log_capture.h"
#include "zel/compressed_buffers.h"
#include "zel/encoder.h"
#include "zel/native_video_buffer.h"
#include "zel/video_decoder.h"

namespace zel::test {
namespace {

using namespace abi;

// The pattern repeats every 11 bytes, out of step with 8 and 16 byte blocks, so a shifted block
// shows up. Values are seed plus a multiple of 7 up to 70: seeds 1 and 2 share no byte value, so
// swapped textures cannot compare equal.
std::shared_ptr<Buffer> patternBuffer(size_t bytes, uint8_t seed) {
  auto b = std::make_shared<MemBuffer>(static_cast<int64_t>(bytes));
  for (size_t i = 0; i < bytes; ++i) b->data()[i] = static_cast<uint8_t>((i % 11) * 7 + seed);
  return b;
}

int bytesOf(PixelFormat f, int w, int h) { return VideoFormat(f).bytesPerFrame(w, h); }

// A record of one or two textures, the first one at a non-zero offset in its buffer.
CompressedBuffers record(int w, int h, PixelFormat colour, PixelFormat alpha = PixelFormat::unknown,
                         int offset = 24) {
  // The buffer is exactly offset plus texture size, so a read past the picture would leave it. The
  // second texture starts at offset 0. Without alpha, format[1] keeps its default, which frameOf()
  // tests against -1.
  CompressedBuffers r;
  r.width = w;
  r.height = h;
  r.format[0] = static_cast<int32_t>(colour);
  r.offset[0] = offset;
  r.buffer[0] = patternBuffer(static_cast<size_t>(offset + bytesOf(colour, w, h)), 1);
  if (alpha != PixelFormat::unknown) {
    r.format[1] = static_cast<int32_t>(alpha);
    r.buffer[1] = patternBuffer(static_cast<size_t>(bytesOf(alpha, w, h)), 2);
  }
  return r;
}

// The pool handle is local, so the returned buffer has to work after that handle is gone. The cast
// is needed because getBuffer() takes a non-const pointer.
std::shared_ptr<NativeVideoBuffer> wrap(const CompressedBuffers& r) {
  std::shared_ptr<NativeVideoBufferPool> pool = NativeVideoBufferPool::create("Compressed");
  EXPECT_TRUE(pool);
  return pool ? pool->getBuffer(const_cast<CompressedBuffers*>(&r), nullptr) : nullptr;
}

// Two textures give the frame the combined format, one texture its own. A chunk count of 0 leaves
// that metadata unset. The times 1.5 and 0.04 are what the codec test looks for in the packet.
VideoFrame frameOf(const CompressedBuffers& r, int chunks0 = 0, int chunks1 = 0) {
  const PixelFormat format = r.format[1] != -1 ? PixelFormat::bc34cocgsy : static_cast<PixelFormat>(r.format[0]);
  VideoFrame frame(r.width, r.height, VideoFormat(format), wrap(r));
  if (chunks0) frame.setMetadata(".chunks.0", std::to_string(chunks0));
  if (chunks1) frame.setMetadata(".chunks.1", std::to_string(chunks1));
  frame.setTimestamp(1.5).setDuration(0.04);
  return frame;
}

// Copies one plane out of the host map, or returns an empty vector if the map or plane is absent.
// The size comes from the format of that texture, not from the combined format of the frame.
std::vector<uint8_t> hostPlane(const VideoFrame& frame, int plane, PixelFormat format) {
  MapParameter p;
  auto* host = static_cast<HostMapResult*>(frame.nativeBuffer()->map(NativeVideoBuffer::HostMemory, &p));
  if (!host || !host->planes[plane]) return {};
  const int bytes = bytesOf(format, frame.width(), frame.height());
  return std::vector<uint8_t>(host->planes[plane], host->planes[plane] + bytes);
}

TEST(CompressedPool, IsRegisteredAndMapsItsRecordInPlace) {
  const std::vector<std::string>& names = NativeVideoBufferPool::registered();
  EXPECT_NE(std::find(names.begin(), names.end(), "Compressed"), names.end());

  struct Case {
    PixelFormat colour;
    PixelFormat alpha;
    PixelFormat mapped;
  };
  for (const Case& c : {Case{PixelFormat::bc1, PixelFormat::unknown, PixelFormat::bc1},
                        Case{PixelFormat::bc3, PixelFormat::unknown, PixelFormat::bc3},
                        Case{PixelFormat::bc3cocgsy, PixelFormat::bc4, PixelFormat::bc34cocgsy}}) {
    SCOPED_TRACE(VideoFormat(c.colour).name());
    std::shared_ptr<NativeVideoBuffer> buffer;
    const uint8_t* colourStart;
    {
      CompressedBuffers r = record(20, 12, c.colour, c.alpha);
      // Kept as a raw address to compare with the mapped plane later: equality shows that the
      // offset was applied and nothing was copied.
      colourStart = r.buffer[0]->constData() + r.offset[0];
      buffer = wrap(r);
    }  // the buffer keeps its own shares of the textures
    ASSERT_TRUE(buffer);
    auto* own = static_cast<CompressedBuffers*>(buffer->map(NativeVideoBuffer::Native, nullptr));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->width, 20);
    MapParameter p;
    auto* host = static_cast<HostMapResult*>(buffer->map(NativeVideoBuffer::HostMemory, &p));
    ASSERT_TRUE(host);
    EXPECT_EQ(p.format, static_cast<int32_t>(c.mapped));
    EXPECT_EQ(host->planes[0], colourStart);
    EXPECT_EQ(p.stride[0], VideoFormat(c.colour).bytesPerLine(20, 0));
    // The height is given in pixel rows, 12, not in the 3 rows of 4x4 blocks.
    EXPECT_EQ(p.height[0], 12);
    EXPECT_EQ(host->planes[1] != nullptr, c.alpha != PixelFormat::unknown);
    EXPECT_EQ(host->planes[2], nullptr);
    EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D11, &p), nullptr);
    EXPECT_EQ(buffer->map(NativeVideoBuffer::D3D12, &p), nullptr);
    // No GL context on this thread.
    EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &p), nullptr);
  }
}

TEST(CompressedPool, ATextureSmallerThanItsPictureIsNotMapped) {
  CompressedBuffers r = record(32, 32, PixelFormat::bc1);
  // A 32x32 BC1 picture has 64 blocks of 8 bytes, 512 in all. Moving the offset to 8 bytes before
  // the end leaves room for a single block, so the map has to fail.
  r.offset[0] = static_cast<int32_t>(r.buffer[0]->size()) - 8;
  std::shared_ptr<NativeVideoBuffer> buffer = wrap(r);
  MapParameter p;
  EXPECT_EQ(buffer->map(NativeVideoBuffer::HostMemory, &p), nullptr);
}

// One round trip: the compressor, the textures and the chunk count asked for through the frame's
// metadata.
struct CodecCase {
  const char* compressor;  // the encoder's "compressor" property
  bool needs;              // needs a compressor library
  PixelFormat colour;
  PixelFormat alpha;
  int chunks;
};

// A case that needs a library other than lz4 is taken to need snappy. Cases whose library is
// absent are passed over without failing the test.
bool librariesFor(const CodecCase& c) {
  if (!c.needs) return true;
  return std::strcmp(c.compressor, "lz4") == 0 ? compress::lz4Available() : compress::snappyAvailable();
}

TEST(HapCodec, EncodeThenDecodeKeepsTexturesChunksAndTimes) {
  const CodecCase cases[] = {
      {"none", false, PixelFormat::bc1, PixelFormat::unknown, 1},
      {"snappy", true, PixelFormat::bc3, PixelFormat::unknown, 4},
      {"lz4", true, PixelFormat::bc1, PixelFormat::unknown, 8},
      {"lz4", true, PixelFormat::bc3cocgsy, PixelFormat::bc4, 2},
      {"none", false, PixelFormat::bc3cocgsy, PixelFormat::unknown, 1},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(std::string(c.compressor) + " " + VideoFormat(c.colour).name());
    if (!librariesFor(c)) continue;
    const CompressedBuffers r = record(64, 32, c.colour, c.alpha);
    const VideoFrame in = frameOf(r, c.chunks, c.alpha != PixelFormat::unknown ? c.chunks : 0);

    VideoEncoder::Ptr encoder = VideoEncoder::create((std::string("hap:compressor=") + c.compressor).c_str());
    ASSERT_TRUE(encoder);
    VideoCodecParameters p;
    p.codec = "hap";
    p.width = 64;
    p.height = 32;
    encoder->set(p);
    ASSERT_TRUE(encoder->open());
    ASSERT_TRUE(encoder->encode(in));
    Packet packet;
    ASSERT_GT(encoder->take(&packet), 0);
    EXPECT_TRUE(packet.hasKeyFrame);
    EXPECT_EQ(packet.pts, 1.5);
    EXPECT_EQ(packet.duration, 0.04);

    VideoDecoder::Ptr decoder = VideoDecoder::create("hap", &p);
    ASSERT_TRUE(decoder);
    EXPECT_STREQ(decoder->name(), "hap");
    ASSERT_TRUE(decoder->open());
    ASSERT_EQ(decoder->decode(packet), 0);
    VideoFrame out;
    ASSERT_GT(decoder->take(&out), 0);
    const bool two = c.alpha != PixelFormat::unknown;
    EXPECT_EQ(out.format().format(), two ? PixelFormat::bc34cocgsy : c.colour);
    EXPECT_EQ(out.width(), 64);
    EXPECT_EQ(out.timestamp(), 1.5);
    ColorSpace cs;
    out.colorSpace(&cs);
    if (c.colour == PixelFormat::bc3cocgsy) {
      EXPECT_EQ(cs.matrix, ColorSpace::Matrix::YCGCO);
    }
    EXPECT_EQ(out.metadata(".chunks.0"), std::to_string(c.chunks));
    // With one texture the second count was never set on the input, so it has to come back empty.
    EXPECT_EQ(out.metadata(".chunks.1"), two ? std::to_string(c.chunks) : "");
    // Both sides go through the host map, so the differing offsets of the input record and the
    // decoded one do not matter.
    EXPECT_EQ(hostPlane(out, 0, c.colour), hostPlane(in, 0, c.colour));
    if (two) {
      EXPECT_EQ(hostPlane(out, 1, c.alpha), hostPlane(in, 1, c.alpha));
    }

    // A raw texture is not copied: the frame's blocks are the packet's bytes.
    if (std::strcmp(c.compressor, "none") == 0) {
      auto* decoded = static_cast<CompressedBuffers*>(out.nativeBuffer()->map(NativeVideoBuffer::Native, nullptr));
      ASSERT_TRUE(decoded);
      // The texture follows a 4 byte header in the packet.
      EXPECT_EQ(decoded->buffer[0]->constData() + decoded->offset[0], packet.buffer->constData() + 4);
    }
    EXPECT_EQ(decoder->decode(Packet::make(Packet::End)), INT_MAX);
  }
}

TEST(HapCodec, EncoderRefusesWhatItCannotReadSafely) {
  LogCapture log;
  VideoEncoder::Ptr encoder = VideoEncoder::create("hap");
  VideoCodecParameters p;
  p.codec = "h264";
  encoder->set(p);
  EXPECT_FALSE(encoder->open());
  p.codec = "hap";
  // The same encoder object is set up again after its failed open, and has to open this time.
  encoder->set(p);
  ASSERT_TRUE(encoder->open());

  EXPECT_FALSE(encoder->encode(VideoFrame()));
  VideoFrame host(16, 16, VideoFormat(PixelFormat::yuv420p));
  host.setBuffers(nullptr);
  EXPECT_FALSE(encoder->encode(host));
  EXPECT_FALSE(log.containing("HapEncoder::process: no native buffer, unsupported frame").empty());

  // The record claims a picture larger than its texture holds.
  CompressedBuffers r = record(16, 16, PixelFormat::bc1);
  // The texture holds 16 blocks, 128 bytes, but a width of 4096 with 16 rows would need 4096
  // blocks, 32768 bytes.
  r.width = 4096;
  EXPECT_FALSE(encoder->encode(frameOf(r)));
  // None of the refused frames may have left a packet behind.
  EXPECT_EQ(encoder->take(nullptr), 0);
}

TEST(HapCodec, DecoderRejectsCorruptFramesAndLogsTheCompressorOnce) {
  LogCapture log;
  VideoCodecParameters p;
  p.codec = "hap";
  p.width = 16;
  p.height = 8;
  VideoDecoder::Ptr decoder = VideoDecoder::create("hap", &p);
  ASSERT_TRUE(decoder->open());
  // A raw DXT1 texture of 16x8: 8 blocks.
  std::vector<uint8_t> frame = {64, 0, 0, 0xAB};
  // The first three header bytes are the payload length, low byte first: 64, which is 8 blocks of
  // 8 bytes.
  frame.resize(4 + 64, 0x5A);
  Packet good;
  good.buffer = std::make_shared<MemBuffer>(static_cast<int64_t>(frame.size()), frame.data());
  good.pts = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(decoder->decode(good), 0);
  EXPECT_EQ(log.containing("hap compressor: none(0)").size(), 1u);

  // In turn: shorter than the header, a header announcing 64 bytes with 1 present, and a section
  // of length 0.
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{1, 2}, std::vector<uint8_t>{64, 0, 0, 0xAB, 1}, std::vector<uint8_t>{0, 0, 0, 0x0D}}) {
    Packet packet;
    packet.buffer = std::make_shared<MemBuffer>(static_cast<int64_t>(bad.size()), bad.data());
    EXPECT_EQ(decoder->decode(packet), -1);
  }
  // The three good frames are still queued; the rejected packets added none and dropped none.
  EXPECT_EQ(decoder->take(nullptr), 3);

  p.codec = "h264";
  VideoDecoder::Ptr other = VideoDecoder::create("hap", &p);
  // Creation succeeds for a foreign codec; the refusal comes at open().
  EXPECT_FALSE(other->open());
}

}  // namespace
}  // namespace zel::test
