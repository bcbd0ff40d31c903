/*
 * Describes an audio stream by a sample format packed into a bit code, a 64-bit set of channels
 * and a sample rate, converts between bytes, frames and seconds, and builds readable names. Both
 * constructors go through the setters, which drop the planar flag for mono. The conversions return
 * 0 when the format lacks the frame size or rate they divide or multiply by. Names are joined from
 * the channel set in bit order and then looked up in a table of standard layouts.
 */
#include "zel/audio_format.h"

#include <bit>
#include <climits>
#include <cmath>
#include <iostream>

#include "zel/log.h"

namespace zel::abi {
namespace {

struct ChannelName {
  const char* shortName;
  const char* longName;
};

// Indexed by Channel value, which is also the bit number in a ChannelMap, so the row order must
// not change: row 3, lfe, is bit 3.
constexpr ChannelName kChannelNames[] = {
    {"fl", "front left"},
    {"fr", "front right"},
    {"fc", "front center"},
    {"lfe", "low frequency"},
    {"bl", "back left"},
    {"br", "back right"},
    {"flc", "front left-of-center"},
    {"frc", "front right-of-center"},
    {"bc", "back center"},
    {"sl", "side left"},
    {"sr", "side right"},
    {"tc", "top center"},
    {"tfl", "top front left"},
    {"tfc", "top front center"},
    {"tfr", "top front right"},
    {"tbl", "top back left"},
    {"tbc", "top back center"},
    {"tbr", "top back right"},
};
constexpr ChannelName kNotAvailable = {"na", "not available"};

// Entry n - 1 is the map for n channels. The third, 0xB, sets bits 0, 1 and 3, so three channels
// default to fl-fr-lfe (2.1) and not to 3.0; the sixth, 0x3F, sets bits 0 to 5, which is 5.1.
constexpr uint64_t kDefaultMasks[] = {0x4, 0x3, 0xB, 0x107, 0x37, 0x3F, 0x70F, 0x63F};

struct StandardLayout {
  const char* name;
  const char* channels;
};

// Matched in this order against the joined short names of a map. Rows whose list is not in ascending
// bit order, or uses names no Channel has, never match; of two rows with one list the first wins.
constexpr StandardLayout kStandardLayouts[] = {
    {"empty", ""},
    {"mono", "fc"},
    {"1.0", "fc"},
    {"stereo", "fl-fr"},
    {"2.0", "fl-fr"},
    {"2.1", "fl-fr-lfe"},
    {"3.0", "fl-fr-fc"},
    {"3.0(back)", "fl-fr-bc"},
    {"4.0", "fl-fr-fc-bc"},
    {"quad", "fl-fr-bl-br"},
    {"quad(side)", "fl-fr-sl-sr"},
    {"3.1", "fl-fr-fc-lfe"},
    {"3.1(back)", "fl-fr-lfe-bc"},
    {"5.0", "fl-fr-fc-bl-br"},
    {"5.0(alsa)", "fl-fr-bl-br-fc"},
    {"5.0(side)", "fl-fr-fc-sl-sr"},
    {"4.1", "fl-fr-fc-lfe-bc"},
    {"4.1(alsa)", "fl-fr-bl-br-lfe"},
    {"5.1", "fl-fr-fc-lfe-bl-br"},
    {"5.1(alsa)", "fl-fr-bl-br-fc-lfe"},
    {"5.1(side)", "fl-fr-fc-lfe-sl-sr"},
    {"6.0", "fl-fr-fc-bc-sl-sr"},
    {"6.0(front)", "fl-fr-flc-frc-sl-sr"},
    {"hexagonal", "fl-fr-fc-bl-br-bc"},
    {"6.1", "fl-fr-fc-lfe-bc-sl-sr"},
    {"6.1(back)", "fl-fr-fc-lfe-bl-br-bc"},
    {"6.1(top)", "fl-fr-fc-lfe-bl-br-tc"},
    {"6.1(front)", "fl-fr-lfe-flc-frc-sl-sr"},
    {"7.0", "fl-fr-fc-bl-br-sl-sr"},
    {"7.0(front)", "fl-fr-fc-flc-frc-sl-sr"},
    {"7.0(rear)", "fl-fr-fc-bl-br-sdl-sdr"},
    {"7.1", "fl-fr-fc-lfe-bl-br-sl-sr"},
    {"7.1(alsa)", "fl-fr-bl-br-fc-lfe-sl-sr"},
    {"7.1(wide)", "fl-fr-fc-lfe-bl-br-flc-frc"},
    {"7.1(wide-side)", "fl-fr-fc-lfe-flc-frc-sl-sr"},
    {"7.1(rear)", "fl-fr-fc-lfe-bl-br-sdl-sdr"},
    {"octagonal", "fl-fr-fc-bl-br-bc-sl-sr"},
    {"downmix", "dl-dr"},
    {"auto", ""},
};

const ChannelName& channelName(AudioFormat::Channel channel) {
  return channel < std::size(kChannelNames) ? kChannelNames[channel] : kNotAvailable;
}

}  // namespace

AudioFormat::ChannelMap::ChannelMap(std::initializer_list<Channel> channels) {
  for (Channel c : channels) {
    // A shift by 64 or more is undefined, so such a channel is logged and left out while the rest
    // of the list still counts. A repeated channel just sets its bit again.
    if (c >= 64) {
      std::clog << LogLevel::Error << "invalid bitset position" << std::endl;
      continue;
    }
    mask_ |= uint64_t{1} << c;
  }
}

int AudioFormat::ChannelMap::count() const { return std::popcount(mask_); }

// Constant-initialised, so initialisers of other files may use it at load.
constexpr uint64_t kStereoMask = uint64_t{1} << AudioFormat::FrontLeft | uint64_t{1} << AudioFormat::FrontRight;
const AudioFormat::ChannelMap AudioFormat::Stereo{kStereoMask};

AudioFormat::AudioFormat(SampleFormat format, const ChannelMap& map, int sampleRate) : sampleRate_(sampleRate) {
  setSampleFormat(format);
  setChannelMap(map);
}

AudioFormat::AudioFormat(SampleFormat format, int channels, int sampleRate) : sampleRate_(sampleRate) {
  setSampleFormat(format);
  setChannels(channels);
}

AudioFormat::SampleFormat AudioFormat::make(int bytes, bool isFloat, bool isUnsigned, bool isPlanar) {
  const int code = bytes | (isFloat ? kFloatBit : 0) | (isUnsigned ? kUnsignedBit : 0) | (isPlanar ? kPlanarBit : 0);
  return static_cast<SampleFormat>(static_cast<uint16_t>(code));
}

void AudioFormat::setSampleFormat(SampleFormat format) {
  sampleFormat_ = format;
  // A single channel has nothing to interleave, so mono is kept as not planar. setChannelMap
  // applies the same rule, so format and map can be set in either order.
  if (channels() == 1) setPlanar(false);
}

void AudioFormat::setPlanar(bool planar) {
  const uint16_t code = planar ? (sampleFormat_ | kPlanarBit) : (sampleFormat_ & ~kPlanarBit);
  sampleFormat_ = static_cast<SampleFormat>(code);
}

int AudioFormat::sampleSize() const {
  const unsigned raw = static_cast<unsigned>(rawSampleSize());
  // Samples are stored in power-of-two sizes: 3 raw bytes take 4. Zero is handled apart because
  // bit_ceil(0) is 1.
  return raw == 0 ? 0 : static_cast<int>(std::bit_ceil(raw));
}

void AudioFormat::setChannelMap(const ChannelMap& map) {
  channelMap_ = map;
  if (channels() == 1) setPlanar(false);
}

AudioFormat::ChannelMap AudioFormat::defaultChannelMap(int channels) {
  if (channels < 1 || channels > static_cast<int>(std::size(kDefaultMasks))) return ChannelMap();
  return ChannelMap(kDefaultMasks[channels - 1]);
}

// Up to 8 channels use the default masks; 9 to 63 take the lowest n bits, so 10 gives 0x3FF. From
// 64 on every bit is set directly, because shifting a 64-bit value by 64 is undefined.
void AudioFormat::setChannels(int n) {
  if (n <= 0)
    setChannelMap(ChannelMap());
  else if (n <= static_cast<int>(std::size(kDefaultMasks)))
    setChannelMap(defaultChannelMap(n));
  else if (n < 64)
    setChannelMap(ChannelMap((uint64_t{1} << n) - 1));
  else
    setChannelMap(ChannelMap(~uint64_t{0}));
}

int AudioFormat::bytesPerFrame() const { return sampleSize() * channels(); }

int AudioFormat::bytesForFrames(int frames) const {
  // Multiplied in 64 bits so that a result too large for int is noticed and becomes 0 instead of
  // wrapping.
  const int64_t bytes = static_cast<int64_t>(bytesPerFrame()) * frames;
  return bytes <= 0 || bytes > INT_MAX ? 0 : static_cast<int>(bytes);
}

int AudioFormat::framesForBytes(int bytes) const {
  const int64_t frameBytes = bytesPerFrame();
  if (frameBytes <= 0 || bytes <= 0) return 0;
  // Rounds up, so a partial frame counts as one: 10 bytes at 4 bytes per frame give (10 + 3) / 4 =
  // 3.
  return static_cast<int>((bytes + frameBytes - 1) / frameBytes);
}

int AudioFormat::framesForDuration(double seconds) const {
  if (sampleRate_ <= 0) return 0;
  // Rounds up so that the frames cover the whole duration: 0.0101 s at 44100 Hz is 445.41 frames,
  // hence 446.
  const double frames = std::ceil(sampleRate_ * seconds);
  // Written so that NaN also gives 0.
  if (!(frames > 0)) return 0;
  // Clamped before the cast, since converting a double outside the range of int is undefined.
  return frames >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(frames);
}

double AudioFormat::durationForFrames(int frames) const {
  return sampleRate_ <= 0 ? 0.0 : static_cast<double>(frames) / sampleRate_;
}

double AudioFormat::durationForBytes(uint64_t bytes) const {
  if (!isValid()) return 0.0;
  return static_cast<double>(bytes) / bytesPerFrame() / sampleRate_;
}

std::string AudioFormat::toName(SampleFormat format) {
  AudioFormat f;
  // Written directly because setSampleFormat may clear the planar bit, which the name has to show.
  f.sampleFormat_ = format;
  const char kind = f.isFloat() ? 'f' : f.isUnsigned() ? 'u' : 's';
  std::string name = kind + std::to_string(f.bitsPerRawSample());
  if (f.isPlanar()) name += 'p';
  return name;
}

const char* AudioFormat::toName(Channel channel) { return channelName(channel).shortName; }

const char* AudioFormat::toLongName(Channel channel) { return channelName(channel).longName; }

std::string AudioFormat::toName(const ChannelMap& map) {
  std::string names;
  // The rows of kStandardLayouts rely on this ascending order: 0x3F gives "fl-fr-fc-lfe-bl-br".
  // Set bits past the name table appear as "na".
  for (int bit = 0; bit < 64; ++bit) {
    if (!map.test(bit)) continue;
    if (!names.empty()) names += '-';
    names += toName(static_cast<Channel>(bit));
  }
  return names;
}

std::string AudioFormat::toStandardName(const ChannelMap& map) {
  std::string names = toName(map);
  for (const StandardLayout& layout : kStandardLayouts)
    if (names == layout.channels) return layout.name;
  // A set without a row keeps its joined names: 0x5 stays "fl-fc", while 0x3F has become "5.1".
  return names;
}

std::ostream& operator<<(std::ostream& os, const AudioFormat& format) {
  return os << AudioFormat::toName(format.sampleFormat()) << ", " << AudioFormat::toStandardName(format.channelMap())
            << " @" << format.sampleRate() << "Hz";
}

std::ostream& operator<<(std::ostream& os, AudioFormat::SampleFormat format) {
  return os << AudioFormat::toName(format);
}

std::ostream& operator<<(std::ostream& os, const AudioFormat::ChannelMap& map) {
  return os << AudioFormat::toStandardName(map);
}

AudioFormat::operator bool() const { return isValid(); }

}  // namespace zel::abi
