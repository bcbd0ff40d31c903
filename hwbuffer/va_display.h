// The VA displays this OS offers the VA-API pool (va_display_linux.cpp: X11, then DRM; va_display_win.cpp:
// Win32), opened in that order until the pool's initialisation accepts one.
//
// Threads: any thread; the pool calls it under its display lock.
// Ownership: the returned closeNative closes what the display was opened on (the X display, the render
// node); the pool calls it after vaTerminate, once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hwbuffer/va_api.h"

namespace zel::va {

// Display kinds by index, as the key "display" names them.
enum class DisplayKind : uint8_t { Unknown = 0, X11 = 1, DRM = 2, Wayland = 3, Win32 = 4 };
inline constexpr const char* kDisplayKindNames[] = {"Unknown", "X11", "DRM", "Wayland", "Win32"};

struct PlatformDisplay {
  VADisplay display = nullptr;
  DisplayKind kind = DisplayKind::Unknown;
  std::function<void()> closeNative;
};

// initialise(display, kind) sets the display up (vaInitialize) and tells whether it is usable; a refused
// display has been terminated by initialise, and its native side is closed here. wanted Unknown tries every
// back-end of this OS. device names the DRM render node (empty: the default node) or, on Windows, the
// adapter. An empty result when none was accepted.
PlatformDisplay openPlatformDisplay(DisplayKind wanted, const std::string& device,
                                    const std::function<bool(VADisplay, DisplayKind)>& initialise);

}  // namespace zel::va
