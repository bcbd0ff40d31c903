// The video decoder "CUDA" against the test-built CUDA driver and video decoding library (tests/fake-cuda:
// libcuda.so.1 and libnvcuvid.so.1, or nvcuda.dll and nvcuvid.dll) in child processes. Scripted packets
// ("ZCV1 ...", see fake_cuvid.c) drive the sequence, picture and display callbacks; on Linux, H.264 clips
// the ffmpeg tool makes are decoded for real by the fake library (through FFmpeg's software decoder) and
// compared with the FFmpeg decoder.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/mem_buffer.h"
#include "core/platform/platform.h"
#include "hwbuffer/cuda/cuda_buffer_pool.h"
#include "hwbuffer/cuda/cuvid_api.h"
#include "hwbuffer/cuda_test_log.h"
#include "support/child_process.h"
#include "support/fake_cuda.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "zel/frame_reader.h"
#include "zel/native_video_buffer.h"
#include "zel/video_decoder.h"
#include "zel/video_frame.h"

using namespace zel::abi;
using zel::MemBuffer;
using zel::test::countContaining;
using zel::test::joined;
using zel::test::LogCapture;
using zel::test::runTestInChild;

namespace {

// Asks the loaded video decoding library itself for one of its counters or recorded arguments, by
// name, through a symbol that only the fake exports. The module comes from the decoder's own
// loader, so the values belong to the instance the decoder uses. A missing library or symbol
// records a test failure and gives -1; some tests also expect -1 as a real value, as for
// first.byte when no header was sent.
long long cuvidValue(const char* name) {
  void* module = zel::cuda::loadCuvid();
  auto fn = module ? reinterpret_cast<long long (*)(const char*)>(zel::platform::findSymbol(module, "fake_cuvid_value"))
                   : nullptr;
  EXPECT_NE(fn, nullptr);
  return fn ? fn(name) : -1;
}

// The defaults describe a small 8-bit 4:2:0 stream without extra data, so a test names only what
// it varies. Tests that compare sizes rely on 320x240.
VideoCodecParameters params(const std::string& codec, PixelFormat format = PixelFormat::yuv420p, int width = 320,
                            int height = 240) {
  VideoCodecParameters p;
  p.codec = codec;
  p.format = format;
  p.width = width;
  p.height = height;
  return p;
}

// "CUDA" with options ("copy=1:map=2"), opened on p; empty when open fails.
VideoDecoder::Ptr openDecoder(const VideoCodecParameters& p, const std::string& options = "") {
  const std::string name = options.empty() ? "CUDA" : "CUDA:" + options;
  VideoDecoder::Ptr d = VideoDecoder::create(name.c_str(), &p);
  // Bad options already fail in create and unsupported codecs or library errors fail by the end of
  // open. Both end in an empty pointer, so callers check one thing and read the reason from the
  // captured log.
  if (!d) return d;
  EXPECT_STREQ(d->name(), "CUDA");
  if (!d->open()) d.reset();
  return d;
}

// Puts the script marker in front of the records, which are separated by semicolons: "pic 1;pic 2"
// is one packet with two pictures. The default pts of -1 stands for a packet without a time;
// DisplayAndTimes checks that it reaches the parser without the timestamp flag.
Packet scripted(const std::string& records, double pts = -1) {
  Packet p;
  p.type = MediaType::Video;
  const std::string text = "ZCV1;" + records;
  p.buffer = MemBuffer::create(static_cast<int64_t>(text.size()), text.data());
  p.pts = pts;
  return p;
}

// Drains what the decoder has ready now and does not wait for more. Pictures still held back by
// the display delay come only after further packets or the end packet. Frames that are not valid
// are dropped, so the sizes the tests compare count real pictures only.
std::vector<VideoFrame> takeAll(VideoDecoder& d) {
  std::vector<VideoFrame> frames;
  VideoFrame f;
  while (d.take(&f) > 0) {
    if (f.isValid()) frames.push_back(f);
  }
  return frames;
}

// Plane p of a frame in host memory (host planes, or the native buffer mapped), row r, byte 0.
struct HostView {
  // Both vectors have one entry per plane, at the same index. The pointers are borrowed from the
  // frame, so the frame must outlive the view.
  std::vector<const uint8_t*> planes;
  std::vector<int> strides;
};
// Gives the tests one way to read pixels, wherever the frame keeps them. For a native buffer,
// param carries the wanted size in and the strides out; for host planes it is left untouched.
HostView hostView(const VideoFrame& f, MapParameter* param) {
  HostView v;
  if (auto native = f.nativeBuffer()) {
    param->width[0] = f.width();
    param->height[0] = f.height();
    auto** planes = static_cast<uint8_t**>(native->map(NativeVideoBuffer::HostMemory, param));
    // A failed map gives a null array and so an empty view, which expectPattern reports as a wrong
    // plane count. Otherwise the first null entry ends the list, with four planes at most.
    for (int p = 0; planes && p < 4 && planes[p]; ++p) {
      v.planes.push_back(planes[p]);
      v.strides.push_back(param->stride[p]);
    }
    return v;
  }
  for (int p = 0; p < f.format().planeCount(); ++p) {
    v.planes.push_back(f.buffer(p)->constData());
    v.strides.push_back(f.bytesPerLine(p));
  }
  return v;
}

// Every row of every plane holds the fake's pattern of seed.
void expectPattern(const VideoFrame& f, int seed) {
  // The ASSERT macros in this helper return only from the helper. After a mismatch the failure is
  // recorded and the calling test goes on with its next statement.
  MapParameter param;
  const HostView v = hostView(f, &param);
  ASSERT_EQ(static_cast<int>(v.planes.size()), f.format().planeCount()) << f.format().name();
  for (size_t p = 0; p < v.planes.size(); ++p) {
    const int rows = f.format().height(f.height(), static_cast<int>(p));
    // This is the visible width in bytes, not the stride: 320 for both planes of a 320-wide nv12
    // frame, 640 for p010le. Checking the first and the last visible byte of a row catches a wrong
    // row length as well as a wrong row start.
    const int bytes = f.format().bytesPerLine(f.width(), static_cast<int>(p));
    for (int r = 0; r < rows; ++r) {
      // Each plane starts 7 higher and each row adds 1, so swapped planes or a shifted chroma
      // start show up. The cast wraps at 256: with seed 40, plane 1 starts at 47 and its row 209
      // is 40 + 7 + 209 = 256, which becomes 0.
      const uint8_t want = static_cast<uint8_t>(seed + 7 * static_cast<int>(p) + r);
      const uint8_t* row = v.planes[p] + static_cast<size_t>(r) * v.strides[p];
      ASSERT_EQ(row[0], want) << "plane " << p << " row " << r;
      ASSERT_EQ(row[bytes - 1], want) << "plane " << p << " row " << r;
    }
  }
}

// Turns the kind of storage into text, so that a failed comparison prints what the frame really
// was. "host" means that the frame has no native buffer.
std::string cudaFrameText(const VideoFrame& f) {
  auto native = f.nativeBuffer();
  if (!native) return "host";
  return "type " + std::to_string(native->type());
}

// --- children ---

TEST(CudaDecoderChild, DISABLED_CodecTable) {
  // The DISABLED_ prefix keeps googletest from running these tests in a normal run. The parent
  // tests at the end start them by name in child processes, with the environment that selects the
  // fake libraries.
  zel::test::reachFakeCudaDriver();
  struct Case {
    const char* codec;
    int value;  // -1: refused
  };
  const Case cases[] = {{"mpeg2video", 1}, {"h264", 4}, {"hevc", 8}, {"av1", 11}, {"vp9", 10},
                        {"mjpeg", 5},      {"vc1", 3},  {"prores", -1}, {"", -1}};
  for (const Case& c : cases) {
    // A new capture for each codec keeps the count of 1 below about this codec alone.
    LogCapture logs;
    auto d = openDecoder(params(c.codec));
    if (c.value < 0) {
      EXPECT_FALSE(d) << c.codec;
      EXPECT_EQ(countContaining(logs, std::string("CUDA unsupported codec ") + c.codec), 1) << joined(logs);
    } else {
      ASSERT_TRUE(d) << c.codec << "\n" << joined(logs);
      EXPECT_EQ(cuvidValue("create.codec"), c.value) << c.codec;
    }
  }
}

// Bit depth and chroma of the stream's parameters give the surface and the frame format.
TEST(CudaDecoderChild, DISABLED_FormatTable) {
  zel::test::reachFakeCudaDriver();
  struct Case {
    const char* codec;
    PixelFormat in;
    int depth, chroma, surface;
    PixelFormat out;
  };
  // The surface follows the bit depth and chroma, not the input format as such. H.264 with 10-bit
  // input is asked for as 8 bits and gives nv12, while HEVC keeps 10 or 12 bits. Gray has chroma 0
  // but still comes out as nv12, and 12-bit 4:4:4 comes out in the 16-bit planar format.
  const Case cases[] = {
      {"h264", PixelFormat::yuv420p10le, 8, 1, 0, PixelFormat::nv12},
      {"hevc", PixelFormat::yuv420p, 8, 1, 0, PixelFormat::nv12},
      {"hevc", PixelFormat::yuv420p10le, 10, 1, 1, PixelFormat::p010le},
      {"hevc", PixelFormat::yuv420p12le, 12, 1, 1, PixelFormat::p016le},
      {"hevc", PixelFormat::yuv422p, 8, 2, 4, PixelFormat::nv16},
      {"hevc", PixelFormat::yuv422p10le, 10, 2, 5, PixelFormat::p216le},
      {"hevc", PixelFormat::yuv444p, 8, 3, 2, PixelFormat::yuv444p},
      {"hevc", PixelFormat::yuv444p12le, 12, 3, 3, PixelFormat::yuv444p16le},
      {"hevc", PixelFormat::gray, 8, 0, 0, PixelFormat::nv12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + VideoFormat(c.in).name());
    // With copy=1 the frames hold host planes, so the pattern check reads the planes the decoder
    // itself filled and needs no mapping.
    auto d = openDecoder(params(c.codec, c.in), "copy=1");
    ASSERT_TRUE(d);
    EXPECT_EQ(cuvidValue("create.depth"), c.depth);
    EXPECT_EQ(cuvidValue("create.chroma"), c.chroma);
    EXPECT_EQ(cuvidValue("create.output"), c.surface);
    ASSERT_EQ(d->decode(scripted("pic 40", 0.5)), 0);
    // The end packet pushes out the picture that the display delay may still hold, so it has to
    // come before takeAll. The decoder answers it with INT_MAX, not with 0 as for ordinary
    // packets.
    ASSERT_EQ(d->decode(Packet::make(Packet::End)), INT_MAX);
    auto frames = takeAll(*d);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].format().format(), c.out);
    EXPECT_EQ(frames[0].width(), 320);
    EXPECT_EQ(frames[0].height(), 240);
    expectPattern(frames[0], 40);
  }
}

