// Media Foundation's process-wide start-up. mfplat.dll (and mf.dll) are opened by name on the first
// decoder open, never imported, so the library loads on systems without Media Foundation; there, and
// on Linux, every open fails with a log line.
//
// Threads: any thread. The first call starts Media Foundation under a function-local static's
// initialisation (one caller runs MFStartup, the others wait); MFShutdown runs at unload.
#pragma once

namespace zel {

// True when Media Foundation started in this process. A failed start is not retried.
bool mediaFoundationStarted();

}  // namespace zel
