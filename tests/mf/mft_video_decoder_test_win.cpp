// The video decoder "MFT": the system's H.264 transform against ffmpeg's pictures, and scripted
// transforms for the size limit, output types, apertures and short buffers.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <d3d12.h>
#include <d3d9.h>
#include <dxva2api.h>
#include <mfapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "core/platform/platform.h"
#include "mf/mf_names.h"
#include "mf/mf_guid_win.h"
#include "mf/mf_dxgi_manager_win.h"
#include "hwbuffer/d3d11/d3d11_pool_registration.h"
#include "hwbuffer/d3d12/mf_d3d12_sync.h"
#include "mf/mf_sdk_guids_win.h"
#include "mf/mft_video_decoder_win.h"
#include "support/counted_com_fake_win.h"
#include "support/fake_transform_win.h"
#include "support/host_shell.h"
#include "support/log_capture.h"
#include "support/mf_fixtures.h"
#include "support/packed_planes.h"
#include "support/wait_until.h"
#include "zel/d3d12_native_resource.h"
#include "zel/native_video_buffer.h"

namespace zel {
namespace {

using abi::PixelFormat;
using abi::VideoCodecParameters;
using abi::VideoDecoder;
using abi::VideoFrame;
using test::FakeTransformRegistration;
using test::FakeTransformScript;

using test::packetOf;

// Opens the "MFT" video decoder on the system's H.264 transform or on a scripted fake, feeds it
// packets and checks the frames, log lines and reference counts that come out. Parameters and
// options are set before open(), which is where they take effect; each decode() is followed by
// taking all waiting frames. The fakes give back each input byte XORed with a mask, so a test can
// tell real output from stale memory. Later tests follow GPU pictures from the output buffer to
// the frame's native buffer and the sample it must hold, and the last ones cover the DXGI device
// manager.
VideoDecoder::Ptr makeDecoder(const VideoCodecParameters& p, std::initializer_list<std::pair<const char*, const char*>> options = {}) {
  VideoDecoder::Ptr decoder = VideoDecoder::create("MFT", &p);
  if (!decoder) return decoder;
  // The same parameters go to create and to the decoder itself. Options follow and must all be in
  // place before open() is called; a test that adds more does so on the returned decoder.
  decoder->set(p);
  for (const auto& [key, value] : options) decoder->set(key, value);
  return decoder;
}

std::vector<VideoFrame> takeAll(VideoDecoder& decoder) {
  std::vector<VideoFrame> frames;
  VideoFrame frame;
  while (decoder.take(&frame) > 0) {
    // A positive result with an empty frame does not end the loop; the empty frame is just left
    // out, so callers can count the result as pictures.
    if (frame) frames.push_back(frame);
  }
  return frames;
}

using test::packedPlanes;

// ffmpeg's NV12 picture as I420.
std::vector<uint8_t> i420Of(const std::vector<uint8_t>& nv12, int width, int height) {
  // Luma is copied as it stands: 76800 bytes for 320x240. The interleaved U and V bytes after it
  // are split, U going straight to the output and V collected to follow all of U.
  const size_t luma = static_cast<size_t>(width) * height;
  std::vector<uint8_t> out(nv12.begin(), nv12.begin() + luma);
  std::vector<uint8_t> v;
  // The bound makes sure that both bytes of a pair exist, so an odd byte at the end is ignored
  // instead of being read past.
  for (size_t at = luma; at + 1 < nv12.size(); at += 2) {
    out.push_back(nv12[at]);
    v.push_back(nv12[at + 1]);
  }
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

class MFTVideoDecoderTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::startMediaFoundationForTests()); }

  static std::vector<VideoFrame> decodeClip(VideoDecoder& decoder, const test::H264Fixture& clip) {
    std::vector<VideoFrame> frames;
    for (size_t i = 0; i < clip.accessUnits.size(); ++i) {
      // This function returns a value, so it has to use EXPECT: gtest's ASSERT macros need a void
      // function. A failed packet is reported and the rest of the clip still runs.
      EXPECT_EQ(decoder.decode(packetOf(clip.accessUnits[i], i / 25.0, i == 0)), 0) << i;
      for (VideoFrame& f : takeAll(decoder)) frames.push_back(std::move(f));
    }
    // The End packet answers INT_MAX instead of 0. The pictures released by draining are waiting
    // at that point and have to be taken once more.
    EXPECT_EQ(decoder.decode(abi::Packet::make(abi::Packet::End)), INT_MAX);
    for (VideoFrame& f : takeAll(decoder)) frames.push_back(std::move(f));
    return frames;
  }
};

VideoCodecParameters h264Of(int width, int height) {
  VideoCodecParameters p;
  p.codec = "h264";
  p.width = width;
  p.height = height;
  p.format = PixelFormat::yuv420p;
  p.profile = 100;
  p.level = 30;
  return p;
}

TEST_F(MFTVideoDecoderTest, RegisteredAsMFTAndHevcHasNoTransform) {
  const auto& names = VideoDecoder::registered();
  EXPECT_NE(std::find(names.begin(), names.end(), "MFT"), names.end());
  VideoCodecParameters p = h264Of(320, 240);
  // Creating the decoder works for a codec without a transform; it is open() that fails, so
  // callers must check both.
  p.codec = "hevc";
  VideoDecoder::Ptr decoder = makeDecoder(p);
  ASSERT_TRUE(decoder);
  EXPECT_STREQ(decoder->name(), "MFT");
  EXPECT_FALSE(decoder->open());
}

TEST_F(MFTVideoDecoderTest, H264FramesEqualFfmpegsForEveryCopyModeAndFormat) {
  if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  test::MFFixtureDirectory dir;
  test::H264Fixture clip;
  ASSERT_TRUE(test::makeH264Fixture(dir, 320, 240, 60, &clip));
  struct Case {
    const char* copy;
    const char* format;
    PixelFormat expected;
  };
  // With format "unknown" each of the three copy modes keeps the transform's NV12. Asking for
  // yuv420p must convert, and the same reference picture is then rearranged to match.
  const Case cases[] = {
      {"0", "unknown", PixelFormat::nv12},
      {"1", "unknown", PixelFormat::nv12},
      {"2", "unknown", PixelFormat::nv12},
      {"0", "yuv420p", PixelFormat::yuv420p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("copy ") + c.copy + ", format " + c.format);
    VideoDecoder::Ptr decoder = makeDecoder(h264Of(clip.width, clip.height), {{"copy", c.copy}, {"format", c.format}});
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->open());
    const std::vector<VideoFrame> frames = decodeClip(*decoder, clip);
    // Fewer than 60 frames are accepted because the transform may hold back its last pictures.
    // Those that do come must match the reference from the first one on, without a gap.
    EXPECT_GE(frames.size(), 40u);
    ASSERT_LE(frames.size(), clip.nv12Frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
      // Wine's H.264 transform is aware of no Direct3D device and outputs host memory: no GPU frames.
      ASSERT_FALSE(frames[k].nativeBuffer()) << k;
      ASSERT_EQ(frames[k].format().format(), c.expected) << k;
      ASSERT_EQ(frames[k].width(), clip.width);
      ASSERT_EQ(frames[k].height(), clip.height);
      const std::vector<uint8_t> reference =
          c.expected == PixelFormat::nv12 ? clip.nv12Frames[k] : i420Of(clip.nv12Frames[k], clip.width, clip.height);
      const std::vector<uint8_t> got = packedPlanes(frames[k]);
      // The form with both end iterators stops at the shorter range, so a picture of the wrong
      // size still gives a valid position for the message.
      const auto differ = std::mismatch(got.begin(), got.end(), reference.begin(), reference.end());
      // Comparing inside ASSERT_TRUE makes a failure print the sizes, the first differing byte and
      // the stride instead of two whole pictures of 115200 bytes.
      ASSERT_TRUE(got == reference) << "frame " << k << ": " << got.size() << " bytes against " << reference.size()
                                    << ", first difference at " << (differ.first - got.begin()) << ", stride "
                                    << (frames[k].buffer(0) ? frames[k].buffer(0)->stride() : 0);
    }
    decoder->close();
  }
}

