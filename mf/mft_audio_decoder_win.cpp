/*
 * Decodes audio packets into frames through a Media Foundation transform. open refuses blacklisted
 * and unmapped codecs, then hands the subtype to MFTCodec, for which the methods here fill in and
 * score media types and record the output format. decode notes a packet's skip samples in trim_
 * before passing it on; onOutput wraps or copies an output sample into a frame, trims it and
 * queues it in pending_. Frames leave that queue for frameDecoded only through deliverPending, on
 * the decode thread, whichever thread made them.
 */
#include "mf/mft_audio_decoder_win.h"

#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include "core/mem_buffer.h"
#include "mf/mf_buffer_win.h"
#include "mf/mf_failure_win.h"
#include "mf/mf_guid_win.h"
#include "mf/mf_names.h"
#include "mf/mf_sdk_guids_win.h"
#include "mf/mft_audio_format.h"
#include "zel/log.h"

namespace zel::abi {

namespace {

// A missing key and a value of another type both give nullopt, which keeps an absent attribute
// apart from one that is set to 0.
std::optional<uint32_t> uint32Of(IMFAttributes* type, const GUID& key) {
  UINT32 value = 0;
  if (FAILED(type->GetUINT32(key, &value))) return std::nullopt;
  return value;
}

// GetItem finds the key whatever the type of its value. The PROPVARIANT may own a copied string or
// blob, so it is cleared before the return.
bool hasItem(IMFAttributes* type, const GUID& key) {
  PROPVARIANT value;
  PropVariantInit(&value);
  const bool found = SUCCEEDED(type->GetItem(key, &value));
  PropVariantClear(&value);
  return found;
}

// Only the not-found code counts as lacking. A key that exists with another type fails with a
// different code, and setInputTypeAttributes then leaves it alone.
bool lacksBlob(IMFAttributes* type, const GUID& key) {
  UINT32 size = 0;
  return type->GetBlobSize(key, &size) == MF_E_ATTRIBUTENOTFOUND;
}

// Sets the value unless the type has the key already; a failure is logged and gives false.
bool setMissing(IMFAttributes* type, const GUID& key, uint32_t value) {
  if (hasItem(type, key)) return true;
  return !MF_FAILED(type->SetUINT32(key, value), "setOutputTypeAttributes");
}

}  // namespace

bool audioFormatFromMF(IMFAttributes* type, AudioFormat* out) {
  GUID subtype = GUID_NULL;
  if (MF_FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype), "to")) return false;
  const MFAudioSubtypeKind kind = subtype == MFAudioFormat_PCM     ? MFAudioSubtypeKind::PCM
                                  : subtype == MFAudioFormat_Float ? MFAudioSubtypeKind::Float
                                                                   : MFAudioSubtypeKind::Other;
  const std::optional<uint32_t> rate = uint32Of(type, MF_MT_AUDIO_SAMPLES_PER_SECOND);
  const std::optional<uint32_t> mask = uint32Of(type, MF_MT_AUDIO_CHANNEL_MASK);
  const std::optional<uint32_t> channels = uint32Of(type, MF_MT_AUDIO_NUM_CHANNELS);
  // The rate is required, but either the channel mask or the channel count is enough to go on.
  if (!rate || (!mask && !channels)) {
    std::clog << LogLevel::Debug << "MFT output type without " << (rate ? "channels" : "sample rate") << std::endl;
    return false;
  }
  return audioFormatOf(kind, uint32Of(type, MF_MT_AUDIO_VALID_BITS_PER_SAMPLE), uint32Of(type, MF_MT_AUDIO_BITS_PER_SAMPLE),
                       mask, channels, rate, out);
}

MFTAudioDecoder::MFTAudioDecoder() = default;

// Closed here rather than left to the base class, while pending_, trim_ and format_mtx_, which
// onOutput uses, still exist.
MFTAudioDecoder::~MFTAudioDecoder() { closeCodec(); }

