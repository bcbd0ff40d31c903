// AudioFrame: a reference-counted handle to decoded PCM audio (format, sample count, timestamp and one
// buffer per plane). Copies share one record, so a change through one handle is seen through all.
//
// AudioProcessor: the base of audio frame converters that also apply tempo, volume and mute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "zel/audio_format.h"
#include "zel/buffer.h"
#include "zel/export.h"
#include "zel/frame_processor.h"

namespace zel::abi {

class AudioProcessor;

// Threads: the record has no lock: producers fill a frame completely before handing it to another thread,
// after that any thread may read it. The on-destroy callback runs on the thread that drops the last handle.
// Ownership: the record owns its plane buffers and callback until the last handle goes; buffer() gives a
// shared reference, and caller memory wrapped by addBuffer stays the caller's until its cleanup runs.
class ZEL_API AudioFrame {
public:
  // No format and no plane slots.
  AudioFrame();
  // One empty plane slot per plane of a valid format, none otherwise.
  explicit AudioFrame(const AudioFormat& format);
  // size bytes in one 64-byte aligned block (a copy of data when data is non-null), split into equal
  // planes; samples per channel = size / channels / sample size.
  AudioFrame(const AudioFormat& format, size_t size, const uint8_t* data);
  // Room for samplesPerChannel samples of every channel in one block split into planes (uninitialised).
  // Both: a block that cannot be allocated (more than INT32_MAX bytes, or memory is short) gives a frame
  // without planes or samples, so invalid; that is logged. So do addBuffer's copy and setBuffers.
  AudioFrame(const AudioFormat& format, int samplesPerChannel);

  // Copies share the record; a moved-from frame still refers to it, so every handle stays usable.
  AudioFrame(const AudioFrame&) = default;
  AudioFrame& operator=(const AudioFrame&) = default;
  ~AudioFrame() = default;

  // Samples, rate, channels and sample format all set.
  bool isValid() const;
  explicit operator bool() const;  // isValid()

  const AudioFormat& format() const;
  AudioFrame& setSamplesPerChannel(int samples);
  int samplesPerChannel() const;
  AudioFrame& setTimestamp(double seconds);
  double timestamp() const;
  // Samples per channel x channels; 0 for a negative count or one that does not fit in an int.
  int samples() const;
  // Bytes of audio in the frame: samples x storage size of one sample; 0 when that does not fit in an int.
  int validSize() const;
  // Seconds of audio; 0 for an invalid frame.
  double duration() const;

  // The plane's buffer; null for an empty slot or a plane outside the slots.
  std::shared_ptr<Buffer> buffer(int plane = 0) const;
  // Stores buf in plane (plane < 0: the first empty slot). Derives the samples per channel from the
  // buffer size when they are not set yet. False for a null buffer, a plane out of range (logged) or no
  // free slot.
  bool addBuffer(const std::shared_ptr<Buffer>& buf, int plane = -1);
  // Wraps caller memory: with opaque and cleanup both set, without a copy (cleanup(&opaque) runs when the
  // plane is released); with both null, as a copy of size bytes. A size of 0 is refused (logged).
  bool addBuffer(const uint8_t* data, size_t size, int plane, void* opaque, void (*cleanup)(void** opaque));
  // Allocates the planes in one block when plane 0 has none, then copies each plane from data[i] (or from
  // data[0] + i x bytesPerPlane when data[i] is null) and points data[i] at the plane's memory.
  // bytesPerPlane 0 means the size that the samples per channel need.
  void setBuffers(const uint8_t** data, int bytesPerPlane = 0);

  // Called when the record is destroyed, before the planes are released. Replaces an earlier callback.
  AudioFrame& onDestroy(std::function<void()>&& callback);

  // This frame in format f: a handle on this record when f is its format; a frame without samples when
  // this one has no planes; else the result of the processor p, or of one from the calling thread's pool
  // when p is null (an invalid frame when the conversion fails).
  AudioFrame to(const AudioFormat& f, AudioProcessor* p = nullptr) const;

private:
  class Private;
  std::shared_ptr<Private> d_;
};

// Threads: one thread at a time; the setters only record a change, which the implementation consumes with
// the update*Required calls on its own thread.
// Ownership: as FrameProcessor; volumes() points into the processor and lives as long as it.
class ZEL_API AudioProcessor : public FrameProcessor<AudioFrame> {
public:
  AudioProcessor();
  ~AudioProcessor() override;
  AudioProcessor(const AudioProcessor&) = delete;
  AudioProcessor& operator=(const AudioProcessor&) = delete;

  // Playback speed factor; a change beyond rounding noise is flagged for the implementation.
  void tempo(float t);
  float tempo() const;
  // channel < 0: the master volume, which also sets every channel volume and ends per-channel volumes.
  // 0..63: one channel's volume (the master becomes 1). Other channels are ignored.
  void volume(float v, int channel = -1);
  void volume(double v, int channel = -1) { volume(static_cast<float>(v), channel); }
  // The master volume for channel < 0, else the channel's volume (1 for channels past 63).
  float volume(int channel = -1) const;
  float volume(int channel = -1) { return std::as_const(*this).volume(channel); }
  // The 64 channel volumes, one per AudioFormat::Channel bit.
  const float* volumes() const;
  void mute(bool m);
  bool mute() const;

protected:
  // Each stores the new flag value and returns the old one; implementations pass false to consume a change.
  bool updateTempoRequired(bool v);
  bool updateVolumeRequired(bool v);
  bool updateChannelVolumeRequired(bool v);
  bool updateMuteRequired(bool v);

private:
  class Private;
  Private* d_;
};

}  // namespace zel::abi