// A flush drops every output of input given before it: after it only pictures of the packets given
// since come out (here from 10 s on, the ones before lay under 2 s), also when the flush follows the end
// of the stream. (Seeks back, whose new pictures Wine's transform stamps with old times, are the
// reader's seek test: these packet times follow decode order.)
TEST_F(MFTVideoDecoderTest, NoPictureOfInputBeforeAFlushComesOutAfterIt) {
  if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  test::MFFixtureDirectory dir;
  test::H264Fixture clip;
  ASSERT_TRUE(test::makeH264Fixture(dir, 320, 240, 50, &clip));
  for (const bool endFirst : {false, true}) {
    SCOPED_TRACE(endFirst ? "after the end" : "mid-stream");
    VideoDecoder::Ptr decoder = makeDecoder(h264Of(clip.width, clip.height));
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->open());
    size_t before = 0;
    // Stopping after 40 of the 50 packets leaves the clip unfinished when the flush comes. The
    // last of these packets has the time 39 / 25 = 1.56 s, far below the 10 s used afterwards.
    for (size_t i = 0; i < 40; ++i) {
      ASSERT_EQ(decoder->decode(packetOf(clip.accessUnits[i], i / 25.0, i == 0)), 0) << i;
      before += takeAll(*decoder).size();
    }
    if (endFirst) {
      EXPECT_EQ(decoder->decode(abi::Packet::make(abi::Packet::End)), INT_MAX);
      before += takeAll(*decoder).size();
    }
    // If no picture had come before the flush, the checks after it would say nothing about
    // dropping old output.
    ASSERT_GT(before, 0u);
    decoder->flush(true);
    std::vector<VideoFrame> after;
    for (size_t i = 0; i < clip.accessUnits.size(); ++i) {
      // The clip starts again from its first access unit, flagged as a key frame, because after a
      // flush the transform has no earlier pictures to refer to.
      ASSERT_EQ(decoder->decode(packetOf(clip.accessUnits[i], 10 + i / 25.0, i == 0)), 0) << i;
      for (VideoFrame& f : takeAll(*decoder)) after.push_back(std::move(f));
    }
    decoder->decode(abi::Packet::make(abi::Packet::End));
    for (VideoFrame& f : takeAll(*decoder)) after.push_back(std::move(f));
    ASSERT_FALSE(after.empty());
    // Packet times in decode order, pictures in display order: the picture k shows the clip's picture k.
    for (size_t k = 0; k < after.size(); ++k) {
      // A picture left over from the first round would carry a time of at most 1.56 s and fail
      // here. The pixel comparison below then catches an old picture with a new time.
      EXPECT_GE(after[k].timestamp(), 10.0) << "picture " << k << " after the flush";
      if (k < clip.nv12Frames.size()) {
        EXPECT_TRUE(packedPlanes(after[k]) == clip.nv12Frames[k]) << "picture " << k;
      }
    }
    decoder->close();
  }
}

// The sample pool gets released samples back through Media Foundation, not at once: the counts are
// waited for.
TEST_F(MFTVideoDecoderTest, PlaneViewsHoldTheSampleUntilTheLastGoes) {
  if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  test::MFFixtureDirectory dir;
  test::H264Fixture clip;
  ASSERT_TRUE(test::makeH264Fixture(dir, 320, 240, 30, &clip));
  // With "copy" 0 the planes are views of the sample's memory and not copies, so whoever holds a
  // plane decides when the sample goes back.
  VideoDecoder::Ptr decoder = makeDecoder(h264Of(clip.width, clip.height), {{"copy", "0"}});
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->open());
  auto* codec = dynamic_cast<abi::MFTCodec*>(decoder.get());
  ASSERT_TRUE(codec);
  std::vector<VideoFrame> frames = decodeClip(*decoder, clip);
  ASSERT_GE(frames.size(), 3u);
  // The first frame's sample is kept through its two planes, so all the other frames' samples
  // should return: 25 frames would make 24.
  const int others = static_cast<int>(frames.size()) - 1;
  std::shared_ptr<abi::Buffer2D> luma = frames[0].buffer(0);
  std::shared_ptr<abi::Buffer2D> chroma = frames[0].buffer(1);
  ASSERT_TRUE(luma && chroma);
  // This count has to be read while the frames are alive. Taken after the clear, it could already
  // include some of the returning samples.
  const int before = codec->samplesInPool();
  frames.clear();
  ASSERT_TRUE(test::waitUntil([&] { return codec->samplesInPool() >= before + others; })) << codec->samplesInPool();
  const int waiting = codec->samplesInPool();
  luma.reset();
  // Here the wait is expected to run out: within 300 ms the count must not rise, because one of
  // the two views is still alive.
  EXPECT_FALSE(test::waitUntil([&] { return codec->samplesInPool() > waiting; }, std::chrono::milliseconds(300)))
      << "the chroma view still holds the sample";
  // Dropping the second view removes the last holder. The order of luma and chroma does not
  // matter, only that one remains during the wait above.
  chroma.reset();
  EXPECT_TRUE(test::waitUntil([&] { return codec->samplesInPool() > waiting; })) << "the last view gave it back";
  decoder->close();
}

class MFTVideoFakeTest : public MFTVideoDecoderTest {
 protected:
  // A scripted transform for the VC-1 subtype (the system has no VC-1 decoder), NV12 output.
  std::unique_ptr<FakeTransformRegistration> registerFake(FakeTransformScript script) {
    // The returned object keeps the fake registered, so a test must hold it at least until the
    // decoder has been opened.
    auto r = std::make_unique<FakeTransformRegistration>(MFT_CATEGORY_VIDEO_DECODER, MFMediaType_Video, MFVideoFormat_WVC1,
                                                         std::move(script));
    EXPECT_TRUE(r->ok());
    return r;
  }
  // Builds a script with one NV12 output type. The size is luma plus half as much chroma, so 64x64
  // gives 64 * 64 * 3 / 2 = 6144 bytes. The optional function runs after the frame size is set and
  // can add to the output type or override it.
  static FakeTransformScript nv12Script(UINT32 width, UINT32 height, std::function<void(IMFMediaType*)> more = {}) {
    FakeTransformScript script;
    script.outputTypes = 1;
    script.outputSubtype = MFVideoFormat_NV12;
    script.outputSize = width * height * 3 / 2;
    script.fillOutputType = [width, height, more](IMFMediaType* type) {
      MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
      if (more) more(type);
    };
    return script;
  }
  // Registers the script with every output sample kept in *samples and opens a 64x64 decoder on it with
  // the option "d3d"; null (a failure) unless it opens with that Direct3D version reached.
  VideoDecoder::Ptr openKeepingSamples(FakeTransformScript script, const char* d3d, int version,
                                       std::vector<Microsoft::WRL::ComPtr<IMFSample>>* samples) {
    // Storing the sample in a ComPtr adds one reference, which the tests later count. The vector
    // is captured by address and must outlive the decoder.
    script.fillOutputSample = [samples](IMFSample* sample) { samples->emplace_back(sample); };
    // The new fake is registered before the assignment destroys the previous one.
    registration_ = registerFake(std::move(script));  // the last one retires
    VideoDecoder::Ptr decoder = makeDecoder(vc1Of(64, 64), {{"d3d", d3d}});
    // The comma expression records the failure first and then returns null, so the caller's
    // ASSERT_TRUE stops the test with the reason already logged.
    if (!decoder || !decoder->open()) return ADD_FAILURE() << "no decoder opens", nullptr;
    const int reached = dynamic_cast<abi::MFTVideoDecoder*>(decoder.get())->direct3DVersion();
    // A decoder can open after falling back to another Direct3D version. Checking the version here
    // keeps the pool tests from passing on the wrong path.
    if (reached != version) return ADD_FAILURE() << "Direct3D " << reached, nullptr;
    return decoder;
  }
  // Holds the fake of openKeepingSamples beyond that call, until the next call replaces it or the
  // fixture is destroyed.
  std::unique_ptr<FakeTransformRegistration> registration_;

  static VideoCodecParameters vc1Of(int width, int height) {
    VideoCodecParameters p;
    p.codec = "vc1";
    p.width = width;
    p.height = height;
    return p;
  }
};

