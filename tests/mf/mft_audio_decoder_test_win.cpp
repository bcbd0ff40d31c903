// The audio decoder "MFT": the system's AAC transform against ffmpeg's decoding, and scripted transforms
// for the output formats, sample counts, refusals and asynchronous delivery.
#include <gtest/gtest.h>

#include <mfapi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "mf/mf_sdk_guids_win.h"
#include "mf/mft_audio_decoder_win.h"
#include "support/fake_transform_win.h"
#include "support/host_shell.h"
#include "support/log_capture.h"
#include "support/mf_fixtures.h"

namespace zel {
namespace {

using abi::AudioCodecParameters;
using abi::AudioDecoder;
using abi::AudioFormat;
using abi::AudioFrame;
using test::FakeTransformRegistration;
using test::FakeTransformScript;

// The times are in seconds and may be negative, as for a packet that holds priming. The shared
// helper's last argument is true for every packet made here.
abi::Packet packetOf(const std::vector<uint8_t>& bytes, double pts) { return test::packetOf(bytes, pts, true); }

std::shared_ptr<abi::Buffer> bufferOf(const std::vector<uint8_t>& bytes) {
  return MemBuffer::create(static_cast<int64_t>(bytes.size()), bytes.data());
}

// Returns the decoder with its parameters set but not yet opened, so that a test can still set
// properties such as "copy", "pool" or "async", which have to be in place before open(). The
// result is null when nothing can be created under the name, hence the ASSERT_TRUE in the callers.
AudioDecoder::Ptr makeDecoder(const AudioCodecParameters& p) {
  AudioDecoder::Ptr decoder = AudioDecoder::create("MFT", &p);
  if (decoder) decoder->set(p);
  return decoder;
}

// The stream parameters of the tool's AAC clip, as a demuxer gives them.
AudioCodecParameters aacParameters(const test::AacFixture& clip) {
  AudioCodecParameters p;
  p.codec = "aac";
  // Planar floats are named here, yet the decoded frames are expected to be interleaved F32: the
  // output follows the transform's type, not this field.
  p.sampleFormat = AudioFormat::F32P;
  p.channels = clip.channels;
  p.sampleRate = clip.sampleRate;
  // An AAC packet of this clip decodes to 1024 samples per channel, which is also the step the
  // tests use for packet times: 1024 / 48000 is about 21.3 ms.
  p.frameSize = 1024;
  p.extra = bufferOf(clip.audioSpecificConfig);
  return p;
}

// Every queued frame, in order.
std::vector<AudioFrame> takeAll(AudioDecoder& decoder) {
  std::vector<AudioFrame> frames;
  AudioFrame frame;
  while (decoder.take(&frame) > 0) frames.push_back(frame);
  return frames;
}

// Joins the sample bytes of the frames for comparison with a reference. Reading plane 0 alone is
// enough only because the output is interleaved; a planar frame would lose its other channels
// here. A frame without data adds nothing, so it shows up as a short result in the callers' size
// checks.
std::vector<uint8_t> bytesOf(const std::vector<AudioFrame>& frames) {
  std::vector<uint8_t> bytes;
  for (const AudioFrame& f : frames) {
    const auto plane = f.buffer(0);
    if (!plane || !plane->constData()) continue;
    // validSize() bounds the copy, so that bytes of the buffer beyond the frame's samples do not
    // enter the comparison.
    bytes.insert(bytes.end(), plane->constData(), plane->constData() + f.validSize());
  }
  return bytes;
}

// The tests feed packets through decode(), empty the queue with takeAll() after each one, and
// finish with an End packet where the transform may still hold samples. Those on real AAC compare
// with the ffmpeg tool's samples and are skipped without a host shell; the others register a
// scripted transform for a subtype before open(). They keep the registration in a local declared
// ahead of the decoder, so that it is destroyed after the decoder.
class MFTAudioDecoderTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without Media
  // Foundation started.
  void SetUp() override { ASSERT_TRUE(test::startMediaFoundationForTests()); }

