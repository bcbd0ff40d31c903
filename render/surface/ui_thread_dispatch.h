// Running a function on the UI thread of a Windows Runtime dispatcher (a CoreDispatcher or a WinUI
// DispatcherQueue) and waiting for it. The render core only calls through this hook; the Direct3D side,
// which owns the real dispatching, installs its implementation at load, and tests install a fake.
//
// Threads: dispatchOnUIThread may be called from any thread except one the UI thread waits for; it returns
// after the function ran (true) or when it could not be run (false). setUIThreadDispatcher may be called
// at any time; a call in progress keeps the dispatcher it started with.
// Ownership: the dispatcher object stays the caller's; the hook holds no reference after it returns.
#pragma once

#include <functional>

namespace XRS {

using UIThreadDispatcher = std::function<bool(void* dispatcher, const std::function<void()>& function)>;

// Until a dispatcher is installed the function runs at once on the calling thread (right when the caller
// is the UI thread; elsewhere the object refuses the call and that failure is logged).
bool dispatchOnUIThread(void* dispatcher, const std::function<void()>& function);
// An empty function restores running on the calling thread.
void setUIThreadDispatcher(UIThreadDispatcher dispatcher);

}  // namespace XRS