TEST_F(MFTVideoFakeTest, ATransformsMaximumSizeRejectsLargerStreams) {
  FakeTransformScript script = nv12Script(64, 64);
  script.fillAttributes = [](IMFAttributes* a) {
    // The limit is given through the transform's attributes while its output type stays at 64x64,
    // so the check must compare the stream's size with these two values.
    a->SetUINT32(toGUID(guidNamed("CODECAPI_AVDecVideoMaxCodedWidth")), 4096);
    a->SetUINT32(toGUID(guidNamed("CODECAPI_AVDecVideoMaxCodedHeight")), 2304);
  };
  auto reg = registerFake(script);
  {
    // A stream exactly as large as the limit must still open.
    VideoDecoder::Ptr decoder = makeDecoder(vc1Of(4096, 2304));
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(decoder->open());
    decoder->close();
  }
  // Just the width is one too large. The area, 4097 * 2160 = 8849520, is below 4096 * 2304 =
  // 9437184, so comparing areas would wrongly let this stream in.
  VideoDecoder::Ptr decoder = makeDecoder(vc1Of(4097, 2160));
  ASSERT_TRUE(decoder);
  test::LogCapture log;
  EXPECT_FALSE(decoder->open());
  EXPECT_FALSE(log.containing("unsupported frame size").empty());
  EXPECT_FALSE(log.containing("max supported size: 4096x2304").empty());
}

TEST_F(MFTVideoFakeTest, ApertureFramesOverCodedPlanesAndAShortBufferIsDropped) {
  // The coded picture is 1088 rows high, a multiple of 16, and the aperture shows 1080 of them.
  // The frame takes its size from the aperture but its plane positions from the coded size.
  // Nominal range 1 means full range.
  auto reg = registerFake(nv12Script(1920, 1088, [](IMFMediaType* type) {
    MFVideoArea area{};
    area.Area.cx = 1920;
    area.Area.cy = 1080;
    type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof area);
    type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, 1);
  }));
  test::LogCapture log;
  VideoDecoder::Ptr decoder = makeDecoder(vc1Of(1920, 1080));
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->open());
  EXPECT_FALSE(log.containing("output size: 1920x1088, stride: 1920x1088").empty());
  EXPECT_FALSE(log.containing("video area: (0, 0) 1920x1080").empty());
  const size_t full = 1920 * 1088 * 3 / 2;
  std::vector<uint8_t> picture(full, 0x10);
  // All other bytes are 0x10, so a decoder that looked for chroma after 1080 rows would find 0x10
  // and fail the check of the second plane.
  picture[1920 * 1088] = 0x80;  // the first chroma byte, after 1088 luma rows
  ASSERT_EQ(decoder->decode(packetOf(picture, 0, true)), 0);
  std::vector<VideoFrame> frames = takeAll(*decoder);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width(), 1920);
  EXPECT_EQ(frames[0].height(), 1080);
  abi::ColorSpace cs;
  ASSERT_TRUE(frames[0].colorSpace(&cs));
  EXPECT_EQ(cs.range, abi::ColorSpace::Range::Full);
  ASSERT_TRUE(frames[0].buffer(1));
  // The fake XORs what it is given, so the expected byte is 0x80 with the mask applied.
  EXPECT_EQ(frames[0].buffer(1)->constData()[0], 0x80 ^ test::kOutputMask);

  // One row short: dropped with the check line, never read.
  picture.resize(full - 1920);
  // The error comes back from decode() itself, and no frame is queued for the short picture.
  EXPECT_NE(decoder->decode(packetOf(picture, 0.04, true)), 0);
  EXPECT_TRUE(takeAll(*decoder).empty());
  EXPECT_FALSE(log.containing("is shorter than its 2 planes").empty());
}

// A sample of one 2D buffer a plane: each plane views its buffer and holds the sample, so a plane kept
// after its frame still keeps the sample from the pool.
TEST_F(MFTVideoFakeTest, PlanesOfOneBufferEachHoldTheirSample) {
  // 2D buffers of 64-byte rows: 16 pixels of D3DFMT_X8R8G8B8, a format every mfplat.dll knows.
  constexpr DWORD kFourBytePixels = 22;
  FakeTransformScript script = nv12Script(64, 64);
  script.providesSamples = true;
  script.failProcessOutputWithSmallBuffer = 0;  // the first buffer holds the luma rows only
  // 16 pixels of 4 bytes make a row of 64 bytes, so 64 rows give the 4096 bytes of the luma plane.
  // The packet below is exactly that long.
  script.makeOutputBuffer = [](IUnknown*) {
    Microsoft::WRL::ComPtr<IMFMediaBuffer> luma;
    MFCreate2DMediaBuffer(16, 64, kFourBytePixels, FALSE, &luma);
    return luma;
  };
  std::vector<Microsoft::WRL::ComPtr<IMFSample>> samples;
  // The chroma plane is added as the sample's second buffer: 64 bytes by 32 rows, filled with
  // 0x66. This value is written directly and not masked, so the check on it uses 0x66 as it is.
  script.fillOutputSample = [&samples](IMFSample* sample) {
    Microsoft::WRL::ComPtr<IMFMediaBuffer> chroma;
    if (SUCCEEDED(MFCreate2DMediaBuffer(16, 32, kFourBytePixels, FALSE, &chroma))) {
      BYTE* data = nullptr;
      chroma->Lock(&data, nullptr, nullptr);
      std::memset(data, 0x66, 64 * 32);
      chroma->Unlock();
      chroma->SetCurrentLength(64 * 32);
      sample->AddBuffer(chroma.Get());
    }
    samples.emplace_back(sample);
  };
  auto reg = registerFake(std::move(script));
  VideoDecoder::Ptr decoder = makeDecoder(vc1Of(64, 64));
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->open());
  ASSERT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(64 * 64, 0x10), 0, true)), 0);
  std::shared_ptr<abi::Buffer2D> chroma;
  {
    // The block ends the life of the frames and of the luma plane, leaving the chroma plane as the
    // decoder side's last hold on the sample.
    std::vector<VideoFrame> frames = takeAll(*decoder);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].buffer(0) && frames[0].buffer(1));
    EXPECT_EQ(frames[0].buffer(0)->constData()[0], 0x10 ^ test::kOutputMask);
    chroma = frames[0].buffer(1);
  }
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(chroma->constData()[0], 0x66);
  // Release returns the number of references left, so the pair reads the count without changing
  // it.
  auto references = [&] {
    samples[0]->AddRef();
    return samples[0]->Release();
  };
  EXPECT_EQ(references(), 2u) << "the test's and the kept plane's";
  chroma.reset();
  // Only the test's own reference is left. A plane that viewed its buffer without holding the
  // sample would already have shown 1 in the check before.
  EXPECT_EQ(references(), 1u);
  decoder->close();
}

TEST_F(MFTVideoFakeTest, ColourAndHdrMetadataOfTheOutputTypeReachEveryFrame) {
  // The output type is the sole source of this metadata: the packets carry none and the codec
  // parameters set only the codec and the size. Nominal range 2 is the limited range.
  auto reg = registerFake(nv12Script(64, 64, [](IMFMediaType* type) {
    type->SetUINT32(MF_MT_VIDEO_PRIMARIES, 9);     // BT.2020
    type->SetUINT32(MF_MT_TRANSFER_FUNCTION, 15);  // PQ
    type->SetUINT32(MF_MT_YUV_MATRIX, 4);          // BT.2020 non-constant
    type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, 2);
    type->SetUINT32(kMFMaxMasteringLuminance, 1000);
    type->SetUINT32(kMFMinMasteringLuminance, 0);
    // The eight floats are the x and y of red, green, blue and white, in that order. Checking the
    // first (rx) and the last (wy) would reveal a shifted or reordered read.
    const float primaries[8] = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f};
    type->SetBlob(MF_MT_CUSTOM_VIDEO_PRIMARIES, reinterpret_cast<const UINT8*>(primaries), sizeof primaries);
    type->SetUINT32(kMFMaxLuminanceLevel, 800);
    type->SetUINT32(kMFMaxFrameAverageLuminanceLevel, 400);
    MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 4, 3);
  }));
  VideoDecoder::Ptr decoder = makeDecoder(vc1Of(64, 64));
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->open());
  ASSERT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(64 * 64 * 3 / 2, 1), 0, true)), 0);
  const std::vector<VideoFrame> frames = takeAll(*decoder);
  ASSERT_EQ(frames.size(), 1u);
  abi::ColorSpace cs;
  ASSERT_TRUE(frames[0].colorSpace(&cs));
  EXPECT_EQ(cs.primaries, abi::ColorSpace::Primary::BT2100);
  EXPECT_EQ(cs.transfer, abi::ColorSpace::Transfer::PQ);
  EXPECT_EQ(cs.matrix, abi::ColorSpace::Matrix::BT2020_NCL);
  EXPECT_EQ(cs.range, abi::ColorSpace::Range::Limited);
  abi::MasteringMetadata mastering;
  ASSERT_TRUE(frames[0].masteringMetadata(&mastering));
  EXPECT_FLOAT_EQ(mastering.maxLuminance, 1000.0f);
  EXPECT_FLOAT_EQ(mastering.rx, 0.708f);
  EXPECT_FLOAT_EQ(mastering.wy, 0.3290f);
  abi::ContentLightMetadata light;
  ASSERT_TRUE(frames[0].contentLightMetadata(&light));
  EXPECT_EQ(light.MaxCLL, 800u);
  EXPECT_EQ(light.MaxFALL, 400u);
  // The pixel aspect ratio travels the same way: 4 to 3 in the type becomes about 1.333 on the
  // frame.
  EXPECT_FLOAT_EQ(frames[0].pixelAspectRatio(), 4.0f / 3.0f);
}

