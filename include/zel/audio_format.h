// PCM audio format: sample format, channel set and sample rate, with conversions between bytes, frames
// and durations and the short text forms used in logs and media information ("f32p, stereo @48000Hz").
// Threads: a value type; no shared state.
// Ownership: the names toName and toLongName give as const char* are the library's constant texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>

#include "zel/export.h"

namespace zel::abi {

class ZEL_API AudioFormat {
public:
  // A bit code: bits 0-8 hold the bytes of one raw sample, 0x200 marks float, 0x400 unsigned and 0x800
  // planar (one plane per channel; otherwise all channels are interleaved in one plane). 0 is no format.
  enum SampleFormat : uint16_t {
    Unknown = 0,
    U8 = 0x401,
    S16 = 0x002,
    S24 = 0x003,
    S32 = 0x004,
    F32 = 0x204,
    F64 = 0x208,
    U8P = 0xC01,
    S16P = 0x802,
    S24P = 0x803,
    S32P = 0x804,
    F32P = 0xA04,
    F64P = 0xA08,
  };
  static constexpr uint16_t kSampleBytesMask = 0x1FF;
  static constexpr uint16_t kFloatBit = 0x200;
  static constexpr uint16_t kUnsignedBit = 0x400;
  static constexpr uint16_t kPlanarBit = 0x800;

  // Speaker positions; bit n of a ChannelMap stands for channel n.
  enum Channel : uint8_t {
    FrontLeft = 0,
    FrontRight = 1,
    FrontCenter = 2,
    LowFrequency = 3,
    BackLeft = 4,
    BackRight = 5,
    FrontLeftOfCenter = 6,
    FrontRightOfCenter = 7,
    BackCenter = 8,
    SideLeft = 9,
    SideRight = 10,
    TopCenter = 11,
    TopFrontLeft = 12,
    TopFrontCenter = 13,
    TopFrontRight = 14,
    TopBackLeft = 15,
    TopBackCenter = 16,
    TopBackRight = 17,
    NotAvailable = 255,
  };

  // A 64-bit channel set; the channel order of interleaved and planar data is ascending bit order.
  class ZEL_API ChannelMap {
  public:
    constexpr ChannelMap() = default;
    constexpr explicit ChannelMap(uint64_t mask) : mask_(mask) {}
    // One bit per channel; a value of 64 or more is refused with the log line "invalid bitset position".
    ChannelMap(std::initializer_list<Channel> channels);

    constexpr uint64_t mask() const { return mask_; }
    constexpr bool test(int bit) const { return bit >= 0 && bit < 64 && ((mask_ >> bit) & 1u) != 0; }
    int count() const;
    bool operator==(const ChannelMap& other) const = default;

  private:
    uint64_t mask_ = 0;
  };

  // {FrontLeft, FrontRight}.
  static const ChannelMap Stereo;

  AudioFormat() = default;
  AudioFormat(SampleFormat format, const ChannelMap& map, int sampleRate);
  // The map is the default map of that many channels (setChannels).
  AudioFormat(SampleFormat format, int channels, int sampleRate);

  // Rate, sample format and channel mask all equal.
  bool operator==(const AudioFormat& other) const = default;

  static SampleFormat make(int bytes, bool isFloat, bool isUnsigned, bool isPlanar);
  // A mono format is never planar: a single-channel map clears the planar bit.
  void setSampleFormat(SampleFormat format);
  SampleFormat sampleFormat() const { return sampleFormat_; }
  bool isFloat() const { return (sampleFormat_ & kFloatBit) != 0; }
  bool isUnsigned() const { return (sampleFormat_ & kUnsignedBit) != 0; }
  bool isPlanar() const { return (sampleFormat_ & kPlanarBit) != 0; }
  // Sets or clears only the planar bit (a mono format may be made planar this way).
  void setPlanar(bool planar);
  int rawSampleSize() const { return sampleFormat_ & kSampleBytesMask; }
  int bytesPerRawSample() const { return rawSampleSize(); }
  int bitsPerRawSample() const { return rawSampleSize() * 8; }
  // The storage size of one sample: the raw size rounded up to a power of two (3 bytes are stored in 4).
  int sampleSize() const;
  int bytesPerSample() const { return sampleSize(); }

  const ChannelMap& channelMap() const { return channelMap_; }
  void setChannelMap(const ChannelMap& map);
  int channels() const { return channelMap_.count(); }
  // n <= 0: no channels; 1..8: the default map; 9..63: the lowest n bits; 64 or more: all bits.
  void setChannels(int n);
  int planeCount() const { return isPlanar() ? channels() : 1; }

  void setSampleRate(int rate) { sampleRate_ = rate; }
  int sampleRate() const { return sampleRate_; }

  int bytesPerFrame() const;
  // 0 for frames <= 0 and when the byte count does not fit in an int.
  int bytesForFrames(int frames) const;
  // Rounded up; 0 for bytes <= 0 and when the format has no frame size.
  int framesForBytes(int bytes) const;
  // Rounded up; 0 for a duration that is not positive (NaN included) or a rate <= 0; INT_MAX when the
  // count does not fit in an int.
  int framesForDuration(double seconds) const;
  double durationForFrames(int frames) const;
  double durationForBytes(uint64_t bytes) const;

  bool isValid() const { return sampleRate_ > 0 && channels() > 0 && sampleFormat_ != 0; }
  explicit operator bool() const;  // isValid()

  // "u8", "s16", "f32p": f for float, u for unsigned, else s; the bits; "p" when planar.
  static std::string toName(SampleFormat format);
  // The short name ("fl", "lfe"); "na" for values that name no channel.
  static const char* toName(Channel channel);
  static const char* toLongName(Channel channel);
  // Short names in ascending bit order joined by '-' ("fl-fr-fc"); "" for an empty map.
  static std::string toName(const ChannelMap& map);
  // The standard layout name ("stereo", "5.1") when one matches, else toName(map).
  static std::string toStandardName(const ChannelMap& map);
  // Default map of 1 to 8 channels; an empty map for other counts.
  static ChannelMap defaultChannelMap(int channels);

  std::string sampleFormatName() const { return toName(sampleFormat_); }
  std::string channelMapName() const { return toName(channelMap_); }
  std::string channelMapNameStandard() const { return toStandardName(channelMap_); }

private:
  SampleFormat sampleFormat_ = Unknown;
  ChannelMap channelMap_;
  int32_t sampleRate_ = 0;
};

// "f32p, stereo @48000Hz".
ZEL_API std::ostream& operator<<(std::ostream& os, const AudioFormat& format);
ZEL_API std::ostream& operator<<(std::ostream& os, AudioFormat::SampleFormat format);
ZEL_API std::ostream& operator<<(std::ostream& os, const AudioFormat::ChannelMap& map);

}  // namespace zel::abi