  // A scripted transform for the mp3 subtype (the system has none), with PCM-like output types.
  std::unique_ptr<FakeTransformRegistration> registerFake(FakeTransformScript script, const GUID& subtype = MFAudioFormat_MP3) {
    auto r = std::make_unique<FakeTransformRegistration>(MFT_CATEGORY_AUDIO_DECODER, MFMediaType_Audio, subtype,
                                                         std::move(script));
    // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and cannot
    // stand in a function that returns one.
    EXPECT_TRUE(r->ok());
    return r;
  }

  // Describes a transform with a single output type at 48 kHz and room for 8192 output bytes. The
  // type carries neither valid bits nor a channel mask, so the decoder has to work out its format
  // from the bits per sample and the channel count.
  static FakeTransformScript pcmScript(const GUID& subtype, UINT32 bits, UINT32 channels) {
    FakeTransformScript script;
    script.outputTypes = 1;
    script.outputSize = 8192;
    script.outputSubtype = subtype;
    // The values are captured by copy because the script keeps this function and calls it after
    // pcmScript() has returned; references to the parameters would dangle.
    script.fillOutputType = [bits, channels](IMFMediaType* type) {
      type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
      type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
      type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    };
    return script;
  }

  // The tool's second of AAC and an open decoder on it; null (a failure) when either cannot be made.
  static AudioDecoder::Ptr openAac(test::AacFixture* clip) {
    test::MFFixtureDirectory dir;
    // The comma operator records the failure first and then returns null. The fixture directory
    // lasts only for this call, so callers work from the frames, config and samples held in the
    // clip.
    if (!test::makeAacFixture(dir, 48000, 2, 1.0, clip)) return ADD_FAILURE() << "the tool made no clip", nullptr;
    AudioDecoder::Ptr decoder = makeDecoder(aacParameters(*clip));
    if (!decoder || !decoder->open()) return ADD_FAILURE() << "no decoder opens", nullptr;
    return decoder;
  }

  // Has no extra data and no frame size. The F32P named here does not decide the output: the tests
  // expect the sample format of the script's output type.
  static AudioCodecParameters mp3Parameters() {
    AudioCodecParameters p;
    p.codec = "mp3";
    p.sampleFormat = AudioFormat::F32P;
    p.channels = 2;
    p.sampleRate = 48000;
    return p;
  }
};

TEST_F(MFTAudioDecoderTest, RegisteredAsMFT) {
  const auto& names = AudioDecoder::registered();
  EXPECT_NE(std::find(names.begin(), names.end(), "MFT"), names.end());
  AudioCodecParameters p = mp3Parameters();
  // The decoder is created but not opened, so this test needs no transform for mp3.
  AudioDecoder::Ptr decoder = makeDecoder(p);
  ASSERT_TRUE(decoder);
  EXPECT_STREQ(decoder->name(), "MFT");
}

// The decoding must match the tool's bit for bit whether the frames refer to the transform's
// memory or to a copy. No packet carries skip samples here, so the priming stays in and both
// streams start at the same sample.
TEST_F(MFTAudioDecoderTest, AacFramesEqualFfmpegsSamplesWithAndWithoutCopies) {
  if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  test::MFFixtureDirectory dir;
  test::AacFixture clip;
  ASSERT_TRUE(test::makeAacFixture(dir, 48000, 2, 1.0, &clip));
  for (const char* copy : {"0", "1"}) {
    SCOPED_TRACE(copy);
    AudioDecoder::Ptr decoder = makeDecoder(aacParameters(clip));
    ASSERT_TRUE(decoder);
    decoder->set("copy", copy);
    ASSERT_TRUE(decoder->open());
    std::vector<AudioFrame> frames;
    // The first packet lies before 0, as a container's priming shift puts it.
    const double first = -1024.0 / clip.sampleRate;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
      // decode() returns the bytes it did not take, so 0 means the whole packet went in. At 48 kHz
      // the packets lie at -21.3 ms, 0 ms, 21.3 ms and so on.
      ASSERT_EQ(decoder->decode(packetOf(clip.frames[i], first + i * 1024.0 / clip.sampleRate)), 0) << i;
      for (AudioFrame& f : takeAll(*decoder)) frames.push_back(std::move(f));
    }
    // The End packet drains the transform and answers INT_MAX. The frames it brings out are in the
    // queue afterwards, so one more takeAll() is needed or the tail of the clip is lost.
    EXPECT_EQ(decoder->decode(abi::Packet::make(abi::Packet::End)), INT_MAX);
    for (AudioFrame& f : takeAll(*decoder)) frames.push_back(std::move(f));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].format().sampleFormat(), AudioFormat::F32);
    EXPECT_EQ(frames[0].format().channels(), 2);
    // Every time lies among the packet times (the transform's own may wrap through unsigned).
    EXPECT_NEAR(frames[0].timestamp(), first, 1e-3);
    // The clip lasts one second, so 1.1 leaves a little room. Media Foundation counts in units of
    // 100 ns: the first time, about -213333 units, would come out near 1.8e12 seconds if read as
    // unsigned, far above the limit.
    for (size_t k = 1; k < frames.size(); ++k) {
      EXPECT_GT(frames[k].timestamp(), frames[k - 1].timestamp()) << k;
      EXPECT_LT(frames[k].timestamp(), 1.1) << k;
    }
    const std::vector<uint8_t> decoded = bytesOf(frames);
    const size_t referenceBytes = clip.samples.size() * sizeof(float);
    // The comparison below covers only the length both sides share and would pass on no data at
    // all, so a lower bound on the decoded size has to come first.
    EXPECT_GE(decoded.size(), referenceBytes * 9 / 10) << "most of the second comes out";
    const size_t common = std::min(decoded.size(), referenceBytes);
    EXPECT_EQ(std::memcmp(decoded.data(), clip.samples.data(), common), 0);
    EXPECT_TRUE(decoder->close());
  }
}

