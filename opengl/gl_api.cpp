/*
 * Finds the addresses of OpenGL entry points and stores them in the function table that gl() hands
 * out for the current context. A lookup is chosen first: the calling thread's foreign resolver,
 * then the global one, then the built-in EGL or WGL lookup. The common pass resolves glGetString
 * and checks that it returns a version before it fills the rest of the common list. The extension
 * pass then walks a static table of groups and compares the context version and extension list
 * with each group to decide whether, and under which names, to look its members up. Entry points
 * that aren't found stay null in the table, so callers can test a member before calling it.
 */
#include "opengl/gl_api.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "core/thread_local.h"
#include "opengl/context.h"
#include "opengl/egl_loader.h"
#include "opengl/foreign_resolver.h"
#include "opengl/gl_modules.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

namespace {

// The resolvers are never destroyed: rendering threads look entry points up until the process ends.
zel::ThreadLocal<ApiResolver>& threadResolver() {
  static auto& resolver = *new zel::ThreadLocal<ApiResolver>;
  return resolver;
}
// Guards globalResolverSlot(). The per-thread resolver needs no lock, because each thread reaches
// only its own copy.
std::mutex& globalResolverMutex() {
  static std::mutex m;
  return m;
}
// Hold globalResolverMutex() while using the returned reference: setForeignApiResolver can assign
// to this slot from another thread.
ApiResolver& globalResolverSlot() {
  static auto& resolver = *new ApiResolver;
  return resolver;
}

// Returns a copy. A thread that has no stored resolver yields an empty function, which tests false
// and lets the caller move on to the global one.
ApiResolver threadForeignResolver() {
  ApiResolver* r = threadResolver().get();
  return r ? *r : ApiResolver{};
}
// The copy is made while the lock is held and is used after it is released, so a lookup runs
// without the mutex and a later replacement of the global resolver doesn't disturb it.
ApiResolver globalForeignResolver() {
  const std::lock_guard lock(globalResolverMutex());
  return globalResolverSlot();
}

// The order is the priority: resolveWithSuffixes stops at the first suffix that yields an address,
// so ARB wins over EXT when both exist.
constexpr const char* kVendorSuffixes[] = {"ARB", "OES", "EXT", "ANGLE", "NV"};

// Decided once per process: whether eglGetProcAddress answers for core entry points too.
bool eglProcAddressForAll() {
  // The first call fixes the answer, using the display that is current on that thread. Later calls
  // reuse it even if another display is current by then.
  static const bool all = [] {
    EGLDisplay display = eglGetCurrentDisplay();
    int major = 0, minor = 0;
    const char* version = display ? eglQueryString(display, EGL_VERSION) : nullptr;
    // EGL 1.5 gives 1 * 100 + 5 * 10 = 150 and passes, while 1.4 gives 140 and goes on to the
    // extension checks. From 1.5 on, eglGetProcAddress is specified to cover core functions as
    // well. Requiring two parsed numbers rejects a malformed version string.
    if (version && std::sscanf(version, "%d.%d", &major, &minor) == 2 && major * 100 + minor * 10 >= 150)
      return true;
    // Client extensions are queried without a display, so this check works even when none is
    // current. The result is null where client extensions aren't supported, hence the test before
    // strstr.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (client && std::strstr(client, "EGL_KHR_client_get_all_proc_addresses")) return true;
    const char* ext = display ? eglQueryString(display, EGL_EXTENSIONS) : nullptr;
    return ext && std::strstr(ext, "EGL_KHR_get_all_proc_addresses");
  }();
  return all;
}

}  // namespace

// Thread resolver first, then the global one; empty when neither is set. eglLookup passes the
// result to eglUsable.
ApiResolver foreignApiResolver() {
  if (ApiResolver r = threadForeignResolver()) return r;
  return globalForeignResolver();
}

// One instance is shared by the whole process and returned by mutable reference, so a write
// through it would be seen by every caller that has no current context.
GLApi& emptyGLApi() {
  static GLApi api;
  return api;
}

