// The window system's creator of table entry 1: WGL on Windows, GLX of our own on Linux (libGL.so.1 opened
// at run time). One implementation per OS.
//
// Threads: the thread that will use the context. Ownership: the caller owns the result; a window given by
// the caller stays the caller's.
#pragma once

#include <memory>

#include "opengl/platform_context.h"

namespace XRB::opengl::platform {

std::unique_ptr<GLContext> makeWindowSystemContext(GLContext* shared, void* window, const DisplayResource* display);

}  // namespace XRB::opengl::platform
