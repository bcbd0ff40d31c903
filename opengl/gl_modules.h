// The GL and EGL module names and the platform's own GL window-system slot (WGL on Windows, GLX of our own on
// Linux, which has no WGL): the current-context getter, the raw lookup and the extension string.
//
// Threads: any thread; the lookups act on the calling thread's current context. Nothing is loaded here: each
// function uses a module that is already loaded in the process and answers null without it.
// Ownership: returned strings belong to the driver and stay valid while the context is current.
#pragma once

#include <string>

namespace XRB::opengl::platform {

// The platform's file name for a Windows GL module name ("libEGL.dll" is libEGL.so.1 on Linux).
std::string glModuleName(const std::string& windowsName);
// The window-system current context (wglGetCurrentContext / glXGetCurrentContext), null when none.
void* currentWindowSystemContext();
// wglGetProcAddress, then the opengl32 export (Linux: glXGetProcAddressARB, then the libGL export).
void* windowSystemProcAddress(const char* name);
// The window-system extension string of the current context, null when there is none.
const char* windowSystemExtensions();

}  // namespace XRB::opengl::platform