// 1080 lines are coded as 1088: the first sequence makes the decoder again, a repeated one does not; the
// chroma plane follows the luma rows of the surface (the coded rows with padding).
TEST(CudaDecoderChild, DISABLED_SequenceChange) {
  zel::test::reachFakeCudaDriver();
  for (const bool padding : {false, true}) {
    SCOPED_TRACE(padding ? "padding" : "no padding");
    LogCapture logs;
    // The counter runs on through both passes of the loop in the same process, so only the
    // difference from this value says what this pass made.
    const long long before = cuvidValue("decoders.made");
    auto d = openDecoder(params("h264", PixelFormat::yuv420p, 1920, 1080), padding ? "padding=1" : "");
    ASSERT_TRUE(d) << joined(logs);
    EXPECT_EQ(cuvidValue("create.width"), 1920);
    EXPECT_EQ(cuvidValue("create.height"), 1080);
    // The record repeats what the decoder was opened with (codec 4, 8 bits, chroma 1), then gives
    // the coded size 1920x1088 and the shown size 1920x1080. Only the coded height differs from
    // the 1080 lines given at open, and that is enough for a new decoder.
    const std::string seq = "seq 4 8 1 1920 1088 1920 1080 4";
    ASSERT_EQ(d->decode(scripted(seq)), 0);
    EXPECT_EQ(countContaining(logs, "video sequence is changed. recreate cuvid decoder. 8bit 1920x1080=>8bit 1920x1088"),
              1)
        << joined(logs);
    // One decoder comes from open and one from the changed sequence. The same count is expected
    // again after the repeated sequence below.
    EXPECT_EQ(cuvidValue("decoders.made"), before + 2);
    EXPECT_EQ(cuvidValue("create.height"), 1088);
    EXPECT_EQ(cuvidValue("create.surfaces"), 20);
    // With padding the surface keeps all 1088 coded rows; without it the output is cut to the 1080
    // shown rows. The frame reports 1080 lines in both cases, so only the chroma offset tells them
    // apart.
    EXPECT_EQ(cuvidValue("create.target_h"), padding ? 1088 : 1080);
    ASSERT_EQ(d->decode(scripted(seq + ";pic 9", 2.0)), 0);
    EXPECT_EQ(cuvidValue("decoders.made"), before + 2);
    ASSERT_EQ(d->decode(Packet::make(Packet::End)), INT_MAX);
    auto frames = takeAll(*d);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width(), 1920);
    EXPECT_EQ(frames[0].height(), 1080);
    EXPECT_DOUBLE_EQ(frames[0].timestamp(), 2.0);
    EXPECT_EQ(cudaFrameText(frames[0]), "type 8");
    // The native map hands out the record with device addresses and strides, so the plane layout
    // can be checked without copying pixels.
    auto* record = static_cast<CUDAFrame*>(frames[0].nativeBuffer()->map(NativeVideoBuffer::Native, nullptr));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->format, static_cast<int32_t>(PixelFormat::nv12));
    EXPECT_EQ(record->stride[0], cuvidValue("surface.pitch"));
    // The chroma plane starts after the luma rows of the surface: 1088 strides with padding, 1080
    // without. Using the frame height with padding would start the chroma 8 rows too early.
    EXPECT_EQ(record->cuptr[1] - record->cuptr[0],
              static_cast<unsigned long long>(padding ? 1088 : 1080) * record->stride[0]);
    expectPattern(frames[0], 9);
  }
  // The frames and the decoder of each pass are gone at the end of the loop body, so every surface
  // must be unmapped and every decoder destroyed here.
  EXPECT_EQ(cuvidValue("maps.live"), 0);
  EXPECT_EQ(cuvidValue("decoders.live"), 0);
  EXPECT_EQ(zel::test::fakeCudaBoundsViolations(), 0);
}

