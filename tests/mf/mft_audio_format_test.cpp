// The portable rules of the "MFT" audio decoder: AAC and FLAC blobs, stream format, output-type values,
// the format of an output type, and whole samples in a decoded buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mf/mft_audio_format.h"
#include "support/log_capture.h"

namespace zel {
namespace {

using SF = AudioFormat::SampleFormat;
using Kind = MFAudioSubtypeKind;

// Builds a 34-byte STREAMINFO with the maximum block size in bytes 2 and 3, high byte first. From
// byte 4 on each byte equals its index, so a blob that is shifted or cut short cannot compare
// equal by chance.
std::vector<uint8_t> streamInfo(uint16_t maxBlock) {
  std::vector<uint8_t> info(34, 0);
  info[0] = 0x10;  // minimum block size 4096
  info[2] = static_cast<uint8_t>(maxBlock >> 8);
  info[3] = static_cast<uint8_t>(maxBlock);
  for (size_t i = 4; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i);
  return info;
}

// Media Foundation wants the fields of HEAACWAVEINFO that follow its WAVEFORMATEX, then the
// AudioSpecificConfig. Those fields take 12 bytes, and zeros in them mean raw AAC with an
// unspecified profile.
TEST(MFTAudioBlobs, AacUserDataIsTwelveZerosThenTheConfig) {
  const uint8_t config[] = {0x11, 0x90};
  const std::vector<uint8_t> blob = aacUserData(config, sizeof config);
  ASSERT_EQ(blob.size(), 14u);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(blob[12], 0x11);
  EXPECT_EQ(blob[13], 0x90);
}

TEST(MFTAudioBlobs, FlacStreamInfoWithAndWithoutTheMarker) {
  const std::vector<uint8_t> info = streamInfo(0x1200);
  FlacMetadata bare;
  ASSERT_TRUE(flacMetadata(info.data(), info.size(), &bare));
  EXPECT_EQ(bare.maxBlockSize, 0x1200u);
  // A block header of 4 bytes is put before the 34 of STREAMINFO. Its first byte 0 is the block
  // type, and the 24-bit length that follows is 0x22 = 34.
  ASSERT_EQ(bare.blocks.size(), 38u);
  EXPECT_EQ(std::vector<uint8_t>(bare.blocks.begin(), bare.blocks.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 0x22}));
  EXPECT_EQ(std::vector<uint8_t>(bare.blocks.begin() + 4, bare.blocks.end()), info);

