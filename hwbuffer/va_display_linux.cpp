/*
 * Opens a VA display on X11 or on a DRM render node. Each opener resolves libva's display getter
 * from its back-end module, opens the native side, and pairs the display with a closeNative that
 * undoes that opening. openPlatformDisplay tries X11 before DRM and returns the first display that
 * initialise accepts, leaving closeNative to the caller.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "core/log.h"
#include "core/module_loader.h"
#include "hwbuffer/va_display.h"
#include "render/surface/x11_api.h"
#include "zel/log.h"

namespace zel::va {
namespace {

constexpr char kDefaultRenderNode[] = "/dev/dri/renderD128";

template <typename F>
F* backendSymbol(const char* platform, const char* name) {
  void* module = loadVaLibrary(platform);
  return module ? reinterpret_cast<F*>(findModuleSymbol("VA-API", module, name, false)) : nullptr;
}

PlatformDisplay openX11() {
  using GetDisplay = VADisplay(XRS::x11::Display*);
  static auto* const getDisplay = backendSymbol<GetDisplay>("x11", "vaGetDisplay");
  const XRS::x11::Api* x = XRS::x11::x11Api();
  if (!getDisplay || !x) return {};
  XRS::x11::Display* native = XRS::x11::openDisplay(*x);
  if (!native) {
    std::clog << abi::LogLevel::Debug << "VA-API: no X display to open" << std::endl;
    return {};
  }
  // The lambda copies both pointers, so it still works after this function has returned.
  PlatformDisplay d{getDisplay(native), DisplayKind::X11, [x, native] { x->XCloseDisplay(native); }};
  // PlatformDisplay closes nothing by itself, so without this call a null VA display would leak
  // the X connection.
  if (!d.display) d.closeNative();
  return d.display ? d : PlatformDisplay{};
}

PlatformDisplay openDRM(const std::string& device) {
  using GetDisplay = VADisplay(int);
  static auto* const getDisplay = backendSymbol<GetDisplay>("drm", "vaGetDisplayDRM");
  if (!getDisplay) return {};
  const std::string path = device.empty() ? kDefaultRenderNode : device;
  // O_CLOEXEC keeps the descriptor from being inherited by programs the process starts.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because building and writing the message may change errno.
    const int error = errno;
    std::clog << abi::LogLevel::Debug << ZEL_FAILURE_TEXT(("open(" + path + ")").c_str(), error, std::strerror(error))
              << std::endl;
    return {};
  }
  PlatformDisplay d{getDisplay(fd), DisplayKind::DRM, [fd] { ::close(fd); }};
  if (!d.display) d.closeNative();
  return d.display ? d : PlatformDisplay{};
}

// Unknown lets both back-ends through, while Wayland or Win32 matches neither and the result is
// empty.
bool allows(DisplayKind wanted, DisplayKind kind) { return wanted == DisplayKind::Unknown || wanted == kind; }

}  // namespace

// Wayland needs the application's wl_display, which a pool never has: it is not tried.
PlatformDisplay openPlatformDisplay(DisplayKind wanted, const std::string& device,
                                    const std::function<bool(VADisplay, DisplayKind)>& initialise) {
  if (!loadVaLibrary(nullptr)) return {};
  for (DisplayKind kind : {DisplayKind::X11, DisplayKind::DRM}) {
    if (!allows(wanted, kind)) continue;
    PlatformDisplay d = kind == DisplayKind::X11 ? openX11() : openDRM(device);
    if (!d.display) continue;
    if (initialise(d.display, kind)) return d;
    d.closeNative();
  }
  return {};
}

}  // namespace zel::va
