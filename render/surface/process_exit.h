// The rendering threads' end at process exit: where the platform runs exit handlers while other threads
// still run (Linux: exit() runs them before the process ends, and the graphics libraries free their
// displays and contexts in theirs), handler is registered to run before the handlers registered so far.
// Elsewhere nothing is registered: Windows ends the other threads before a library's exit handlers run.
//
// Threads: any thread; the caller registers once.
#pragma once

namespace XRS {

void runAtProcessExit(void (*handler)());

}  // namespace XRS