// Falls back to the empty table both when no context is current and when the context has no table
// yet, so the returned reference is valid but its members may be null.
GLApi& gl() {
  Context* ctx = Context::current();
  return ctx && ctx->api() ? *ctx->api() : emptyGLApi();
}

// The thread's copy is assigned without a lock, and the mutex covers only the global slot. The
// parameter is copied first and moved last, since it is left unspecified after the move.
void setForeignApiResolver(ApiResolver resolver) {
  if (ApiResolver* r = threadResolver().get()) *r = resolver;
  const std::lock_guard lock(globalResolverMutex());
  globalResolverSlot() = std::move(resolver);
}

// The low three bits index the table: bit 0 is EGL, bit 1 OpenGL and bit 2 OpenGLES. A value of 5
// (binary 101) gives "EGL|OpenGLES". Masking with 7 keeps the index inside the eight names, so a
// value of 8 reads entry 0, "Unknown".
const char* typeFlagsName(uint8_t flags) {
  static constexpr const char* kNames[] = {"Unknown",  "EGL",          "OpenGL",         "EGL|OpenGL",
                                           "OpenGLES", "EGL|OpenGLES", "OpenGL|OpenGLES", "EGL|OpenGL|OpenGLES"};
  return kNames[flags & 7];
}

void* wglLookup(const char* name) { return platform::windowSystemProcAddress(name); }

// Asks eglGetProcAddress only if EGL is usable and that function also answers for core names.
// Otherwise, or when it returns null, the symbol is taken from the exports of the GLES module
// already loaded in the process. The result is null when that module isn't loaded.
void* eglLookup(const char* name) {
  if (eglUsable(foreignApiResolver()) && eglProcAddressForAll())
    if (void* address = eglGetProcAddress(name)) return address;
  void* module = zel::platform::findLoadedModule(platform::glModuleName("libGLESv2.dll"));
  return module ? zel::platform::findSymbol(module, name) : nullptr;
}

// The unsuffixed name has priority. For "glGenQueries" the sequence is glGenQueries,
// glGenQueriesARB, glGenQueriesOES and so on, ending with the first address found or with null.
// The caller can't tell from the address which variant was chosen; only the debug log records it.
void* resolveWithSuffixes(const ApiResolver& raw, const char* name) {
  if (void* address = raw(name)) return address;
  char buffer[128];
  for (const char* suffix : kVendorSuffixes) {
    std::snprintf(buffer, sizeof buffer, "%s%s", name, suffix);
    if (void* address = raw(buffer)) {
      std::clog << LogLevel::Debug << "extension resolved: " << buffer << std::endl;
      return address;
    }
  }
  return nullptr;
}

// Foreign resolvers are returned as they are, without the vendor suffix retry, so an application
// that installs one gets exactly the names asked for. Only the built-in EGL and WGL lookups are
// wrapped in resolveWithSuffixes.
ApiResolver selectApiResolver(uint8_t typeFlags, bool foreignOnly) {
  std::clog << LogLevel::Debug << "select gl api resolver for " << typeFlagsName(typeFlags) << std::endl;
  if (ApiResolver r = threadForeignResolver()) {
    std::clog << LogLevel::Debug << "using a foreign gl api resolver in current thread" << std::endl;
    return r;
  }
  if (ApiResolver r = globalForeignResolver()) {
    std::clog << LogLevel::Debug << "using a global foreign gl api resolver" << std::endl;
    return r;
  }
  // The caller wants nothing but an application resolver and none is set; the empty function tells
  // it so.
  if (foreignOnly) return {};
  void* (*raw)(const char*) = &wglLookup;
  const char* rawName = "WGL";
  // An explicit EGL flag selects the EGL lookup without testing the runtime. Without the flag, EGL
  // is chosen only if it is usable and has a context current on this thread; in the remaining
  // cases WGL is kept.
  if (typeFlags & Context::EGL) {
    raw = &eglLookup;
    rawName = "EGL";
  } else if (!eglUsable()) {
    std::clog << LogLevel::Debug << "get_proc EGL runtime is not valid" << std::endl;
  } else if (eglGetCurrentContext()) {
    raw = &eglLookup;
    rawName = "EGL";
  } else {
    std::clog << LogLevel::Debug << "No current EGL context in thread " << zel::platform::currentThreadId()
              << std::endl;
  }
  std::clog << LogLevel::Debug << "using opengl api resolver: " << rawName << std::endl;
  // Captures the function pointer by value, so the returned resolver refers to no local variable
  // and can outlive this call. The pointer is converted to an ApiResolver on each lookup.
  return [raw](const char* name) { return resolveWithSuffixes(raw, name); };
}

