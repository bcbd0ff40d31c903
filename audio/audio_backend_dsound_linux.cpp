// No DirectSound here: the name stays registered and its back-end reports itself unavailable, so the
// renderer passes on to the next name.
#include "audio/audio_backend_dsound.h"

namespace zel::audio {

namespace {

class AudioBackendDSound final : public AudioBackend {
 public:
  AudioBackendDSound() { available = false; }
  const char* name() const override { return "DirectSound"; }
};

}  // namespace

AudioBackend* newAudioBackendDSound() { return new AudioBackendDSound; }

bool probeDSound(AudioBackend&, DSoundProbe*) { return false; }

}  // namespace zel::audio
