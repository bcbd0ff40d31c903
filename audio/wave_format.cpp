// AudioFormat to WAVEFORMATEX / WAVEFORMATEXTENSIBLE.
#include "audio/wave_format.h"

#include <cstddef>
#include <cstring>

namespace zel::audio {

// The Windows layout, which the APIs read byte for byte.
static_assert(sizeof(WaveFormatEx) == 18);
static_assert(offsetof(WaveFormatEx, nSamplesPerSec) == 4);
static_assert(offsetof(WaveFormatEx, nBlockAlign) == 12);
static_assert(offsetof(WaveFormatEx, cbSize) == 16);
// 18 + 2 + 4 + 16 bytes, which holds only with one-byte packing; natural alignment would pad
// WaveFormatEx to 20.
static_assert(sizeof(WaveFormatExtensible) == 40);
static_assert(offsetof(WaveFormatExtensible, Samples) == 18);
static_assert(offsetof(WaveFormatExtensible, dwChannelMask) == 20);
static_assert(offsetof(WaveFormatExtensible, SubFormat) == 24);

bool toWaveFormatEx(const abi::AudioFormat& format, WaveFormatEx* out) {
  if (!out) return false;
  std::memset(out, 0, sizeof(*out));
  if (!format.isValid()) return false;
  out->wFormatTag = format.isFloat() ? kWaveFormatIeeeFloat : kWaveFormatPcm;
  out->nChannels = static_cast<uint16_t>(format.channels());
  out->nSamplesPerSec = static_cast<uint32_t>(format.sampleRate());
  out->nBlockAlign = static_cast<uint16_t>(format.channels() * format.bytesPerSample());
  // Needs the two fields set above: stereo s16 at 48000 Hz has a block of 4 bytes, giving 192000
  // bytes per second.
  out->nAvgBytesPerSec = out->nBlockAlign * out->nSamplesPerSec;
  out->wBitsPerSample = static_cast<uint16_t>(format.bytesPerSample() * 8);
  out->cbSize = 0;
  return true;
}

bool toWaveFormatExtensible(const abi::AudioFormat& format, WaveFormatExtensible* out) {
  if (!out) return false;
  // toWaveFormatEx clears only the leading 18 bytes; this also leaves the mask and sub-format zero
  // when the format is invalid.
  std::memset(out, 0, sizeof(*out));
  if (!toWaveFormatEx(format, &out->Format)) return false;
  out->dwChannelMask = toSpeakerMask(format.channelMap());
  const WaveGuid& subtype = format.isFloat() ? kSubtypeIeeeFloat : kSubtypePcm;
  std::memcpy(&out->SubFormat, &subtype, sizeof(subtype));
  if (format.channels() > 2) {
    out->Format.wFormatTag = kWaveFormatExtensible;
    // The bytes that follow the WaveFormatEx part: 40 - 18. With one or two channels the tag stays
    // PCM or float and the valid bits stay 0.
    out->Format.cbSize = 22;
    out->Samples.wValidBitsPerSample = static_cast<uint16_t>(format.bitsPerRawSample());
  }
  return true;
}

uint32_t toSpeakerMask(const abi::AudioFormat::ChannelMap& map) {
  constexpr uint64_t kSpeakerReserved = 0x7FFC0000;
  // Compared in 64 bits before the cast, so a mask such as 0x100000003 gives 0 instead of being
  // cut down to 3.
  return map.mask() < kSpeakerReserved ? static_cast<uint32_t>(map.mask()) : 0;
}

}  // namespace zel::audio
