// The portable rules of the "MFT" audio decoder: the codec blobs of the input type (AAC, FLAC), the stream
// format and the values that complete an output type, the AudioFormat of an output type, and how many
// samples a decoded buffer holds.
//
// Threads: pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "zel/audio_format.h"
#include "zel/media_info.h"

namespace zel {

using abi::AudioCodecParameters;
using abi::AudioFormat;

// AAC: the 12 bytes that follow WAVEFORMATEX in the HE-AAC wave format (payload type 0 raw, the rest 0),
// then the AudioSpecificConfig.
std::vector<uint8_t> aacUserData(const uint8_t* config, size_t size);

struct FlacMetadata {
  std::vector<uint8_t> blocks;  // 00 00 00 22 (STREAMINFO, 34 bytes) and the whole extra data
  uint32_t maxBlockSize = 0;    // STREAMINFO bytes 2-3, big-endian
};

// FLAC extra data: STREAMINFO alone, or from the "fLaC" marker (then STREAMINFO begins 8 bytes in). Extra
// data too short to hold the maximum block size is refused with a log line (false).
bool flacMetadata(const uint8_t* extra, size_t size, FlacMetadata* out);

// The stream's format as the parameters give it: sample format, the default map of the channel count
// replaced by the parameters' layout when they have one, the rate; a mono format is interleaved.
AudioFormat streamFormat(const AudioCodecParameters& parameters);

// MF_MT_AUDIO_BITS_PER_SAMPLE of the input type: the parameters' bits per raw sample, else 8 x the
// storage size of one sample.
uint32_t inputBitsPerSample(const AudioCodecParameters& parameters);

// What an output type offered without a major type is completed with.
struct AudioOutputValues {
  bool isFloat = false;  // MFAudioFormat_Float, else MFAudioFormat_PCM
  uint32_t bitsPerSample = 0;
  uint32_t validBitsPerSample = 0;
  uint32_t sampleRate = 0;
  uint32_t avgBytesPerSecond = 0;
  uint32_t channels = 0;
  uint32_t channelMask = 0;
  uint32_t blockAlignment = 0;
  uint32_t fixedSizeSamples = 0;
};
AudioOutputValues audioOutputValues(const AudioCodecParameters& parameters);

enum class MFAudioSubtypeKind { PCM, Float, Other };

// The AudioFormat of an output type, from what the type holds (absent items empty): bits from the valid
// bits, else the bits per sample; PCM of 8 bits unsigned, other PCM signed, float with the float flag,
// always interleaved; channels from the channel mask (a zero mask counts as absent), else the count.
// False when something needed is absent or the subtype is neither PCM nor float.
bool audioFormatOf(MFAudioSubtypeKind subtype, std::optional<uint32_t> validBits, std::optional<uint32_t> bits,
                   std::optional<uint32_t> channelMask, std::optional<uint32_t> channels,
                   std::optional<uint32_t> sampleRate, AudioFormat* out);

// Whole samples per channel in totalBytes of interleaved data (rounded down: a frame never claims bytes
// the buffer lacks); *leftover the bytes of a partial sample frame. 0 when the format has no frame size.
int samplesPerChannelIn(size_t totalBytes, const AudioFormat& format, size_t* leftover);

}  // namespace zel
