// Running a function on the UI thread of a Windows Runtime dispatcher and waiting for it: the UWP
// CoreDispatcher and the WinUI 3 DispatcherQueue. Windows build only.
//
// Threads: RunOnUIThread and dispatchOnUIThread may be called from any thread except one the UI thread
// waits for (there is no time-out). On the UI thread the function runs inline; elsewhere an agile callback
// is posted and the caller blocks until the UI thread ran it, or until the dispatcher dropped it.
// Ownership: the dispatcher stays the caller's (a reference is held for the call); the function is copied
// into the callback and destroyed on the thread that releases the callback last.
#pragma once

#include <functional>
#include <string>

#include "render/surface/winrt_interfaces.h"

namespace zel::d3d {

// The object's runtime class name; empty for null or when it cannot be read.
std::string runtimeClassName(IInspectable* object);

// True when the function ran; false when the object is neither dispatcher kind or the call failed.
bool dispatchOnUIThread(IInspectable* dispatcher, const std::function<void()>& function);
bool RunOnUIThread(XRS::winrt::ICoreDispatcher* dispatcher, const std::function<void()>& function);
bool RunOnUIThread(XRS::winrt::IWinUIDispatcherQueue* dispatcher, const std::function<void()>& function);

// The function's HRESULT, or E_ABORT when it did not run.
HRESULT GetOnUIThread(IInspectable* dispatcher, const std::function<HRESULT()>& function);

}  // namespace zel::d3d
