// The XAudio2 back-end ("XAudio2", the renderer's first choice): each device buffer is one buffer
// submitted to a source voice, and the voice's buffer-end callback gives it back. XAudio2 is not
// imported: XAudio2_9.dll, XAudio2_8.dll or the DirectX SDK's XAudio2_7.dll is loaded at run time and
// either interface flavour (2.8 and later, or 2.7) is driven. With the configuration's xaudio2Shared the
// renderers of the process share one engine and mastering voice per output device. Built on Windows
// (audio_backend_xaudio2_win.cpp); elsewhere the factory gives a back-end that reports itself unavailable,
// so the name stays registered on every system.
//
// Threads: as AudioBackend (audio_backend.h). XAudio2's processing thread runs the voice callbacks, which
// touch only the free-buffer queue and freeBuffers. probeXAudio2 runs on the control thread.
// Ownership: the factory's result belongs to the caller; the back-end owns its source voice, its buffers
// and, unless engines are shared, its engine and mastering voice. Shared engines live until the process
// ends.
#pragma once

#include <cstdint>

#include "audio/audio_backend.h"

namespace zel::audio {

AudioBackend* newAudioBackendXAudio2();

// What the tests look at on an XAudio2 back-end.
struct XAudio2Probe {
  int32_t buffers = 0;            // device buffers made by the last open
  int32_t queuedFree = 0;         // of those, the ones not submitted to the voice
  const void* engine = nullptr;   // the engine in use, null when closed
  bool api28 = true;              // the 2.8-or-later interface flavour
  bool shared = false;            // the engine is one of the process's shared engines
};
// False when backend is not an XAudio2 back-end (always, where XAudio2 is not built).
bool probeXAudio2(AudioBackend& backend, XAudio2Probe* out);

}  // namespace zel::audio