// Display delay, interlaced repeats, timestamps and the end of the stream.
TEST(CudaDecoderChild, DISABLED_DisplayAndTimes) {
  zel::test::reachFakeCudaDriver();
  auto d = openDecoder(params("hevc"), "maxdelay=2");
  ASSERT_TRUE(d);
  EXPECT_EQ(cuvidValue("parser.delay"), 2);
  EXPECT_EQ(cuvidValue("parser.clock"), 10000000);
  EXPECT_EQ(cuvidValue("parser.max_surfaces"), 20);
  struct Case {
    double pts;
    long long flags, timestamp;
  };
  // The parser clock runs at 10,000,000 ticks a second, so 1.5 s becomes 15,000,000. Zero is a
  // real time and keeps the flag. A negative time, NaN, and 1e12 s, whose 1e19 ticks do not fit in
  // a signed 64-bit value, are sent without a timestamp.
  const Case times[] = {{1.5, 2, 15000000}, {-1, 0, 0}, {0, 2, 0}, {1e12, 0, 0}, {std::nan(""), 0, 0}};
  int seed = 1;
  for (const Case& c : times) {
    ASSERT_EQ(d->decode(scripted("pic " + std::to_string(seed++), c.pts)), 0);
    EXPECT_EQ(cuvidValue("packet.flags"), c.flags) << c.pts;
    // Without the flag the timestamp field carries no meaning, so its content is not checked.
    if (c.flags) {
      EXPECT_EQ(cuvidValue("packet.timestamp"), c.timestamp) << c.pts;
    }
  }
  // Two pictures stay in the parser until the end of the stream.
  EXPECT_EQ(takeAll(*d).size(), 3u);
  // The map count so far is the base for the difference below. Five pictures went in and three
  // came out, so two more maps are still due for the pictures held back.
  const int second = zel::test::fakeCudaCalls("cuvidMapVideoFrame64");
  ASSERT_EQ(d->decode(scripted("pic 50 0 1 1", 3.0)), 0);  // interlaced, repeat first field
  ASSERT_EQ(d->decode(Packet::make(Packet::End)), INT_MAX);
  // The end of the stream reaches the parser as a packet without data and with only the end flag
  // set.
  EXPECT_EQ(cuvidValue("packet.flags"), 1);
  EXPECT_EQ(cuvidValue("packet.size"), 0);
  auto frames = takeAll(*d);
  ASSERT_EQ(frames.size(), 5u);  // two progressive pictures, then three outputs of the interlaced one
  // Every output has its own map call: two for the progressive pictures and three for the
  // interlaced one. Of the three, only one asks for the second field.
  EXPECT_EQ(zel::test::fakeCudaCalls("cuvidMapVideoFrame64") - second, 5);
  EXPECT_EQ(cuvidValue("maps.second_field"), 1);
  // Indices 0 and 1 are the pictures held back earlier. The three outputs of the interlaced
  // picture share its time of 3.0; no times between the fields are made up.
  for (int i = 2; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(frames[i].timestamp(), 3.0);
    expectPattern(frames[i], 50);
  }
  EXPECT_EQ(cuvidValue("map.progressive"), 0);
  // An empty payload is not parsed.
  const long long packets = cuvidValue("packets");
  // The packet has no buffer at all. It is accepted with 0, and the packet count shows that the
  // parser was not called, so an empty packet cannot be taken for the end of the stream.
  Packet empty;
  empty.type = MediaType::Video;
  EXPECT_EQ(d->decode(empty), 0);
  EXPECT_EQ(cuvidValue("packets"), packets);
}

