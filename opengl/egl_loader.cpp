/*
 * Finds EGL while the program runs and sends the library's EGL calls through looked-up addresses.
 * loadEGL first asks eglUsable, which settles for an application's resolver or a module already in
 * the process, and loads a module itself only when that fails. The outcome is published as the
 * current EGLLibrary, which entryAddress uses to resolve a forwarder's name before caching the
 * address in its EglEntry. Those cached addresses rest on one rule: a usable current library is
 * never replaced. When both mutexes are needed, the loader's is taken first.
 */
#include "opengl/egl_loader.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

#include "core/platform/platform.h"
#include "opengl/gl_modules.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

namespace {

// Held for a whole load, which can be slow, while currentMutex covers only short reads and swaps
// of the reference; a forwarder therefore does not wait for a load to finish.
std::mutex& loaderMutex() {
  static std::mutex m;
  return m;
}

// Guards the current library reference: eglUsable replaces it while forwarders and probes read it.
std::mutex& currentMutex() {
  static std::mutex m;
  return m;
}
// Never destroyed, like the first library: a rendering thread may still call EGL while the process exits,
// and the last reference would unload the module under it.
std::shared_ptr<EGLLibrary>& currentSlot() {
  static auto* library = new std::shared_ptr<EGLLibrary>;
  return *library;
}

// The replaced library is released outside the lock: freeing its module runs the module's destructors.
void setCurrentLibrary(std::shared_ptr<EGLLibrary> library) {
  std::shared_ptr<EGLLibrary> old;
  {
    const std::lock_guard lock(currentMutex());
    old = std::exchange(currentSlot(), std::move(library));
  }
}

// Opening a module by its Windows name: only one already loaded, or a new load.
void* openEglModule(const std::string& name, bool alreadyLoadedOnly) {
  std::clog << LogLevel::Debug << "dso.load: " << name << " test: " << (alreadyLoadedOnly ? 1 : 0) << std::endl;
  // A name with a directory part, as EGL_LIB may give, is used as it stands; only a bare name is
  // mapped to the platform's module name.
  const std::string file = zel::platform::hasDirectoryPart(name) ? name : platform::glModuleName(name);
  // Not being loaded is an ordinary answer here, so null is returned without logging an error.
  if (alreadyLoadedOnly) return zel::platform::findLoadedModule(file);
  std::string error;
  void* module = zel::platform::loadModule(file, &error);
  if (!module) std::clog << LogLevel::Debug << "cannot load " << file << ": " << error << std::endl;
  return module;
}

}  // namespace

// The suffix is the 32-bit Windows stdcall decoration, the size of the arguments in bytes, which
// grows in steps of 4. For eglInitialize with three 4-byte arguments the plain name is tried
// first, then "@0", "@4" and "@8", and "eglInitialize@12" matches.
void* findDecoratedSymbol(void* module, const char* name, void* (*lookup)(void*, const char*)) {
  if (!module || !name) return nullptr;
  if (void* address = lookup(module, name)) return address;
  for (int n = 0; n <= 64; n += 4) {
    const std::string decorated = std::string(name) + "@" + std::to_string(n);
    if (void* address = lookup(module, decorated.c_str())) return address;
  }
  return nullptr;
}

// A resolver is probed with one name before it is trusted with the rest. When kept, the
// constructor returns with module still null, so resolver and module are not both set here. A
// refused resolver is cleared, because usable() would otherwise count it.
EGLLibrary::EGLLibrary(ApiResolver r, bool load) : resolver(std::move(r)) {
  if (resolver) {
    if (resolver("eglGetCurrentDisplay")) {
      std::clog << LogLevel::Info << "foreign EGL api resolver is valid" << std::endl;
      return;
    }
    std::clog << LogLevel::Warning << "invalid foreign EGL api resolver" << std::endl;
    resolver = nullptr;
  }
  if (load) search([this](const std::string& name) { return openAlreadyLoaded(name); });
}

// The resolver is dropped explicitly because members are destroyed after this body, which would be
// after the module is freed.
EGLLibrary::~EGLLibrary() {
  resolver = nullptr;
  if (ownsModule && module) zel::platform::freeModule(module);
}

// A non-empty EGL_LIB is tried first and falls back to libEGL.dll when it cannot be opened.
// Without it, a debug library already in the process wins, and its result is final: libEGL.dll is
// not tried after it, so two EGL modules are not mixed.
template <typename Opener>
bool EGLLibrary::search(Opener open) {
  const char* env = zel::platform::getEnv("EGL_LIB");
  if (env && *env) {
    if (open(env)) return true;
  } else if (zel::platform::findLoadedModule(platform::glModuleName("libEGLd.dll"))) {
    return open("libEGLd.dll");
  }
  return open("libEGL.dll");
}

bool EGLLibrary::openAlreadyLoaded(const std::string& name) {
  void* handle = openEglModule(name, true);
  std::clog << LogLevel::Debug << name << " test load result " << handle << "..." << std::endl;
  if (!handle) return false;
  std::clog << LogLevel::Info << "dso path: " << zel::platform::moduleFileName(handle) << std::endl;
  module = handle;
  ownsModule = false;
  return true;
}

