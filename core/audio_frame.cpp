/*
 * Holds a stretch of audio as plane buffers with a format, a sample count and a time, and keeps
 * the tempo, volume and mute settings of an audio processor. The format given at construction
 * fixes the number of plane slots; the allocating constructors, addBuffer and setBuffers fill
 * them, and the first buffer sets the sample count when no positive one is present. Conversion is
 * handed to a processor. The processor's setters store a value and raise a flag on a change, and
 * the flags are read and reset through the update methods.
 */
#include "zel/audio_frame.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

#include "core/mem_buffer.h"
#include "core/nearly_equal.h"
#include "zel/log.h"

namespace zel::abi {

class AudioFrame::Private {
public:
  Private() = default;
  explicit Private(const AudioFormat& f) : format(f) {
    // An invalid format gets no slots, so slotFor finds none and addBuffer refuses.
    if (f.isValid()) planes.resize(static_cast<size_t>(f.planeCount()));
  }
  Private(const Private&) = delete;
  Private& operator=(const Private&) = delete;
  // The callback runs before the planes are released.
  ~Private() {
    // Runs when the last owner of this record lets go. It is called from a destructor, so an
    // exception that escapes it ends the program.
    if (onDestroy) onDestroy();
  }

  // Samples per channel that count planes of planeBytes each hold, rounded up; 0 without a frame size,
  // INT_MAX at most.
  int samplesFor(uint64_t planeBytes) const {
    const int64_t frameBytes = static_cast<int64_t>(format.sampleSize()) * format.channels();
    const int64_t planes = format.planeCount();
    if (frameBytes <= 0 || planes <= 0) return 0;
    // More than INT_MAX frames' worth of bytes saturates.
    const uint64_t limit = static_cast<uint64_t>(INT_MAX) * static_cast<uint64_t>(frameBytes);
    // Compared by division because planeBytes * planes could overflow 64 bits; past this line the
    // product fits.
    if (planeBytes > limit / static_cast<uint64_t>(planes)) return INT_MAX;
    const auto bytes = static_cast<int64_t>(planeBytes) * planes;
    // In 4-byte stereo a frame is 8 bytes. A planar plane of 4096 bytes gives 4096 * 2 / 8 = 1024
    // samples, an interleaved one 4096 / 8 = 512.
    return static_cast<int>(std::min<int64_t>((bytes + frameBytes - 1) / frameBytes, INT_MAX));
  }
  void deriveSamples(uint64_t planeBytes) {
    // A positive count wins, so the first plane decides and a count set by the caller is kept.
    if (samplesPerChannel <= 0) samplesPerChannel = samplesFor(planeBytes);
  }
  // The slot for plane: plane itself, or the first empty slot when plane < 0; -1 when there is none.
  int slotFor(int plane) const {
    const int count = std::min(format.planeCount(), static_cast<int>(planes.size()));
    // An explicit index may name a filled slot, whose buffer is then replaced; only a negative
    // index looks for an empty one.
    if (plane >= 0) return plane < count ? plane : -1;
    for (int i = 0; i < count; ++i)
      if (!planes[static_cast<size_t>(i)]) return i;
    return -1;
  }