// Fills the members of the common list. On failure it returns before the list is walked, so apart
// from GetString the table keeps its earlier contents.
bool resolveGLCommonFunctions(GLApi& api) {
  std::clog << LogLevel::Debug << "resolving gl common functions..." << std::endl;
  const ApiResolver resolve = selectApiResolver(Context::config().type, false);
  if (!resolve) {
    std::clog << LogLevel::Error << "Error: invalid opengl api resolver" << std::endl;
    return false;
  }
  // Resolved ahead of the list because the version check below has to call it.
  api.GetString = reinterpret_cast<decltype(api.GetString)>(resolve("glGetString"));
  if (!api.GetString) {
    std::clog << LogLevel::Error << "Failed to resolve 'glGetString'. No GL context?" << std::endl;
    return false;
  }
  // An address alone doesn't prove that a context is current, as a lookup can succeed without one.
  // glGetString returns null in that case, so a real call is made before the other entries are
  // resolved.
  if (!api.GetString(GL_VERSION)) {
    std::clog << LogLevel::Error << "glGetString(GL_VERSION) error. No GL context?" << std::endl;
    return false;
  }
// Expands to one assignment per list entry: ActiveTexture becomes a lookup of "glActiveTexture"
// cast to that member's own pointer type. A failed lookup stores null and doesn't stop the pass.
#define ZEL_GL_RESOLVE(name, ret, params) api.name = reinterpret_cast<decltype(api.name)>(resolve("gl" #name));
  ZEL_GL_COMMON_ENTRIES(ZEL_GL_RESOLVE)
#undef ZEL_GL_RESOLVE
  return true;
}

}  // namespace XRB::opengl