TEST_F(MFTVideoFakeTest, AnRgbOutputTypeFailsTheOpen) {
  FakeTransformScript script = nv12Script(64, 64);
  // RGB32 is the one output type this transform offers, so there is nothing else to choose and
  // open() must fail.
  script.outputSubtype = MFVideoFormat_RGB32;
  auto reg = registerFake(script);
  VideoDecoder::Ptr decoder = makeDecoder(vc1Of(64, 64));
  ASSERT_TRUE(decoder);
  EXPECT_FALSE(decoder->open());
}

TEST_F(MFTVideoFakeTest, DeviceManagerChainByAwarenessOptionsAndFallback) {
  struct Case {
    const char* what;
    bool aware11, aware9, refuse;
    const char* d3d;
    const char* fallback;
    bool opens;
    int version;
    bool handed;  // a manager was offered and taken
  };
  // With "fallback" 0 a refused manager fails the open. With 2, a refused or unaware Direct3D 11
  // or 12 transform ends at version 9 without taking a manager. A refused Direct3D 9 manager fails
  // the open at "fallback" 1, while 2 continues without a device, as version 0.
  const Case cases[] = {
      {"aware, d3d 11", true, false, false, "11", "2", true, 11, true},
      {"aware, d3d 12", true, false, false, "12", "2", true, 12, true},
      {"not aware, d3d 12: straight to the D3D9 step", false, false, false, "12", "2", true, 9, false},
      {"refused, fallback 0", true, false, true, "11", "0", false, 0, false},
      {"refused, fallback 2", true, false, true, "11", "2", true, 9, false},
      {"d3d 0", true, true, false, "0", "0", true, 0, false},
      {"D3D9 taken, fallback 0", false, true, false, "9", "0", true, 9, true},
      {"D3D9 refused, fallback 1", false, true, true, "9", "1", false, 0, false},
      {"D3D9 refused, fallback 2", false, true, true, "9", "2", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTransformScript script = nv12Script(64, 64);
    script.refuseD3DManager = c.refuse;
    // The attributes state which kind of manager the fake claims to accept; refuseD3DManager then
    // makes it turn down the one it is offered. The two are separate, so a transform can be aware
    // and still refuse.
    script.fillAttributes = [&c](IMFAttributes* a) {
      if (c.aware11) a->SetUINT32(MF_SA_D3D11_AWARE, 1);
      if (c.aware9) a->SetUINT32(MF_SA_D3D_AWARE, 1);
    };
    auto reg = registerFake(script);
    VideoDecoder::Ptr decoder = makeDecoder(vc1Of(64, 64), {{"d3d", c.d3d}, {"fallback", c.fallback}});
    ASSERT_TRUE(decoder);
    ASSERT_EQ(decoder->open(), c.opens);
    // A decoder that did not open has no version or frames to check.
    if (!c.opens) continue;
    auto* mft = dynamic_cast<abi::MFTVideoDecoder*>(decoder.get());
    ASSERT_TRUE(mft);
    EXPECT_EQ(mft->direct3DVersion(), c.version);
    const int offered = reg->record()->read([](auto& r) {
      return static_cast<int>(std::count(r.messages.begin(), r.messages.end(), MFT_MESSAGE_SET_D3D_MANAGER));
    });
    // The number of offers is checked only where a manager was taken, and there it must be exactly
    // one. Other rows may include refused offers, so their count is left open.
    if (c.handed) {
      EXPECT_EQ(offered, 1);
    }
    // The frames take the host path whatever the device.
    ASSERT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(64 * 64 * 3 / 2, 0x20), 0, true)), 0);
    const std::vector<VideoFrame> frames = takeAll(*decoder);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].buffer(0));
    EXPECT_EQ(frames[0].buffer(0)->constData()[0], 0x20 ^ test::kOutputMask);
    decoder->close();
  }
}

TEST_F(MFTVideoFakeTest, CaptionBytesOfASampleBecomeFrameMetadataOnlyWithCaptionsOff) {
  const std::string caption = "\xfc\x94\x20";
  FakeTransformScript script = nv12Script(64, 64);
  script.fillOutputSample = [&caption](IMFSample* sample) {
    // The caption goes onto the sample as a blob with an explicit length, since its bytes are
    // binary data and not text.
    sample->SetBlob(kMFClosedCaptionCEA708, reinterpret_cast<const UINT8*>(caption.data()), static_cast<UINT32>(caption.size()));
  };
  auto reg = registerFake(script);
  // "1" comes first and must leave the metadata empty; "0" must hand over exactly the three bytes.
  // Both decoders use the same registered fake, so the option alone makes the difference.
  for (const char* cc : {"1", "0"}) {
    SCOPED_TRACE(cc);
    VideoDecoder::Ptr decoder = makeDecoder(vc1Of(64, 64), {{"cc", cc}});
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->open());
    ASSERT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(64 * 64 * 3 / 2, 1), 0, true)), 0);
    const std::vector<VideoFrame> frames = takeAll(*decoder);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].metadata(".a53cc"), std::string(cc) == "0" ? caption : std::string());
    decoder->close();
  }
}

// The Direct3D 11 device of the manager a transform was given, or a device of the test's own when the
// transform got none or another kind (a Direct3D 9 transform).
Microsoft::WRL::ComPtr<ID3D11Device> d3d11DeviceFor(IUnknown* unknown) {
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  Microsoft::WRL::ComPtr<IMFDXGIDeviceManager> manager;
  // The query tells the kinds of manager apart: a null pointer or a Direct3D 9 manager does not
  // offer this interface and leads to the test's own device below.
  if (unknown && SUCCEEDED(unknown->QueryInterface(IID_PPV_ARGS(&manager)))) {
    HANDLE handle = nullptr;
    // A manager that gives no handle yields null, not a replacement device, so a test cannot pass
    // by accident on a texture from the wrong device.
    if (FAILED(manager->OpenDeviceHandle(&handle))) return nullptr;
    manager->GetVideoService(handle, IID_PPV_ARGS(&device));
    // The handle may be closed at once because the ComPtr holds its own reference to the device.
    manager->CloseDeviceHandle(handle);
    return device;
  }
  D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, nullptr);
  return device;
}

// Output buffers over new textures of that format (Wine makes NV12 textures only without bind flags),
// each texture made is kept in *made.
std::function<Microsoft::WRL::ComPtr<IMFMediaBuffer>(IUnknown*)> textureBuffers(
    DXGI_FORMAT format, UINT width, UINT height, std::vector<Microsoft::WRL::ComPtr<ID3D11Texture2D>>* made = nullptr) {
  // The closure copies the arguments, including the pointer in made, so that vector must live as
  // long as the script. Each call makes a new texture, and null is returned at the first step that
  // fails.
  return [=](IUnknown* unknown) -> Microsoft::WRL::ComPtr<IMFMediaBuffer> {
    Microsoft::WRL::ComPtr<ID3D11Device> device = d3d11DeviceFor(unknown);
    if (!device) return nullptr;
    // One mip level, one array slice, one sample and default usage; the three zeros are the bind,
    // CPU access and miscellaneous flags.
    D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture))) return nullptr;
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture.Get(), 0, FALSE, &buffer))) return nullptr;
    // The stored reference keeps the texture alive, so its address can later be compared with the
    // one in the frame's native buffer.
    if (made) made->push_back(texture);
    return buffer;
  };
}

