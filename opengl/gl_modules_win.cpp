/*
 * Answers window-system questions through WGL, fetching the entry points from an already loaded
 * opengl32.dll at run time, so the code needs no link to that library.
 */
#include <windows.h>

#include "opengl/gl_modules.h"

namespace XRB::opengl::platform {

namespace {

void* opengl32Symbol(const char* name) {
  // GetModuleHandleA adds no reference, so there is nothing to free.
  HMODULE module = GetModuleHandleA("opengl32.dll");
  return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace

std::string glModuleName(const std::string& windowsName) { return windowsName; }

void* currentWindowSystemContext() {
  auto* get = reinterpret_cast<void*(WINAPI*)()>(opengl32Symbol("wglGetCurrentContext"));
  return get ? get() : nullptr;
}

void* windowSystemProcAddress(const char* name) {
  auto* lookup = reinterpret_cast<void*(WINAPI*)(const char*)>(opengl32Symbol("wglGetProcAddress"));
  if (lookup) {
    void* address = lookup(name);
    // wglGetProcAddress may answer 1, 2, 3 or -1 instead of null for names it does not know.
    const auto value = reinterpret_cast<intptr_t>(address);
    if (address && value != 1 && value != 2 && value != 3 && value != -1) return address;
  }
  // wglGetProcAddress does not serve the GL 1.1 functions; opengl32.dll exports those itself.
  return opengl32Symbol(name);
}

const char* windowSystemExtensions() {
  auto* getDC = reinterpret_cast<HDC(WINAPI*)()>(opengl32Symbol("wglGetCurrentDC"));
  // This is an extension function, not an export, so it needs the wglGetProcAddress route and a
  // current context.
  auto* query = reinterpret_cast<const char*(WINAPI*)(HDC)>(windowSystemProcAddress("wglGetExtensionsStringARB"));
  HDC dc = getDC ? getDC() : nullptr;
  return dc && query ? query(dc) : nullptr;
}

}  // namespace XRB::opengl::platform
