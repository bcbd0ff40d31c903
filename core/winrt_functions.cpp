/*
 * Forwards calls to Windows Runtime functions through pointers found at run time, so nothing here
 * needs an import library. Each wrapper keeps its pointer in a function-local static that entry
 * fills on the first call, passes its arguments on unchanged, and answers with a fixed error or
 * null when the pointer is null. The first lookup's result is kept for the life of the process, a
 * null one included.
 */
#include "core/winrt_functions.h"

namespace zel::winrt {
namespace {

// Resolved once per entry point, on first use.
template <typename Fn>
Fn entry(const char* module, const char* symbol) {
  // Fn must repeat the target's exact signature, since the cast checks nothing; a null address
  // stays a null Fn, which the wrappers test.
  return reinterpret_cast<Fn>(findLoadedEntryPoint(module, symbol));
}

constexpr char kCombase[] = "combase.dll";

// {0000000C-0000-0000-C000-000000000046}
constexpr uint8_t kIStreamId[16] = {0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

}  // namespace

HResult RoGetActivationFactory(StringHandle classId, const void* interfaceId, void** factory) {
  using Fn = HResult (*)(StringHandle, const void*, void**);
  static const Fn fn = entry<Fn>(kCombase, "RoGetActivationFactory");
  return fn ? fn(classId, interfaceId, factory) : kClassNotAvailable;
}

HResult WindowsCreateString(const char16_t* characters, uint32_t length, StringHandle* string) {
  using Fn = HResult (*)(const char16_t*, uint32_t, StringHandle*);
  static const Fn fn = entry<Fn>(kCombase, "WindowsCreateString");
  return fn ? fn(characters, length, string) : kNotImplemented;
}

HResult WindowsCreateStringReference(const char16_t* characters, uint32_t length, StringHeader* header,
                                     StringHandle* string) {
  using Fn = HResult (*)(const char16_t*, uint32_t, StringHeader*, StringHandle*);
  static const Fn fn = entry<Fn>(kCombase, "WindowsCreateStringReference");
  return fn ? fn(characters, length, header, string) : kNotImplemented;
}

const char16_t* WindowsGetStringRawBuffer(StringHandle string, uint32_t* length) {
  using Fn = const char16_t* (*)(StringHandle, uint32_t*);
  static const Fn fn = entry<Fn>(kCombase, "WindowsGetStringRawBuffer");
  // When the target is missing, *length is left unwritten.
  return fn ? fn(string, length) : nullptr;
}

HResult WindowsDeleteString(StringHandle string) {
  using Fn = HResult (*)(StringHandle);
  static const Fn fn = entry<Fn>(kCombase, "WindowsDeleteString");
  return fn ? fn(string) : kNotImplemented;
}

HResult CreateStreamOverRandomAccessStream(void* randomAccessStream, void** stream) {
  using Fn = HResult (*)(void*, const void*, void**);
  static const Fn fn = entry<Fn>("SHCore.dll", "CreateStreamOverRandomAccessStream");
  return fn ? fn(randomAccessStream, kIStreamId, stream) : kNotImplemented;
}

}  // namespace zel::winrt
