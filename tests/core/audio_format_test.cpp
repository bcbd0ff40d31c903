#include "zel/audio_format.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zel::abi {
namespace {

using F = AudioFormat;

TEST(AudioFormat, SampleFormatCodes) {
  struct Case {
    int bytes;
    bool isFloat, isUnsigned, isPlanar;
    uint16_t code;
    const char* name;
    int sampleSize;
  };
  const Case cases[] = {
      {1, false, true, false, 0x401, "u8", 1},   {2, false, false, false, 0x002, "s16", 2},
      {3, false, false, false, 0x003, "s24", 4}, {4, false, false, false, 0x004, "s32", 4},
      {4, true, false, false, 0x204, "f32", 4},  {8, true, false, false, 0x208, "f64", 8},
      {2, false, false, true, 0x802, "s16p", 2}, {4, true, false, true, 0xA04, "f32p", 4},
      {1, false, true, true, 0xC01, "u8p", 1},   {5, false, false, false, 0x005, "s40", 8},
      {0, false, false, false, 0x000, "s0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const F::SampleFormat code = F::make(c.bytes, c.isFloat, c.isUnsigned, c.isPlanar);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(F::toName(code), c.name);
    F format(code, 2, 48000);
    EXPECT_EQ(format.isFloat(), c.isFloat);
    EXPECT_EQ(format.isUnsigned(), c.isUnsigned);
    EXPECT_EQ(format.isPlanar(), c.isPlanar);
    EXPECT_EQ(format.rawSampleSize(), c.bytes);
    EXPECT_EQ(format.bitsPerRawSample(), c.bytes * 8);
    EXPECT_EQ(format.sampleSize(), c.sampleSize);
    EXPECT_EQ(format.bytesPerSample(), c.sampleSize);
  }
  EXPECT_EQ(F::S16P, F::make(2, false, false, true));
  EXPECT_EQ(F::F64P, F::make(8, true, false, true));
}

TEST(AudioFormat, MonoIsNeverPlanarUntilAskedFor) {
  F mono(F::make(2, false, false, true), 1, 44100);
  EXPECT_FALSE(mono.isPlanar());
  EXPECT_EQ(mono.channelMap().mask(), 0x4u);
  mono.setPlanar(true);
  EXPECT_TRUE(mono.isPlanar());
  mono.setSampleFormat(F::F32P);
  EXPECT_FALSE(mono.isPlanar());

  F stereo(F::F32P, F::Stereo, 48000);
  EXPECT_TRUE(stereo.isPlanar());
  EXPECT_EQ(stereo.planeCount(), 2);
  stereo.setChannelMap(F::ChannelMap{F::FrontCenter});
  EXPECT_FALSE(stereo.isPlanar());
  EXPECT_EQ(stereo.planeCount(), 1);
}

TEST(AudioFormat, ChannelCountsGiveMasks) {
  struct Case {
    int channels;
    uint64_t mask;
    int count;
    const char* standardName;
  };
  const Case cases[] = {
      {-3, 0, 0, "empty"},        {0, 0, 0, "empty"},        {1, 0x4, 1, "mono"},
      {2, 0x3, 2, "stereo"},      {3, 0xB, 3, "2.1"},        {4, 0x107, 4, "4.0"},
      {5, 0x37, 5, "5.0"},        {6, 0x3F, 6, "5.1"},       {7, 0x70F, 7, "6.1"},
      {8, 0x63F, 8, "7.1"},       {10, 0x3FF, 10, nullptr},  {63, 0x7FFFFFFFFFFFFFFF, 63, nullptr},
      {64, ~uint64_t{0}, 64, nullptr}, {100, ~uint64_t{0}, 64, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    F format(F::S16, c.channels, 48000);
    EXPECT_EQ(format.channelMap().mask(), c.mask);
    EXPECT_EQ(format.channels(), c.count);
    EXPECT_EQ(format.isValid(), c.count > 0);
    if (c.standardName) {
      EXPECT_EQ(format.channelMapNameStandard(), c.standardName);
    }
  }
  EXPECT_EQ(F::Stereo.mask(), 0x3u);
}

TEST(AudioFormat, ChannelNames) {
  EXPECT_STREQ(F::toName(F::LowFrequency), "lfe");
  EXPECT_STREQ(F::toName(F::TopBackRight), "tbr");
  EXPECT_STREQ(F::toLongName(F::FrontLeftOfCenter), "front left-of-center");
  EXPECT_STREQ(F::toName(static_cast<F::Channel>(40)), "na");
  EXPECT_STREQ(F::toName(F::NotAvailable), "na");

  struct Case {
    F::ChannelMap map;
    const char* joined;
    const char* standard;
  };
  const Case cases[] = {
      {F::ChannelMap{}, "", "empty"},
      {F::ChannelMap{F::FrontCenter}, "fc", "mono"},
      {F::ChannelMap{F::FrontRight, F::FrontLeft}, "fl-fr", "stereo"},
      {F::ChannelMap{F::FrontLeft, F::FrontRight, F::FrontCenter}, "fl-fr-fc", "3.0"},
      {F::ChannelMap{F::FrontLeft, F::FrontRight, F::FrontCenter, F::LowFrequency, F::BackLeft, F::BackRight},
       "fl-fr-fc-lfe-bl-br", "5.1"},
      {F::ChannelMap{F::FrontLeft, F::FrontRight, F::FrontCenter, F::LowFrequency, F::SideLeft, F::SideRight},
       "fl-fr-fc-lfe-sl-sr", "5.1(side)"},
      {F::ChannelMap{F::FrontLeft, F::FrontRight, F::TopCenter}, "fl-fr-tc", "fl-fr-tc"},
      // The bit-order list of "5.0(alsa)" is the one of "5.0".
      {F::ChannelMap{F::FrontLeft, F::FrontRight, F::BackLeft, F::BackRight, F::FrontCenter}, "fl-fr-fc-bl-br", "5.0"},
      {F::ChannelMap(uint64_t{1} << 40 | 1), "fl-na", "fl-na"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(F::toName(c.map), c.joined);
    EXPECT_EQ(F::toStandardName(c.map), c.standard);
    std::ostringstream os;
    os << c.map;
    EXPECT_EQ(os.str(), c.standard);
  }
}

TEST(AudioFormat, ChannelListRefusesPositionsPast63) {
  const F::ChannelMap map{F::FrontLeft, F::NotAvailable, F::FrontRight};
  EXPECT_EQ(map.mask(), 0x3u);
}

TEST(AudioFormat, SizeAndDurationHelpers) {
  const F s16Stereo(F::S16, 2, 44100);
  const F s24Stereo(F::S24, 2, 48000);
  EXPECT_EQ(s24Stereo.bytesPerFrame(), 8);
  EXPECT_EQ(s16Stereo.bytesPerFrame(), 4);
  EXPECT_EQ(s16Stereo.bytesForFrames(10), 40);

  struct FramesCase {
    int bytes;
    int frames;
  };
  for (const FramesCase c : {FramesCase{0, 0}, FramesCase{4, 1}, FramesCase{7, 2}, FramesCase{8, 2}, FramesCase{9, 3}})
    EXPECT_EQ(s16Stereo.framesForBytes(c.bytes), c.frames) << c.bytes;
  EXPECT_EQ(F().framesForBytes(100), 0);

  EXPECT_EQ(s16Stereo.framesForDuration(0.0001), 5);
  EXPECT_EQ(s16Stereo.framesForDuration(1.0), 44100);
  EXPECT_DOUBLE_EQ(s16Stereo.durationForFrames(22050), 0.5);
  EXPECT_EQ(F(F::S16, 2, 0).durationForFrames(100), 0.0);
  EXPECT_DOUBLE_EQ(s16Stereo.durationForBytes(44100 * 4), 1.0);
  EXPECT_DOUBLE_EQ(s24Stereo.durationForBytes(8 * 4800), 0.1);
  EXPECT_EQ(F(F::S16, 0, 44100).durationForBytes(1000), 0.0);
}

TEST(AudioFormat, ValidityAndEquality) {
  EXPECT_FALSE(F().isValid());
  EXPECT_FALSE(F(F::Unknown, 2, 48000));
  EXPECT_FALSE(F(F::S16, 2, 0));
  EXPECT_TRUE(F(F::S16, 2, 48000));
  EXPECT_EQ(F(F::S16, 2, 48000), F(F::S16, F::Stereo, 48000));
  EXPECT_NE(F(F::S16, 2, 48000), F(F::S16, 2, 44100));
  EXPECT_NE(F(F::S16, 2, 48000), F(F::S16P, 2, 48000));
  EXPECT_NE(F(F::S16, 2, 48000), F(F::S16, F::ChannelMap{F::FrontLeft, F::FrontCenter}, 48000));
}

TEST(AudioFormat, PrintsSampleFormatLayoutAndRate) {
  struct Case {
    F format;
    const char* text;
  };
  const Case cases[] = {
      {F(F::F32P, F::Stereo, 48000), "f32p, stereo @48000Hz"},
      {F(static_cast<F::SampleFormat>(0x802), F::ChannelMap(0x3), 48000), "s16p, stereo @48000Hz"},
      {F(F::S16, 6, 44100), "s16, 5.1 @44100Hz"},
      {F(F::U8, 1, 8000), "u8, mono @8000Hz"},
      {F(F::F64, F::ChannelMap{F::FrontLeft, F::FrontRight, F::TopCenter}, 96000), "f64, fl-fr-tc @96000Hz"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    os << c.format;
    EXPECT_EQ(os.str(), c.text);
  }
  std::ostringstream os;
  os << F::F32P;
  EXPECT_EQ(os.str(), "f32p");
}

}  // namespace
}  // namespace zel::abi
