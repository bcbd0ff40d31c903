// runOnOwnThread: runs a task on a detached thread of its own, for work that must not run on the thread
// that asks for it (a reader's own thread, a thread that must not wait).
//
// Threads: any thread calls it. When no thread can be started, the failure is logged and the task runs at
// once on the calling thread, so that it is never lost.
// Ownership: the task is moved in and destroyed on the thread that ran it.
#pragma once

#include <functional>

namespace zel {

// Starts body on a detached thread; throws std::system_error when it cannot.
using ThreadStarter = void (*)(std::function<void()> body);
void startDetachedThread(std::function<void()> body);

// what names the task in the log line of a thread that could not start.
void runOnOwnThread(const char* what, std::function<void()> task, ThreadStarter start = startDetachedThread);

}  // namespace zel
