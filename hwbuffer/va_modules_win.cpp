/*
 * Names the Windows libva modules, with Win32 as sole back-end.
 */
#include "hwbuffer/va_modules.h"

namespace zel::va {

const VaModuleNames kVaModules{"va.dll", {{'w', "va_win32.dll"}, {0, nullptr}}};

}  // namespace zel::va
