// COM on the library's own threads: the threads that create Media Foundation
// transforms or XAudio2 engines join the multithreaded apartment once, on their
// first call, and leave it when they end.
//
// Threads: any thread; only the calling thread's record is touched.
#pragma once

namespace zel {

// Initialises COM on the calling thread on its first call (later calls only
// report). True when this thread's initialisation took (it is undone at the
// thread's end); false when the thread was already in another apartment, or the
// system has no COM. Logs "thread: %zx uninit com: %d" on each call.
bool ensureComInit();

}  // namespace zel
