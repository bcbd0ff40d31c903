/*
 * Checks the back-end registry, the defaults that a back-end inherits, and the conversion of an
 * audio format into the wave descriptions used by Windows sound APIs. The registry tests share one
 * process-wide list, so they compare counts and snapshots instead of assuming an empty start. The
 * default tests drive a bare AudioBackend and the null one directly, with no renderer between. The
 * wave tests feed a table of formats through the conversion and compare field by field.
 */
#include "audio/audio_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "audio/wave_format.h"
#include "zel/audio_renderer.h"

namespace zel::audio {
namespace {

using abi::AudioFormat;

TEST(AudioBackendRegistry, BuiltinsRegisterOnceAndNamesAreExact) {
  // Three renderers are built and dropped before the list is read: a registration repeated by each
  // construction would make the count of "null" 3.
  for (int i = 0; i < 3; ++i) abi::AudioRenderer renderer;
  const auto& names = registeredAudioBackends();
  EXPECT_EQ(std::count(names.begin(), names.end(), "null"), 1);
  EXPECT_EQ(createAudioBackend("DirectSound"), nullptr);
  EXPECT_EQ(createAudioBackend("Null"), nullptr);
  auto null = createAudioBackend("null");
  ASSERT_NE(null, nullptr);
  EXPECT_STREQ(null->name(), "null");
  EXPECT_TRUE(null->available);
  EXPECT_EQ(null->supportedFeatures, 0);
}

TEST(AudioBackendRegistry, AKnownNameKeepsItsPlaceAndTakesTheNewFactory) {
  registerBuiltinAudioBackends();
  registerAudioBackend("registry-probe", [] { return new AudioBackendNull; });
  // The plain auto takes a copy. A reference to the registry's own list would be compared with
  // itself below and could not show a change.
  const auto before = registeredAudioBackends();
  registerAudioBackend("registry-probe", [] {
    auto* b = new AudioBackendNull;
    b->available = false;
    return b;
  });
  EXPECT_EQ(registeredAudioBackends(), before);
  EXPECT_FALSE(createAudioBackend("registry-probe")->available);
}

// The defaults of the free-buffer protocol: the count means finished and not taken back.
TEST(AudioBackendDefaults, FreeBufferCount) {
  AudioBackend b;
  b.bufferCount = 4;
  EXPECT_EQ(b.waitForFreeBuffer(0, 0), 0) << "nothing finished yet";
  b.wakeWriter();
  b.wakeWriter();
  EXPECT_EQ(b.freeBuffers->available(), 1) << "a wake adds a count only when there is none";
  // Takes the single count left by the two wakes, so it has to come after them.
  EXPECT_EQ(b.waitForFreeBuffer(0, -1), 1);
  b.resetFreeBuffers(false);
  EXPECT_EQ(b.freeBuffers->available(), 4);
  b.resetFreeBuffers(true);
  EXPECT_EQ(b.freeBuffers->available(), 0);
  EXPECT_EQ(b.waitForFreeBuffer(0, 5), 0) << "a time limit ends the wait";
}

TEST(AudioBackendDefaults, SupportedFormats) {
  AudioBackend b;
  AudioBackendNull null;
  const AudioFormat eightPlanar(AudioFormat::F64P, 8, 48000);
  const AudioFormat stereo(AudioFormat::S16, 2, 48000);
  EXPECT_FALSE(b.isSupported(eightPlanar));
  EXPECT_TRUE(b.isSupported(stereo));
  // The default limit lies at three channels: 0x7 has three bits set and passes, 0xF has four and
  // is refused.
  EXPECT_FALSE(b.isSupported(AudioFormat::ChannelMap(0xF)));
  EXPECT_TRUE(b.isSupported(AudioFormat::ChannelMap(0x7)));
  EXPECT_TRUE(null.isSupported(eightPlanar));
  EXPECT_FALSE(null.isSupported(eightPlanar.channelMap())) << "so negotiation still reduces to stereo";
  EXPECT_EQ(null.waitForFreeBuffer(0, -1), 1) << "never blocks";
  EXPECT_FALSE(b.setVolume(0.5f));
  EXPECT_FLOAT_EQ(b.getVolume(), 1.0f);
}

TEST(WaveFormat, Descriptions) {
  const struct {
    const char* name;
    AudioFormat format;
    uint16_t tag, channels, blockAlign, bits, cbSize, validBits;
    uint32_t avgBytes, mask;
    bool floatSubtype;
  } cases[] = {
      {"5.1 f32", AudioFormat(AudioFormat::F32, 6, 48000), 0xFFFE, 6, 24, 32, 22, 32, 24 * 48000, 0x3F, true},
      {"stereo s16", AudioFormat(AudioFormat::S16, 2, 44100), 1, 2, 4, 16, 0, 0, 4 * 44100, 0x3, false},
      {"mono f32", AudioFormat(AudioFormat::F32, 1, 8000), 3, 1, 4, 32, 0, 0, 4 * 8000, 0x4, true},
      {"quad s24", AudioFormat(AudioFormat::S24, AudioFormat::ChannelMap(0x33), 96000), 0xFFFE, 4, 16, 32, 22, 24,
       16 * 96000, 0x33, false},
  };
  for (const auto& c : cases) {
    WaveFormatExtensible w;
    // Fills the structure with junk first, so a field that the conversion leaves unwritten shows
    // up, such as the valid bits that must be 0 for stereo s16.
    std::memset(&w, 0xAB, sizeof(w));
    // For 5.1 f32 a block is 6 channels of 4 bytes, 24 in all, and a second takes 24 * 48000
    // bytes. The s24 row has 32 stored bits with 24 valid ones, so its four channels make 16
    // bytes.
    ASSERT_TRUE(toWaveFormatExtensible(c.format, &w)) << c.name;
    EXPECT_EQ(w.Format.wFormatTag, c.tag) << c.name;
    EXPECT_EQ(w.Format.nChannels, c.channels) << c.name;
    EXPECT_EQ(w.Format.nSamplesPerSec, static_cast<uint32_t>(c.format.sampleRate())) << c.name;
    EXPECT_EQ(w.Format.nBlockAlign, c.blockAlign) << c.name;
    EXPECT_EQ(w.Format.nAvgBytesPerSec, c.avgBytes) << c.name;
    EXPECT_EQ(w.Format.wBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(w.Format.cbSize, c.cbSize) << c.name;
    EXPECT_EQ(w.Samples.wValidBitsPerSample, c.validBits) << c.name;
    EXPECT_EQ(w.dwChannelMask, c.mask) << c.name;
    const WaveGuid& expected = c.floatSubtype ? kSubtypeIeeeFloat : kSubtypePcm;
    EXPECT_EQ(std::memcmp(&w.SubFormat, &expected, sizeof(expected)), 0) << c.name;
  }
}

TEST(WaveFormat, BadInputAndReservedSpeakers) {
  WaveFormatEx w;
  EXPECT_FALSE(toWaveFormatEx(AudioFormat(), &w));
  EXPECT_FALSE(toWaveFormatEx(AudioFormat(AudioFormat::S16, 2, 0), &w));
  EXPECT_FALSE(toWaveFormatEx(AudioFormat(AudioFormat::S16, 2, 48000), nullptr));
  EXPECT_FALSE(toWaveFormatExtensible(AudioFormat(AudioFormat::S16, 0, 48000), nullptr));
  // Bits 0 to 17 come back unchanged. A map holding bits 18 to 30 alone, or bit 40 alone, gives 0.
  EXPECT_EQ(toSpeakerMask(AudioFormat::ChannelMap(0x3FFFF)), 0x3FFFFu);
  EXPECT_EQ(toSpeakerMask(AudioFormat::ChannelMap(0x7FFBFFFF)), 0x7FFBFFFFu);
  EXPECT_EQ(toSpeakerMask(AudioFormat::ChannelMap(0x7FFC0000)), 0u);
  EXPECT_EQ(toSpeakerMask(AudioFormat::ChannelMap(1ull << 40)), 0u);
}

}  // namespace
}  // namespace zel::audio
