// The GL function table of a context, the resolvers that fill it and gl(), the table of the calling thread's
// current context.
//
// Threads: gl(), the resolution functions and the resolvers they return run on the thread whose context is
// current. setForeignApiResolver may be called from any thread: it sets the caller's own resolver and, under
// a process-wide mutex, the global one.
// Ownership: each Context owns its GLApi; gl() hands out a reference valid while that context lives (the
// empty table lives for the process). A resolver returned by selectApiResolver is a copy owned by the caller.
#pragma once

#include <cstdint>
#include <functional>

#include "opengl/gl_api_entries.h"
#include "opengl/gl_types.h"

namespace XRB::opengl {

using ApiResolver = std::function<void*(const char* name)>;

struct GLApi {
#define ZEL_GL_MEMBER(name, ret, params) ret(*name) params = nullptr;
  ZEL_GL_COMMON_ENTRIES(ZEL_GL_MEMBER)
  ZEL_GL_GROUP_ENTRIES(ZEL_GL_MEMBER)
#undef ZEL_GL_MEMBER
};

// The table of Context::current(), or the empty table when no context is current.
GLApi& gl();
// The process-wide table whose members are all null.
GLApi& emptyGLApi();

// Installs the application's lookup as the calling thread's resolver and as the global one (last call wins).
// An empty resolver removes both.
void setForeignApiResolver(ApiResolver resolver);

// The lookup for GL entry points under the given Context::Config type flags: the thread's foreign resolver,
// else the global one, else (unless foreignOnly) the EGL or WGL lookup with the vendor suffix retry. Empty
// when none is available.
ApiResolver selectApiResolver(uint8_t typeFlags, bool foreignOnly);

// The raw lookups (null module: what is already loaded in the process).
void* wglLookup(const char* name);
void* eglLookup(const char* name);

// Asks raw for name, then for name + each vendor suffix ("ARB", "OES", "EXT", "ANGLE", "NV").
void* resolveWithSuffixes(const ApiResolver& raw, const char* name);

// Fill api from the resolver of the current Context's Config; false when no resolver, no glGetString or no
// version string.
bool resolveGLCommonFunctions(GLApi& api);
bool resolveGLExtensions(GLApi& api);

// The printable name of Context::Config type flags ("EGL|OpenGLES").
const char* typeFlagsName(uint8_t flags);

}  // namespace XRB::opengl