  // "fLaC", a block header, then STREAMINFO: the size is read 8 bytes in, the blob holds it all.
  std::vector<uint8_t> marked = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
  marked.insert(marked.end(), info.begin(), info.end());
  FlacMetadata withMarker;
  ASSERT_TRUE(flacMetadata(marked.data(), marked.size(), &withMarker));
  EXPECT_EQ(withMarker.maxBlockSize, 0x1200u);
  // Extra data that has the marker is kept whole behind the 4 added bytes, so the blob is 4 + 8 +
  // 34 = 46 bytes, with the marker and its own block header still inside.
  EXPECT_EQ(withMarker.blocks.size(), 4 + marked.size());
  EXPECT_EQ(std::vector<uint8_t>(withMarker.blocks.begin() + 4, withMarker.blocks.end()), marked);
}

// The block size ends at byte 4 of a bare STREAMINFO and at byte 12 when the marker and a block
// header come first, so 3 and 11 bytes are refused while 4 and 12 pass. The marker alone is also 4
// bytes but is refused: it must not be read as a bare block. With empty input the data pointer may
// be null, so the length has to be checked before any read.
TEST(MFTAudioBlobs, FlacExtraDataTooShortForTheBlockSizeIsRefused) {
  struct Case {
    std::vector<uint8_t> extra;
    bool accepted;
    uint32_t maxBlockSize;
  };
  const Case cases[] = {
      {{}, false, 0},
      {{0x10, 0x00, 0x12}, false, 0},
      {{0x10, 0x00, 0x12, 0x34}, true, 0x1234},
      {{'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22, 0x10, 0x00, 0x12}, false, 0},
      {{'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22, 0x10, 0x00, 0x12, 0x34}, true, 0x1234},
      {{'f', 'L', 'a', 'C'}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.size());
    test::LogCapture log;
    FlacMetadata out;
    EXPECT_EQ(flacMetadata(c.extra.data(), c.extra.size(), &out), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(out.maxBlockSize, c.maxBlockSize);
    }
    // The message must appear exactly when the data is refused, so accepted data is also checked
    // for silence.
    EXPECT_EQ(log.containing("FLAC extra data").empty(), c.accepted);
  }
}

// A layout of 0 stands for a stream that names none, in which case the channel count has to decide
// the map.
AudioCodecParameters paramsOf(SF format, int channels, int rate, uint64_t layout = 0) {
  AudioCodecParameters p;
  p.sampleFormat = format;
  p.channels = channels;
  p.sampleRate = rate;
  p.channelMap = AudioFormat::ChannelMap(layout);
  return p;
}

TEST(MFTAudioStreamFormat, LayoutReplacesTheDefaultMapAndMonoIsInterleaved) {
  // With one channel, planar and interleaved data are the same bytes, so S16P is expected to turn
  // into the interleaved format.
  const AudioFormat mono = streamFormat(paramsOf(AudioFormat::S16P, 1, 44100));
  EXPECT_EQ(mono.channels(), 1);
  EXPECT_FALSE(mono.isPlanar());
  const AudioFormat stereo = streamFormat(paramsOf(AudioFormat::F32P, 2, 48000));
  EXPECT_TRUE(stereo.isPlanar());
  EXPECT_EQ(stereo.channelMap(), AudioFormat::Stereo);
  // Bits 9 and 10 are the side left and side right speakers. The channel count is 2 as for plain
  // stereo, so only the layout can produce this mask.
  const AudioFormat sides = streamFormat(paramsOf(AudioFormat::S16, 2, 48000, 1u << 9 | 1u << 10));
  EXPECT_EQ(sides.channelMap().mask(), 1u << 9 | 1u << 10);
  EXPECT_EQ(sides.sampleRate(), 48000);

  AudioCodecParameters p24 = paramsOf(AudioFormat::S24, 2, 48000);
  EXPECT_EQ(inputBitsPerSample(p24), 32u);  // three bytes are stored in four
  p24.bitsPerRawSample = 24;
  EXPECT_EQ(inputBitsPerSample(p24), 24u);
}

// The values depend on each other: stereo float has a block alignment of 2 * 4 = 8 bytes, and
// 48000 * 8 gives 384000 bytes per second. For mono S24 the 24 valid bits sit in a 32-bit
// container, so the alignment is 4 and not 3. Samples count as fixed in size only once the frame
// size is known, here 1152.
TEST(MFTAudioStreamFormat, OutputTypeValues) {
  AudioCodecParameters p = paramsOf(AudioFormat::F32P, 2, 48000);
  AudioOutputValues v = audioOutputValues(p);
  EXPECT_TRUE(v.isFloat);
  EXPECT_EQ(v.bitsPerSample, 32u);
  EXPECT_EQ(v.validBitsPerSample, 32u);
  EXPECT_EQ(v.sampleRate, 48000u);
  EXPECT_EQ(v.avgBytesPerSecond, 384000u);
  EXPECT_EQ(v.channels, 2u);
  EXPECT_EQ(v.channelMask, 3u);
  EXPECT_EQ(v.blockAlignment, 8u);
  EXPECT_EQ(v.fixedSizeSamples, 0u);
  p = paramsOf(AudioFormat::S24, 1, 44100);
  p.frameSize = 1152;
  v = audioOutputValues(p);
  EXPECT_FALSE(v.isFloat);
  EXPECT_EQ(v.bitsPerSample, 32u);
  EXPECT_EQ(v.validBitsPerSample, 24u);
  EXPECT_EQ(v.blockAlignment, 4u);
  EXPECT_EQ(v.fixedSizeSamples, 1u);
}

TEST(MFTAudioOutputFormat, WhatAnOutputTypeConvertsTo) {
  struct Case {
    const char* what;
    Kind kind;
    // An empty optional is an attribute the output type does not have. That is not the same as a
    // zero, though a zero mask and a missing one both fall back to the channel count, and a zero
    // rate is refused like a missing one. The mask 0x3F has six bits set, hence six channels
    // against a count of 2.
    std::optional<uint32_t> valid, bits, mask, channels, rate;
    bool converts;
    SF format;
    int channelCount;
  };
  const Case cases[] = {
      {"s16", Kind::PCM, {}, 16, {}, 2, 48000, true, AudioFormat::S16, 2},
      {"u8", Kind::PCM, {}, 8, {}, 1, 8000, true, AudioFormat::U8, 1},
      {"f32", Kind::Float, {}, 32, 3, 2, 48000, true, AudioFormat::F32, 2},
      {"valid bits win", Kind::PCM, 24, 32, {}, 2, 48000, true, AudioFormat::S24, 2},
      {"mask wins over count", Kind::PCM, {}, 16, 0x3F, 2, 48000, true, AudioFormat::S16, 6},
      {"zero mask uses count", Kind::PCM, {}, 16, 0, 2, 48000, true, AudioFormat::S16, 2},
      {"other subtype", Kind::Other, {}, 16, {}, 2, 48000, false, AudioFormat::Unknown, 0},
      {"no bits", Kind::PCM, {}, {}, {}, 2, 48000, false, AudioFormat::Unknown, 0},
      {"under a byte", Kind::PCM, {}, 4, {}, 2, 48000, false, AudioFormat::Unknown, 0},
      {"no channels", Kind::PCM, {}, 16, {}, {}, 48000, false, AudioFormat::Unknown, 0},
      {"no rate", Kind::PCM, {}, 16, {}, 2, {}, false, AudioFormat::Unknown, 0},
      {"zero rate", Kind::PCM, {}, 16, {}, 2, 0, false, AudioFormat::Unknown, 0},
      {"16-bit float", Kind::Float, {}, 16, {}, 2, 48000, false, AudioFormat::Unknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioFormat out;
    ASSERT_EQ(audioFormatOf(c.kind, c.valid, c.bits, c.mask, c.channels, c.rate, &out), c.converts);
    // Nothing is promised about the format after a refusal, so it is not looked at.
    if (!c.converts) continue;
    EXPECT_EQ(out.sampleFormat(), c.format);
    EXPECT_EQ(out.channels(), c.channelCount);
    EXPECT_FALSE(out.isPlanar());
  }
}

TEST(MFTAudioOutputFormat, WholeSamplesOnlyAndThePartialRest) {
  const AudioFormat stereoFloat(AudioFormat::F32, 2, 48000);
  // Starts at a value no call here should give, so the 0 expected below proves that the function
  // writes it.
  size_t leftover = 99;
  EXPECT_EQ(samplesPerChannelIn(8192, stereoFloat, &leftover), 1024);
  EXPECT_EQ(leftover, 0u);
  EXPECT_EQ(samplesPerChannelIn(8191, stereoFloat, &leftover), 1023);  // never claims bytes it lacks
  EXPECT_EQ(leftover, 7u);
  EXPECT_EQ(samplesPerChannelIn(7, stereoFloat, &leftover), 0);
  const AudioFormat s24(AudioFormat::S24, 2, 48000);  // stored in four bytes
  // At four stored bytes a stereo frame takes 8, so 80 bytes make 10 samples; counting three bytes
  // would give 13.
  EXPECT_EQ(samplesPerChannelIn(80, s24, &leftover), 10);
  // A default format has no sample size to divide by. The result must be 0 samples with all 64
  // bytes left over.
  EXPECT_EQ(samplesPerChannelIn(64, AudioFormat(), &leftover), 0);
  EXPECT_EQ(leftover, 64u);
}

}  // namespace
}  // namespace zel