bool EGLLibrary::openLoading(const std::string& name) {
  std::clog << LogLevel::Info << "loading EGL: " << name << "....." << std::endl;
  void* handle = openEglModule(name, false);
  // A failed attempt leaves module and ownsModule untouched, so search can go on to its next name.
  if (!handle) return false;
  std::clog << LogLevel::Info << "dso path: " << zel::platform::moduleFileName(handle) << std::endl;
  module = handle;
  ownsModule = true;
  return true;
}

// Overwrites module without freeing an earlier one, so it is meant for a library that is not yet
// usable, as in loadEGL.
bool EGLLibrary::loadModule() {
  return search([this](const std::string& name) { return openLoading(name); });
}

// A kept resolver answers alone, with undecorated names; the module's symbols are not consulted
// when it returns null.
void* EGLLibrary::resolve(const char* name) const {
  if (resolver) return resolver(name);
  return findDecoratedSymbol(module, name, &zel::platform::findSymbol);
}

// The returned copy keeps the library, and a module it owns, alive during the caller's lookup even
// if the slot is replaced meanwhile.
std::shared_ptr<EGLLibrary> currentEGLLibrary() {
  const std::lock_guard lock(currentMutex());
  return currentSlot();
}

bool eglUsable(const ApiResolver& resolver) {
  // Static initialisation runs once even when threads race, and outside currentMutex. Only the
  // resolver of the first call is probed here; one passed later matters only in loadEGL, and only
  // while nothing usable exists.
  static const std::shared_ptr<EGLLibrary>& firstUse =
      *new std::shared_ptr<EGLLibrary>(std::make_shared<EGLLibrary>(resolver, true));
  {
    const std::lock_guard lock(currentMutex());
    if (currentSlot() && currentSlot()->usable()) return true;
    if (!firstUse->usable()) return false;
    // Another thread may have set one meanwhile; a usable current library is never replaced.
    if (!currentSlot() || !currentSlot()->usable()) currentSlot() = firstUse;
  }
  return true;
}

// The loader mutex makes a second caller wait and then find the first caller's library through
// eglUsable instead of loading again.
bool loadEGL(const ApiResolver& resolver) {
  const std::lock_guard lock(loaderMutex());
  if (eglUsable(resolver)) return true;
  // Made complete before it is published: readers never see a library whose module is being set.
  auto library = std::make_shared<EGLLibrary>(resolver, false);
  if (!library->usable()) library->loadModule();
  const bool usable = library->usable();
  // An unusable library is published too. That does no lasting harm: eglUsable still answers
  // false, so the next loadEGL tries again and replaces it.
  setCurrentLibrary(std::move(library));
  return usable;
}

namespace {

// One forwarder's target: published once found, so a call before EGL is usable does not fix a null.
struct EglEntry {
  const char* name;
  std::atomic<void*> address{nullptr};
  // Set by the first failed lookup, so a forwarder called every frame warns once.
  std::atomic<bool> reported{false};
};

// The acquire load is the fast path and takes no lock. Racing threads may both look the name up,
// which is harmless because both store an address for the same entry. A failure is not cached, so
// later calls repeat the lookup.
void* entryAddress(EglEntry& entry) {
  if (void* address = entry.address.load(std::memory_order_acquire)) return address;
  const std::shared_ptr<EGLLibrary> library = currentEGLLibrary();
  void* address = library ? library->resolve(entry.name) : nullptr;
  if (address) {
    entry.address.store(address, std::memory_order_release);
    return address;
  }
  if (!entry.reported.exchange(true))
    std::clog << LogLevel::Warning << entry.name
              << (library ? ": EGL entry point not found" : " called before EGL is loaded") << std::endl;
  return nullptr;
}

// R is deduced from failed, and Args from the arguments; together they form the function type the
// address is called through. Both must therefore match the EGL prototype exactly.
template <typename R, typename... Args>
R forward(EglEntry& entry, R failed, Args... args) {
  void* address = entryAddress(entry);
  if (!address) return failed;
  return reinterpret_cast<R (*)(Args...)>(address)(args...);
}

}  // namespace

// The function-local static is built on first use, so a forwarder works even when called during
// static initialisation.
#define ZEL_EGL_ENTRY(fn)           \
  EglEntry& fn##Entry() {           \
    static EglEntry entry{#fn};     \
    return entry;                   \
  }

