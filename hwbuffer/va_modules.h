// The module names of libva on this OS (va_modules_linux.cpp / va_modules_win.cpp): the core library and
// the display back-ends, each named by the first letter of its platform text.
//
// Threads: constant data.
#pragma once

namespace zel::va {

struct VaBackendModule {
  char letter;       // first character of the platform text
  const char* name;  // module name for the loader
};

struct VaModuleNames {
  const char* core;
  VaBackendModule backends[2];  // a null name ends the list
};

extern const VaModuleNames kVaModules;

}  // namespace zel::va
