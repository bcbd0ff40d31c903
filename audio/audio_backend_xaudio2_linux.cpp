// No XAudio2 here: the name stays registered and its back-end is unavailable, so the renderer moves on.
#include "audio/audio_backend_xaudio2.h"

namespace zel::audio {

namespace {
class UnavailableXAudio2 final : public AudioBackend {
 public:
  UnavailableXAudio2() { available = false; }
  const char* name() const override { return "XAudio2"; }
  bool open() override { return false; }
};
}  // namespace

AudioBackend* newAudioBackendXAudio2() { return new UnavailableXAudio2; }

bool probeXAudio2(AudioBackend&, XAudio2Probe*) { return false; }

}  // namespace zel::audio
