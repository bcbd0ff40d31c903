// MFTCodec on the system's own transforms (under Wine: the H.264 and AAC decoders over GStreamer), with
// clips and reference decodings made by the host's ffmpeg tool.
#include <gtest/gtest.h>

#include <mfapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "core/mem_buffer.h"
#include "support/fake_transform_win.h"
#include "support/host_shell.h"
#include "support/mf_fixtures.h"
#include "support/test_mft_codec_win.h"

namespace zel {
namespace {

using test::TestMFTCodec;

// Decodes real H.264 and AAC clips through MFTCodec and compares the output byte for byte with
// reference decodings, after checking which of several listed transforms gets opened. Each test
// sets the codec's scoring and input-type callbacks before openCodec, then alternates decodePacket
// with output calls and finishes with an End packet. Fixtures come from the host's tool, so the
// whole group is skipped where no host shell is available.
struct Options : abi::Property {};

// GetGUID's result is not checked: a type without a subtype is meant to compare as GUID_NULL,
// which equals none of the formats the callbacks look for.
GUID subtypeOf(IMFAttributes* type) {
  GUID subtype = GUID_NULL;
  type->GetGUID(MF_MT_SUBTYPE, &subtype);
  return subtype;
}

using test::packetOf;

// Output calls until one gives nothing new (a synchronous transform's queued frames).
void pullOutputs(TestMFTCodec& codec) {
  // The bound of 64 ends the loop even if a transform kept producing output, so a test fails on
  // its counts instead of hanging.
  for (int calls = 0; calls < 64; ++calls) {
    const size_t before = codec.outputCount();
    // A successful call that adds no output also ends the loop, since success alone does not mean
    // that a frame came.
    if (!codec.processOutput() || codec.outputCount() == before) return;
  }
}

class MFTRealTransformTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startMediaFoundationForTests());
    if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
  }
};

