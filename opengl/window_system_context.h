// The window system's creator of table entry 1: WGL on Windows, GLX of our own on Linux (libGL.so.1 opened
// at run time). One implementation per OS.
//
// Threads: the thread that will use the context. Ownership: the caller owns the result; a window given by
// the caller stays the caller's.
#pragma once

#include <memory>
#include <vector>

#include "opengl/platform_context.h"

namespace XRB::opengl::platform {

std::unique_ptr<GLContext> makeWindowSystemContext(GLContext* shared, void* window, const DisplayResource* display);

// The attribute list of one attempt of the version walk for the ARB create-context call (WGL and GLX share
// its values): flags, the version when above 0, the profile of the thread's Config; 0-ended.
std::vector<int> arbContextAttributes(int major, int minor);

}  // namespace XRB::opengl::platform
