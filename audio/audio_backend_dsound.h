// The DirectSound back-end ("DSound", name() "DirectSound"): the renderer's device buffers are the
// consecutive segments of one looping secondary buffer, and a notification thread counts the segments the
// play cursor has passed. Built on Windows (audio_backend_dsound_win.cpp); elsewhere the factory gives a
// back-end that reports itself unavailable, so the name stays registered on every system.
//
// Threads: as AudioBackend (audio_backend.h). The notification thread of an open back-end touches only
// freeBuffers and the buffer's Stop; close() ends and joins it. probeDSound runs on the control thread
// while no writer is inside the back-end (it locks the buffer to read it).
// Ownership: the factory's result belongs to the caller; the back-end owns its DirectSound objects, event
// handles and thread.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio_backend.h"

namespace zel::audio {

AudioBackend* newAudioBackendDSound();

// Gain (1 = unchanged) to DirectSound's attenuation in hundredths of a decibel, and back. Gains above 1
// give a positive value, which DirectSound refuses.
int32_t dsoundVolumeFromGain(float gain);
float dsoundGainFromVolume(int32_t volume);

// What the tests look at on an open DirectSound back-end.
struct DSoundProbe {
  int32_t writePos = 0;              // byte offset of the next write in the ring
  uint32_t ringBytes = 0;            // size of the looping buffer as DirectSound reports it
  std::vector<uint32_t> notifyAt;    // notification offsets handed to DirectSound
  std::vector<uint8_t> ring;         // the buffer's bytes
  bool playing = false;              // DSBSTATUS_PLAYING
  int32_t volume = 0;                // as DirectSound reports it
};
// False when backend is not an open DirectSound back-end (always, where DirectSound is not built).
bool probeDSound(AudioBackend& backend, DSoundProbe* out);

}  // namespace zel::audio