bool MFTAudioDecoder::open() {
  copy_ = get_or("copy", "0") != "0";
  const AudioCodecParameters& p = parameters();
  // FLAC is refused unless the property is set to a value without it. An empty codec name passes
  // this test and is refused by the table lookup below.
  const std::string blacklist = get_or("blacklist", "flac");
  if (!p.codec.empty() && blacklist.find(p.codec) != std::string::npos) {
    std::clog << LogLevel::Info << p.codec << " is in blacklist" << std::endl;
    return false;
  }
  const MFGuid* subtype = codec_for(p.codec, MediaType::Audio, 0);
  if (!subtype) {
    std::clog << LogLevel::Info << "codec is not supported: " << p.codec << std::endl;
    return false;
  }
  // Set before openCodec, because getInputTypeScore compares the offered types with it.
  subtype_ = toGUID(*subtype);
  pending_.clear();
  trim_.reset();
  // The delay is one codec frame in seconds: 1024 samples at 48000 Hz give about 0.0213. The cast
  // prevents an integer division, which would give 0, and an unknown size or rate gives no delay.
  setOutputTimeDelay(p.frameSize > 0 && p.sampleRate > 0 ? static_cast<double>(p.frameSize) / p.sampleRate : 0);
  {
    std::lock_guard<std::mutex> lock(format_mtx_);
    // Emptied so that outputFormat does not report the format of an earlier open while this one is
    // under way.
    format_ = AudioFormat();
  }
  if (!openCodec(MediaType::Audio, subtype_, *this)) return false;
  std::clog << LogLevel::Info << static_cast<const void*>(this) << "MFT decoder is ready" << std::endl;
  onOpen();
  return true;
}

bool MFTAudioDecoder::close() {
  const bool closed = closeCodec();
  // Cleared after closeCodec, so that frames queued while the transform was closing are dropped
  // too.
  pending_.clear();
  onClose();
  return closed;
}

bool MFTAudioDecoder::flushCodec() {
  const bool flushed = MFTCodec::flushCodec();
  // Both are reset after the base flush, so output queued up to then is dropped and skip samples
  // noted for packets before the flush do not trim what comes after it.
  pending_.clear();
  trim_.reset();
  onFlush();
  return flushed;
}

int MFTAudioDecoder::decode(const Packet& packet) {
  // Noted before the transform sees it: an asynchronous transform's output may come at once.
  if (!packet.isEnd() && packet.buffer && packet.buffer->size() > 0) trim_.given(packet.pts, packet.sideData);
  const int result = decodePacket(packet);
  // Runs whatever the result was, so frames already made are delivered even when decodePacket
  // reports a failure.
  deliverPending();
  return result;
}

bool MFTAudioDecoder::processOutput(int) {
  // An asynchronous transform brings its output through events, so there is nothing to pull here;
  // the call only delivers what those events have queued.
  const bool ok = isAsync() ? true : MFTCodec::processOutput();
  deliverPending();
  return ok;
}

void MFTAudioDecoder::deliverPending() {
  for (AudioFrame& frame : pending_.takeAll()) frameDecoded(std::move(frame));
}

void MFTAudioDecoder::onPropertyChanged(const std::string& key, const std::string& value) {
  // Any value but "0" turns copying on. onOutput reads the flag for each sample, so a change takes
  // effect with the next one.
  if (key == "copy") copy_ = value != "0";
  else if (key == "pool") setPoolInUse(value != "0");
}

AudioFormat MFTAudioDecoder::outputFormat() const {
  std::lock_guard<std::mutex> lock(format_mtx_);
  return format_;
}

bool MFTAudioDecoder::setInputTypeAttributes(IMFAttributes* type) {
  const AudioCodecParameters& p = parameters();
  if (MF_FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), "from")) return false;
  // A subtype already in the type is kept; the table is asked only when there is none.
  if (!hasItem(type, MF_MT_SUBTYPE)) {
    const MFGuid* subtype = codec_for(p.codec, MediaType::Audio, 0);
    if (!subtype || MF_FAILED(type->SetGUID(MF_MT_SUBTYPE, toGUID(*subtype)), "from")) return false;
  }
  if (p.bitRate > 0) {
    // Clamped to what the 32-bit attribute holds, so a larger rate does not wrap round. 128000
    // bits per second gives 16000 bytes per second below.
    const UINT32 rate = static_cast<UINT32>(p.bitRate > UINT32_MAX ? UINT32_MAX : p.bitRate);
    if (MF_FAILED(type->SetUINT32(MF_MT_AVG_BITRATE, rate), "from")) return false;
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate / 8);
  }
  const uint8_t* extra = p.extra ? p.extra->constData() : nullptr;
  const size_t extraSize = extra ? static_cast<size_t>(p.extra->size()) : 0;
  if (extraSize > 0) {
    if (p.codec == "aac") {
      // AAC extra data is not passed as it is: aacUserData builds the blob from it, and that blob
      // replaces any user data the type already has.
      const std::vector<uint8_t> blob = aacUserData(extra, extraSize);
      if (MF_FAILED(type->SetBlob(MF_MT_USER_DATA, blob.data(), static_cast<UINT32>(blob.size())), "from") ||
          MF_FAILED(type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0), "from"))
        return false;
    } else if (p.codec == "flac") {
      FlacMetadata flac;
      // Extra data that does not parse as FLAC metadata fails the type, whereas a stream with no
      // extra data skips this whole block.
      if (!flacMetadata(extra, extraSize, &flac)) return false;
      // The key of the metadata-blocks attribute is not public: the transform gets the block size only.
      std::clog << LogLevel::Debug << "FLAC metadata blocks of " << flac.blocks.size()
                << " bytes are not handed to the transform (no public attribute key)" << std::endl;
      if (MF_FAILED(type->SetUINT32(kMFFlacMaxBlockSize, flac.maxBlockSize), "from")) return false;
    } else if (lacksBlob(type, MF_MT_USER_DATA)) {
      if (MF_FAILED(type->SetBlob(MF_MT_USER_DATA, extra, static_cast<UINT32>(extraSize)), "from")) return false;
    }
  }
  const AudioFormat format = streamFormat(p);
  // From here on a refused attribute does not fail the type. Rate, channels and mask are
  // overwritten from the stream; block alignment and bits per sample are only filled in when
  // absent.
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(p.sampleRate > 0 ? p.sampleRate : 0));
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(format.channels()));
  type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, static_cast<UINT32>(format.channelMap().mask()));
  if (!hasItem(type, MF_MT_AUDIO_BLOCK_ALIGNMENT) && p.blockAlign > 0)
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, static_cast<UINT32>(p.blockAlign));
  if (!hasItem(type, MF_MT_AUDIO_BITS_PER_SAMPLE)) type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, inputBitsPerSample(p));
  type->SetUINT32(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 1);
  return true;
}

