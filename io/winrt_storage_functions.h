// The two Windows Runtime entry points of the "WinRT" byte IO that tests replace: the activation factory
// and the conversion of a random-access stream into an IStream (which Wine implements as a stub that ends
// the process). Defaults come from core/winrt_functions.h.
//
// Threads: replaced only while no WinRTIO is in use (a test's set-up); read by any WinRTIO.
#pragma once

#include "core/winrt_functions.h"

namespace zel {

struct WinRTStorageFunctions {
  winrt::HResult (*getActivationFactory)(winrt::StringHandle classId, const void* interfaceId, void** factory);
  // Asked for IStream.
  winrt::HResult (*createStreamOverRandomAccessStream)(void* randomAccessStream, void** stream);
};

WinRTStorageFunctions& winrtStorageFunctions();
// The defaults, for a test to put back.
WinRTStorageFunctions defaultWinRTStorageFunctions();

}  // namespace zel
