// The portable part of the "WinRT" byte IO: its registration, its table of replaceable entry points and the
// address form of its URLs.
#include "io/winrt_io.h"

#include <cerrno>
#include <cstdlib>

#include "io/builtin_media_io.h"
#include "io/winrt_storage_functions.h"

namespace zel {

bool parseWinRTAddress(const std::string& text, int64_t* address) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || value <= 0) return false;
  *address = value;
  return true;
}

WinRTStorageFunctions defaultWinRTStorageFunctions() {
  return {winrt::RoGetActivationFactory, winrt::CreateStreamOverRandomAccessStream};
}

WinRTStorageFunctions& winrtStorageFunctions() {
  static WinRTStorageFunctions functions = defaultWinRTStorageFunctions();
  return functions;
}

void registerWinRTIO() {
  registerBuiltinMediaIO("WinRT", [] { return static_cast<abi::MediaIO*>(new WinRTIO); });
}

}  // namespace zel