bool MFTAudioDecoder::setOutputTypeAttributes(IMFAttributes* type) {
  // A type that already has a major type is taken as complete and left untouched; only a blank one
  // is filled from the stream parameters.
  if (hasItem(type, MF_MT_MAJOR_TYPE)) return true;
  if (MF_FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), "setOutputTypeAttributes")) return false;
  const AudioOutputValues v = audioOutputValues(parameters());
  if (!hasItem(type, MF_MT_SUBTYPE) &&
      MF_FAILED(type->SetGUID(MF_MT_SUBTYPE, v.isFloat ? MFAudioFormat_Float : MFAudioFormat_PCM), "setOutputTypeAttributes"))
    return false;
  // The chain stops at the first attribute that cannot be set, and the type is then refused.
  return setMissing(type, MF_MT_AUDIO_BITS_PER_SAMPLE, v.bitsPerSample) &&
         setMissing(type, MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, v.validBitsPerSample) &&
         setMissing(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, v.sampleRate) &&
         setMissing(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, v.avgBytesPerSecond) &&
         setMissing(type, MF_MT_AUDIO_NUM_CHANNELS, v.channels) &&
         setMissing(type, MF_MT_AUDIO_CHANNEL_MASK, v.channelMask) &&
         setMissing(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, v.blockAlignment) &&
         setMissing(type, MF_MT_FIXED_SIZE_SAMPLES, v.fixedSizeSamples) &&
         setMissing(type, MF_MT_AUDIO_PREFER_WAVEFORMATEX, 1) && setMissing(type, MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
}

// Accepts only the subtype chosen in open; an unreadable or different one gives -1.
int MFTAudioDecoder::getInputTypeScore(IMFAttributes* type) {
  GUID subtype = GUID_NULL;
  if (MF_FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype), "getInputTypeScore")) return -1;
  return subtype == subtype_ ? 1 : -1;
}

int MFTAudioDecoder::getOutputTypeScore(IMFAttributes* type) {
  GUID subtype = GUID_NULL;
  if (MF_FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype), "getOutputTypeScore")) return -1;
  AudioFormat format;
  // Each type that audioFormatFromMF can read scores the same 0, so the score expresses no
  // preference between PCM and float.
  return audioFormatFromMF(type, &format) ? 0 : -1;
}

bool MFTAudioDecoder::onOutputTypeChanged(DWORD, const ComPtr<IMFMediaType>& type) {
  ComPtr<IMFAttributes> attributes;
  if (MF_FAILED(type.As(&attributes), "onOutputTypeChanged")) return false;
  AudioFormat format;
  if (!audioFormatFromMF(attributes.Get(), &format)) return false;
  std::ostringstream line;
  line << "output format: " << format;
  std::clog << LogLevel::Info << line.str() << std::endl;
  // Locked only for the assignment, after all checks, so a refused type leaves the earlier format
  // in place.
  std::lock_guard<std::mutex> lock(format_mtx_);
  format_ = format;
  return true;
}