// The packets' skip samples (a container's priming and padding) are left out as FFmpeg's decoder leaves
// them out: the tool's ADTS decoding keeps the priming, so the decoder's samples are the tool's from the
// 1024th on, the first frame is the second packet's at 0 s, and the last ends 700 samples early.
TEST_F(MFTAudioDecoderTest, AacPrimingAndPaddingOfTheSkipSamplesAreLeftOut) {
  if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  test::AacFixture clip;
  AudioDecoder::Ptr decoder = openAac(&clip);
  ASSERT_TRUE(decoder);
  // Packs the two counts as little-endian 32-bit numbers, the start at byte 0 and the end at byte
  // 4, and leaves the last two bytes zero. For example 1024 (0x400) becomes 00 04 00 00 and 700
  // (0x2BC) becomes BC 02 00 00.
  auto skip = [](uint32_t start, uint32_t end) {
    std::vector<uint8_t> bytes(10, 0);
    for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<uint8_t>(start >> (8 * i));
      bytes[4 + i] = static_cast<uint8_t>(end >> (8 * i));
    }
    return bytes;
  };
  const double first = -1024.0 / clip.sampleRate;
  std::vector<AudioFrame> frames;
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    abi::Packet packet = packetOf(clip.frames[i], first + i * 1024.0 / clip.sampleRate);
    // Key 11 is where the decoder looks for skip samples. 1024 is exactly the first packet's whole
    // output, so that packet must give no frame at all, not an empty one.
    if (i == 0) packet.sideData[11] = skip(1024, 0);
    if (i + 1 == clip.frames.size()) packet.sideData[11] = skip(0, 700);
    ASSERT_EQ(decoder->decode(packet), 0) << i;
    for (AudioFrame& f : takeAll(*decoder)) frames.push_back(std::move(f));
  }
  EXPECT_EQ(decoder->decode(abi::Packet::make(abi::Packet::End)), INT_MAX);
  for (AudioFrame& f : takeAll(*decoder)) frames.push_back(std::move(f));
  // One frame less than there are packets: the first is dropped whole, while the last is only
  // shortened, to 1024 - 700 = 324 samples.
  ASSERT_EQ(frames.size(), clip.frames.size() - 1);
  EXPECT_NEAR(frames[0].timestamp(), 0.0, 1e-3);
  EXPECT_EQ(frames.back().samplesPerChannel(), 1024 - 700);
  const std::vector<uint8_t> decoded = bytesOf(frames);
  const size_t primingBytes = 1024 * clip.channels * sizeof(float);
  const size_t referenceBytes = clip.samples.size() * sizeof(float);
  // The sizes are unsigned, so without this check the subtractions below could wrap to a huge
  // number. For stereo floats the priming is 1024 * 2 * 4 = 8192 bytes and the padding 700 * 2 * 4
  // = 5600.
  ASSERT_GT(referenceBytes, primingBytes + 700 * clip.channels * sizeof(float));
  EXPECT_EQ(decoded.size(), referenceBytes - primingBytes - 700 * clip.channels * sizeof(float));
  const size_t common = std::min(decoded.size(), referenceBytes - primingBytes);
  EXPECT_EQ(std::memcmp(decoded.data(), reinterpret_cast<const uint8_t*>(clip.samples.data()) + primingBytes, common), 0);
}