// Sequence headers of codecs without NAL units go to the parser first: an AV1 configuration record without
// its 4-byte head, and at most 1024 bytes.
TEST(CudaDecoderChild, DISABLED_SequenceHeader) {
  zel::test::reachFakeCudaDriver();
  struct Case {
    const char* codec;
    std::vector<uint8_t> extra;
    long long size, first;
  };
  std::vector<uint8_t> av1 = {0x81, 0x08, 0x0c, 0x00, 0x0a, 0x0b, 0x00, 0x00};
  std::vector<uint8_t> av1Plain = {0x0a, 0x0b, 0x00, 0x00, 0x00, 0x00};
  std::vector<uint8_t> large(2000, 0x33);
  // Of the 8 bytes in the first record, 4 are dropped and the rest starts with 0x0a. The second
  // already starts with 0x0a and passes whole, with 6 bytes. The 2000 bytes for VP9 are cut to
  // 1024, and without extra data no header is sent, which reads as size 0 and byte -1.
  const Case cases[] = {{"av1", av1, 4, 0x0a}, {"av1", av1Plain, 6, 0x0a}, {"vp9", large, 1024, 0x33},
                        {"mpeg2video", {}, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    VideoCodecParameters p = params(c.codec);
    if (!c.extra.empty()) p.extra = MemBuffer::create(static_cast<int64_t>(c.extra.size()), c.extra.data());
    auto d = openDecoder(p);
    ASSERT_TRUE(d);
    EXPECT_EQ(cuvidValue("first.size"), c.size);
    EXPECT_EQ(cuvidValue("first.byte"), c.first);
    // A flush makes the parser again and hands it the header once more.
    const long long parsers = cuvidValue("parsers.live");
    EXPECT_TRUE(d->flush(true));
    // An unchanged number of live parsers shows that the old one is destroyed when the flush makes
    // a new one.
    EXPECT_EQ(cuvidValue("parsers.live"), parsers);
    EXPECT_EQ(cuvidValue("first.size"), c.size);
  }
}

// Host copies release the surface at once; without them the frame holds it, and at most "map" surfaces
// are held: a picture beyond that is lost alone.
TEST(CudaDecoderChild, DISABLED_CopyAndMapLimit) {
  zel::test::reachFakeCudaDriver();
  {
    auto d = openDecoder(params("hevc"), "copy=1:maxdelay=0:map=1");
    ASSERT_TRUE(d);
    // Nothing is taken between the packets, so three pictures pass through a limit of one mapped
    // surface. That works only if each copy gives its surface back before the next picture is
    // mapped.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(d->decode(scripted("pic " + std::to_string(10 + i), i)), 0);
    auto frames = takeAll(*d);
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(cudaFrameText(frames[i]), "host");
      EXPECT_DOUBLE_EQ(frames[i].timestamp(), i);
      expectPattern(frames[i], 10 + i);
    }
    // The frames are still alive here, so a count of 0 shows that they hold no surface.
    EXPECT_EQ(cuvidValue("maps.live"), 0);
  }
  LogCapture logs;
  auto d = openDecoder(params("hevc"), "maxdelay=0:map=2");
  ASSERT_TRUE(d);
  // The third picture finds both surfaces held. Its map fails, yet decode still returns 0: the
  // loss shows only in the log and in the number of frames.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(d->decode(scripted("pic " + std::to_string(20 + i), i)), 0);
  auto held = takeAll(*d);
  ASSERT_EQ(held.size(), 2u);
  // The log line holds the text of the call as the decoder writes it, with the result code.
  // Renaming an argument or reformatting that call in the decoder changes this text too.
  EXPECT_EQ(countContaining(logs, "cuvidMapVideoFrame64(dec_.get(), disp->picture_index, &cuframe.cuptr[0], "
                                  "(unsigned*)&cuframe.stride[0], &params) (205): CUDA_ERROR_MAP_FAILED"),
            1)
      << joined(logs);
  expectPattern(held[0], 20);
  expectPattern(held[1], 21);
  // Dropping one frame unmaps its surface and leaves one held, which makes room for the next
  // picture. This shows that the failed map did no lasting harm to the decoder.
  held.erase(held.begin());
  EXPECT_EQ(cuvidValue("maps.live"), 1);
  ASSERT_EQ(d->decode(scripted("pic 23", 3)), 0);
  auto next = takeAll(*d);
  ASSERT_EQ(next.size(), 1u);
  expectPattern(next[0], 23);
  EXPECT_EQ(cudaFrameText(next[0]), "type 8");
}