bool MFTAudioDecoder::onOutput(const ComPtr<IMFSample>& sample) {
  // One copy of the format serves the whole sample, so a type change on another thread cannot mix
  // two formats in a frame.
  const AudioFormat format = outputFormat();
  AudioFrame frame(format);
  double seconds = 0;
  if (outputTimeOf(sample.Get(), &seconds)) frame.setTimestamp(seconds);
  DWORD count = 0;
  if (MF_FAILED(sample->GetBufferCount(&count), "to")) return false;
  if (count == 1 && !copy_) {
    // The plane views the transform's buffer and holds the sample.
    ComPtr<IMFMediaBuffer> buffer;
    if (MF_FAILED(sample->GetBufferByIndex(0, &buffer), "to")) return false;
    frame.addBuffer(makeMFBuffer(buffer, sample));
  } else if (count > 0) {
    // Interleaved samples are one plane: the buffers' bytes follow each other in it.
    std::vector<ComPtr<IMFMediaBuffer>> buffers(count);
    DWORD bytes = 0;
    // The lengths are added up first so that the plane is allocated once. Buffers of 4096 and 1024
    // bytes need 5120.
    for (DWORD i = 0; i < count; ++i) {
      DWORD length = 0;
      if (MF_FAILED(sample->GetBufferByIndex(i, &buffers[i]), "to") ||
          MF_FAILED(buffers[i]->GetCurrentLength(&length), "to"))
        return false;
      bytes += length;
    }
    std::shared_ptr<Buffer> plane = MemBuffer::create(static_cast<int64_t>(bytes));
    uint8_t* out = plane ? plane->data() : nullptr;
    if (!out && bytes > 0) return false;
    for (const ComPtr<IMFMediaBuffer>& buffer : buffers) {
      BYTE* data = nullptr;
      DWORD length = 0;
      if (MF_FAILED(buffer->Lock(&data, nullptr, &length), "to")) return false;
      if (length > bytes) length = bytes;  // grown since it was measured: only what was counted
      std::memcpy(out, data, length);
      buffer->Unlock();
      out += length;
      // From here bytes is the room left in the plane: 5120 falls to 1024 after a first buffer of
      // 4096, and that limits the next copy.
      bytes -= length;
    }
    frame.addBuffer(plane);
    // Reached only on the copying path, where the frame holds none of the sample's buffers.
    outputSampleCopied();
  }
  DWORD total = 0;
  if (MF_FAILED(sample->GetTotalLength(&total), "to")) return false;
  size_t leftover = 0;
  // Only whole sample frames count: with 16-bit stereo, 4 bytes each, a total of 4098 bytes gives
  // 1024 samples per channel and a leftover of 2.
  frame.setSamplesPerChannel(samplesPerChannelIn(total, format, &leftover));
  if (leftover)
    std::clog << LogLevel::Debug << "MFT output of " << total << " bytes ends in a partial sample frame of " << leftover
              << " bytes; left out" << std::endl;
  // Needs the timestamp and the sample count, so both must be set on the frame before this call.
  const MFTAudioTrim::Trim trim = trim_.trimFor(frame.timestamp(), frame.samplesPerChannel());
  if (trim.front > 0 || trim.back > 0) return pushTrimmed(frame, trim);
  pending_.push(std::move(frame));
  return true;
}

bool MFTAudioDecoder::pushTrimmed(const AudioFrame& frame, const MFTAudioTrim::Trim& trim) {
  // For example, 1024 samples with 312 trimmed in front and none at the back keep 712.
  const int kept = frame.samplesPerChannel() - trim.front - trim.back;
  if (kept <= 0) return true;  // all of it skipped
  const AudioFormat format = frame.format();
  const std::shared_ptr<const Buffer> plane = frame.buffer(0);
  const uint8_t* data = plane ? plane->constData() : nullptr;
  if (!data) return false;
  // The kept samples in a plane of their own: trims are rare (a stream's first and last packets).
  AudioFrame trimmed(format);
  // The copy starts after the front trim: 312 frames of 16-bit stereo are 1248 bytes. Leaving out
  // the back needs no offset, only the smaller size.
  trimmed.addBuffer(MemBuffer::create(format.bytesForFrames(kept), data + format.bytesForFrames(trim.front)));
  trimmed.setSamplesPerChannel(kept);
  // The start moves forward by the samples cut in front, so the rest keeps its place in time: 312
  // samples at 48000 Hz add 0.0065 seconds. The back trim does not affect it, and a zero rate adds
  // nothing instead of dividing by zero.
  trimmed.setTimestamp(frame.timestamp() + (format.sampleRate() > 0 ? static_cast<double>(trim.front) / format.sampleRate() : 0));
  pending_.push(std::move(trimmed));
  return true;
}

}  // namespace zel::abi