// A seek back: after the flush every frame is of the packets given since, at their times.
TEST_F(MFTAudioDecoderTest, AfterAFlushTheFramesAreThoseOfTheNewPacketsAtTheirTimes) {
  if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  test::AacFixture clip;
  AudioDecoder::Ptr decoder = openAac(&clip);
  ASSERT_TRUE(decoder);
  const double frame = 1024.0 / clip.sampleRate;
  // One second at 48 kHz makes about 47 packets, so 30 are there to index. They are given times
  // from 10 s on, which makes any frame left over from them easy to tell from the new ones near 0
  // s.
  for (size_t i = 0; i < 30; ++i) {
    ASSERT_EQ(decoder->decode(packetOf(clip.frames[i], 10 + i * frame)), 0) << i;
    takeAll(*decoder);
  }
  decoder->flush(true);
  std::vector<AudioFrame> frames;
  for (size_t i = 0; i < 20; ++i) {
    ASSERT_EQ(decoder->decode(packetOf(clip.frames[i], i * frame)), 0) << i;
    for (AudioFrame& f : takeAll(*decoder)) frames.push_back(std::move(f));
  }
  EXPECT_EQ(decoder->decode(abi::Packet::make(abi::Packet::End)), INT_MAX);
  for (AudioFrame& f : takeAll(*decoder)) frames.push_back(std::move(f));
  // The exact count matters in both directions: a 21st frame would be one the transform kept
  // across the flush, and a missing one would be a new packet's output lost to it.
  ASSERT_EQ(frames.size(), 20u);
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_NEAR(frames[k].timestamp(), k * frame, 1e-3) << "frame " << k;
}

// The same 8192 bytes are read in three ways. With two channels they make 2048 samples per channel
// as s16, 4096 as u8 and 1024 as f32.
TEST_F(MFTAudioDecoderTest, PcmAndFloatOutputTypesGiveTheirSampleFormats) {
  struct Case {
    const char* what;
    GUID subtype;
    UINT32 bits;
    AudioFormat::SampleFormat format;
  };
  const Case cases[] = {
      {"s16", MFAudioFormat_PCM, 16, AudioFormat::S16},
      {"u8", MFAudioFormat_PCM, 8, AudioFormat::U8},
      {"f32", MFAudioFormat_Float, 32, AudioFormat::F32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reg = registerFake(pcmScript(c.subtype, c.bits, 2));
    AudioDecoder::Ptr decoder = makeDecoder(mp3Parameters());
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->open());
    const std::vector<uint8_t> input(8192, 0x11);
    ASSERT_EQ(decoder->decode(packetOf(input, 0.5)), 0);
    const std::vector<AudioFrame> frames = takeAll(*decoder);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].format().sampleFormat(), c.format);
    EXPECT_EQ(frames[0].samplesPerChannel(), static_cast<int>(8192 / (c.bits / 8) / 2));
    EXPECT_DOUBLE_EQ(frames[0].timestamp(), 0.5);
    const std::vector<uint8_t> bytes = bytesOf(frames);
    ASSERT_EQ(bytes.size(), 8192u);
    // The scripted transform gives back the input bytes XORed with kOutputMask, so the check tells
    // its output from input that was merely passed through.
    EXPECT_EQ(bytes[0], 0x11 ^ test::kOutputMask);
  }
}

