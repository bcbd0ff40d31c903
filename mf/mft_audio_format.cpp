/*
 * Converts between stream parameters and the values Media Foundation media types carry, in both
 * directions. Going in, codec private data becomes a blob, and streamFormat turns the parameters
 * into an AudioFormat from which inputBitsPerSample and audioOutputValues derive their numbers.
 * Coming back, audioFormatOf builds an AudioFormat from a type's optional items, and
 * samplesPerChannelIn uses a format to count a buffer's frames. No state is kept between calls.
 */
#include "mf/mft_audio_format.h"

#include <climits>
#include <cstring>
#include <iostream>

#include "zel/log.h"

namespace zel {

namespace {

constexpr size_t kAacWaveInfoBytes = 12;
constexpr uint8_t kStreamInfoHeader[4] = {0x00, 0x00, 0x00, 0x22};
constexpr size_t kFlacMarkerAndHeader = 8;  // "fLaC" and the first block's header

}  // namespace

// Null or empty config still yields the 12 zero bytes; a 2-byte config gives a 14-byte blob.
std::vector<uint8_t> aacUserData(const uint8_t* config, size_t size) {
  std::vector<uint8_t> blob(kAacWaveInfoBytes, 0);
  if (config && size) blob.insert(blob.end(), config, config + size);
  return blob;
}

bool flacMetadata(const uint8_t* extra, size_t size, FlacMetadata* out) {
  if (!extra) size = 0;
  const size_t offset = size >= 4 && std::memcmp(extra, "fLaC", 4) == 0 ? kFlacMarkerAndHeader : 0;
  // Four bytes from offset are needed because bytes 2 and 3 are read: 12 bytes suffice with the
  // marker, 4 without. On refusal out stays as it was.
  if (size < offset + 4) {
    std::clog << abi::LogLevel::Warning << "FLAC extra data of " << size << " bytes holds no STREAMINFO block size; refused"
              << std::endl;
    return false;
  }
  out->maxBlockSize = static_cast<uint32_t>(extra[offset + 2]) << 8 | extra[offset + 3];
  out->blocks.assign(std::begin(kStreamInfoHeader), std::end(kStreamInfoHeader));
  out->blocks.insert(out->blocks.end(), extra, extra + size);
  return true;
}

AudioFormat streamFormat(const AudioCodecParameters& parameters) {
  AudioFormat format;
  format.setChannels(parameters.channels);
  // A zero mask leaves the map that came with the channel count, so the count has to be set first.
  if (parameters.channelMap.mask() != 0) format.setChannelMap(parameters.channelMap);
  format.setSampleFormat(parameters.sampleFormat);
  if (format.channels() == 1) format.setPlanar(false);
  format.setSampleRate(parameters.sampleRate);
  return format;
}

uint32_t inputBitsPerSample(const AudioCodecParameters& parameters) {
  if (parameters.bitsPerRawSample > 0) return static_cast<uint32_t>(parameters.bitsPerRawSample);
  return static_cast<uint32_t>(8 * streamFormat(parameters).sampleSize());
}

AudioOutputValues audioOutputValues(const AudioCodecParameters& parameters) {
  const AudioFormat format = streamFormat(parameters);
  const uint64_t bytes = static_cast<uint64_t>(format.sampleSize());
  const uint64_t channels = static_cast<uint64_t>(format.channels());
  // A negative rate would turn huge as an unsigned value, so it counts as 0.
  const uint64_t rate = parameters.sampleRate > 0 ? static_cast<uint64_t>(parameters.sampleRate) : 0;
  // Products are formed in 64 bits and saturate here: 2 bytes x 2 channels x 48000 Hz gives 192000
  // bytes per second and a block alignment of 4.
  const auto clamp32 = [](uint64_t v) { return static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v); };
  AudioOutputValues v;
  v.isFloat = format.isFloat();
  v.bitsPerSample = clamp32(8 * bytes);
  v.validBitsPerSample = clamp32(8 * static_cast<uint64_t>(format.rawSampleSize()));
  v.sampleRate = clamp32(rate);
  v.avgBytesPerSecond = clamp32(bytes * channels * rate);
  v.channels = clamp32(channels);
  v.channelMask = static_cast<uint32_t>(format.channelMap().mask());
  v.blockAlignment = clamp32(bytes * channels);
  v.fixedSizeSamples = parameters.frameSize > 0 ? 1 : 0;
  return v;
}

bool audioFormatOf(MFAudioSubtypeKind subtype, std::optional<uint32_t> validBits, std::optional<uint32_t> bits,
                   std::optional<uint32_t> channelMask, std::optional<uint32_t> channels,
                   std::optional<uint32_t> sampleRate, AudioFormat* out) {
  const std::optional<uint32_t> sampleBits = validBits ? validBits : bits;
  if (!sampleBits || subtype == MFAudioSubtypeKind::Other) return false;
  const uint32_t bytes = *sampleBits / 8;
  if (bytes == 0 || bytes > 8) return false;
  const bool isFloat = subtype == MFAudioSubtypeKind::Float;
  if (isFloat && bytes != 4 && bytes != 8) return false;
  AudioFormat format;
  // The count is capped at 64 before the cast, so a huge value cannot become a negative int.
  if (channelMask && *channelMask != 0)
    format.setChannelMap(AudioFormat::ChannelMap(*channelMask));
  else if (channels)
    format.setChannels(static_cast<int>(*channels > 64 ? 64 : *channels));
  else
    return false;
  if (!sampleRate || *sampleRate == 0 || *sampleRate > INT_MAX) return false;
  format.setSampleFormat(AudioFormat::make(static_cast<int>(bytes), isFloat, !isFloat && bytes == 1, false));
  format.setSampleRate(static_cast<int>(*sampleRate));
  // out is written after this last check, so a false return leaves it untouched.
  if (!format.isValid()) return false;
  *out = format;
  return true;
}

int samplesPerChannelIn(size_t totalBytes, const AudioFormat& format, size_t* leftover) {
  // Stereo 16-bit has 4-byte frames: 4098 bytes hold 1024 samples per channel with 2 bytes left
  // over.
  const size_t frameBytes = static_cast<size_t>(format.sampleSize()) * static_cast<size_t>(format.channels());
  if (frameBytes == 0) {
    *leftover = totalBytes;
    return 0;
  }
  const size_t whole = totalBytes / frameBytes;
  *leftover = totalBytes % frameBytes;
  return whole > INT_MAX ? INT_MAX : static_cast<int>(whole);
}

}  // namespace zel
