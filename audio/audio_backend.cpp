// The back-end defaults, the null back-end and the registry.
#include "audio/audio_backend.h"

#include <mutex>
#include <unordered_map>

#include "audio/audio_backend_dsound.h"
#include "audio/audio_backend_xaudio2.h"

namespace zel::audio {

// Default behaviour for output back-ends, so a concrete one overrides only what its API needs: the
// output calls succeed without doing anything, while flush and setVolume answer false. The waiting
// side is real code built on the freeBuffers semaphore, which waitForFreeBuffer takes from and
// wakeWriter and resetFreeBuffers adjust. The rest is a registry from name to factory, filled by
// registerAudioBackend and read by createAudioBackend.
AudioBackend::AudioBackend() : freeBuffers(std::make_unique<Semaphore>()) {}
AudioBackend::~AudioBackend() = default;

const char* AudioBackend::name() const { return "null"; }
bool AudioBackend::open() { return true; }
bool AudioBackend::close() { return true; }
bool AudioBackend::write(const uint8_t*, size_t) { return true; }
bool AudioBackend::play() { return true; }
void AudioBackend::pause(bool) {}

void AudioBackend::wakeWriter() {
  // Adds a count only at zero. With counts left the writer is not blocked, and one more would
  // stand for a buffer that the device has not finished.
  if (freeBuffers && freeBuffers->available() == 0) freeBuffers->release(1);
}

bool AudioBackend::flush() { return false; }
int64_t AudioBackend::delay() { return 0; }

bool AudioBackend::isSupported(const abi::AudioFormat::ChannelMap& map) const { return map.count() < 4; }

bool AudioBackend::isSupported(abi::AudioFormat::SampleFormat format) const {
  return (format & abi::AudioFormat::kPlanarBit) == 0;
}

bool AudioBackend::isSupported(const abi::AudioFormat& format) const {
  return isSupported(format.sampleFormat()) && isSupported(format.channelMap());
}

int AudioBackend::waitForFreeBuffer(int, int timeoutMs) {
  if (!freeBuffers) return 1;
  if (timeoutMs < 0) {
    freeBuffers->acquire(1);
    return 1;
  }
  return freeBuffers->tryAcquire(timeoutMs) ? 1 : 0;
}

void AudioBackend::resetFreeBuffers(bool none) {
  if (!freeBuffers) return;
  if (none) {
    // tryAcquire, not acquire(available()): a device thread may take the count up in between.
    while (freeBuffers->tryAcquire(0)) {
    }
    return;
  }
  // Tops up instead of adding blindly: with bufferCount 4 and 1 available it releases 3, and at 4
  // or more it releases nothing.
  const int32_t missing = bufferCount - freeBuffers->available();
  if (missing > 0) freeBuffers->release(missing);
}

bool AudioBackend::setVolume(float) { return false; }
float AudioBackend::getVolume() { return 1.0f; }

AudioBackendNull::AudioBackendNull() {
  // The base constructor has already made a semaphore. Without a device nothing would ever release
  // it, so it is dropped, and the overrides do without it.
  freeBuffers.reset();
  supportedFeatures = 0;
}

bool AudioBackendNull::isSupported(const abi::AudioFormat&) const { return true; }
int AudioBackendNull::waitForFreeBuffer(int, int) { return 1; }

namespace {

struct Registry {
  std::unordered_map<std::string, AudioBackendFactory> factories;
  // Registration order, which the unordered map does not keep.
  std::vector<std::string> names;
};

Registry& registry() {
  // Built on first use, so a registration made during static initialisation finds it ready.
  static Registry instance;
  return instance;
}

}  // namespace

void registerAudioBackend(const std::string& name, AudioBackendFactory factory) {
  Registry& r = registry();
  auto [it, added] = r.factories.insert_or_assign(name, std::move(factory));
  (void)it;
  if (added) r.names.push_back(name);
}

const std::vector<std::string>& registeredAudioBackends() { return registry().names; }

std::unique_ptr<AudioBackend> createAudioBackend(const std::string& name) {
  const Registry& r = registry();
  auto it = r.factories.find(name);
  // An empty std::function would throw when called, so it is treated like an unknown name.
  if (it == r.factories.end() || !it->second) return nullptr;
  return std::unique_ptr<AudioBackend>(it->second());
}

void registerBuiltinAudioBackends() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The Windows API back-ends go first; on other systems they are registered and report unavailable.
    registerAudioBackend("XAudio2", newAudioBackendXAudio2);
    registerAudioBackend("DSound", [] { return newAudioBackendDSound(); });
    registerAudioBackend("null", [] { return new AudioBackendNull; });
  });
}

}  // namespace zel::audio