TEST_F(MFTAudioDecoderTest, APartialSampleFrameIsLeftOutNotClaimed) {
  auto reg = registerFake(pcmScript(MFAudioFormat_Float, 32, 2));
  AudioDecoder::Ptr decoder = makeDecoder(mp3Parameters());
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->open());
  test::LogCapture log;
  // A stereo float sample frame takes 8 bytes, so 8191 bytes hold 1023 whole ones (8184 bytes) and
  // 7 bytes that must be left out. The log capture is made before this call because the warning is
  // written during it.
  ASSERT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(8191, 1), 0)), 0);
  const std::vector<AudioFrame> frames = takeAll(*decoder);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].samplesPerChannel(), 1023);
  EXPECT_LE(frames[0].validSize(), 8191);
  EXPECT_FALSE(log.containing("partial sample frame").empty());
}

// With the sample pool, a released sample goes back to the transform: a plane kept past its frame must
// still hold it, with and without copies.
TEST_F(MFTAudioDecoderTest, APlaneKeptAfterItsFrameIsNotOverwrittenByLaterPackets) {
  for (const char* copy : {"0", "1"}) {
    SCOPED_TRACE(copy);
    auto reg = registerFake(pcmScript(MFAudioFormat_Float, 32, 2));
    AudioDecoder::Ptr decoder = makeDecoder(mp3Parameters());
    ASSERT_TRUE(decoder);
    decoder->set("pool", "1");
    decoder->set("copy", copy);
    ASSERT_TRUE(decoder->open());
    ASSERT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(8192, 0x11), 0)), 0);
    // This outlives the frames in the inner scope, so that from there on the plane alone has to
    // keep the sample's memory from being reused.
    std::shared_ptr<const abi::Buffer> kept;
    {
      std::vector<AudioFrame> frames = takeAll(*decoder);
      ASSERT_EQ(frames.size(), 1u);
      kept = frames[0].buffer(0);
    }
    ASSERT_TRUE(kept && kept->constData());
    // Several packets with another fill give the pool the chance to hand the first sample out
    // again; if it did, the kept bytes would turn into 0x22 ^ kOutputMask.
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(8192, 0x22), 0.1 * (i + 1))), 0);
      takeAll(*decoder);
    }
    EXPECT_EQ(kept->constData()[0], 0x11 ^ test::kOutputMask);
    EXPECT_EQ(kept->constData()[8191], 0x11 ^ test::kOutputMask);
  }
}

// An output sample of several buffers: the frame's one interleaved plane holds every buffer's bytes.
TEST_F(MFTAudioDecoderTest, AnOutputSampleOfTwoBuffersGivesAFrameOfBoth) {
  FakeTransformScript script = pcmScript(MFAudioFormat_Float, 32, 2);
  script.providesSamples = true;
  script.outputSize = 4096;
  // Appends a second buffer to the transform's own 4096 bytes, with a fill that is not masked, so
  // the two halves can be told apart. If the allocation fails the sample stays at one buffer and
  // the size checks below report it.
  script.fillOutputSample = [](IMFSample* sample) {
    Microsoft::WRL::ComPtr<IMFMediaBuffer> second;
    if (FAILED(MFCreateMemoryBuffer(4096, &second))) return;
    BYTE* data = nullptr;
    second->Lock(&data, nullptr, nullptr);
    std::memset(data, 0x77, 4096);
    second->Unlock();
    // A new memory buffer has a current length of 0, so without this its bytes would not count as
    // part of the sample. AddBuffer takes its own reference, which keeps the buffer alive after
    // the ComPtr is gone.
    second->SetCurrentLength(4096);
    sample->AddBuffer(second.Get());
  };
  auto reg = registerFake(script);
  for (const char* copy : {"0", "1"}) {
    SCOPED_TRACE(copy);
    AudioDecoder::Ptr decoder = makeDecoder(mp3Parameters());
    ASSERT_TRUE(decoder);
    decoder->set("copy", copy);
    ASSERT_TRUE(decoder->open());
    ASSERT_EQ(decoder->decode(packetOf(std::vector<uint8_t>(4096, 0x11), 0)), 0);
    const std::vector<AudioFrame> frames = takeAll(*decoder);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].samplesPerChannel(), 8192 / 4 / 2);
    const std::vector<uint8_t> bytes = bytesOf(frames);
    ASSERT_EQ(bytes.size(), 8192u);
    EXPECT_EQ(bytes[0], 0x11 ^ test::kOutputMask);
    EXPECT_EQ(bytes[4095], 0x11 ^ test::kOutputMask);
    // Bytes 4095 and 4096 are the two sides of the seam: a gap, an overlap or a swapped order of
    // the buffers would show here.
    EXPECT_EQ(bytes[4096], 0x77);
    EXPECT_EQ(bytes[8191], 0x77);
  }
}

