/*
 * Forwards VA-API calls to a libva opened at run time. A wrapper looks its symbol up through
 * coreSymbol, which gets the module from loadVaLibrary, and keeps the pointer in a function-local
 * static; later calls go straight through it. A failed lookup is kept too, so a libva or symbol
 * missing at first use stays missing for the process and the wrapper keeps giving its fallback.
 * Display back-ends are separate modules, loaded on request and only once libva itself is there.
 */
#include "hwbuffer/va_api.h"

#include <iostream>
#include <mutex>
#include <string>

#include "core/module_loader.h"
#include "hwbuffer/va_modules.h"
#include "zel/log.h"

namespace zel::va {
namespace {

constexpr char kWhat[] = "VA-API";

void* coreModule() {
  // Initialisation of a local static runs once even with concurrent callers, and a null result is
  // not retried.
  static void* const module = openModule(kWhat, kVaModules.core);
  return module;
}

// One slot per back-end module, loaded on its first request.
void* backendModule(size_t index) {
  // A flag per slot lets one back-end load without touching the other. index must be below 2,
  // which the loop in loadVaLibrary guarantees.
  static std::once_flag once[2];
  static void* modules[2] = {};
  std::call_once(once[index], [index] { modules[index] = openModule(kWhat, kVaModules.backends[index].name); });
  return modules[index];
}

template <typename F>
F* coreSymbol(const char* name) {
  void* module = loadVaLibrary(nullptr);
  return module ? reinterpret_cast<F*>(findModuleSymbol(kWhat, module, name, false)) : nullptr;
}

// libva's messages end with a line break of their own.
std::string trimmed(const char* message) {
  // Constructing a std::string from a null pointer is undefined, so a null message becomes an
  // empty text.
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void logError(void* user, const char* message) {
  std::clog << abi::LogLevel::Debug << user << " VA-API ERROR: " << trimmed(message) << std::endl;
}
void logInfo(void* user, const char* message) {
  std::clog << abi::LogLevel::Debug << user << " VA-API INFO: " << trimmed(message) << std::endl;
}

using MessageCallback = void (*)(void*, const char*);

}  // namespace

void* loadVaLibrary(const char* platform) {
  void* core = coreModule();
  // Checked before platform is looked at, so a back-end request also fails, and logs, without
  // libva.
  if (!core) {
    std::clog << abi::LogLevel::Debug << "failed to load " << kVaModules.core << std::endl;
    return nullptr;
  }
  if (!platform) return core;
  for (size_t i = 0; i < 2 && kVaModules.backends[i].name; ++i) {
    // Just the first character counts: "x11" is matched by 'x' and "drm" by 'd'. The loop ends
    // early at an entry without a name.
    if (platform[0] == kVaModules.backends[i].letter) return backendModule(i);
  }
  return nullptr;
}

// Each wrapper resolves its symbol once, also when it is missing, and never calls through null.
#define ZEL_VA_FORWARD(name, missing, ...)                                   \
  static auto* const fn = coreSymbol<decltype(::zel::va::name)>(#name); \
  return fn ? fn(__VA_ARGS__) : missing

VAStatus vaInitialize(VADisplay dpy, int* major, int* minor) {
  // The macro turns its first argument into both the symbol text and the function type, so the
  // wrapper's declaration has to match libva's signature exactly. It expands to a static and a
  // return, hence one use per body. With the symbol missing, this returns 0x14 and leaves major
  // and minor untouched.
  ZEL_VA_FORWARD(vaInitialize, kMissingSymbolStatus, dpy, major, minor);
}
VAStatus vaTerminate(VADisplay dpy) { ZEL_VA_FORWARD(vaTerminate, kMissingSymbolStatus, dpy); }
const char* vaQueryVendorString(VADisplay dpy) { ZEL_VA_FORWARD(vaQueryVendorString, nullptr, dpy); }
const char* vaErrorStr(VAStatus status) {
  static auto* const fn = coreSymbol<decltype(::zel::va::vaErrorStr)>("vaErrorStr");
  // Two cases end in the fixed text: no symbol, or a null answer from libva.
  const char* text = fn ? fn(status) : nullptr;
  return text ? text : "unknown libva error";
}
VAStatus vaMapBuffer(VADisplay dpy, VABufferID buf, void** data) {
  ZEL_VA_FORWARD(vaMapBuffer, kMissingSymbolStatus, dpy, buf, data);
}
VAStatus vaUnmapBuffer(VADisplay dpy, VABufferID buf) { ZEL_VA_FORWARD(vaUnmapBuffer, kMissingSymbolStatus, dpy, buf); }
VAStatus vaSyncSurface(VADisplay dpy, VASurfaceID surface) {
  ZEL_VA_FORWARD(vaSyncSurface, kMissingSymbolStatus, dpy, surface);
}
int vaMaxNumImageFormats(VADisplay dpy) { ZEL_VA_FORWARD(vaMaxNumImageFormats, 0, dpy); }
VAStatus vaQueryImageFormats(VADisplay dpy, VAImageFormat* formats, int* count) {
  ZEL_VA_FORWARD(vaQueryImageFormats, kMissingSymbolStatus, dpy, formats, count);
}
VAStatus vaDeriveImage(VADisplay dpy, VASurfaceID surface, VAImage* image) {
  ZEL_VA_FORWARD(vaDeriveImage, kMissingSymbolStatus, dpy, surface, image);
}
VAStatus vaDestroyImage(VADisplay dpy, VAImageID image) {
  ZEL_VA_FORWARD(vaDestroyImage, kMissingSymbolStatus, dpy, image);
}
VAStatus vaGetImage(VADisplay dpy, VASurfaceID surface, unsigned width, unsigned height, VAImageID image) {
  using Get = VAStatus(VADisplay, VASurfaceID, int, int, unsigned, unsigned, VAImageID);
  // libva's function takes a source x and y that this wrapper leaves out, so the type is spelled
  // out instead of taken from the declaration. A 1920 by 1080 request is passed on as 0, 0, 1920,
  // 1080.
  static auto* const fn = coreSymbol<Get>("vaGetImage");
  return fn ? fn(dpy, surface, 0, 0, width, height, image) : kMissingSymbolStatus;
}
VAStatus vaCreateImage(VADisplay dpy, VAImageFormat* format, int width, int height, VAImage* image) {
  ZEL_VA_FORWARD(vaCreateImage, kMissingSymbolStatus, dpy, format, width, height, image);
}
VAStatus vaDestroyConfig(VADisplay dpy, VAConfigID config) {
  ZEL_VA_FORWARD(vaDestroyConfig, kMissingSymbolStatus, dpy, config);
}
VAStatus vaDestroyContext(VADisplay dpy, VAContextID context) {
  ZEL_VA_FORWARD(vaDestroyContext, kMissingSymbolStatus, dpy, context);
}
VAStatus vaDestroyBuffer(VADisplay dpy, VABufferID buf) {
  ZEL_VA_FORWARD(vaDestroyBuffer, kMissingSymbolStatus, dpy, buf);
}
VAStatus vaDestroySurfaces(VADisplay dpy, VASurfaceID* surface) {
  using Destroy = VAStatus(VADisplay, VASurfaceID*, int);
  // libva expects an array and a count; the count is fixed at 1, so surface must point to at least
  // one id.
  static auto* const fn = coreSymbol<Destroy>("vaDestroySurfaces");
  return fn ? fn(dpy, surface, 1) : kMissingSymbolStatus;
}
VAStatus vaExportSurfaceHandle(VADisplay dpy, VASurfaceID surface, uint32_t memType, uint32_t, void* descriptor) {
  // The caller's flags parameter is unnamed, and kExportFlags goes in its place.
  ZEL_VA_FORWARD(vaExportSurfaceHandle, -1, dpy, surface, memType, kExportFlags, descriptor);
}
VAStatus vaReleaseBufferHandle(VADisplay dpy, VABufferID buf) { ZEL_VA_FORWARD(vaReleaseBufferHandle, -1, dpy, buf); }

void* vaSetErrorCallback(VADisplay dpy, void* user) {
  using Set = MessageCallback(VADisplay, MessageCallback, void*);
  static auto* const fn = coreSymbol<Set>("vaSetErrorCallback");
  // libva hands back the callback that was installed before, returned here as a plain pointer.
  // user comes back as logError's first argument with each message.
  return fn ? reinterpret_cast<void*>(fn(dpy, logError, user)) : nullptr;
}
void* vaSetInfoCallback(VADisplay dpy, void* user) {
  using Set = MessageCallback(VADisplay, MessageCallback, void*);
  static auto* const fn = coreSymbol<Set>("vaSetInfoCallback");
  return fn ? reinterpret_cast<void*>(fn(dpy, logInfo, user)) : nullptr;
}

#undef ZEL_VA_FORWARD

}  // namespace zel::va
