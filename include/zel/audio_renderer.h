// AudioRenderer: hands decoded audio to a sound device through a back-end ("null" always; the Windows API
// back-ends where built), applying tempo, volume and mute with the default audio processor, and reports
// the smoothed playback position.
//
// Threads: the renderer has no thread of its own.
//   play()            the caller's audio thread, one at a time; blocks while the device has no free buffer.
//   flush(), clear(), pause(), timestamp(), the volume, mute and speed controls with their getters,
//   isReady(), isPaused(), backend(), isSupported()
//                     any thread, at any time; flush() and clear() make a blocked play() return false.
//   setBackends(), setDevice(), setFormat(), setBufferCount(), setBufferSamples(), setDeviceFeatures(), and
//   backends(), format(), requestedFormat(), bufferSize(), bufferSizeTotal(), bufferDuration()
//                     one control thread; when the setters reopen the device they stop a running play() as
//                     flush() does and wait for it to leave.
//   the destructor    when no other call runs.
// Bad input (invalid formats, absurd buffer geometry, channels past 63, calls before an open) is refused
// with a log line and a false or empty answer.
// Ownership: the renderer owns its back-end and processor; play() copies or keeps what it needs of the
// frame, so the caller's frame and bytes stay the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zel/audio_format.h"
#include "zel/audio_frame.h"
#include "zel/export.h"

namespace zel::abi {

class ZEL_API AudioRenderer {
public:
  enum DeviceFeature : int32_t {
    None = 0,
    // The master volume is applied by the device instead of the processor.
    Volume = 0x1,
  };

  AudioRenderer();
  ~AudioRenderer();
  AudioRenderer(const AudioRenderer&) = delete;
  AudioRenderer& operator=(const AudioRenderer&) = delete;

  // The registered back-end names, in preference order.
  static std::vector<std::string> backendsAvailable();
  // The first name (exact, case-sensitive) that makes an available back-end is used; an open renderer
  // closes and waits for the next setFormat. The same list again changes nothing. A name tried that is not
  // registered is logged at Warning and skipped.
  void setBackends(const std::vector<std::string>& names);
  const std::vector<std::string>& backends() const;
  // The back-end's display name; empty without one.
  std::string backend() const;
  // An open renderer reopens on the new device at the next setFormat.
  void setDevice(const std::string& id);

  // Negotiates the nearest format the back-end takes and opens it when that differs from the current one.
  // Returns the format in use, or an empty format when there is no back-end, no processor or the open
  // failed. An invalid request closes the renderer and is returned as it was given. *changed (when not
  // null) tells whether the device was (re)opened.
  AudioFormat setFormat(const AudioFormat& format, bool* changed = nullptr);
  const AudioFormat& requestedFormat() const;
  const AudioFormat& format() const;
  bool isSupported(const AudioFormat& format) const;

  // channel < 0: the master volume (and every channel); 0..63: one channel. Negative volumes are ignored.
  void setVolume(float volume, int channel = -1);
  float volume(int channel = -1) const;
  void setMute(bool mute);
  bool isMute() const;
  // Playback speed (tempo); values that are not positive finite numbers are ignored, others limited to
  // kMinSpeed..kMaxSpeed (logged): beyond them the sound is no longer of use, and a slower one would
  // multiply each frame into more samples than a device queue can hold.
  static constexpr float kMinSpeed = 0.01f;
  static constexpr float kMaxSpeed = 100.0f;
  void setSpeed(float speed);
  float speed() const;
  // Only the bits the back-end supports are kept.
  void setDeviceFeatures(DeviceFeature features);
  DeviceFeature deviceFeatures() const;
  DeviceFeature supportedDeviceFeatures() const;

  bool isReady() const;
  // Converts the frame to the negotiated format and queues it in device buffers; false when not open, when
  // a flush began meanwhile, or when the device refused a write.
  bool play(const AudioFrame& frame);
  // Bytes already in the negotiated format.
  bool play(const uint8_t* data, uint64_t size, int64_t ptsMs);
  // Drops everything queued; returns without waiting on a paused or stalled device.
  void flush();
  // flush(), and the queue starts afresh.
  void clear();
  void pause(bool paused);
  bool isPaused() const;
  // The playback position in ms: 0 before the first play after an open, never backwards while positive,
  // negative after a flush until the next play.
  int64_t timestamp() const;

  // Both take effect at the next open; 1..1024 buffers of 1..1048576 samples.
  int bufferSamples() const;
  void setBufferSamples(int samples);
  int bufferCount() const;
  void setBufferCount(int count);
  // Bytes of one device buffer in the negotiated format (0 without a format), and of all of them.
  int bufferSize() const;
  int bufferSizeTotal() const;
  // Seconds of one device buffer; 0 without a format.
  double bufferDuration() const;
  void onCallback();

private:
  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