TEST_F(MFTAudioDecoderTest, AsynchronousOutputReachesTheQueueThroughTheDecodeThread) {
  FakeTransformScript script = pcmScript(MFAudioFormat_PCM, 16, 2);
  script.async = true;
  script.delay = 1;
  auto reg = registerFake(script);
  AudioDecoder::Ptr decoder = makeDecoder(mp3Parameters());
  ASSERT_TRUE(decoder);
  decoder->set("async", "1");
  ASSERT_TRUE(decoder->open());
  std::vector<AudioFrame> frames;
  for (int i = 0; i < 6; ++i) {
    int left = 0;
    const std::vector<uint8_t> input(4096, static_cast<uint8_t>(i));
    // An asynchronous transform takes input only when it has asked for some. Until then decode()
    // hands the whole packet back by returning its 4096 bytes, and the same packet is offered
    // again. The loop body is empty because the condition does the work, and the limit of 100
    // turns a stall into a failure.
    for (int attempt = 0; attempt < 100 && (left = decoder->decode(packetOf(input, i * 0.01))) == 4096; ++attempt) {
    }
    ASSERT_EQ(left, 0) << i;
    for (AudioFrame& f : takeAll(*decoder)) frames.push_back(std::move(f));
  }
  EXPECT_EQ(decoder->decode(abi::Packet::make(abi::Packet::End)), INT_MAX);
  // Outputs the work-queue threads made after the end wait until the next take on this thread.
  for (int round = 0; round < 2000 && frames.size() < 6; ++round)
    for (AudioFrame& f : takeAll(*decoder)) frames.push_back(std::move(f));
  ASSERT_EQ(frames.size(), 6u);
  // Each packet was filled with its own index, so the first byte proves that the frames come out
  // in the order of the packets.
  for (int i = 0; i < 6; ++i) {
    const auto plane = frames[i].buffer(0);
    ASSERT_TRUE(plane && plane->constData());
    EXPECT_EQ(plane->constData()[0], static_cast<uint8_t>(i) ^ test::kOutputMask) << i;
  }
}

TEST_F(MFTAudioDecoderTest, FlacIsBlacklistedByDefaultAndItsInputTypeCarriesTheBlockSize) {
  FakeTransformScript script = pcmScript(MFAudioFormat_PCM, 16, 2);
  auto reg = registerFake(script, MFAudioFormat_FLAC);
  // A bare STREAMINFO of 34 bytes. The maximum block size is the big-endian number in bytes 2 and
  // 3, here 0x1200 = 4608 samples.
  std::vector<uint8_t> info(34, 0);
  info[2] = 0x12;
  info[3] = 0x00;
  AudioCodecParameters p = mp3Parameters();
  p.codec = "flac";
  p.sampleFormat = AudioFormat::S16;
  p.extra = bufferOf(info);
  {
    AudioDecoder::Ptr decoder = makeDecoder(p);
    ASSERT_TRUE(decoder);
    test::LogCapture log;
    EXPECT_FALSE(decoder->open());
    EXPECT_FALSE(log.containing("flac is in blacklist").empty());
  }
  {
    AudioDecoder::Ptr decoder = makeDecoder(p);
    ASSERT_TRUE(decoder);
    decoder->set("blacklist", "");
    ASSERT_TRUE(decoder->open());
    // Reads back the input type the decoder set on the scripted transform; the ComPtr holds it for
    // the checks that follow.
    Microsoft::WRL::ComPtr<IMFMediaType> type = reg->record()->read([](auto& r) { return r.inputType; });
    ASSERT_TRUE(type);
    UINT32 maxBlock = 0;
    EXPECT_TRUE(SUCCEEDED(type->GetUINT32(kMFFlacMaxBlockSize, &maxBlock)));
    EXPECT_EQ(maxBlock, 0x1200u);
    decoder->close();
  }
  {
    p.extra = bufferOf({0x10, 0x00, 0x12});  // too short for the block size
    AudioDecoder::Ptr decoder = makeDecoder(p);
    ASSERT_TRUE(decoder);
    decoder->set("blacklist", "");
    test::LogCapture log;
    EXPECT_FALSE(decoder->open());
    // The blacklist refuses this codec too, so the message is what shows that the length of the
    // extra data was the cause.
    EXPECT_FALSE(log.containing("FLAC extra data of 3 bytes").empty());
  }
}

