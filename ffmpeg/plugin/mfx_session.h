// What the MFX runtime says of a QSV session FFmpeg made: its API version and the implementation (the
// "via" bits tell which native pool fits its surfaces). The runtime is opened by name on first use: the
// file in MFX_LIB when set, else the oneVPL dispatcher, else the Media SDK's library; it is the one FFmpeg
// loaded, so the session is valid there.
//
// Threads: any thread; the runtime loads under a one-time initialisation.
#pragma once

namespace ffmpeg {

// Logs "MFX version: major.minor" and returns true with the implementation in *impl; false (logged) when
// the runtime does not load or a query fails.
bool queryMfxSession(void* session, int* impl);

// The pool for an implementation's "via" bits (impl & 0xF00): 0x200 "D3D9", 0x300 "D3D11", 0x400 "VAAPI",
// null for the others.
const char* mfxPoolName(int impl);

// The runtime's names on this OS, in the order tried.
const char* const* mfxRuntimeNames();

}  // namespace ffmpeg