  double timestamp = 0;
  int32_t samplesPerChannel = 0;
  AudioFormat format;
  std::vector<std::shared_ptr<Buffer>> planes;
  std::function<void()> onDestroy;
};

namespace {

void logNoMemory(const AudioFormat& format, int64_t bytes) {
  std::clog << LogLevel::Warning << "AudioFrame " << format << ": cannot allocate " << bytes << " bytes of samples"
            << std::endl;
}

// Adds planeCount views of planeBytes each over block, in plane order; false (logged, nothing added)
// when the block could not be allocated with its bytes.
bool addPlaneViews(AudioFrame& frame, const zel::AlignedBytes& block, int64_t bytes, int64_t planeBytes) {
  if (!block.holds(bytes)) {
    logNoMemory(frame.format(), bytes);
    return false;
  }
  for (int i = 0; i < frame.format().planeCount(); ++i)
    frame.addBuffer(std::make_shared<zel::MemBuffer>(block, i * planeBytes, static_cast<uint64_t>(planeBytes)), -1);
  return true;
}

}  // namespace

AudioFrame::AudioFrame() : d_(std::make_shared<Private>()) {}

AudioFrame::AudioFrame(const AudioFormat& format) : d_(std::make_shared<Private>(format)) {}

AudioFrame::AudioFrame(const AudioFormat& format, size_t size, const uint8_t* data) : AudioFrame(format) {
  // No block is larger than INT32_MAX bytes: a larger size fails as an allocation does.
  const int64_t bytes = size > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
  const zel::AlignedBytes block = zel::AlignedBytes::allocate(bytes, data);
  // The divisor is at least 1 so that a format without planes does not divide by zero.
  if (!addPlaneViews(*this, block, bytes, bytes / std::max(format.planeCount(), 1))) return;
  const int64_t frameBytes = static_cast<int64_t>(format.channels()) * format.sampleSize();
  // Replaces the rounded-up count that addBuffer derived, so that only whole frames count: 10
  // interleaved bytes at 4 bytes per frame gave 3 there and give 2 here.
  if (frameBytes > 0) d_->samplesPerChannel = static_cast<int32_t>(bytes / frameBytes);
}

AudioFrame::AudioFrame(const AudioFormat& format, int samplesPerChannel) : AudioFrame(format) {
  if (samplesPerChannel <= 0) return;
  const int64_t bytes = static_cast<int64_t>(format.sampleSize()) * format.channels() * samplesPerChannel;
  // Set before the planes are added so that addBuffer keeps it, and put back to 0 on failure so
  // that a frame without memory is not valid.
  d_->samplesPerChannel = samplesPerChannel;
  if (!addPlaneViews(*this, zel::AlignedBytes::allocate(bytes), bytes, bytes / std::max(format.planeCount(), 1)))
    d_->samplesPerChannel = 0;
}

// Looks at the count and the format only. A frame with a count but empty slots is valid too, so
// test buffer() before touching sample memory.
bool AudioFrame::isValid() const { return d_->samplesPerChannel > 0 && d_->format.isValid(); }

const AudioFormat& AudioFrame::format() const { return d_->format; }

AudioFrame& AudioFrame::setSamplesPerChannel(int samples) {
  d_->samplesPerChannel = samples;
  return *this;
}

int AudioFrame::samplesPerChannel() const { return d_->samplesPerChannel; }

namespace {

// a x b when both are positive and the product fits in an int, else 0.
int productOrZero(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0 || a > INT_MAX / b) return 0;
  return static_cast<int>(a * b);
}

}  // namespace

int AudioFrame::samples() const { return productOrZero(d_->samplesPerChannel, d_->format.channels()); }

int AudioFrame::validSize() const { return productOrZero(samples(), d_->format.bytesPerSample()); }

AudioFrame& AudioFrame::setTimestamp(double seconds) {
  d_->timestamp = seconds;
  return *this;
}

double AudioFrame::timestamp() const { return d_->timestamp; }

double AudioFrame::duration() const {
  return isValid() ? static_cast<double>(d_->samplesPerChannel) / d_->format.sampleRate() : 0.0;
}

std::shared_ptr<Buffer> AudioFrame::buffer(int plane) const {
  // Null means either an index out of range or an empty slot; setBuffers and to() test plane 0
  // this way to learn whether the frame has memory.
  if (plane < 0 || plane >= static_cast<int>(d_->planes.size())) return nullptr;
  return d_->planes[static_cast<size_t>(plane)];
}

bool AudioFrame::addBuffer(const std::shared_ptr<Buffer>& buf, int plane) {
  if (!buf) return false;
  const int count = d_->format.planeCount();
  if (plane >= count) {
    std::clog << LogLevel::Debug << "plane " << plane << " is out of range 0~" << count << std::endl;
    return false;
  }
  d_->deriveSamples(buf->size());
  const int slot = d_->slotFor(plane);
  if (slot < 0) return false;
  d_->planes[static_cast<size_t>(slot)] = buf;
  return true;
}

