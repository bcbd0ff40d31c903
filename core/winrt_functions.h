// Windows Runtime string, activation and stream functions, called without linking the system libraries
// that provide them. Each is looked up once (thread-safe) in its module only when that module is already
// loaded in the process; the library never loads it. A missing target gives the fixed error result
// given beside each function. Builds without the Windows Runtime have every target missing.
// Any thread may call these.
#pragma once

#include <cstdint>

namespace zel::winrt {

using HResult = int32_t;
using StringHandle = void*;  // HSTRING
struct StringHeader {        // HSTRING_HEADER
  void* reserved[3];
};

constexpr HResult kOk = 0;
constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001);     // E_NOTIMPL
constexpr HResult kClassNotAvailable = static_cast<HResult>(0x80040111);  // CLASS_E_CLASSNOTAVAILABLE

// combase.dll; missing: kClassNotAvailable.
HResult RoGetActivationFactory(StringHandle classId, const void* interfaceId, void** factory);
// combase.dll; missing: kNotImplemented.
HResult WindowsCreateString(const char16_t* characters, uint32_t length, StringHandle* string);
// combase.dll; missing: kNotImplemented.
HResult WindowsCreateStringReference(const char16_t* characters, uint32_t length, StringHeader* header,
                                     StringHandle* string);
// combase.dll; missing: null.
const char16_t* WindowsGetStringRawBuffer(StringHandle string, uint32_t* length);
// combase.dll; missing: kNotImplemented.
HResult WindowsDeleteString(StringHandle string);
// SHCore.dll, asked for IStream; missing: kNotImplemented.
HResult CreateStreamOverRandomAccessStream(void* randomAccessStream, void** stream);

// The entry point of an already loaded module, or null (per-OS file).
void* findLoadedEntryPoint(const char* module, const char* symbol);

}  // namespace zel::winrt
