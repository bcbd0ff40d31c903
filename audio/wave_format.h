// The WAVEFORMATEX and WAVEFORMATEXTENSIBLE descriptions of an AudioFormat, which the Windows back-ends
// hand to their APIs. Windows builds use the system's records; elsewhere the same records are declared
// here with the Windows layout, so the conversion is built and tested everywhere.
//
// Threads: pure functions.
#pragma once

#include <cstdint>

#include "zel/audio_format.h"

#if defined(_WIN32)
#include <windows.h>
#include <mmreg.h>
#endif

namespace zel::audio {

#if defined(_WIN32)
using WaveFormatEx = ::WAVEFORMATEX;
using WaveFormatExtensible = ::WAVEFORMATEXTENSIBLE;
using WaveGuid = ::GUID;
#else
struct WaveGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
#pragma pack(push, 1)
struct WaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
struct WaveFormatExtensible {
  WaveFormatEx Format;
  union {
    uint16_t wValidBitsPerSample;
    uint16_t wSamplesPerBlock;
    uint16_t wReserved;
  } Samples;
  uint32_t dwChannelMask;
  WaveGuid SubFormat;
};
#pragma pack(pop)
#endif

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.
inline constexpr WaveGuid kSubtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr WaveGuid kSubtypeIeeeFloat{0x00000003, 0x0000, 0x0010,
                                            {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Zeroes the record, then fills it; false for a null record or an invalid format.
bool toWaveFormatEx(const abi::AudioFormat& format, WaveFormatEx* out);
// As a WAVEFORMATEXTENSIBLE when there are more than two channels, otherwise a plain WAVEFORMATEX inside
// the larger record (cbSize 0) that still carries the mask and sub-format.
bool toWaveFormatExtensible(const abi::AudioFormat& format, WaveFormatExtensible* out);
// The channel bits are the SPEAKER_* bits; maps reaching SPEAKER_RESERVED give 0 (the system decides).
uint32_t toSpeakerMask(const abi::AudioFormat::ChannelMap& map);

}  // namespace zel::audio
