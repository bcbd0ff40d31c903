#include "opengl/platform_context.h"

#include <iostream>
#include <mutex>

#include "core/thread_local.h"
#include "opengl/context.h"
#include "opengl/context_egl.h"
#include "opengl/gl_api.h"
#include "opengl/window_system_context.h"
#include "zel/log.h"

namespace XRB::opengl::platform {

using zel::abi::LogLevel;

namespace {

GLContextCreator builtInCreator(int index) {
  if (index == 0) return {&makeEGLContext, Context::EGL, {}};
  return {&makeWindowSystemContext, Context::OpenGL | Context::OpenGLES, {}};
}

GLContextCreator* creatorTable() {
  static GLContextCreator table[kGLContextCreators] = {builtInCreator(0), builtInCreator(1)};
  return table;
}

// Heap-held for the process: destroying a context during static destruction would reach thread-local
// records that may be gone.
struct SharedRecord {
  std::mutex mutex;
  GLContextPtr context;
  int madeBy = -1;  // the creator entry that made it
};
SharedRecord& shared() {
  static auto* record = new SharedRecord;
  return *record;
}

// Never destroyed: a rendering thread may make its context current while the process exits.
GLContext** threadRecord() {
  static auto& record = *new zel::ThreadLocal<GLContext*>([] { return new GLContext*(nullptr); },
                                                         [](GLContext** p) { delete p; });
  return record.get();
}

bool allowed(const GLContextCreator& c, uint8_t flags, const DisplayResource* display) {
  if (!c.make || !(c.typeMask & flags)) return false;
  return !(c.accepts && display) || c.accepts(display->kind);
}

int sharedIndex() {
  SharedRecord& r = shared();
  const std::lock_guard lock(r.mutex);
  return r.madeBy;
}

const int kHighestMinorDesktop[] = {-1, 5, 1, 3, 6};
const int kHighestMinorES[] = {-1, 1, 1, 2};

}  // namespace

GLContext::~GLContext() {
  if (GLContext** record = threadRecord()) *record = nullptr;
}

GLContextCreator& glContextCreator(int index) { return creatorTable()[index]; }

void resetGLContextCreators() {
  for (int i = 0; i < kGLContextCreators; ++i) creatorTable()[i] = builtInCreator(i);
}

std::unique_ptr<GLContext> GLContext::create(void* window, const DisplayResource* display) {
  const uint8_t flags = Context::config().type;
  int start = 0;
  for (int i = 0; i < kGLContextCreators; ++i) {
    const GLContextCreator& c = glContextCreator(i);
    if (!allowed(c, flags, display)) continue;
    // The reference keeps the shared context alive while it is used here, whatever other threads do.
    GLContextPtr sharedCtx = sharedOffscreenContext(SharedMode::GetOrCreate, start, display);
    std::unique_ptr<GLContext> made = c.make(sharedCtx.get(), window, display);
    if (made && made->nativeHandle() && setCurrent(made.get())) return made;
    made.reset();
    std::clog << LogLevel::Warning << "GLContext: creator " << i << " failed for " << typeFlagsName(flags)
              << std::endl;
    start = i + 1;
    // Only a shared context of an entry that cannot carry on is dropped: one made by a later entry stays,
    // so contexts already sharing with it keep sharing with the next ones.
    if (sharedIndex() < start) sharedOffscreenContext(SharedMode::Destroy, 0, nullptr);
  }
  std::clog << LogLevel::Error << "GLContext: no context could be created for " << typeFlagsName(flags)
            << std::endl;
  return nullptr;
}

bool GLContext::setCurrent(GLContext* ctx) {
  Context::forgetCurrent();  // whatever happens below, an open scope's answer may be stale now
  GLContext** record = threadRecord();
  if (!ctx) {
    if (record) *record = nullptr;
    return false;
  }
  if (record && *record == ctx) return true;
  if (!ctx->makeCurrent()) return false;
  if (record) *record = ctx;
  return true;
}

GLContextPtr sharedOffscreenContext(SharedMode mode, int start, const DisplayResource* display) {
  SharedRecord& r = shared();
  if (mode == SharedMode::Destroy) {
    GLContextPtr old;
    {
      const std::lock_guard lock(r.mutex);
      old = std::move(r.context);
      r.madeBy = -1;
    }
    // Destroyed here only when no other thread still uses it; otherwise by its last user.
    return nullptr;
  }
  const std::lock_guard lock(r.mutex);
  if (r.context) return r.context;
  const uint8_t flags = Context::config().type;
  std::clog << LogLevel::Info << "creating internal shared offscreen context for type: " << typeFlagsName(flags)
            << std::endl;
  for (int i = start < 0 ? 0 : start; i < kGLContextCreators; ++i) {
    const GLContextCreator& c = glContextCreator(i);
    if (!allowed(c, flags, display)) continue;
    std::unique_ptr<GLContext> made = c.make(nullptr, nullptr, display);
    if (made && made->nativeHandle()) {
      r.context = std::move(made);
      r.madeBy = i;
      break;
    }
  }
  return r.context;
}

void releaseGLResources(GLContext* ctx) {
  std::clog << LogLevel::Debug << ctx << " destroy gl resources before destroying context" << std::endl;
  if (GLContext::setCurrent(ctx) && Context::current()) Context::destroyCurrent();
}

bool walkGLVersions(bool gles, int major, int minor, const std::function<bool(int, int)>& attempt) {
  const int* highest = gles ? kHighestMinorES : kHighestMinorDesktop;
  const int highestMajor = gles ? 3 : 4;
  if (major > highestMajor || major < 1) {
    major = highestMajor;
    if (minor >= 0) minor = highest[major];
  }
  if (minor > highest[major]) minor = highest[major];
  const char* text = gles ? "Try to create context for OpenGL ES " : "Try to create context for OpenGL ";
  while (major >= 0) {
    if (minor >= 0 && minor <= highest[major]) {
      std::clog << LogLevel::Debug << text << major << "." << minor << std::endl;
      if (attempt(major, minor)) return true;
    } else {
      std::clog << LogLevel::Debug << text << major << std::endl;
      if (attempt(major, -1)) return true;
    }
    if (minor - 1 >= 0) {
      --minor;
      continue;
    }
    if (major == 0) return false;
    --major;
    minor = minor == 0 ? highest[major] : -1;
  }
  return false;
}

}  // namespace XRB::opengl::platform
