// AudioBackend: what the audio renderer needs of an output API (XAudio2, DirectSound, the null device),
// the process-wide registry of back-ends by name, and AudioBackendNull.
//
// The renderer owns one back-end and drives it in three modes:
//   closed  - constructed or after close(): only the configuration fields, isSupported, open and the
//             destructor are used.
//   open    - after a successful open(): the renderer's writer hands it device buffers with write() and
//             starts it with play(); the device finishes buffers on its own time and reports each one by
//             releasing one count of freeBuffers.
//   paused  - pause(true) on an open back-end: it keeps what was written and finishes nothing until
//             pause(false) or play(). A paused back-end may never report a buffer, so nothing here may wait
//             on it without a time limit except the writer (which the renderer wakes with wakeWriter).
//
// Threads and locks, call by call (the queue lock is the renderer's spin lock over its buffer queue):
//   constructor, destructor, configuration fields, open, close, isSupported   control thread; no writer is
//             inside the renderer (it has stopped play() first); queue lock not held.
//   write, play       the writer (the renderer's play() caller) or the control thread's pre-fill; queue lock
//             held, so never two at once. write never waits for the device.
//   waitForFreeBuffer the writer with the queue lock held: may block until the device finishes a buffer or
//             wakeWriter runs; the flushing thread with the queue lock held and a time limit.
//   flush, resetFreeBuffers   the flushing thread (any control thread), queue lock held.
//   wakeWriter        any control thread, queue lock NOT held (the blocked writer holds it); concurrent
//             with waitForFreeBuffer.
//   pause             any control thread, queue lock not held: concurrent with write, play and a blocked
//             waitForFreeBuffer (it must not wait for the writer).
//   delay             the renderer's clock (timestamp(), any thread), no lock: concurrent with everything.
//   setVolume, getVolume   any control thread, queue lock not held; concurrent with write.
//   device threads (a notification thread, an API callback): only freeBuffers->release and the
//             back-end's own state under its own synchronisation.
// Ownership: the renderer owns its back-end; a back-end owns its device objects, its threads (joined by
// close or the destructor) and freeBuffers. write copies the bytes: the caller's memory is not kept.
//
// Registry threads: registerBuiltinAudioBackends is a one-time initialisation (concurrent callers wait);
// registerAudioBackend is for that initialisation and for start-up code before renderers exist; lookups
// take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/semaphore.h"
#include "zel/audio_format.h"

namespace zel::audio {

// Bits of supportedFeatures; the same values as AudioRenderer::DeviceFeature.
inline constexpr int32_t kDeviceFeatureVolume = 0x1;

class AudioBackend {
 public:
  AudioBackend();
  virtual ~AudioBackend();
  AudioBackend(const AudioBackend&) = delete;
  AudioBackend& operator=(const AudioBackend&) = delete;

  // Display name; "null" by default.
  virtual const char* name() const;
  virtual bool open();
  virtual bool close();
  // One device buffer (bytes <= bufferBytes); the default accepts and drops it.
  virtual bool write(const uint8_t* data, size_t bytes);
  virtual bool play();
  virtual void pause(bool paused);
  // Frees a writer blocked in waitForFreeBuffer: one count when none is there.
  virtual void wakeWriter();
  // Drops what the device still holds, where the API can; false when nothing was done.
  virtual bool flush();
  // Milliseconds of written audio not yet played; 0 when the back-end cannot tell.
  virtual int64_t delay();
  // Below 4 channels.
  virtual bool isSupported(const abi::AudioFormat::ChannelMap& map) const;
  // Not planar.
  virtual bool isSupported(abi::AudioFormat::SampleFormat format) const;
  // Both of the above.
  virtual bool isSupported(const abi::AudioFormat& format) const;
  // Takes one finished buffer and gives 1; timeoutMs < 0 waits without limit, otherwise 0 when none came
  // in that time. A negative answer would be a byte count consumed (no back-end here gives one).
  virtual int waitForFreeBuffer(int headBytes, int timeoutMs);
  // none: the count becomes 0; otherwise bufferCount.
  virtual void resetFreeBuffers(bool none);
  // False: the volume is not applied by the device.
  virtual bool setVolume(float volume);
  virtual float getVolume();

  // Set by the renderer before open.
  int32_t bufferBytes = 0;
  int32_t bufferCount = 0;
  abi::AudioFormat format;
  std::string device;
  // Set by the constructor of the concrete back-end.
  bool available = true;
  int32_t supportedFeatures = kDeviceFeatureVolume;
  // Buffers the device has finished and the renderer has not taken back yet (not free slots).
  std::unique_ptr<Semaphore> freeBuffers;
};

// Accepts every format, plays nothing, never blocks.
class AudioBackendNull final : public AudioBackend {
 public:
  AudioBackendNull();
  bool isSupported(const abi::AudioFormat& format) const override;
  using AudioBackend::isSupported;
  int waitForFreeBuffer(int headBytes, int timeoutMs) override;
  void wakeWriter() override {}
  void resetFreeBuffers(bool) override {}
};

using AudioBackendFactory = std::function<AudioBackend*()>;

// A new name goes to the end; a known name keeps its place and gets the new factory.
void registerAudioBackend(const std::string& name, AudioBackendFactory factory);
const std::vector<std::string>& registeredAudioBackends();
// The exact (case-sensitive) name's new back-end, or null for a name that is not registered. The result
// may be unavailable: the caller checks available.
std::unique_ptr<AudioBackend> createAudioBackend(const std::string& name);
// The built-in back-ends, once per process.
void registerBuiltinAudioBackends();

}  // namespace zel::audio
