/*
 * Clears old GL errors before a guarded call and reads one code after it, so an earlier failure is
 * not blamed on that call.
 */
#include "opengl/gl_check.h"

#include <iostream>

#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

void drainGLErrors(const GLApi& api) {
  if (!api.GetError) return;
  // Bounded: a broken driver could answer an error forever.
  for (int guard = 0; guard < 64; ++guard) {
    const GLenum code = api.GetError();
    if (code == GL_NO_ERROR) return;
    // A lost context can keep answering this code, so waiting for 0 would be pointless.
    if (code == GL_CONTEXT_LOST) {
      std::clog << LogLevel::Error << "GL_CONTEXT_LOST" << std::endl;
      return;
    }
  }
}

GLenum checkGLError(const GLApi& api, const char* text, int line, const char* function) {
  // Without GetError, guarded calls count as successful.
  if (!api.GetError) return GL_NO_ERROR;
  const GLenum code = api.GetError();
  if (code != GL_NO_ERROR)
    std::clog << LogLevel::Warning << text << "  GL ERROR (" << std::hex << code << std::dec << ") @" << line << " "
              << function << std::endl;
  return code;
}

}  // namespace XRB::opengl
