// Monotonic clock in nanoseconds, a precise sleep to an absolute time (frame pacing), and the one
// conversion of media seconds to ms.
//
// Threads: any thread; sleepUntil uses only the calling thread's timer state.
#pragma once

#include <cstdint>

namespace zel {

// Monotonic nanoseconds from the performance counter.
int64_t nowNs();
// Returns when nowNs() >= deadlineNs. On Linux clock_nanosleep sleeps the whole way (it wakes within tens
// of µs); on Windows the timer stops short of the deadline (0.5 ms with a high-resolution waitable timer,
// 2 ms at 1 ms scheduler resolution) and the rest is spun, so the wake-up stays close.
void sleepUntil(int64_t deadlineNs);
// sleepUntil(now + ms); a deadline beyond the clock's range saturates (INT64_MAX ns: for ever).
void sleepForMs(int64_t ms);

}  // namespace zel
