// The controller's decision after each presented video frame: whether the lateness control runs at all,
// which decoder drop text goes to the readers and whether the audio renderers get a new speed.
//
// decideDecoderDrop is pure apart from the AdaptiveSync state it steps: the controller passes what it
// knows (its gate values, the level it sent last, the frame's lead, the settings and the time) and carries
// the decision out itself: setProperty(kDecoderDropTarget, kDecoderDropKey, text) when text is set, then
// setSpeed(speed) on every attached audio renderer when applySpeed is set.
//
// Threads: called on the thread that presents video frames, like AdaptiveSync::update; no lock.
#pragma once

#include <cstdint>

#include "player/pacing/adaptive_sync.h"

namespace zel {

// The property that carries the drop level to the readers' video decoders.
inline constexpr const char* kDecoderDropTarget = "reader";
inline constexpr const char* kDecoderDropKey = "video.decoder";

// "drop=auto" (0), "drop=nonref" (1), "drop=noni" (2); null for any other level.
const char* decoderDropText(int32_t level);

// What must hold for the control to run at all.
struct DecoderDropGate {
  bool audioRendererCurrent = false;
  bool running = false;      // the controller's state is running
  bool seekPending = false;  // a seek is under way
  bool videoStarted = false;
  double audioTime = -1;     // s of the last audio frame; < 0 or DBL_MAX: no audio clock yet
};
bool decoderDropApplies(const DecoderDropGate& gate);

struct DecoderDropDecision {
  const char* text = nullptr;  // drop text to send to the readers, or null
  int32_t sentLevel = 0;       // the level the readers have after this decision (the controller keeps it)
  bool applySpeed = false;     // call setSpeed(speed) on every audio renderer
  float speed = 1.0f;
};

// One presented frame: lead and tolerance in s, the controller's playback rate, the level it sent last.
// When the gate is closed nothing changes and nothing is sent. The speed is applied only at rate 1.0; at
// other rates it is still computed (and shown in the status line).
DecoderDropDecision decideDecoderDrop(const DecoderDropGate& gate, AdaptiveSync& adaptive, int32_t sentLevel,
                                      double lead, double tolerance, float rate,
                                      const AdaptiveSyncSettings& settings, int64_t nowNs);

// When playback resets or the rate changes: "drop=auto" when the readers were told to drop, else null.
const char* decoderDropRestoreText(int32_t sentLevel);

}  // namespace zel
