// VideoFrame::save: which paths write raw planes, what bytes they write from host planes and from a mapped
// native buffer, and the failures (no picture, a failed map or write, the encoding mode without a writer).
#include "zel/video_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/frame_file_encoder.h"
#include "support/host_test_pool.h"
#include "support/log_capture.h"
#include "core/mem_buffer.h"
#include "zel/compressed_buffers.h"
#include "zel/media_io.h"
#include "zel/native_video_buffer.h"

namespace zel {
namespace {

using abi::MediaIO;
using abi::VideoFormat;
using abi::VideoFrame;

// A writable byte IO for the scheme "savetest"; every instance appends to one record.
class SaveSink final : public MediaIO {
 public:
  // The record is static because save() makes its own SaveSink, which the test has no handle on.
  // It outlives the test too, so SetUp empties it before the next one.
  static std::string& written() {
    static std::string bytes;
    return bytes;
  }
  // Handed out by reference so that a test can assign to it. The flag lasts as long as the
  // process, which is why SetUp and TearDown both reset it.
  static bool& failWrites() {
    static bool fail = false;
    return fail;
  }
  static void registerOnce() {
    // The initializer of a function-local static runs once per process, so SetUp can call this
    // before each test without registering the name again.
    static const bool once =
        MediaIO::registerOnce("SaveSink", [] { return static_cast<MediaIO*>(new SaveSink); });
    (void)once;
  }

  const char* name() const override { return "SaveSink"; }
  std::set<std::string> protocols() const override { return {"savetest"}; }
  bool isSeekable() const override { return false; }
  bool isWritable() const override { return true; }
  int64_t read(uint8_t*, int64_t) override { return -1; }
  int64_t write(const uint8_t* data, int64_t size) override {
    // A failing write is a short one, not a negative result: asked for 64 bytes it reports 32 and
    // records nothing. save() has to compare the count with the size it asked for to notice.
    if (failWrites()) return size / 2;
    written().append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    return size;
  }
  bool seek(int64_t, int) override { return false; }
  // Bytes are only appended, so the position and the size are both the length of the record.
  int64_t position() const override { return static_cast<int64_t>(written().size()); }
  int64_t size() const override { return position(); }

 protected:
  bool onUrlChanged() override { return true; }
};

class VideoFrameSave : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveSink::registerOnce();
    SaveSink::written().clear();
    SaveSink::failWrites() = false;
  }
  void TearDown() override { SaveSink::failWrites() = false; }

  static VideoFormat nv12() { return VideoFormat(VideoFormat::fromName("nv12")); }

  // 10x4 nv12 with 16-byte rows: the padding is written too.
  static VideoFrame hostFrame() {
    // The first plane takes 16 * 4 = 64 bytes and the half-height chroma plane 16 * 2 = 32,
    // although a row holds only 10 bytes of picture.
    int strides[4] = {16, 16, 0, 0};
    VideoFrame frame(10, 4, nv12(), strides);
    for (int i = 0; i < 2; ++i) {
      auto plane = frame.buffer(i);
      // The first plane counts 0 to 63 and the second 100 to 131. No value occurs in both, so
      // swapped planes or a missing row change the comparison.
      for (size_t b = 0; b < plane->size(); ++b) plane->data()[b] = static_cast<uint8_t>(i * 100 + b);
    }
    return frame;
  }

  // Joins the whole planes in index order, row padding included, which is the layout a raw save is
  // expected to produce.
  static std::string planeBytes(const VideoFrame& frame) {
    std::string bytes;
    for (int i = 0; i < frame.format().planeCount(); ++i) {
      auto plane = frame.buffer(i);
      bytes.append(reinterpret_cast<const char*>(plane->constData()), plane->size());
    }
    return bytes;
  }
};

// Stands in for the frame writer: records the paths it is asked to encode.
std::vector<std::string>& encodedPaths() {
  static std::vector<std::string> paths;
  return paths;
}
// The path is recorded before the outcome is decided, so a refused encode leaves a trace as well.
// A path with "fails" in it gives false.
bool recordEncode(const abi::VideoFrame&, const std::string& path) {
  encodedPaths().push_back(path);
  return path.find("fails") == std::string::npos;
}

// Installs the recording encoder for one test and puts the library's back.
struct RecordingEncoder {
  // setFrameFileEncoder returns the encoder it replaces, so this one initializer both installs the
  // recorder and keeps what the destructor needs.
  RecordingEncoder() : previous(setFrameFileEncoder(recordEncode)) { encodedPaths().clear(); }
  // Being a destructor, this also runs when an ASSERT leaves the test early, or after the test has
  // installed another encoder itself.
  ~RecordingEncoder() { setFrameFileEncoder(previous); }
  FrameFileEncoder previous;
};

