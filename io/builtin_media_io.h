// Registration of the byte IO back-ends that need no outside library.
//
// The single registrations are called by the load-time initialisers; registerBuiltinMediaIOs is
// run once by MediaIO::registered() so that the list is complete also before load-time registration.
// Both run before any other thread uses the registry. A built-in never replaces a factory registered
// under its name before it (by a plug-in or the application), so what registerOnce answered holds.
#pragma once

#include "zel/media_io.h"

namespace zel {

// Registers a built-in back-end unless its name is taken already.
void registerBuiltinMediaIO(const char* name, abi::MediaIO::Factory&& factory);
void registerMemIO();
void registerStreamIO();
void registerDiskCache();
void registerWinRTIO();
// Every built-in back-end in the order "WinRT", "Mem", "Stream", "DiskCache";
// names already registered keep their place.
void registerBuiltinMediaIOs();

}  // namespace zel
