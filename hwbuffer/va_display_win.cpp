#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "core/module_loader.h"
#include "core/platform/platform.h"
#include "d3d/dxgi_adapter.h"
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
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring dir(path, n);
  const size_t slash = dir.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  dir.resize(slash);
  SetEnvironmentVariableW(L"LIBVA_DRIVERS_PATH", dir.c_str());
  _wputenv_s(L"LIBVA_DRIVERS_PATH", dir.c_str());
}

// The adapter device names: a non-zero number is an adapter index, a text starting with '0' index 0, any
// other text a vendor name. False, logged, when no adapter answers (the default adapter is used then).
bool adapterByDevice(const std::string& device, LUID* luid) {
  const int index = std::atoi(device.c_str());
  const bool byIndex = index != 0 || device[0] == '0';
  const uint64_t value = byIndex ? adapter_luid(nullptr, index) : adapter_luid(device.c_str(), 0);
  if (value == 0) {
    std::clog << abi::LogLevel::Debug << "VA-API: no adapter \"" << device << "\"; the default adapter is used"
              << std::endl;
    return false;
  }
  luid->LowPart = static_cast<DWORD>(value & 0xffffffffu);
  luid->HighPart = static_cast<LONG>(value >> 32);
  return true;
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
  LUID luid{};
  const bool chosen = !device.empty() && adapterByDevice(device, &luid);
  PlatformDisplay d{getDisplay(chosen ? &luid : nullptr), DisplayKind::Win32, [] {}};
  if (!d.display || !initialise(d.display, DisplayKind::Win32)) return {};
  return d;
}

}  // namespace zel::va