ULONG referencesOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Once its frames are gone, the native buffer still holds the sample, and lets go of it when it goes.
void expectSampleHeldByItsBuffer(IMFSample* sample, std::shared_ptr<abi::NativeVideoBuffer> native) {
  // The native buffer comes by value and callers move theirs in, so the reset drops the last one.
  // Frames must be cleared before the call, because a frame left over would keep the count above
  // 1, the reference in the test's own vector.
  EXPECT_GT(referencesOf(sample), 1u) << "the native buffer holds the sample";
  native.reset();
  EXPECT_EQ(referencesOf(sample), 1u);
}

// "copy" 1 and 2 read a texture's picture through the buffer's lock. Wine's buffer over an NV12 texture
// reports the luma plane's length only, so the planes do not fit what was locked: the sample is dropped,
// never read past its end.
TEST_F(MFTVideoFakeTest, TexturesOfADirect3D11TransformAreReadOnlyAsFarAsTheirLock) {
  FakeTransformScript script = nv12Script(64, 64);
  script.providesSamples = true;
  script.fillAttributes = [](IMFAttributes* a) { a->SetUINT32(MF_SA_D3D11_AWARE, 1); };
  script.makeOutputBuffer = textureBuffers(DXGI_FORMAT_NV12, 64, 64);
  auto reg = registerFake(script);
  // Both modes have to give the same result, as each of them reads the picture through the lock.
  for (const char* copy : {"1", "2"}) {
    SCOPED_TRACE(copy);
    VideoDecoder::Ptr decoder = makeDecoder(vc1Of(64, 64), {{"copy", copy}});
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->open());
    ASSERT_EQ(dynamic_cast<abi::MFTVideoDecoder*>(decoder.get())->direct3DVersion(), 11);
    test::LogCapture log;
    // The lock reports 64 * 64 = 4096 bytes, while NV12 needs 6144. The decode call therefore
    // fails, no frame appears and the log names the length.
    EXPECT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(64 * 64 * 3 / 2, 3), 0, true)), abi::MFTCodec::kOutputFailed);
    EXPECT_TRUE(takeAll(*decoder).empty());
    EXPECT_FALSE(log.containing("MFT output buffer of 4096 bytes is shorter than its 2 planes").empty());
    decoder->close();
  }
}

// "copy" 0: a picture in a Direct3D 11 texture becomes a frame over a "D3D11" buffer without host planes;
// its host map shows the transform's picture, and the frame holds the output sample until it goes.
// Wine's NV12 textures read back as zeros (through their buffer's lock and through a staging copy alike,
// whatever they were made with), so their pixels are compared only where Wine keeps them (8-bit
// luminance); the NV12 case checks the buffer, its texture, format and the sample's hold.
TEST_F(MFTVideoFakeTest, Direct3D11TexturesBecomeFramesOverTheD3D11PoolHoldingTheirSample) {
  struct Case {
    const char* what;
    GUID subtype;
    DXGI_FORMAT texture;
    PixelFormat format;
    int rows;  // of every plane together
    bool pixelsKept;  // Wine keeps what is written into the texture
  };
  const Case cases[] = {
      {"NV12", MFVideoFormat_NV12, DXGI_FORMAT_NV12, PixelFormat::nv12, 96, false},
      {"8-bit luminance", MFVideoFormat_L8, DXGI_FORMAT_R8_UNORM, PixelFormat::gray, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> picture(64 * static_cast<size_t>(c.rows));
    // The row number is added so that rows differ. With i * 7 alone a row would start 448 above
    // the previous one, which is 192 in a byte, and every fourth row would be the same. With i /
    // 64 the step is 193, which is odd, so no two rows here start alike.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + i / 64);
    FakeTransformScript script = nv12Script(64, 64);
    script.outputSubtype = c.subtype;
    script.providesSamples = true;
    script.failProcessOutputWithSmallBuffer = 0;
    script.fillAttributes = [](IMFAttributes* a) { a->SetUINT32(MF_SA_D3D11_AWARE, 1); };
    std::vector<Microsoft::WRL::ComPtr<ID3D11Texture2D>> textures;
    script.makeOutputBuffer = textureBuffers(c.texture, 64, 64, &textures);
    std::vector<Microsoft::WRL::ComPtr<IMFSample>> samples;
    VideoDecoder::Ptr decoder = openKeepingSamples(script, "11", 11, &samples);
    ASSERT_TRUE(decoder);
    std::vector<uint8_t> input = picture;
    // Applying the mask to the input cancels the fake's own XOR, so the texture should hold
    // exactly the bytes of picture.
    for (uint8_t& b : input) b ^= test::kOutputMask;
    ASSERT_EQ(decoder->decode(packetOf(input, 0, true)), 0);
    std::vector<VideoFrame> frames = takeAll(*decoder);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(textures.size(), 1u);
    ASSERT_EQ(samples.size(), 1u);
    std::shared_ptr<abi::NativeVideoBuffer> native = frames[0].nativeBuffer();
    ASSERT_TRUE(native);
    // The picture stays on the GPU: the frame has a native buffer and no host plane until somebody
    // maps it.
    EXPECT_FALSE(frames[0].buffer(0));
    EXPECT_EQ(frames[0].format().format(), c.format);
    EXPECT_EQ(native->type(), abi::NativeVideoBuffer::D3D11);
    // The pool's record begins with the texture.
    const auto* record = static_cast<ID3D11Texture2D* const*>(native->map(abi::NativeVideoBuffer::Native, nullptr));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, textures[0].Get());
    // The size goes in through the parameter; the format and the stride of each plane come back in
    // it.
    abi::MapParameter param;
    param.width[0] = 64;
    param.height[0] = 64;
    auto** planes = static_cast<uint8_t**>(native->map(abi::NativeVideoBuffer::HostMemory, &param));
    ASSERT_TRUE(planes && planes[0]);
    EXPECT_EQ(param.format, static_cast<int32_t>(c.format));
    // The comparison runs only where pixelsKept is set. Each row is found with the plane's own
    // stride, which may be larger than 64, while the expected picture is packed at 64 bytes a row.
    for (int row = 0, plane = 0, planeRow = 0; c.pixelsKept && row < c.rows; ++row, ++planeRow) {
      if (row == 64) plane = 1, planeRow = 0;  // NV12's chroma rows
      ASSERT_TRUE(planes[plane]);
      ASSERT_GE(param.stride[plane], 64);
      ASSERT_EQ(std::memcmp(planes[plane] + static_cast<size_t>(planeRow) * param.stride[plane], picture.data() + row * 64, 64), 0)
          << row;
    }
    native->unmap(abi::NativeVideoBuffer::HostMemory);
    EXPECT_GT(referencesOf(samples[0].Get()), 1u);
    // Closing while the frame is alive shows that the hold on the sample belongs to the frame and
    // does not end with the transform.
    decoder->close();
    EXPECT_GT(referencesOf(samples[0].Get()), 1u) << "the frame outlives the decoder's transform";
    // The test's native pointer now is the last holder, which is what the helper below expects.
    frames.clear();
    expectSampleHeldByItsBuffer(samples[0].Get(), std::move(native));
  }
}

