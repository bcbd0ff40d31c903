/*
 * Turns the lateness of a presented frame into a decision: a closed gate hands back the old level
 * and speed, an open one steps the adaptive state and gives a drop text only when the level
 * differs from the one sent.
 */
#include "player/pacing/decoder_drop.h"

#include <cfloat>

#include "core/nearly_equal.h"

namespace zel {

const char* decoderDropText(int32_t level) {
  switch (level) {
    case 0: return "drop=auto";
    case 1: return "drop=nonref";
    case 2: return "drop=noni";
    default: return nullptr;
  }
}

bool decoderDropApplies(const DecoderDropGate& g) {
  // A NaN audioTime fails the >= 0 test, so it closes the gate too.
  return g.audioRendererCurrent && g.running && !g.seekPending && g.videoStarted && g.audioTime >= 0 &&
         g.audioTime != DBL_MAX;
}

DecoderDropDecision decideDecoderDrop(const DecoderDropGate& gate, AdaptiveSync& adaptive, int32_t sentLevel,
                                      double lead, double tolerance, float rate,
                                      const AdaptiveSyncSettings& settings, int64_t nowNs) {
  DecoderDropDecision d;
  d.sentLevel = sentLevel;
  d.speed = adaptive.speed;
  if (!decoderDropApplies(gate)) return d;
  const bool changed = adaptive.update(lead, tolerance, rate, settings, nowNs);
  // Compared with what the readers were told, so a level changed outside update() is noticed as
  // well.
  if (adaptive.level != sentLevel) {
    d.text = decoderDropText(adaptive.level);
    d.sentLevel = adaptive.level;
  }
  d.speed = adaptive.speed;
  d.applySpeed = changed && nearlyEqual(rate, 1.0f);
  return d;
}

const char* decoderDropRestoreText(int32_t sentLevel) { return sentLevel > 0 ? decoderDropText(0) : nullptr; }

}  // namespace zel