TEST_F(VideoFrameSave, RawModeFollowsTheExtensionOrTheGivenFormat) {
  RecordingEncoder encoder;
  const VideoFrame frame = hostFrame();
  const std::string expected = planeBytes(frame);
  // Pins the reference at 64 + 32 = 96 bytes, so the raw cases can't pass by comparing two empty
  // or cropped strings.
  ASSERT_EQ(expected.size(), 16u * 4 + 16u * 2);
  struct Case {
    const char* path;
    const char* format;
    bool raw;
  } cases[] = {
      {"savetest:a.nv12", nullptr, true},  // the extension names the pixel format
      {"savetest:a.png", "nv12", true},    // the format names it
      {"savetest:a", nullptr, true},       // neither an extension nor a format
      {"savetest:a.png", nullptr, false},  // encoded
      {"savetest:a", "png", false},
      {"savetest:a.rgba", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + (c.format ? c.format : "null"));
    // The cases share both records, so what an earlier case left must go before the next save.
    SaveSink::written().clear();
    encodedPaths().clear();
    EXPECT_TRUE(frame.save(c.path, c.format));
    // Both records are checked in either mode: a raw save must not reach the encoder, and an
    // encoded one must not write planes to the sink as well.
    if (c.raw) {
      EXPECT_EQ(SaveSink::written(), expected);
      EXPECT_TRUE(encodedPaths().empty());
    } else {
      EXPECT_TRUE(SaveSink::written().empty());
      EXPECT_EQ(encodedPaths(), std::vector<std::string>{c.path});
    }
  }
}

TEST_F(VideoFrameSave, EncodingFailuresGiveFalseAndALogLine) {
  RecordingEncoder encoder;
  test::LogCapture log;
  EXPECT_FALSE(hostFrame().save("savetest:fails.png"));
  EXPECT_EQ(log.containing("encoding savetest:fails.png failed").size(), 1u);
  // Takes the recorder out in the middle of the test. The guard still restores the library's
  // encoder, since it kept that one at construction.
  setFrameFileEncoder(nullptr);
  EXPECT_FALSE(hostFrame().save("savetest:a.png"));
  EXPECT_EQ(log.containing("no frame writer").size(), 1u);
}

TEST_F(VideoFrameSave, NativeBufferIsMappedToHostAndEachPlaneWrittenAtItsStride) {
  auto buffer = std::make_shared<test::HostTestBuffer>();
  // The two strides differ, so using the first one for both planes would show: 32 * 6 = 192 bytes
  // of luma, then 24 * 3 = 72 of chroma.
  const int strides[4] = {32, 24, 0, 0};
  buffer->allocate(nv12(), 20, 6, strides);
  const VideoFrame frame(20, 6, nv12(), buffer);
  ASSERT_TRUE(frame.save("savetest:b.nv12"));
  EXPECT_EQ(SaveSink::written(), std::string(32 * 6, '\x10') + std::string(24 * 3, '\x11'));
  // One mapping has to serve both planes, and it must be undone once the save is over.
  EXPECT_EQ(buffer->maps.load(), 1);
  EXPECT_EQ(buffer->unmaps.load(), 1);

  buffer->failMaps = true;
  SaveSink::written().clear();
  EXPECT_FALSE(frame.save("savetest:b.nv12"));
  EXPECT_TRUE(SaveSink::written().empty());
  // Still 1 from the first save: a map that failed must not be paired with an unmap.
  EXPECT_EQ(buffer->unmaps.load(), 1);
}

// An 8x8 picture is 2 x 2 blocks of 4x4 pixels, so the colour texture takes 4 * 16 = 64 bytes and
// the alpha texture 4 * 8 = 32.
TEST_F(VideoFrameSave, BlockCompressedTexturesAreWrittenAtTheirOwnSizes) {
  // Colour (16-byte blocks) and alpha (8-byte blocks) of an 8x8 picture, the colour behind an offset.
  const std::string colour(64, 'c'), alpha(32, 'a');
  // The eight filler bytes match offset[0] below. If the offset were ignored, the saved data would
  // begin with 'x'.
  const std::string padded = std::string(8, 'x') + colour;
  abi::CompressedBuffers record;
  record.width = record.height = 8;
  record.format[0] = static_cast<int32_t>(abi::PixelFormat::bc3cocgsy);
  record.format[1] = static_cast<int32_t>(abi::PixelFormat::bc4);
  record.offset[0] = 8;
  record.buffer[0] = std::make_shared<MemBuffer>(static_cast<int64_t>(padded.size()), padded.data());
  record.buffer[1] = std::make_shared<MemBuffer>(static_cast<int64_t>(alpha.size()), alpha.data());
  auto pool = abi::NativeVideoBufferPool::create("Compressed");
  ASSERT_TRUE(pool);
  // The frame has one combined format, while the record describes its two textures with a format
  // of their own.
  const VideoFrame frame(8, 8, VideoFormat(abi::PixelFormat::bc34cocgsy), pool->getBuffer(&record, nullptr));
  ASSERT_TRUE(frame.save("savetest:t.bc34cocgsy"));
  EXPECT_EQ(SaveSink::written(), colour + alpha);
}

TEST_F(VideoFrameSave, FailuresGiveFalseAndALogLine) {
  test::LogCapture log;
  EXPECT_FALSE(hostFrame().save(nullptr));
  EXPECT_FALSE(hostFrame().save(""));
  EXPECT_EQ(log.containing("no path").size(), 2u);

  // This frame has a size and a format but was given no planes or native buffer, so there is
  // nothing to write.
  EXPECT_FALSE(VideoFrame(16, 16, nv12()).save("savetest:c.nv12"));
  EXPECT_EQ(log.containing("no picture").size(), 1u);

  SaveSink::failWrites() = true;
  EXPECT_FALSE(hostFrame().save("savetest:c.nv12"));
  EXPECT_EQ(log.containing("writing savetest:c.nv12 failed").size(), 1u);
}

}  // namespace
}  // namespace zel