namespace XRB::opengl {

namespace {

// Ties an entry point's full name to its place in GLApi, so that members with different function
// types can sit in one table and be filled by the same loop.
struct GroupEntry {
  const char* name;
  size_t offset;  // of the member in GLApi
};
// Builds the name and the offset from the same token, so the two can't drift apart: GetStringi
// gives "glGetStringi" and the offset of GLApi::GetStringi. A token that isn't a GLApi member
// fails to compile.
#define ZEL_GE(member) GroupEntry{"gl" #member, offsetof(GLApi, member)}
#define ZEL_WGE(member) GroupEntry{"wgl" #member, offsetof(GLApi, member)}

// Entry points that become available together. From the version threshold on they are looked up
// under their plain names; below it one of the listed extensions must be reported. Thresholds use
// the scale of resolveGLExtensions, where 3.1 is 310, and are separate for desktop GL and GLES. A
// threshold of 999 lies above versions such as 4.6 (460), which leaves the decision to the
// extension list.
struct ExtensionGroup {
  int desktopFrom;
  int glesFrom;
  // One reported name is enough. With an empty list the group depends on the version alone.
  std::vector<const char*> extensions;
  // Tried in order. An empty list means that the extension uses the names exactly as written in
  // entries, as with glEGLImageTargetTexture2DOES, whose suffix is already part of the name.
  std::vector<const char*> suffixes;  // "" is the plain name
  std::vector<GroupEntry> entries;
};

// Built once, on the first call, and only read afterwards. A member appears in one group only, so
// the order of the groups doesn't affect the result. Functions with different thresholds need
// separate groups even when they share an extension, as the two timer_query groups do.
const std::vector<ExtensionGroup>& extensionGroups() {
  static const std::vector<ExtensionGroup> groups = {
      {300, 300, {}, {}, {ZEL_GE(GetStringi)}},
      {200, 310, {}, {}, {ZEL_GE(GetTexLevelParameteriv)}},
      {200, 999, {}, {}, {ZEL_GE(GetBufferSubData)}},
      {300, 200, {"framebuffer_object"}, {"EXT", ""},
       {ZEL_GE(BindRenderbuffer), ZEL_GE(BindFramebuffer), ZEL_GE(GenRenderbuffers), ZEL_GE(GenFramebuffers),
        ZEL_GE(DeleteFramebuffers), ZEL_GE(DeleteRenderbuffers), ZEL_GE(CheckFramebufferStatus),
        ZEL_GE(FramebufferRenderbuffer), ZEL_GE(FramebufferTexture2D), ZEL_GE(GetFramebufferAttachmentParameteriv),
        ZEL_GE(GetRenderbufferParameteriv), ZEL_GE(RenderbufferStorage)}},
      {200, 300, {"OES_mapbuffer"}, {"OES"}, {ZEL_GE(MapBuffer), ZEL_GE(UnmapBuffer)}},
      {999, 999, {"GL_OES_EGL_image"}, {}, {ZEL_GE(EGLImageTargetTexture2DOES)}},
      {999, 999, {"GL_EXT_EGL_image_storage"}, {},
       {ZEL_GE(EGLImageTargetTexStorageEXT), ZEL_GE(EGLImageTargetTextureStorageEXT)}},
      {300, 300, {"vertex_array_object"}, {"APPLE", "OES", ""},
       {ZEL_GE(GenVertexArrays), ZEL_GE(BindVertexArray), ZEL_GE(DeleteVertexArrays)}},
      {420, 300, {"texture_storage"}, {"EXT", ""}, {ZEL_GE(TexStorage2D)}},
      {300, 300, {"map_buffer_range"}, {"EXT"}, {ZEL_GE(MapBufferRange)}},
      {300, 300, {"framebuffer_multisample"}, {"APPLE", "EXT", "ANGLE", ""}, {ZEL_GE(RenderbufferStorageMultisample)}},
      {300, 300, {"framebuffer_blit"}, {"EXT", "ANGLE"}, {ZEL_GE(BlitFramebuffer)}},
      {400, 500, {"discard_framebuffer"}, {"EXT", ""}, {ZEL_GE(DiscardFramebuffer)}},
      {430, 300, {"invalidate_subdata"}, {}, {ZEL_GE(InvalidateFramebuffer)}},
      {150, 300, {"timer_query"}, {"EXT"},
       {ZEL_GE(GenQueries), ZEL_GE(DeleteQueries), ZEL_GE(BeginQuery), ZEL_GE(EndQuery), ZEL_GE(IsQuery),
        ZEL_GE(GetQueryObjectuiv)}},
      {320, 999, {"timer_query"}, {"EXT", ""}, {ZEL_GE(GetQueryObjectui64v)}},
      {999, 999, {"WGL_NV_DX_interop"}, {},
       {ZEL_WGE(DXSetResourceShareHandleNV), ZEL_WGE(DXOpenDeviceNV), ZEL_WGE(DXCloseDeviceNV),
        ZEL_WGE(DXRegisterObjectNV), ZEL_WGE(DXUnregisterObjectNV), ZEL_WGE(DXObjectAccessNV),
        ZEL_WGE(DXLockObjectsNV), ZEL_WGE(DXUnlockObjectsNV)}},
      {310, 300, {"ARB_uniform_buffer_object"}, {},
       {ZEL_GE(GetUniformIndices), ZEL_GE(GetActiveUniformsiv), ZEL_GE(GetUniformBlockIndex),
        ZEL_GE(GetActiveUniformBlockiv), ZEL_GE(GetActiveUniformBlockName), ZEL_GE(UniformBlockBinding),
        ZEL_GE(BindBufferRange), ZEL_GE(BindBufferBase)}},
      {430, 320, {"KHR_debug", "ARB_debug_output", "AMD_debug_output"}, {"KHR", "ARB", "AMD"},
       {ZEL_GE(DebugMessageCallback)}},
  };
  return groups;
}
#undef ZEL_GE
#undef ZEL_WGE

// Views a function pointer member as a void* so that a lookup result can be stored without knowing
// its type. This relies on both pointer kinds having the same size and representation, and on
// e.offset coming from offsetof on GLApi.
void*& member(GLApi& api, const GroupEntry& e) {
  return *reinterpret_cast<void**>(reinterpret_cast<char*>(&api) + e.offset);
}

// False for an empty list.
bool anyExtension(const Context& ctx, const std::vector<const char*>& names) {
  for (const char* name : names)
    if (ctx.hasExtension({name})) return true;
  return false;
}

// A driver whose lookup answers every name (a dispatch stub) would make the first suffix win, so a
// suffix is tried only when the context reports an extension of that vendor.
bool suffixReported(const Context& ctx, const char* suffix) {
  // The plain name belongs to no vendor, so there is no extension prefix to look for.
  if (!*suffix) return true;
  const std::string prefix = std::string("GL_") + suffix + "_";
  return ctx.hasExtension({prefix.c_str()});
}

// Used below the version threshold for groups that list suffixes. Suffixes the context doesn't
// report are skipped; if all of them are skipped, the group's members keep their earlier values.
void resolveWithGroupSuffixes(GLApi& api, const Context& ctx, const ExtensionGroup& group, const ApiResolver& resolve) {
  for (const char* suffix : group.suffixes) {
    if (!suffixReported(ctx, suffix)) continue;
    bool anyResolved = false;
    bool all = true;
    for (const GroupEntry& e : group.entries) {
      // For example "glGenVertexArrays" with suffix "OES" asks for glGenVertexArraysOES, and the
      // result is stored in the GenVertexArrays member, so callers use one name whichever variant
      // was found.
      const std::string name = std::string(e.name) + suffix;
      void* address = resolve(name.c_str());
      member(api, e) = address;
      if (!address) {
        all = false;
        break;
      }
      anyResolved = true;
    }
    if (all || anyResolved) return;
  }
}

}  // namespace

// Fills the group members according to the current context. A group that meets neither its version
// nor its extension condition is left untouched: its members stay null, or keep what the common
// pass stored for GetStringi and GetTexLevelParameteriv.
bool resolveGLExtensions(GLApi& api) {
  std::clog << LogLevel::Debug << "resolving gl extensions..." << std::endl;
  const ApiResolver resolve = selectApiResolver(Context::config().type, false);
  Context* ctx = Context::current();
  if (!resolve || !ctx) return true;
  // Version 3.2 gives (3 * 10 + 2) * 10 = 320, the scale of the group thresholds.
  const int v = (ctx->major() * 10 + ctx->minor()) * 10;
  std::clog << LogLevel::Debug << "context version: " << v << std::endl;
  for (const ExtensionGroup& group : extensionGroups()) {
    const int from = ctx->isGLES() ? group.glesFrom : group.desktopFrom;
    // A GLES 3.0 context has v = 300, so map_buffer_range (from 300) is looked up here as plain
    // glMapBufferRange. On GLES 2.0, v = 200 falls short, and the extension branch asks for
    // glMapBufferRangeEXT if the extension is reported.
    if (v >= from) {
      for (const GroupEntry& e : group.entries) member(api, e) = resolve(e.name);
    } else if (!group.extensions.empty() && anyExtension(*ctx, group.extensions)) {
      // No suffixes means the extension's functions are looked up exactly as spelled in the table.
      if (group.suffixes.empty()) {
        for (const GroupEntry& e : group.entries) member(api, e) = resolve(e.name);
      } else {
        resolveWithGroupSuffixes(api, *ctx, group, resolve);
      }
    }
  }
  std::clog << LogLevel::Debug << "gl api resolved. thread@ " << zel::platform::currentThreadId() << std::endl;
  return true;
}

}  // namespace XRB::opengl
