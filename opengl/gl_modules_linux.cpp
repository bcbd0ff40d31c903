/*
 * Answers window-system questions through GLX. Entry points are looked up by name in the loaded
 * libGL at each call and used only when found, so a process without that module gets null instead
 * of a link failure. glModuleName supplies the file name for that search.
 */
#include <cstring>

#include "core/platform/platform.h"
#include "opengl/gl_modules.h"

namespace XRB::opengl::platform {

namespace {

struct ModuleName {
  const char* windows;
  const char* native;
};
// Debian ships the unversioned names only with the -dev packages.
constexpr ModuleName kNames[] = {
    {"libEGL.dll", "libEGL.so.1"}, {"libGLESv2.dll", "libGLESv2.so.2"}, {"opengl32.dll", "libGL.so.1"}};

void* glxSymbol(const char* name) {
  void* module = zel::platform::findLoadedModule(glModuleName("opengl32.dll"));
  return module ? zel::platform::findSymbol(module, name) : nullptr;
}

}  // namespace

std::string glModuleName(const std::string& windowsName) {
  // The match is exact, including case; other names go to the general conversion.
  for (const ModuleName& n : kNames)
    if (windowsName == n.windows) return n.native;
  return zel::platform::nativeModuleName(windowsName);
}

void* currentWindowSystemContext() {
  auto* get = reinterpret_cast<void* (*)()>(glxSymbol("glXGetCurrentContext"));
  return get ? get() : nullptr;
}

void* windowSystemProcAddress(const char* name) {
  using Lookup = void* (*)(const unsigned char*);
  // glXGetProcAddressARB can answer non-null for unknown functions, so an address alone does not
  // prove support.
  if (auto* lookup = reinterpret_cast<Lookup>(glxSymbol("glXGetProcAddressARB")))
    if (void* address = lookup(reinterpret_cast<const unsigned char*>(name))) return address;
  return glxSymbol(name);
}

const char* windowSystemExtensions() {
  auto* display = reinterpret_cast<void* (*)()>(glxSymbol("glXGetCurrentDisplay"));
  auto* query = reinterpret_cast<const char* (*)(void*, int)>(glxSymbol("glXQueryExtensionsString"));
  void* dpy = display ? display() : nullptr;
  // The extension string is that of screen 0.
  return dpy && query ? query(dpy, 0) : nullptr;
}

}  // namespace XRB::opengl::platform