// Fakes registered for H.264 are listed before the system's decoder; "activate" reaches past them.
TEST_F(MFTRealTransformTest, ChoiceAmongFakesAndTheSystemsDecoder) {
  struct Case {
    std::map<std::string, std::string> values;
    int keptFake;  // -1: the system's decoder
  };
  const Case cases[] = {{{}, 0}, {{{"activate", "1"}}, 1}, {{{"activate", "2"}}, -1}};
  // Registered once: a retired registration stays listed, so the indices hold for all cases.
  std::vector<std::unique_ptr<test::FakeTransformRegistration>> fakes;
  // Both fakes stay registered for the whole test, giving them indices 0 and 1 and the system's
  // decoder index 2.
  for (int i = 0; i < 2; ++i)
    fakes.push_back(std::make_unique<test::FakeTransformRegistration>(MFT_CATEGORY_VIDEO_DECODER, MFMediaType_Video,
                                                                      MFVideoFormat_H264, test::FakeTransformScript{}));
  auto streams = [&](int i) {
    return fakes[i]->record()->read([](const test::FakeTransformRecord& r) {
      return std::count(r.messages.begin(), r.messages.end(), MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    // The records add up over all cases, so each case looks at the increase since these counts.
    // Exactly one begin-streaming message must go to the expected fake, and none to either when
    // the system's decoder is chosen.
    const auto before0 = streams(0), before1 = streams(1);
    TestMFTCodec codec;
    codec.inputScore = [](IMFAttributes* t) { return subtypeOf(t) == MFVideoFormat_H264 ? 1 : -1; };
    codec.outputScore = [](IMFAttributes* t) {
      // Both the fakes' own output subtype and NV12 are accepted, so the output type cannot decide
      // which transform is opened.
      return subtypeOf(t) == MFVideoFormat_NV12 || subtypeOf(t) == test::fakeOutputSubtype() ? 1 : -1;
    };
    codec.fillInput = [](IMFAttributes* t) {
      t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
      t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
      // The frame size is one 64-bit value with the width in the upper half and the height in the
      // lower, here 320 and 240.
      return SUCCEEDED(t->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(320) << 32 | 240));
    };
    struct Opts : abi::Property {} options;
    for (const auto& [key, value] : c.values) options.set(key, value);
    ASSERT_TRUE(codec.openCodec(abi::MediaType::Video, MFVideoFormat_H264, options));
    EXPECT_EQ(streams(0) - before0, c.keptFake == 0 ? 1 : 0);
    EXPECT_EQ(streams(1) - before1, c.keptFake == 1 ? 1 : 0);
  }
}

TEST_F(MFTRealTransformTest, H264FramesEqualFfmpegsAndTheEndDoesNotHang) {
  test::MFFixtureDirectory dir;
  test::H264Fixture clip;
  ASSERT_TRUE(test::makeH264Fixture(dir, 320, 240, 60, &clip));
  TestMFTCodec codec;
  codec.inputScore = [](IMFAttributes* t) { return subtypeOf(t) == MFVideoFormat_H264 ? 1 : -1; };
  codec.outputScore = [](IMFAttributes* t) { return subtypeOf(t) == MFVideoFormat_NV12 ? 1 : -1; };
  codec.fillInput = [&](IMFAttributes* t) {
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    return SUCCEEDED(t->SetUINT64(MF_MT_FRAME_SIZE, static_cast<UINT64>(clip.width) << 32 | clip.height));
  };
  Options options;
  ASSERT_TRUE(codec.openCodec(abi::MediaType::Video, MFVideoFormat_H264, options));
  EXPECT_FALSE(codec.isAsync());
  for (size_t i = 0; i < clip.accessUnits.size(); ++i) {
    // Only the first access unit is flagged as a key frame. Times advance by 40 ms in the order
    // the packets are given.
    ASSERT_EQ(codec.decodePacket(packetOf(clip.accessUnits[i], i / 25.0, i == 0)), 0) << i;
    pullOutputs(codec);
  }
  // The drain gives every picture the transform still gives out, within the end's call: an output call
  // after it finds nothing more. (Wine's transform keeps the last pictures of its pipeline back.)
  EXPECT_EQ(codec.decodePacket(abi::Packet::make(abi::Packet::End)), abi::MFTCodec::kEndOfStream);
  const size_t drained = codec.outputCount();
  pullOutputs(codec);
  EXPECT_EQ(codec.outputCount(), drained);

  const auto outputs = codec.outputs();
  // At least 40 of the 60 pictures must come, which leaves room for those kept back in the
  // pipeline. The upper limit below also keeps the reference index in range.
  EXPECT_GE(outputs.size(), 40u);
  ASSERT_LE(outputs.size(), clip.nv12Frames.size());
  const size_t frameBytes = clip.nv12Frames[0].size();
  for (size_t k = 0; k < outputs.size(); ++k) {
    // An output buffer may be larger than the picture, so only the first frameBytes bytes are
    // compared.
    ASSERT_GE(outputs[k].bytes.size(), frameBytes) << k;
    EXPECT_EQ(std::memcmp(outputs[k].bytes.data(), clip.nv12Frames[k].data(), frameBytes), 0) << "frame " << k;
  }
}

TEST_F(MFTRealTransformTest, AacSamplesEqualFfmpegs) {
  test::MFFixtureDirectory dir;
  test::AacFixture clip;
  ASSERT_TRUE(test::makeAacFixture(dir, 48000, 2, 1.0, &clip));
  TestMFTCodec codec;
  codec.inputScore = [](IMFAttributes* t) { return subtypeOf(t) == MFAudioFormat_AAC ? 1 : -1; };
  codec.outputScore = [](IMFAttributes* t) { return subtypeOf(t) == MFAudioFormat_Float ? 1 : -1; };
  codec.fillInput = [&](IMFAttributes* t) {
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, clip.sampleRate);
    t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, clip.channels);
    // Payload type 0 means raw AAC frames without ADTS headers, which is why the decoder needs the
    // configuration from the user data.
    t->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    // Payload type, profile level, structure type and a reserved word take 2 bytes each and the
    // last reserved field 4, which makes 12. The AudioSpecificConfig must start right after them.
    std::vector<uint8_t> info(12, 0);  // the rest of HEAACWAVEINFO after WAVEFORMATEX, then the config
    info.insert(info.end(), clip.audioSpecificConfig.begin(), clip.audioSpecificConfig.end());
    return SUCCEEDED(t->SetBlob(MF_MT_USER_DATA, info.data(), static_cast<UINT32>(info.size())));
  };
  Options options;
  ASSERT_TRUE(codec.openCodec(abi::MediaType::Audio, MFAudioFormat_AAC, options));
  for (size_t i = 0; i < clip.frames.size(); ++i) {
    // A frame holds 1024 samples per channel, so at 48000 Hz frame 3 starts at 3 * 1024 / 48000 =
    // 0.064 s. Each one is marked as a key frame.
    ASSERT_EQ(codec.decodePacket(packetOf(clip.frames[i], i * 1024.0 / clip.sampleRate, true)), 0) << i;
    pullOutputs(codec);
  }
  EXPECT_EQ(codec.decodePacket(abi::Packet::make(abi::Packet::End)), abi::MFTCodec::kEndOfStream);
  pullOutputs(codec);

  std::vector<uint8_t> decoded;
  for (const auto& out : codec.outputs()) decoded.insert(decoded.end(), out.bytes.begin(), out.bytes.end());
  const size_t referenceBytes = clip.samples.size() * sizeof(float);
  EXPECT_GE(decoded.size(), referenceBytes * 9 / 10) << "most of the second comes out";
  // The decoded length may differ from the reference at the end, so the exact comparison stops at
  // the shorter of the two.
  const size_t common = std::min(decoded.size(), referenceBytes);
  EXPECT_EQ(std::memcmp(decoded.data(), clip.samples.data(), common), 0);
}

}  // namespace
}  // namespace zel