// An IMFDXGIBuffer of the test's own over host memory: GetResource answers the resource it was given (none:
// E_NOINTERFACE), its one unknown slot holds what SetUnknown put there.
class DXGIBufferDouble final : public test::CountedComFake, public IMFMediaBuffer, public IMFDXGIBuffer {
 public:
  DXGIBufferDouble(DWORD size, Microsoft::WRL::ComPtr<IUnknown> resource) : resource_(std::move(resource)) {
    // Locking and the length calls all go to this host memory buffer. A test can therefore attach
    // a GPU resource and still have bytes for the fake to write.
    MFCreateMemoryBuffer(size, &memory_);
  }
  ZEL_FAKE_UNKNOWN_BODY
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Two base interfaces each contain an IUnknown. COM identifies an object by that pointer, so a
    // query for IUnknown must give the same one each time, here through IMFMediaBuffer.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFMediaBuffer)) *out = static_cast<IMFMediaBuffer*>(this);
    else if (iid == __uuidof(IMFDXGIBuffer)) *out = static_cast<IMFDXGIBuffer*>(this);
    else return *out = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max, DWORD* current) override { return memory_->Lock(data, max, current); }
  HRESULT STDMETHODCALLTYPE Unlock() override { return memory_->Unlock(); }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override { return memory_->GetCurrentLength(length); }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override { return memory_->SetCurrentLength(length); }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override { return memory_->GetMaxLength(length); }
  HRESULT STDMETHODCALLTYPE GetResource(REFIID iid, LPVOID* out) override {
    // Without a resource the answer is the same for each interface asked for, so neither a
    // Direct3D 11 texture nor a Direct3D 12 resource is found.
    if (!resource_) return *out = nullptr, E_NOINTERFACE;
    return resource_->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* index) override { return *index = 0, S_OK; }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFIID key, REFIID iid, LPVOID* out) override {
    // A value is found only under the key it was stored with. A second SetUnknown overwrites both
    // the key and the value, as there is a single slot.
    if (!unknown_ || key != unknownKey_) return *out = nullptr, MF_E_NOT_FOUND;
    return unknown_->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFIID key, IUnknown* value) override {
    unknownKey_ = key;
    unknown_ = value;
    return S_OK;
  }

 private:
  Microsoft::WRL::ComPtr<IMFMediaBuffer> memory_;
  Microsoft::WRL::ComPtr<IUnknown> resource_;
  GUID unknownKey_ = GUID_NULL;
  Microsoft::WRL::ComPtr<IUnknown> unknown_;
};

// "D3D11" makes pools that take no picture while this lives; the built-in pool comes back after.
class RefusingD3D11Pool final : public abi::NativeVideoBufferPool {
 public:
  // Null is the pool's way to decline a picture. The release callback is dropped uncalled, and the
  // decoder has to fall back to host memory.
  std::shared_ptr<abi::NativeVideoBuffer> getBuffer(void*, std::function<void()>) override { return nullptr; }
  using abi::NativeVideoBufferPool::getBuffer;

  struct Installed {
    // Works as a scope guard: the constructor puts the refusing pool under the name "D3D11" and
    // the destructor runs the built-in registration again. Without that, later tests would still
    // get the pool that refuses.
    Installed() {
      abi::NativeVideoBufferPool::registerOnce("D3D11", [] { return std::make_shared<RefusingD3D11Pool>(); });
    }
    ~Installed() { abi::d3d11BufferPoolRegistration(); }
  };
};

// GPU pictures that the decoder's pool does not serve are read from host memory, each with a log line:
// a texture from a Direct3D 9 transform (its pool is "D3D9"), a texture with no device manager at all, a
// DXGI buffer that holds no resource, a pool that takes no picture. The frame is not lost.
TEST_F(MFTVideoFakeTest, GpuPicturesNoPoolServesAreReadFromHostMemoryWithALogLine) {
  struct Case {
    const char* what;
    const char* d3d;
    bool aware11, aware9;
    bool doubleWithoutResource;
    bool refusingPool;
    const char* line;
  };
  // In the first two rows the texture comes from a device of the test's own, because no DXGI
  // manager was handed over. In the last two a Direct3D 11 manager is present, and the failure
  // lies in the buffer or in the pool.
  const Case cases[] = {
      {"a texture from a Direct3D 9 transform", "9", false, true, false, false, "MFT: no D3D11 pool for the GPU picture"},
      {"a texture without a device manager", "0", true, false, false, false, "MFT: no D3D11 pool for the GPU picture"},
      {"a DXGI buffer without a resource", "11", true, false, true, false,
       "MFT: a DXGI buffer with neither a Direct3D 11 texture nor a Direct3D 12 resource"},
      {"a pool that takes no picture", "11", true, false, false, true, "MFT: the D3D11 pool took no picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the decoder, so it is destroyed after it and the refusing pool stays in
    // place for the decoder's whole life.
    std::optional<RefusingD3D11Pool::Installed> refusing;
    if (c.refusingPool) refusing.emplace();
    FakeTransformScript script = nv12Script(64, 64);
    // One 8-bit plane of 4096 bytes avoids NV12 textures, whose lock under Wine reports too few
    // bytes for the host path.
    script.outputSubtype = MFVideoFormat_L8;
    script.outputSize = 64 * 64;
    script.providesSamples = true;
    script.fillAttributes = [&c](IMFAttributes* a) {
      if (c.aware11) a->SetUINT32(MF_SA_D3D11_AWARE, 1);
      if (c.aware9) a->SetUINT32(MF_SA_D3D_AWARE, 1);
    };
    if (c.doubleWithoutResource)
      script.makeOutputBuffer = [](IUnknown*) {
        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        // Attach takes over the new object's reference without adding another; an assignment would
        // add one and leak the buffer.
        buffer.Attach(new DXGIBufferDouble(64 * 64, nullptr));
        return buffer;
      };
    else
      script.makeOutputBuffer = textureBuffers(DXGI_FORMAT_R8_UNORM, 64, 64);
    auto reg = registerFake(script);
    VideoDecoder::Ptr decoder = makeDecoder(vc1Of(64, 64), {{"d3d", c.d3d}});
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->open());
    test::LogCapture log;
    std::vector<uint8_t> input(64 * 64);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 3);
    ASSERT_EQ(decoder->decode(packetOf(input, 0, true)), 0);
    const std::vector<VideoFrame> frames = takeAll(*decoder);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].nativeBuffer());
    ASSERT_TRUE(frames[0].buffer(0));
    // One byte near the start and one in the last row (64 * 63 + 5 = 4037) are checked, so a read
    // that stopped early or used a wrong stride shows up. They expect 3 and 79 before masking.
    EXPECT_EQ(frames[0].buffer(0)->constData()[1], input[1] ^ test::kOutputMask);
    EXPECT_EQ(frames[0].buffer(0)->constData()[64 * 63 + 5], input[64 * 63 + 5] ^ test::kOutputMask);
    EXPECT_FALSE(log.containing(c.line).empty());
    decoder->close();
  }
}

