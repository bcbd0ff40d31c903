// The GL call guard: drain glGetError before the call, read it once after and log a new error as
// "<text>  GL ERROR (<hex>) @<line> <function>". Text, line and function are given by the caller, so a
// check logs the same line wherever the code moves.
//
// Threads: the thread whose context owns api.
#pragma once

#include "opengl/gl_api.h"

namespace XRB::opengl {

// Calls glGetError until it answers 0; a GL_CONTEXT_LOST logs "GL_CONTEXT_LOST" once and ends the draining.
void drainGLErrors(const GLApi& api);
// Reads glGetError once; a non-zero code is logged and returned.
GLenum checkGLError(const GLApi& api, const char* text, int line, const char* function);

}  // namespace XRB::opengl

// Evaluates to the GL error of call (0 when none).
#define ZEL_GL_GUARD(api, call, text, line, function) \
  (::XRB::opengl::drainGLErrors(api), (call), ::XRB::opengl::checkGLError(api, text, line, function))
