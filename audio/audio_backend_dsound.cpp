// DirectSound's volume scale, shared by the back-end and its tests on every system.
#include "audio/audio_backend_dsound.h"

#include <algorithm>
#include <cmath>

namespace zel::audio {

namespace {
constexpr int32_t kSilent = -10000;  // DSBVOLUME_MIN
}

int32_t dsoundVolumeFromGain(float gain) {
  if (!(gain > 0)) return kSilent;
  // Clamped so that an infinite gain still converts (to a value DirectSound refuses).
  const double attenuation = std::clamp(std::trunc(-5000.0 * std::log10(100.0 * gain)), -1e9, 1e9);
  return kSilent - static_cast<int32_t>(attenuation);
}

float dsoundGainFromVolume(int32_t volume) {
  return static_cast<float>(std::pow(10.0, (volume - kSilent) / 5000.0) / 100.0);
}

}  // namespace zel::audio