// "copy" 0 with a Direct3D 9 transform: its picture, an NV12 surface of the DXVA2 manager's device in a
// surface buffer (evr.dll's MFCreateDXSurfaceBuffer), becomes a frame over a "D3D9" buffer holding the
// sample; its host map shows what the fake wrote through the buffer's lock.
TEST_F(MFTVideoFakeTest, Direct3D9SurfacesBecomeFramesOverTheD3D9PoolHoldingTheirSample) {
  using MakeSurfaceBuffer = HRESULT(WINAPI*)(REFIID, IUnknown*, BOOL, IMFMediaBuffer**);
  // The function is looked up at run time and the test is skipped where evr.dll does not offer it.
  // The step through void* converts the generic function pointer to the real signature.
  const auto makeSurfaceBuffer = reinterpret_cast<MakeSurfaceBuffer>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"evr.dll"), "MFCreateDXSurfaceBuffer")));
  if (!makeSurfaceBuffer) GTEST_SKIP() << "no MFCreateDXSurfaceBuffer";
  FakeTransformScript script = nv12Script(64, 64);
  script.providesSamples = true;
  script.failProcessOutputWithSmallBuffer = 0;
  script.fillAttributes = [](IMFAttributes* a) { a->SetUINT32(MF_SA_D3D_AWARE, 1); };
  std::vector<Microsoft::WRL::ComPtr<IDirect3DSurface9>> surfaces;
  script.makeOutputBuffer = [&](IUnknown* unknown) -> Microsoft::WRL::ComPtr<IMFMediaBuffer> {
    Microsoft::WRL::ComPtr<IDirect3DDeviceManager9> manager;
    if (!unknown || FAILED(unknown->QueryInterface(IID_PPV_ARGS(&manager)))) return nullptr;
    HANDLE handle = nullptr;
    if (FAILED(manager->OpenDeviceHandle(&handle))) return nullptr;
    Microsoft::WRL::ComPtr<IDirect3DDevice9> device;
    // The lock is needed only to get the device pointer. The ComPtr keeps the device after the
    // unlock and the closed handle, and a failed lock leaves it null for the check below.
    manager->LockDevice(handle, &device, TRUE);
    manager->UnlockDevice(handle, FALSE);
    manager->CloseDeviceHandle(handle);
    if (!device) return nullptr;
    Microsoft::WRL::ComPtr<IDirect3DSurface9> surface;
    // NV12 is no named D3DFORMAT value, so its four-character code is cast to that type. The
    // surface must come from the manager's own device to be usable by the decoder's pool.
    if (FAILED(device->CreateOffscreenPlainSurface(64, 64, static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2')),
                                                  D3DPOOL_DEFAULT, &surface, nullptr)))
      return nullptr;
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(makeSurfaceBuffer(__uuidof(IDirect3DSurface9), surface.Get(), FALSE, &buffer))) return nullptr;
    surfaces.push_back(surface);
    return buffer;
  };
  std::vector<Microsoft::WRL::ComPtr<IMFSample>> samples;
  VideoDecoder::Ptr decoder = openKeepingSamples(script, "9", 9, &samples);
  ASSERT_TRUE(decoder);
  std::vector<uint8_t> picture(64 * 96);
  // The same idea as in the Direct3D 11 test: a row starts 320 + 1 above the one before, 65 in a
  // byte, so a row read from the wrong place does not match.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 5 + i / 64);
  std::vector<uint8_t> input = picture;
  for (uint8_t& b : input) b ^= test::kOutputMask;
  ASSERT_EQ(decoder->decode(packetOf(input, 0, true)), 0);
  std::vector<VideoFrame> frames = takeAll(*decoder);
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(surfaces.size(), 1u);
  std::shared_ptr<abi::NativeVideoBuffer> native = frames[0].nativeBuffer();
  ASSERT_TRUE(native);
  EXPECT_FALSE(frames[0].buffer(0));
  // The mapped record begins with the surface pointer. Equality with the surface made above shows
  // that the frame wraps the transform's own surface and not a copy.
  const auto* surface = static_cast<IDirect3DSurface9* const*>(native->map(abi::NativeVideoBuffer::Native, nullptr));
  ASSERT_TRUE(surface);
  EXPECT_EQ(*surface, surfaces[0].Get());
  abi::MapParameter param;
  auto** planes = static_cast<uint8_t**>(native->map(abi::NativeVideoBuffer::HostMemory, &param));
  ASSERT_TRUE(planes && planes[0] && planes[1]);
  EXPECT_EQ(param.format, static_cast<int32_t>(PixelFormat::nv12));
  for (int row = 0; row < 96; ++row) {
    // The 96 rows are 64 of luma and 32 of chroma. Row 70 is row 6 of plane 1, while its expected
    // bytes start at 70 * 64 = 4480 in the packed picture.
    const int plane = row < 64 ? 0 : 1;
    const uint8_t* at = planes[plane] + static_cast<size_t>(row - plane * 64) * param.stride[plane];
    ASSERT_EQ(std::memcmp(at, picture.data() + row * 64, 64), 0) << row;
  }
  native->unmap(abi::NativeVideoBuffer::HostMemory);
  // The decoder goes first, then the frames, and the native buffer last, so the helper measures
  // the native buffer's hold alone.
  decoder->close();
  frames.clear();
  expectSampleHeldByItsBuffer(samples[0].Get(), std::move(native));
}

// A synchronisation object that answers every call; only its identity is checked.
class SyncObjectDouble final : public test::CountedComFake, public IMFD3D12SynchronizationObjectCommands {
 public:
  ZEL_FAKE_UNKNOWN_BODY
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Any interface other than these two is refused with a null result, as COM requires.
    if (iid != __uuidof(IUnknown) && iid != __uuidof(IMFD3D12SynchronizationObjectCommands))
      return *out = nullptr, E_NOINTERFACE;
    *out = static_cast<IMFD3D12SynchronizationObjectCommands*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnqueueResourceReady(ID3D12CommandQueue*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnqueueResourceReadyWait(ID3D12CommandQueue*) override { return S_OK; }
  // The event is set at once, so code that waits for the resource does not block on a double that
  // has no GPU work behind it.
  HRESULT STDMETHODCALLTYPE SignalEventOnResourceReady(HANDLE event) override { return SetEvent(event) ? S_OK : E_FAIL; }
  HRESULT STDMETHODCALLTYPE EnqueueResourceRelease(ID3D12CommandQueue*) override { return S_OK; }
};

// A Direct3D 12 transform's picture (Wine makes no NV12 resources and MFCreateDXGISurfaceBuffer refuses
// Direct3D 12 ones, so the buffer is the test's own over an R8 resource of the manager's device) becomes
// a frame over a "D3D12" buffer whose record carries the resource, its slice and the buffer's
// synchronisation object; without one, the object made for the resource's device where mfplat.dll can
// make one (set on the buffer), else none. The frame holds the sample until it goes.
TEST_F(MFTVideoFakeTest, Direct3D12ResourcesBecomeFramesOverTheD3D12PoolWithTheirSyncObject) {
  for (const bool withSync : {true, false}) {
    SCOPED_TRACE(withSync ? "the buffer's sync object" : "no sync object on the buffer");
    FakeTransformScript script = nv12Script(64, 64);
    script.outputSubtype = MFVideoFormat_L8;
    script.outputSize = 64 * 64;
    script.providesSamples = true;
    // The same attribute that announces Direct3D 11 also opens the way to version 12: both use a
    // DXGI device manager, and the "d3d" option decides which device it carries.
    script.fillAttributes = [](IMFAttributes* a) { a->SetUINT32(MF_SA_D3D11_AWARE, 1); };
    Microsoft::WRL::ComPtr<ID3D12Resource> resource;
    Microsoft::WRL::ComPtr<IMFDXGIBuffer> dxgi;
    Microsoft::WRL::ComPtr<IMFD3D12SynchronizationObjectCommands> sync;
    if (withSync) sync.Attach(new SyncObjectDouble);
    script.makeOutputBuffer = [&](IUnknown* unknown) -> Microsoft::WRL::ComPtr<IMFMediaBuffer> {
      Microsoft::WRL::ComPtr<IMFDXGIDeviceManager> manager;
      if (!unknown || FAILED(unknown->QueryInterface(IID_PPV_ARGS(&manager)))) return nullptr;
      HANDLE handle = nullptr;
      if (FAILED(manager->OpenDeviceHandle(&handle))) return nullptr;
      Microsoft::WRL::ComPtr<ID3D12Device> device;
      // The manager is asked for an ID3D12Device here, which it can give only if the decoder put a
      // Direct3D 12 device into it; otherwise device stays null and no buffer is made.
      manager->GetVideoService(handle, IID_PPV_ARGS(&device));
      manager->CloseDeviceHandle(handle);
      if (!device) return nullptr;
      D3D12_HEAP_PROPERTIES heap{};
      heap.Type = D3D12_HEAP_TYPE_DEFAULT;
      D3D12_RESOURCE_DESC desc{};
      desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
      desc.Width = 64;
      desc.Height = 64;
      desc.DepthOrArraySize = 1;
      desc.MipLevels = 1;
      desc.Format = DXGI_FORMAT_R8_UNORM;
      desc.SampleDesc.Count = 1;
      if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                 IID_PPV_ARGS(&resource))))
        return nullptr;
      Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
      // The 4096 host bytes let the fake write its output somewhere, while GetResource leads to
      // the Direct3D 12 resource. The pixels never reach that resource, so this test checks
      // identity and not picture content.
      buffer.Attach(new DXGIBufferDouble(64 * 64, resource));
      buffer.As(&dxgi);
      // The object is stored on the buffer before the decoder sees it. Without it the slot stays
      // empty, and a later value can only have been put there by the code under test.
      if (sync) dxgi->SetUnknown(kMFD3D12SynchronizationObject, sync.Get());
      return buffer;
    };
    std::vector<Microsoft::WRL::ComPtr<IMFSample>> samples;
    VideoDecoder::Ptr decoder = openKeepingSamples(script, "12", 12, &samples);
    ASSERT_TRUE(decoder);
    ASSERT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(64 * 64, 9), 0, true)), 0);
    std::vector<VideoFrame> frames = takeAll(*decoder);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(resource && dxgi);
    std::shared_ptr<abi::NativeVideoBuffer> native = frames[0].nativeBuffer();
    ASSERT_TRUE(native);
    EXPECT_FALSE(frames[0].buffer(0));
    const auto* record = static_cast<const abi::D3D12NativeResource*>(native->map(abi::NativeVideoBuffer::Native, nullptr));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->resource, resource.Get());
    // The double reports subresource 0, which the record must repeat as the slice.
    EXPECT_EQ(record->subresource, 0);
    EXPECT_FALSE(record->fence);
    Microsoft::WRL::ComPtr<IMFD3D12SynchronizationObjectCommands> onBuffer;
    // If nothing is stored the pointer stays null, so the comparison below covers both outcomes
    // without a sync object of the test's: one made and set on the buffer, or none at all.
    dxgi->GetUnknown(kMFD3D12SynchronizationObject, IID_PPV_ARGS(&onBuffer));
    EXPECT_EQ(record->sync, onBuffer.Get());
    if (withSync) {
      EXPECT_EQ(record->sync, sync.Get());
    }
    decoder->close();
    frames.clear();
    ASSERT_EQ(samples.size(), 1u);
    expectSampleHeldByItsBuffer(samples[0].Get(), std::move(native));
  }
}

