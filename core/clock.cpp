#include "core/clock.h"

#include "core/platform/platform.h"

namespace zel {

int64_t nowNs() { return platform::monotonicNs(); }

void sleepUntil(int64_t deadlineNs) {
  const int64_t now = nowNs();
  if (now >= deadlineNs) return;
  const int64_t early = deadlineNs - platform::sleepSpinMarginNs();
  if (now < early) platform::sleepUntilNs(early);
  while (nowNs() < deadlineNs) __builtin_ia32_pause();
}

void sleepForMs(int64_t ms) { sleepUntil(nowNs() + ms * 1000000); }

}  // namespace zel
