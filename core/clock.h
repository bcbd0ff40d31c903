// Monotonic clock in nanoseconds, a precise sleep to an absolute time (frame pacing), and the one
// conversion of media seconds to ms.
//
// Threads: any thread; sleepUntil uses only the calling thread's timer state.
#pragma once

#include <cstdint>

namespace zel {

// Monotonic nanoseconds from the performance counter.
int64_t nowNs();
// Returns when nowNs() >= deadlineNs: the OS timer brings the thread close to the deadline and the rest is
// spent spinning (0.5 ms with a high-resolution timer, 2 ms without), so the wake-up is exact.
void sleepUntil(int64_t deadlineNs);
// sleepUntil(now + ms); a deadline beyond the clock's range saturates (INT64_MAX ns: for ever).
void sleepForMs(int64_t ms);

}  // namespace zel