bool AudioFrame::addBuffer(const uint8_t* data, size_t size, int plane, void* opaque, void (*cleanup)(void** opaque)) {
  if (!data) return false;
  // Size 0 would mean "the zero-terminated text at data" to the block copy: never read sample memory so.
  if (size == 0) {
    std::clog << LogLevel::Warning << "addBuffer: an audio plane of 0 bytes is refused" << std::endl;
    return false;
  }
  // The slot is chosen before a buffer is made: a call refused up to here copies nothing and does
  // not run cleanup, so the caller still owns opaque.
  const int slot = d_->slotFor(plane);
  if (slot < 0) return false;
  std::shared_ptr<Buffer> buf;
  // opaque and cleanup go together: with both, the caller's memory is wrapped; with neither, the
  // bytes are copied; one without the other is refused.
  if (opaque) {
    if (!cleanup) return false;
    buf = std::make_shared<zel::ExternalBuffer>(data, size, opaque, cleanup);
  } else {
    if (cleanup) return false;
    const int64_t bytes = size > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    buf = zel::MemBuffer::create(bytes, data);
    if (!buf) {
      logNoMemory(d_->format, bytes);
      return false;
    }
  }
  d_->deriveSamples(size);
  d_->planes[static_cast<size_t>(slot)] = std::move(buf);
  return true;
}

void AudioFrame::setBuffers(const uint8_t** data, int bytesPerPlane) {
  const AudioFormat& f = d_->format;
  const int count = f.planeCount();
  if (bytesPerPlane < 0) {
    std::clog << LogLevel::Warning << "setBuffers: negative plane size " << bytesPerPlane << std::endl;
    return;
  }
  // Size 0 asks for the size to follow from the sample count: 1024 samples of 4-byte stereo need
  // 8192 bytes in one interleaved plane, but 4096 in each planar one, which holds a single
  // channel.
  if (bytesPerPlane == 0) {
    const int64_t needed =
        int64_t{f.sampleSize()} * std::max(d_->samplesPerChannel, 0) * (count == 1 ? f.channels() : 1);
    if (needed > INT_MAX) {
      logNoMemory(f, needed * count);
      return;
    }
    bytesPerPlane = static_cast<int>(needed);
  }
  // Plane 0 stands for all of them: if it is present the existing planes are written into,
  // otherwise one new block is divided among the planes.
  if (!buffer(0)) {
    const int64_t bytes = int64_t{count} * bytesPerPlane;
    if (!addPlaneViews(*this, zel::AlignedBytes::allocate(bytes), bytes, bytesPerPlane)) return;
  }
  d_->deriveSamples(static_cast<uint64_t>(bytesPerPlane));
  if (!data) return;
  // Planes packed one after another in one caller block; taken before data[0] is repointed.
  const uint8_t* packed = data[0];
  for (int i = 0; i < count; ++i) {
    const std::shared_ptr<Buffer> plane = buffer(i);
    if (!plane) continue;
    // A null entry is taken to follow plane 0 in the caller's block: with 4096 bytes per plane,
    // data[1] becomes packed + 4096.
    if (!data[i] && packed) data[i] = packed + static_cast<ptrdiff_t>(i) * bytesPerPlane;
    if (data[i] && plane->data())
      std::memcpy(plane->data(), data[i], std::min(static_cast<size_t>(bytesPerPlane), plane->size()));
    // The array is output as well and needs one entry per plane: the caller gets the frame's own
    // memory back, and can write samples there if it passed null entries.
    data[i] = plane->data();
  }
}

AudioFrame& AudioFrame::onDestroy(std::function<void()>&& callback) {
  d_->onDestroy = std::move(callback);
  return *this;
}

