// Registration of the byte IO back-ends that need no outside library.
//
// registerMemIO and registerStreamIO are called by the load-time initialisers; registerBuiltinMediaIOs is
// run once by MediaIO::registered() so that the list is complete also before load-time registration.
// Both run before any other thread uses the registry.
#pragma once

namespace zel {

void registerMemIO();
void registerStreamIO();
// Every built-in back-end in the order "WinRT", "Mem", "Stream", "DiskCache" (those this build has);
// names already registered keep their place.
void registerBuiltinMediaIOs();

}  // namespace zel