// A frame outlives its decoder and is released on another thread: the surface is unmapped with the context
// made current there, then the NVDEC decoder goes.
TEST(CudaDecoderChild, DISABLED_ReleaseAfterDecoder) {
  zel::test::reachFakeCudaDriver();
  LogCapture logs;
  std::vector<VideoFrame> frames;
  {
    auto d = openDecoder(params("hevc"), "maxdelay=0");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->decode(scripted("pic 1;pic 2", 0)), 0);
    frames = takeAll(*d);
    ASSERT_TRUE(d->close());
  }
  ASSERT_EQ(frames.size(), 2u);
  // The two held frames keep the NVDEC decoder alive after close and after the end of the
  // VideoDecoder object, as their surfaces belong to it. The parser is not needed for that and is
  // already gone.
  EXPECT_EQ(cuvidValue("decoders.live"), 1);
  EXPECT_EQ(cuvidValue("parsers.live"), 0);
  // The frames move into the lambda, so their last references are dropped by clear() on the new
  // thread. The lambda has to be mutable for that, and the join makes the counters final before
  // they are read.
  std::thread([moved = std::move(frames)]() mutable { moved.clear(); }).join();
  EXPECT_EQ(cuvidValue("maps.live"), 0);
  EXPECT_EQ(cuvidValue("decoders.live"), 0);
  // Counts decoders destroyed while a surface was still mapped. It must stay 0, so the last unmap
  // comes before the destruction of the decoder.
  EXPECT_EQ(cuvidValue("destroyed.mapped"), 0);
  EXPECT_EQ(countContaining(logs, "CUDA ERROR"), 0) << joined(logs);
  // A decoder destroyed without close still ends its parser and context lock.
  {
    auto d = openDecoder(params("hevc"), "lock=1");
    ASSERT_TRUE(d);
    EXPECT_EQ(cuvidValue("create.lock"), 1);
    EXPECT_EQ(cuvidValue("parsers.live"), 1);
    EXPECT_EQ(cuvidValue("locks.live"), 1);
  }
  EXPECT_EQ(cuvidValue("parsers.live"), 0);
  EXPECT_EQ(cuvidValue("locks.live"), 0);
  EXPECT_EQ(cuvidValue("decoders.live"), 0);
}

// Options outside their tables or not decimal: the decoder is not made.
TEST(CudaDecoderChild, DISABLED_OptionValues) {
  zel::test::reachFakeCudaDriver();
  struct Case {
    const char* options;
    bool opens;
    const char* line;
    const char* key;
    long long value;
  };
  // Accepted options are followed to the value that arrives at decoder creation; refused ones must
  // leave one log line that names the key and the value. An empty value, as in "copy=", counts as
  // a bad number and not as an absent option.
  const Case cases[] = {
      {"flags=cuvid", true, "", "create.flags", 4},
      {"flags=dxva", true, "", "create.flags", 2},
      {"flags=nvidia", false, "CUDA decoder option flags: unknown value 'nvidia'", "", 0},
      {"deinterlace=adaptive", true, "", "create.deinterlace", 2},
      {"deinterlace=blend", false, "CUDA decoder option deinterlace: unknown value 'blend'", "", 0},
      {"map=3", true, "", "create.map", 3},
      {"map=three", false, "CUDA decoder option map: 'three' is not a decimal integer", "", 0},
      {"surfaces=24", true, "", "create.surfaces", 24},
      {"surfaces=2x", false, "CUDA decoder option surfaces: '2x' is not a decimal integer", "", 0},
      {"copy=", false, "CUDA decoder option copy: '' is not a decimal integer", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    LogCapture logs;
    auto d = openDecoder(params("hevc"), c.options);
    EXPECT_EQ(static_cast<bool>(d), c.opens) << joined(logs);
    if (c.opens)
      EXPECT_EQ(cuvidValue(c.key), c.value);
    else
      EXPECT_EQ(countContaining(logs, c.line), 1) << joined(logs);
  }
}

// The pool's keys given to the decoder reach its pool: device 1 of two, no stream.
TEST(CudaDecoderChild, DISABLED_PoolKeys) {
  zel::test::reachFakeCudaDriver();
  struct Case {
    const char* options;
    const char* line;
    long long stream;  // whether maps were given a stream
  };
  // Both "device" and "hwdevice" choose the device, and without either the pool takes device 0.
  // The "/2" in each line needs a driver with two devices, which PoolKeysReachThePool sets up in
  // the environment.
  const Case cases[] = {{"device=1:maxdelay=0", "CUDA device 1(1/2)", 1},
                        {"hwdevice=1:stream=0:maxdelay=0", "CUDA device 1(1/2)", 0},
                        {"maxdelay=0", "CUDA device 0(0/2)", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    LogCapture logs;
    auto d = openDecoder(params("hevc"), c.options);
    ASSERT_TRUE(d) << joined(logs);
    EXPECT_EQ(countContaining(logs, c.line), 1) << joined(logs);
    // With maxdelay=0 the picture is ready as soon as its packet is decoded, so no end packet is
    // needed before takeAll.
    ASSERT_EQ(d->decode(scripted("pic 8", 0)), 0);
    ASSERT_EQ(takeAll(*d).size(), 1u);
    EXPECT_EQ(cuvidValue("map.stream"), c.stream);
  }
}

// Failures of the library, injected by name (FAKE_CUDA_FAIL), before or after open.
TEST(CudaDecoderChild, DISABLED_Failure) {
  zel::test::reachFakeCudaDriver();
  // This child prints its results and asserts nothing, because the expected outcome differs for
  // each run and is known only to the parent. The parent reads the values back by their names.
  const char* after = std::getenv("ZEL_FAIL_AFTER_OPEN");
  LogCapture logs;
  auto d = openDecoder(params("h264", PixelFormat::yuv420p, 1920, 1080), "maxdelay=0");
  zel::test::printChildValue("open", d ? "yes" : "no");
  if (d) {
    // The failure is switched on only now, so that open still succeeds and the same call fails
    // later with 999.
    if (after) zel::test::fakeCudaFail(after, 999);
    // Opened at 1080 lines, the decoder has to be made again for the 1088 coded lines. This one
    // packet therefore reaches decoder creation, picture decoding and, with no delay, mapping and
    // display.
    const int first = d->decode(scripted("seq 4 8 1 1920 1088 1920 1080 4;pic 3", 1));
    const int second = d->decode(scripted("pic 4", 2));
    const int end = d->decode(Packet::make(Packet::End));
    zel::test::printChildValue("decode", std::to_string(first) + " " + std::to_string(second) + " " +
                                             std::to_string(end));
    // The frames live only until the end of this statement, so their surfaces are unmapped before
    // the log is printed. A failing unmap is therefore part of the log the parent reads.
    zel::test::printChildValue("frames", std::to_string(takeAll(*d).size()));
  }
  zel::test::printChildValue("log", joined(logs));
}

// FrameReader with ["CUDA", "FFmpeg"] against ["FFmpeg"] on an H.264 clip: same pictures at the same times.
// seekAt >= 0: when the first picture at or past seekAt seconds arrives, the reader seeks to seekTo ms.
std::vector<VideoFrame> readAll(const std::string& path, const std::vector<std::string>& decoders,
                                double seekAt = -1, int64_t seekTo = 0) {
  // The read callback uses these three by reference, so they are declared before the reader and
  // outlive it. The mutex guards the frame list and the seek mark against use from more than one
  // thread.
  std::mutex mutex;
  bool sought = false;
  std::vector<VideoFrame> frames;
  auto reader = FrameReader::create("default");
  EXPECT_TRUE(reader);
  if (!reader) return frames;
  reader->setMedia(path);
  reader->setDecoders(MediaType::Video, decoders);
  reader->setActiveTracks(MediaType::Video, {0});
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    if (!f.isValid()) return true;
    // Host copies: the surfaces go back to the decoder at once.
    MapParameter param;
    const HostView v = hostView(f, &param);
    VideoFrame copy(f.width(), f.height(), f.format());
    // Entries for planes the view does not have stay null with stride 0.
    const uint8_t* data[4] = {};
    int strides[4] = {};
    for (size_t p = 0; p < v.planes.size() && p < 4; ++p) {
      data[p] = v.planes[p];
      strides[p] = v.strides[p];
    }
    copy.setBuffers(data, strides);
    copy.setTimestamp(f.timestamp());
    // The copy has no native buffer any more, so where the picture came from is kept as metadata.
    // The tests use it to tell NVDEC pictures from those of the software decoder.
    copy.setMetadata("native", f.nativeBuffer() ? "yes" : "no");
    std::lock_guard lock(mutex);
    frames.push_back(copy);
    // After a seek back, the times pass seekAt a second time. Without the mark the reader would
    // seek again and again and never reach the end of the clip.
    if (seekAt >= 0 && !sought && f.timestamp() >= seekAt) {
      sought = true;
      EXPECT_TRUE(reader->seek(seekTo, SeekFlag::FromStart, [](int64_t) {}));
    }
    return true;
  });
  EXPECT_TRUE(reader->start(int64_t{0}, [](const MediaInfo*, int64_t, bool*) { return true; }));
  // The limit of 60 seconds turns a reader that hangs into a failed test.
  EXPECT_TRUE(reader->waitFor(State::Stopped, 60000));
  std::lock_guard lock(mutex);
  return frames;
}