// The output stream of a Direct3D 11 transform gets the sharing and bind flags of the options on Windows 8
// or later (the rule is tested for every system in mft_video_rules_test.cpp); other devices and a
// transform without output stream attributes get nothing, and a non-numeric option fails the open where
// the options are read. Wine's prefix reports Windows 7, where nothing is set or read.
TEST_F(MFTVideoFakeTest, Direct3D11OutputStreamAttributesFollowTheOptions) {
  int32_t version[3] = {};
  // Two numbers are requested, major and minor. Windows 8 is 6.2, so 6.1 counts as older and 10.0
  // passes on the major number alone.
  platform::getOsVersion(version, 2);
  const bool windows8 = version[0] > 6 || (version[0] == 6 && version[1] >= 2);
  // Stands for "not set" and differs from each value the rows expect to find, including the 0 that
  // "kmt" gives for the mutex attribute.
  constexpr UINT32 kNone = 0xFFFFFFFF;
  struct Case {
    const char* what;
    const char* d3d;
    bool attributes;  // the transform has output stream attributes
    std::vector<std::pair<const char*, const char*>> options;
    bool opens;
    UINT32 shared, withoutMutex, bindFlags;  // kNone: not set
  };
  // By default the output is shared without a mutex and bound as a shader resource. "kmt" changes
  // the mutex value to 0, and "nthandle" forces sharing even when "shared" is 0. With sharing and
  // shader resource both off, nothing is written at all.
  const Case cases[] = {
      {"defaults", "11", true, {}, true, 1, 1, D3D11_BIND_SHADER_RESOURCE},
      {"kmt", "11", true, {{"kmt", "1"}}, true, 1, 0, D3D11_BIND_SHADER_RESOURCE},
      {"not shared, no shader resource", "11", true, {{"shared", "0"}, {"shader_resource", "0"}}, true, kNone, kNone, kNone},
      {"nthandle wins over shared 0", "11", true, {{"nthandle", "1"}, {"shared", "0"}}, true, 1, 1, D3D11_BIND_SHADER_RESOURCE},
      {"no device manager", "0", true, {}, true, kNone, kNone, kNone},
      {"E_NOTIMPL is no error", "11", false, {}, true, kNone, kNone, kNone},
      {"a non-numeric option", "11", true, {{"kmt", "yes"}}, !windows8, kNone, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTransformScript script = nv12Script(64, 64);
    script.outputStreamAttributes = c.attributes;
    script.fillAttributes = [](IMFAttributes* a) { a->SetUINT32(MF_SA_D3D11_AWARE, 1); };
    auto reg = registerFake(script);
    VideoDecoder::Ptr decoder = makeDecoder(vc1Of(64, 64), {{"d3d", c.d3d}});
    ASSERT_TRUE(decoder);
    for (const auto& [key, value] : c.options) decoder->set(key, value);
    // The row with a non-numeric option opens on an older system, where the options are not read,
    // and fails from Windows 8 on.
    ASSERT_EQ(decoder->open(), c.opens);
    decoder->close();
    if (!c.opens) continue;
    // The ComPtr takes its own reference while the record is being read, so the attributes can be
    // examined after the decoder was closed.
    Microsoft::WRL::ComPtr<IMFAttributes> set = reg->record()->read([](auto& r) { return r.outputStreamAttributes; });
    const auto value = [&set](const GUID& key) {
      // Starting from kNone makes a missing attribute store and a missing key look the same: both
      // read as "not set".
      UINT32 v = kNone;
      if (set) set->GetUINT32(key, &v);
      return v;
    };
    EXPECT_EQ(value(MF_SA_D3D11_SHARED), windows8 ? c.shared : kNone);
    EXPECT_EQ(value(MF_SA_D3D11_SHARED_WITHOUT_MUTEX), windows8 ? c.withoutMutex : kNone);
    EXPECT_EQ(value(MF_SA_D3D11_BINDFLAGS), windows8 ? c.bindFlags : kNone);
  }
}

// ---- DXGI device manager ----------------------------------------------------------------------------

TEST(DXGIDeviceManager, NothingBeforeADeviceAndTheSecondDeviceReplacesTheFirst) {
  int opens = 0;
  ModuleAccess counting = systemModules();
  // The replacement counts each load and passes it on to the real function, so the manager works
  // as usual while the test sees how often a library is requested.
  counting.open = [&opens](const std::string& name, std::string* error) {
    ++opens;
    return systemModules().open(name, error);
  };
  DXGIDeviceManager manager(counting);
  EXPECT_EQ(manager.create(), nullptr);
  EXPECT_EQ(opens, 0) << "create before a device loads nothing";
  ASSERT_TRUE(manager.createD3D11Device(nullptr, 0, 0, 0));
  // The reference keeps the first device alive. If it were released, the second device could be
  // created at the same address and the comparison below would fail by chance.
  Microsoft::WRL::ComPtr<IUnknown> first = manager.device();
  ASSERT_TRUE(manager.createD3D11Device(nullptr, 0, 0, 0));
  EXPECT_NE(manager.device(), first.Get());
  Microsoft::WRL::ComPtr<IMFDXGIDeviceManager> mgr;
  // create() hands its reference to the caller, so Attach takes it over without adding one.
  mgr.Attach(manager.create());
  ASSERT_TRUE(mgr);
  // Two devices and one manager together cost a single library load through this access object.
  EXPECT_EQ(opens, 1);
  HANDLE handle = nullptr;
  ASSERT_TRUE(SUCCEEDED(mgr->OpenDeviceHandle(&handle)));
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  EXPECT_TRUE(SUCCEEDED(mgr->GetVideoService(handle, IID_PPV_ARGS(&device))));
  Microsoft::WRL::ComPtr<IUnknown> same;
  // Pointers to different interfaces of one object may differ. Both sides are therefore converted
  // to IUnknown, the one pointer COM guarantees to be equal for the same object.
  if (device) device.As(&same);
  Microsoft::WRL::ComPtr<IUnknown> held;
  manager.device()->QueryInterface(IID_PPV_ARGS(&held));
  EXPECT_EQ(same.Get(), held.Get()) << "the manager gives the second device";
  mgr->CloseDeviceHandle(handle);
}

TEST(DXGIDeviceManager, WithoutTheFunctionInMfplatItTriesMshtmlmedia) {
  ModuleAccess modules = systemModules();
  // Only the lookup of this one name fails; other symbols still resolve, so creating the device
  // works and the failure is limited to the manager function.
  modules.symbol = [](void* module, const char* name) -> void* {
    return std::string(name) == "MFCreateDXGIDeviceManager" ? nullptr : systemModules().symbol(module, name);
  };
  // The second library is made to fail with an error text, so the result does not depend on
  // whether the machine has it.
  modules.open = [](const std::string& name, std::string* error) -> void* {
    if (name == "mshtmlmedia.dll") {
      if (error) *error = "not on this system";
      return nullptr;
    }
    return systemModules().open(name, error);
  };
  DXGIDeviceManager manager(modules);
  ASSERT_TRUE(manager.createD3D11Device(nullptr, 0, 0, 0));
  test::LogCapture log;
  // With both libraries exhausted create() returns null although a device exists. The two log
  // lines show the order: the function is missed first, and then the other library is tried.
  EXPECT_EQ(manager.create(), nullptr);
  EXPECT_FALSE(log.containing("MFCreateDXGIDeviceManager is not found in mfplat.dll. try mshtmlmedia.dll").empty());
  EXPECT_FALSE(log.containing("Failed to load mshtmlmedia.dll").empty());
}

}  // namespace
}  // namespace zel
