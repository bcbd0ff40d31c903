// PacingTime: the clock that video pacing reads and sleeps on. The player uses the steady clock; tests hand
// in a clock of their own whose sleeps move its time, so pacing tables run without real waits.
//
// Threads: called on the pacing thread, one call at a time; set before pacing runs. A test clock that
// another thread also moves guards itself.
#pragma once

#include <cstdint>
#include <functional>

#include "core/clock.h"

namespace zel {

struct PacingTime {
  // Steady-clock nanoseconds.
  std::function<int64_t()> now = [] { return nowNs(); };
  // Returns once now() >= deadlineNs (at once when that already holds).
  std::function<void(int64_t deadlineNs)> sleepUntil = [](int64_t deadlineNs) { zel::sleepUntil(deadlineNs); };
};

}  // namespace zel