// The clip has 1.2 s at 25 pictures a second, so 30 pictures. Both readers must deliver all of
// them, and the fake's count of 30 decoded pictures shows that CUDA did the work and not the
// FFmpeg fallback.
TEST(CudaDecoderChild, DISABLED_ReaderDecodesH264) {
  zel::test::reachFakeCudaDriver();
  const std::string path = zel::test::fixtureDirectory() + "/cuda-h264.mp4";
  ASSERT_TRUE(zel::test::runMediaTool(
      "ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1.2", "-c:v",
                 "libx264", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p", path}));
  const auto cuda = readAll(path, {"CUDA", "FFmpeg"});
  const auto software = readAll(path, {"FFmpeg"});
  ASSERT_EQ(software.size(), 30u);
  ASSERT_EQ(cuda.size(), software.size());
  EXPECT_EQ(cuvidValue("pictures.decoded"), 30);
  for (size_t i = 0; i < cuda.size(); ++i) {
    SCOPED_TRACE(i);
    const VideoFrame& a = cuda[i];
    const VideoFrame& b = software[i];
    EXPECT_EQ(a.metadata("native"), "yes");
    EXPECT_NEAR(a.timestamp(), b.timestamp(), 1e-6);
    ASSERT_EQ(a.format().format(), PixelFormat::nv12);
    ASSERT_EQ(a.width(), 320);
    ASSERT_EQ(a.height(), 180);
    ASSERT_EQ(b.format().format(), PixelFormat::yuv420p);
    // The rows are compared one by one, as the two frames may have different strides; only the 320
    // visible bytes count.
    for (int r = 0; r < 180; ++r) {
      ASSERT_EQ(std::memcmp(a.buffer(0)->constData() + r * a.bytesPerLine(0),
                            b.buffer(0)->constData() + r * b.bytesPerLine(0), 320),
                0)
          << "luma row " << r;
    }
    for (int r = 0; r < 90; ++r)
      for (int c = 0; c < 160; ++c) {
        // nv12 keeps both chroma samples of a position side by side in plane 1, while yuv420p has
        // them in planes 1 and 2. Column c is therefore at byte 2 * c here and at byte c there:
        // column 5 compares bytes 10 and 11 with byte 5 of each plane.
        const uint8_t* uv = a.buffer(1)->constData() + r * a.bytesPerLine(1) + 2 * c;
        ASSERT_EQ(uv[0], b.buffer(1)->constData()[r * b.bytesPerLine(1) + c]) << r << "," << c;
        ASSERT_EQ(uv[1], b.buffer(2)->constData()[r * b.bytesPerLine(2) + c]) << r << "," << c;
      }
  }
  EXPECT_EQ(cuvidValue("maps.live"), 0);
}

// A seek back while decoding: the parser is made again and the pictures from the target on are the
// FFmpeg decoder's, all still from NVDEC.
TEST(CudaDecoderChild, DISABLED_ReaderSeeksH264) {
  zel::test::reachFakeCudaDriver();
  const std::string path = zel::test::fixtureDirectory() + "/cuda-h264-seek.mp4";
  ASSERT_TRUE(zel::test::runMediaTool(
      "ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1.2", "-c:v",
                 "libx264", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p", path}));
  const auto software = readAll(path, {"FFmpeg"});
  ASSERT_EQ(software.size(), 30u);
  const long long parsers = zel::test::fakeCudaCalls("cuvidCreateVideoParser");
  // FFmpeg is not in this list, so the pictures after the seek cannot come from a fallback. The
  // seek goes to 200 ms once a picture at 0.6 s or later has arrived.
  const auto cuda = readAll(path, {"CUDA"}, 0.6, 200);
  EXPECT_GT(zel::test::fakeCudaCalls("cuvidCreateVideoParser"), parsers + 1);  // open, then the flush
  // Finds the first picture whose time is lower than that of the one before it, which is where the
  // seek took effect. Index 0 has no predecessor, so 0 can mean that no such place exists.
  size_t back = 0;
  for (size_t i = 1; i < cuda.size() && !back; ++i)
    if (cuda[i].timestamp() < cuda[i - 1].timestamp()) back = i;
  ASSERT_GT(back, 0u) << "no picture before the seek target after the seek";
  EXPECT_NEAR(cuda[back].timestamp(), 0.2, 1e-6);
  EXPECT_NEAR(cuda.back().timestamp(), software.back().timestamp(), 1e-6);
  // The target of 0.2 s is picture 5 at 25 pictures a second, so pictures 5 to 29 follow, which
  // makes 25.
  EXPECT_EQ(cuda.size() - back, 25u);
  for (size_t i = back; i < cuda.size(); ++i) {
    SCOPED_TRACE(i);
    const VideoFrame* match = nullptr;
    // Positions in the two lists differ after the seek, so pictures are paired by time. They are
    // 0.04 s apart, so the tolerance of 1e-6 cannot match a neighbour.
    for (const VideoFrame& f : software)
      if (std::fabs(f.timestamp() - cuda[i].timestamp()) < 1e-6) match = &f;
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(cuda[i].metadata("native"), "yes");
    // Every seventh luma row is a sample of 26 rows, enough to tell a wrong or badly decoded
    // picture from the right one.
    for (int r = 0; r < 180; r += 7)
      ASSERT_EQ(std::memcmp(cuda[i].buffer(0)->constData() + r * cuda[i].bytesPerLine(0),
                            match->buffer(0)->constData() + r * match->bytesPerLine(0), 320),
                0)
          << "luma row " << r;
  }
}

// A transport stream cut short with damaged bytes inside: every picture the fake library could decode
// arrives, the reader ends, nothing hangs.
TEST(CudaDecoderChild, DISABLED_ReaderDamagedH264) {
  zel::test::reachFakeCudaDriver();
  const std::string path = zel::test::fixtureDirectory() + "/cuda-h264.ts";
  ASSERT_TRUE(zel::test::runMediaTool(
      "ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-c:v",
                 "libx264", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p", path}));
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::fseek(file, 0, SEEK_SET);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  // Changes every seventh byte in a stretch of 2000 that starts at one third of the file. The cut
  // to two thirds below keeps that stretch: of 300,000 bytes, those from 100,000 to 102,000 are
  // damaged and the first 200,000 remain.
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 2000 && i < bytes.size(); i += 7) bytes[i] ^= 0x5a;
  bytes.resize(bytes.size() * 2 / 3);
  file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  const auto frames = readAll(path, {"CUDA", "FFmpeg"});
  // How many pictures survive depends on where the damage falls in the encoded clip, so only
  // limits are checked. The undamaged clip has 2 s at 25 pictures a second, which gives the upper
  // limit of 50.
  EXPECT_GT(frames.size(), 5u);
  EXPECT_LE(frames.size(), 50u);
  // Times must rise strictly, so no picture may come twice or out of order, even if the reader
  // changes decoders on the way.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].timestamp(), frames[i - 1].timestamp()) << i;
  EXPECT_EQ(cuvidValue("maps.live"), 0);
}

// Bytes that are no H.264: the decoder says so and the reader moves on to FFmpeg, which finds nothing
// either; nothing hangs.
TEST(CudaDecoderChild, DISABLED_BadH264) {
  zel::test::reachFakeCudaDriver();
  LogCapture logs;
  auto d = openDecoder(params("h264"), "");
  ASSERT_TRUE(d);
  std::vector<uint8_t> junk = {0, 0, 0, 1, 0x65, 0xff, 0xff, 0xff, 0x12, 0x34, 0, 0, 1, 0x41, 0x99};
  Packet p;
  p.type = MediaType::Video;
  p.buffer = MemBuffer::create(static_cast<int64_t>(junk.size()), junk.data());
  p.pts = 0;
  EXPECT_EQ(d->decode(p), -1);
  EXPECT_EQ(countContaining(logs, "cuvidParseVideoData(parser_, &cupkt) (1): CUDA_ERROR_INVALID_VALUE"), 1)
      << joined(logs);
  // After a refused packet the end of the stream is still answered as usual, so a reader can
  // finish with this decoder.
  EXPECT_EQ(d->decode(Packet::make(Packet::End)), INT_MAX);
  EXPECT_TRUE(takeAll(*d).empty());
}

// --- parents ---

std::vector<zel::test::EnvSetting> fakeEnv(const std::vector<zel::test::EnvSetting>& extra = {}) {
  return zel::test::fakeCudaEnvironment(extra);
}

// Each child gets a process of its own, so loaded libraries, counters and injected failures do not
// carry over to the next. Children that need two devices, a failure setting or the ffmpeg tool are
// started by the other parents.
TEST(CudaDecoder, ScriptedStreams) {
  for (const char* child : {"CodecTable", "FormatTable", "SequenceChange", "DisplayAndTimes", "SequenceHeader",
                            "CopyAndMapLimit", "ReleaseAfterDecoder", "OptionValues", "BadH264"}) {
    const auto r = runTestInChild(std::string("CudaDecoderChild.DISABLED_") + child, fakeEnv());
    EXPECT_EQ(r.exitCode, 0) << child << "\n" << r.output;
  }
}

TEST(CudaDecoder, PoolKeysReachThePool) {
  const auto r = runTestInChild("CudaDecoderChild.DISABLED_PoolKeys", fakeEnv({{"FAKE_CUDA_DEVICES", "2"}}));
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// These children make their clips with the ffmpeg tool, so the whole test is skipped where the
// tool is not available.
TEST(CudaDecoder, ReaderDecodesH264LikeFFmpeg) {
  if (!zel::test::mediaToolsAvailable()) GTEST_SKIP() << "no ffmpeg tool";
  for (const char* child : {"ReaderDecodesH264", "ReaderSeeksH264", "ReaderDamagedH264"}) {
    const auto r = runTestInChild(std::string("CudaDecoderChild.DISABLED_") + child, fakeEnv());
    EXPECT_EQ(r.exitCode, 0) << child << "\n" << r.output;
  }
}

TEST(CudaDecoder, MissingLibrariesFailOpen) {
  struct Case {
    const char* what;
    std::vector<zel::test::EnvSetting> env;
    std::vector<std::string> lines;
  };
  // Without the driver, the buffer pool is already missing. With the driver but no video library,
  // the load failure is logged and decoder creation reports result 3.
  const Case cases[] = {
      {"no driver", {{"LD_LIBRARY_PATH", "", true}}, {"CUDA buffer pool is not available"}},
      {"no video library",
       zel::test::fakeCudaEnvironment({}, "fake-cuda-old"),
       {std::string("failed to load ") + zel::cuda::cuvidLibraryName(),
        "cuvidCreateDecoder(&dec, &dec_info) (3): CUDA_ERROR_NOT_INITIALIZED"}},
  };
  for (const Case& c : cases) {
    const auto r = runTestInChild("CudaDecoderChild.DISABLED_Failure", c.env);
    // The child must end normally even though open fails: a missing library is an ordinary refusal
    // and must not crash the process.
    EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
    EXPECT_EQ(zel::test::childValue(r.output, "open"), "no") << c.what;
    const std::string log = zel::test::childValue(r.output, "log");
    for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << c.what << "\n" << log;
  }
}

// Runs the Failure child once per row and compares what it prints. The rows that fail from the
// start check open; the others check that a later failure is logged and that decoding still comes
// to an end.
TEST(CudaDecoder, InjectedFailures) {
  struct Case {
    const char* fail;        // FAKE_CUDA_FAIL
    const char* afterOpen;   // a name failing from then on
    const char* open;
    const char* decode;      // results of: sequence + picture, picture, end of stream
    const char* frames;
    const char* line;
  };
  // The decode text holds three results, and 2147483647 is INT_MAX, the usual answer to the end
  // packet. Failures in picture decoding or mapping leave the packet results at 0 and cost only
  // frames, while a parse failure returns -1. A failing unmap costs no frame, so both pictures
  // arrive.
  const Case cases[] = {
      {"cuvidCreateVideoParser=2", nullptr, "no", "", "", "cuvidCreateVideoParser(&parser_, &parser_par_) (2)"},
      {"cuvidCreateDecoder=2", nullptr, "no", "", "", "cuvidCreateDecoder(&dec, &dec_info) (2)"},
      {nullptr, "cuvidParseVideoData", "yes", "-1 -1 2147483647", "0", "cuvidParseVideoData(parser_, &cupkt) (999)"},
      {nullptr, "cuvidDecodePicture", "yes", "0 0 2147483647", "0",
       "cuvidDecodePicture(dec_.get(), pic) (999): CUDA_ERROR_UNKNOWN"},
      {nullptr, "cuvidMapVideoFrame64", "yes", "0 0 2147483647", "0", "cuvidMapVideoFrame64(dec_.get()"},
      // The decoder cannot be made again for the new sequence: nothing reaches NVDEC with a null decoder.
      {nullptr, "cuvidCreateDecoder", "yes", "0 -1 -1", "0", "cuvidCreateDecoder(&dec, &dec_info) (999)"},
      {nullptr, "cuvidUnmapVideoFrame64", "yes", "0 0 2147483647", "2",
       "cuvidUnmapVideoFrame64(dec.get(), cuframe.cuptr[0]) (999)"},
  };
  for (const Case& c : cases) {
    const std::string what = c.fail ? c.fail : c.afterOpen;
    std::vector<zel::test::EnvSetting> env;
    if (c.fail) env.push_back({"FAKE_CUDA_FAIL", c.fail});
    if (c.afterOpen) env.push_back({"ZEL_FAIL_AFTER_OPEN", c.afterOpen});
    const auto r = runTestInChild("CudaDecoderChild.DISABLED_Failure", fakeEnv(env));
    EXPECT_EQ(r.exitCode, 0) << what << "\n" << r.output;
    EXPECT_EQ(zel::test::childValue(r.output, "open"), c.open) << what;
    const std::string log = zel::test::childValue(r.output, "log");
    // When open fails the child prints neither results nor a frame count, so rows with an empty
    // decode text skip both checks.
    if (*c.decode) {
      EXPECT_EQ(zel::test::childValue(r.output, "decode"), c.decode) << what << "\n" << log;
      EXPECT_EQ(zel::test::childValue(r.output, "frames"), c.frames) << what << "\n" << log;
    }
    if (*c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << what << "\n" << log;
    }
  }
}

}  // namespace
