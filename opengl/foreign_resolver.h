// The application's GL lookup as the current thread sees it: its own foreign resolver, else the global one.
//
// Threads: any thread (the global one is read under its mutex). Ownership: the caller owns the copy.
#pragma once

#include "opengl/gl_api.h"

namespace XRB::opengl {

ApiResolver foreignApiResolver();

}  // namespace XRB::opengl