TEST_F(MFTAudioDecoderTest, AacUserDataAndOtherCodecsExtraData) {
  struct Case {
    const char* codec;
    GUID subtype;
    std::vector<uint8_t> extra;
    std::vector<uint8_t> userData;  // empty: none set
  };
  // The expected blob is 12 zero bytes followed by the two config bytes, 14 in all. mp3 extra
  // data, by contrast, goes into the type unchanged.
  std::vector<uint8_t> aacBlob(12, 0);
  aacBlob.push_back(0x11);
  aacBlob.push_back(0x90);
  const Case cases[] = {
      {"aac", MFAudioFormat_AAC, {0x11, 0x90}, aacBlob},
      {"aac", MFAudioFormat_AAC, {}, {}},
      {"mp3", MFAudioFormat_MP3, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.extra.size()));
    auto reg = registerFake(pcmScript(MFAudioFormat_PCM, 16, 2), c.subtype);
    AudioCodecParameters p = mp3Parameters();
    p.codec = c.codec;
    if (!c.extra.empty()) p.extra = bufferOf(c.extra);
    AudioDecoder::Ptr decoder = makeDecoder(p);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->open());
    Microsoft::WRL::ComPtr<IMFMediaType> type = reg->record()->read([](auto& r) { return r.inputType; });
    // Fails also when open() picked some other transform than the scripted one, which would then
    // have no input type on record.
    ASSERT_TRUE(type);
    UINT32 size = 0;
    const HRESULT hr = type->GetBlobSize(MF_MT_USER_DATA, &size);
    if (c.userData.empty()) {
      // Without extra data the attribute has to be absent, not present with an empty blob.
      EXPECT_EQ(hr, MF_E_ATTRIBUTENOTFOUND);
    } else {
      std::vector<uint8_t> blob(size);
      ASSERT_TRUE(SUCCEEDED(type->GetBlob(MF_MT_USER_DATA, blob.data(), size, &size)));
      EXPECT_EQ(blob, c.userData);
    }
    UINT32 payload = 7;
    // The payload type belongs only to AAC that comes with a config, so this compares presence
    // with that condition; the value itself is not checked.
    EXPECT_EQ(SUCCEEDED(type->GetUINT32(MF_MT_AAC_PAYLOAD_TYPE, &payload)), c.subtype == MFAudioFormat_AAC && !c.extra.empty());
    decoder->close();
  }
}

// The refusal comes from open(), not from creating the decoder, and the log must name the codec.
TEST_F(MFTAudioDecoderTest, UnmappedCodecsAreRefused) {
  AudioCodecParameters p = mp3Parameters();
  p.codec = "no-such-codec";
  AudioDecoder::Ptr decoder = makeDecoder(p);
  ASSERT_TRUE(decoder);
  test::LogCapture log;
  EXPECT_FALSE(decoder->open());
  EXPECT_FALSE(log.containing("codec is not supported: no-such-codec").empty());
}

}  // namespace
}  // namespace zel
