#include "core/clock.h"

#include <cmath>
#include <cstdint>

#include "core/platform/platform.h"

namespace zel {

int64_t nowNs() { return platform::monotonicNs(); }

void sleepUntil(int64_t deadlineNs) {
  const int64_t now = nowNs();
  if (now >= deadlineNs) return;
  // Only a timer that may wake late (Windows) has the last stretch spun: a spin burns CPU a player
  // should leave idle.
  const int64_t margin = platform::sleepSpinMarginNs();
  const int64_t early = deadlineNs - margin;
  if (now < early) platform::sleepUntilNs(early);
  while (margin > 0 && nowNs() < deadlineNs) __builtin_ia32_pause();
}

void sleepForMs(int64_t ms) {
  // A deadline beyond the clock's range saturates: a huge time sleeps "for ever", a negative one not at all.
  const int64_t now = nowNs();
  int64_t ns = 0, deadline = 0;
  if (__builtin_mul_overflow(ms, int64_t{1000000}, &ns) || __builtin_add_overflow(now, ns, &deadline))
    deadline = ms > 0 ? INT64_MAX : INT64_MIN;
  sleepUntil(deadline);
}


}  // namespace zel