AudioFrame AudioFrame::to(const AudioFormat& f, AudioProcessor* p) const {
  if (f == d_->format) return *this;
  if (!buffer(0)) {
    AudioFrame empty(f);
    empty.setTimestamp(d_->timestamp);
    return empty;
  }
  // A processor passed in goes first, then one from FrameProcessor; without either the result is a
  // default frame, which is not valid.
  if (p) return p->process(*this, f);
  const FrameProcessor<AudioFrame>::Ptr pooled = FrameProcessor<AudioFrame>::get();
  if (!pooled) {
    std::clog << LogLevel::Warning << "AudioFrame::to: no audio frame processor is registered" << std::endl;
    return AudioFrame();
  }
  return pooled->process(*this, f);
}

class AudioProcessor::Private {
public:
  bool volumeUpdateRequired = false;
  bool channelVolumeUpdateRequired = false;
  bool tempoUpdateRequired = false;
  bool muteUpdateRequired = false;
  bool mute = false;
  bool perChannelVolumes = false;
  float tempo = 1.0f;
  float masterVolume = 1.0f;
  // One entry per possible channel bit. volumes() hands out this array itself, so its contents
  // follow later volume() calls and the pointer dies with the processor.
  float channelVolumes[64];

  Private() { std::fill(std::begin(channelVolumes), std::end(channelVolumes), 1.0f); }
  void flagVolumes() {
    volumeUpdateRequired = true;
    channelVolumeUpdateRequired = true;
  }
};

AudioProcessor::AudioProcessor() : d_(new Private) {}

AudioProcessor::~AudioProcessor() { delete d_; }

void AudioProcessor::tempo(float t) {
  if (!zel::nearlyEqual(t, d_->tempo)) d_->tempoUpdateRequired = true;
  d_->tempo = t;
}

float AudioProcessor::tempo() const { return d_->tempo; }

void AudioProcessor::volume(float v, int channel) {
  if (channel < 0) {
    // The perChannelVolumes test is needed because a per-channel change sets the master to 1:
    // after volume(0.2, 1), a call of volume(1, -1) must still reset all 64 entries instead of
    // returning as unchanged.
    if (!d_->perChannelVolumes && zel::nearlyEqual(v, d_->masterVolume)) return;
    d_->perChannelVolumes = false;
    d_->flagVolumes();
    std::fill(std::begin(d_->channelVolumes), std::end(d_->channelVolumes), v);
    d_->masterVolume = v;
    return;
  }
  // One volume per channel bit: there is no channel 64 or above.
  if (channel >= static_cast<int>(std::size(d_->channelVolumes))) return;
  d_->perChannelVolumes = true;
  if (!zel::nearlyEqual(v, d_->channelVolumes[channel])) d_->flagVolumes();
  d_->channelVolumes[channel] = v;
  // The channel entries now carry the whole gain. After volume(0.5, -1) and volume(0.2, 1),
  // channel 0 stays at 0.5, channel 1 is 0.2 and the master reads 1.
  d_->masterVolume = 1.0f;
}

float AudioProcessor::volume(int channel) const {
  if (channel < 0) return d_->masterVolume;
  if (channel >= static_cast<int>(std::size(d_->channelVolumes))) return 1.0f;
  return d_->channelVolumes[channel];
}

const float* AudioProcessor::volumes() const { return d_->channelVolumes; }

void AudioProcessor::mute(bool m) {
  if (m != d_->mute) d_->muteUpdateRequired = true;
  d_->mute = m;
}

bool AudioProcessor::mute() const { return d_->mute; }

// Returns the old flag and stores v, so passing false consumes the request; the three below work
// alike. The flags are plain bools, so setting and reading them on different threads needs outside
// locking.
bool AudioProcessor::updateTempoRequired(bool v) { return std::exchange(d_->tempoUpdateRequired, v); }

bool AudioProcessor::updateVolumeRequired(bool v) { return std::exchange(d_->volumeUpdateRequired, v); }

bool AudioProcessor::updateChannelVolumeRequired(bool v) { return std::exchange(d_->channelVolumeUpdateRequired, v); }

bool AudioProcessor::updateMuteRequired(bool v) { return std::exchange(d_->muteUpdateRequired, v); }

AudioFrame::operator bool() const { return isValid(); }

}  // namespace zel::abi