namespace {
ZEL_EGL_ENTRY(eglChooseConfig)
ZEL_EGL_ENTRY(eglCreateContext)
ZEL_EGL_ENTRY(eglCreatePbufferSurface)
ZEL_EGL_ENTRY(eglCreateWindowSurface)
ZEL_EGL_ENTRY(eglDestroyContext)
ZEL_EGL_ENTRY(eglDestroySurface)
ZEL_EGL_ENTRY(eglGetConfigAttrib)
ZEL_EGL_ENTRY(eglGetCurrentDisplay)
ZEL_EGL_ENTRY(eglGetDisplay)
ZEL_EGL_ENTRY(eglGetError)
ZEL_EGL_ENTRY(eglGetProcAddress)
ZEL_EGL_ENTRY(eglInitialize)
ZEL_EGL_ENTRY(eglMakeCurrent)
ZEL_EGL_ENTRY(eglQueryString)
ZEL_EGL_ENTRY(eglSwapBuffers)
ZEL_EGL_ENTRY(eglTerminate)
ZEL_EGL_ENTRY(eglBindTexImage)
ZEL_EGL_ENTRY(eglSurfaceAttrib)
ZEL_EGL_ENTRY(eglBindAPI)
ZEL_EGL_ENTRY(eglQueryAPI)
ZEL_EGL_ENTRY(eglCreatePbufferFromClientBuffer)
ZEL_EGL_ENTRY(eglReleaseThread)
ZEL_EGL_ENTRY(eglGetCurrentContext)
}  // namespace
#undef ZEL_EGL_ENTRY

EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint* attribs, EGLConfig* configs, EGLint size, EGLint* num) {
  return forward(eglChooseConfigEntry(), EGL_FALSE, dpy, attribs, configs, size, num);
}
EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share, const EGLint* attribs) {
  return forward(eglCreateContextEntry(), EGL_NO_CONTEXT, dpy, config, share, attribs);
}
EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attribs) {
  return forward(eglCreatePbufferSurfaceEntry(), EGL_NO_SURFACE, dpy, config, attribs);
}
EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win, const EGLint* attribs) {
  return forward(eglCreateWindowSurfaceEntry(), EGL_NO_SURFACE, dpy, config, win, attribs);
}
EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext ctx) {
  return forward(eglDestroyContextEntry(), EGL_FALSE, dpy, ctx);
}
EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface) {
  return forward(eglDestroySurfaceEntry(), EGL_FALSE, dpy, surface);
}
EGLBoolean eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value) {
  return forward(eglGetConfigAttribEntry(), EGL_FALSE, dpy, config, attribute, value);
}
EGLDisplay eglGetCurrentDisplay() { return forward(eglGetCurrentDisplayEntry(), EGL_NO_DISPLAY); }
EGLDisplay eglGetDisplay(EGLNativeDisplayType display) {
  return forward(eglGetDisplayEntry(), EGL_NO_DISPLAY, display);
}
// The fallback is an error code, so a check made without EGL does not read as success.
EGLint eglGetError() { return forward(eglGetErrorEntry(), EGL_NOT_INITIALIZED); }
// The cast makes R void*; a bare nullptr would deduce std::nullptr_t.
void* eglGetProcAddress(const char* name) {
  return forward(eglGetProcAddressEntry(), static_cast<void*>(nullptr), name);
}
EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
  return forward(eglInitializeEntry(), EGL_FALSE, dpy, major, minor);
}
EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx) {
  return forward(eglMakeCurrentEntry(), EGL_FALSE, dpy, draw, read, ctx);
}
const char* eglQueryString(EGLDisplay dpy, EGLint name) {
  return forward(eglQueryStringEntry(), static_cast<const char*>(nullptr), dpy, name);
}
EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) {
  return forward(eglSwapBuffersEntry(), EGL_FALSE, dpy, surface);
}
EGLBoolean eglTerminate(EGLDisplay dpy) { return forward(eglTerminateEntry(), EGL_FALSE, dpy); }
EGLBoolean eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
  return forward(eglBindTexImageEntry(), EGL_FALSE, dpy, surface, buffer);
}
EGLBoolean eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value) {
  return forward(eglSurfaceAttribEntry(), EGL_FALSE, dpy, surface, attribute, value);
}
EGLBoolean eglBindAPI(EGLenum api) { return forward(eglBindAPIEntry(), EGL_FALSE, api); }
// EGLenum{0} rather than 0, which would make R an int.
EGLenum eglQueryAPI() { return forward(eglQueryAPIEntry(), EGLenum{0}); }
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum type, EGLClientBuffer buffer, EGLConfig config,
                                            const EGLint* attribs) {
  return forward(eglCreatePbufferFromClientBufferEntry(), EGL_NO_SURFACE, dpy, type, buffer, config, attribs);
}
EGLBoolean eglReleaseThread() { return forward(eglReleaseThreadEntry(), EGL_FALSE); }
namespace {
std::atomic<uint64_t>& currentContextQueries() {
  static std::atomic<uint64_t> count{0};
  return count;
}
}  // namespace

EGLContext eglGetCurrentContext() {
  // Counted before forwarding, so calls that fail for lack of EGL are included. Relaxed order is
  // enough, since no other data depends on the count.
  currentContextQueries().fetch_add(1, std::memory_order_relaxed);
  return forward(eglGetCurrentContextEntry(), EGL_NO_CONTEXT);
}

uint64_t eglCurrentContextQueries() { return currentContextQueries().load(std::memory_order_relaxed); }

}  // namespace XRB::opengl
