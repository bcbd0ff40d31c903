// AdaptiveSync: what the controller does when video frames reach the screen late. First the video decoder
// is asked to skip frames (the drop level: 0 none, 1 non-reference frames, 2 non-intra frames); once that
// is exhausted or not allowed, and the application switched adaptive speed on, the audio output is slowed
// down so that video can catch up, and brought back to the playback rate when lateness goes.
//
// update() is a pure step of the control state: everything it reads comes in as arguments (the frame's
// lead, the pacing tolerance, the playback rate, the settings and the steady-clock time), so it never
// reads a clock or the global configuration itself.
//
// Threads: no lock of its own. The controller keeps one as a member and calls update() on the thread that
// presents video frames (after every presented frame); reset() runs where the controller resets playback
// or changes the rate, which is never at the same time as presentation.
#pragma once

#include <cstdint>

namespace zel {

// The four configuration values that steer the control (GlobalConfig: clockAdjustEnabled,
// clockAdjustLow, clockAdjustHigh, clockAdjustLevel; their option keys are listed in player/README.md).
struct AdaptiveSyncSettings {
  bool speedEnabled = false;  // the audio speed may be lowered
  float lowFactor = 0.1f;     // lowest speed, as a factor of the playback rate
  float highFactor = 1.0f;    // highest speed, as a factor of the playback rate
  int32_t maxDropLevel = 0;   // highest decoder drop level at rates below 3

  // The current values of the global configuration record.
  static AdaptiveSyncSettings fromGlobalConfig();
};

struct AdaptiveSync {
  float speed = 1.0f;      // audio speed chosen
  double lead2 = 0;        // lead of the previous call, for the slow counter
  int32_t slowCount = 0;   // consecutive growth of lateness while late beyond the speed threshold
  int64_t changedNs = 0;   // steady-clock time of the last speed change; 0: never
  int32_t level = 0;       // decoder drop level
  int32_t lateCount = 0;   // consecutive growth of lateness while late beyond the level threshold
  double lead1 = 0;        // lead of the previous call, for the late counter

  // Back to the start values with the speed at rate (1.0 when playback resets, the new rate when it
  // changes).
  void reset(float rate = 1.0f);

  // One presented frame: lead in s (negative: late), tolerance of the pacing in s, the playback rate and
  // nowNs, the steady-clock time in ns (positive). Moves the drop level and the speed; true when the speed
  // changed (the level is read from `level`).
  bool update(double lead, double tolerance, float rate, const AdaptiveSyncSettings& settings, int64_t nowNs);
};

}  // namespace zel
