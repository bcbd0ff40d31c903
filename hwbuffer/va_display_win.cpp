/*
 * Opens the Win32 VA display on the default adapter, whatever kind was asked for. The driver
 * directory is put in the environment before the display is created and initialised, so that libva
 * can find it there. Nothing native is opened, so closeNative does nothing and a refused display
 * needs no closing here.
 */
#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "core/module_loader.h"
#include "core/platform/platform.h"
#include "hwbuffer/va_display.h"
#include "zel/log.h"

namespace zel::va {
namespace {

// Drivers are looked for beside the loaded va.dll unless the application named their directory; never in
// the current directory.
void setDriverDirectory(void* vaModule) {
  if (platform::getEnv("LIBVA_DRIVERS_PATH")) return;
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(vaModule), path, MAX_PATH);
  // A return of MAX_PATH means the path was truncated, and a cut path would name the wrong
  // directory.
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring dir(path, n);
  const size_t slash = dir.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  // "C:\libs\va.dll" becomes "C:\libs".
  dir.resize(slash);
  SetEnvironmentVariableW(L"LIBVA_DRIVERS_PATH", dir.c_str());
  // SetEnvironmentVariableW does not update the C runtime's own copy of the environment, which
  // getenv reads.
  _wputenv_s(L"LIBVA_DRIVERS_PATH", dir.c_str());
}

}  // namespace

PlatformDisplay openPlatformDisplay(DisplayKind, const std::string& device,
                                    const std::function<bool(VADisplay, DisplayKind)>& initialise) {
  void* core = loadVaLibrary(nullptr);
  if (!core) return {};
  setDriverDirectory(core);
  using GetDisplay = VADisplay(const void* adapterLuid);
  void* module = loadVaLibrary("win32");
  static auto* const getDisplay =
      module ? reinterpret_cast<GetDisplay*>(findModuleSymbol("VA-API", module, "vaGetDisplayWin32", false)) : nullptr;
  if (!getDisplay) return {};
  if (!device.empty()) {
    std::clog << abi::LogLevel::Debug << "VA-API: adapter choice \"" << device
              << "\" is not built; the default adapter is used" << std::endl;
  }
  PlatformDisplay d{getDisplay(nullptr), DisplayKind::Win32, [] {}};
  if (!d.display || !initialise(d.display, DisplayKind::Win32)) return {};
  return d;
}

}  // namespace zel::va
