/*
 * Answers GL and EGL calls from one process-wide script instead of a real driver. Code under test
 * asks fakeLookup for a name and gets a fake entry point from the function table, a unique
 * placeholder address, or null, as the script says; the entry points then read the same script
 * when called. A test calls fakeNewContext first and changes the script afterwards, since that
 * call resets most of it.
 */
#include "support/fake_gl_driver.h"

#include <cstring>
#include <map>
#include <mutex>

namespace zel::test {

using namespace XRB::opengl;

namespace {

// The format kept by the latest fTexImage2D, whatever the texture: a level query has to come
// before the next upload.
GLint lastInternal = 0;

const GLubyte* fGetString(GLenum name) {
  // Static so that the returned pointer outlives the call; the next GL_EXTENSIONS query rewrites
  // the text.
  static std::string ext;
  FakeDriver& d = fake();
  switch (name) {
    case GL_VENDOR:
      return reinterpret_cast<const GLubyte*>("FakeVendor");
    case GL_RENDERER:
      return reinterpret_cast<const GLubyte*>("FakeRenderer");
    case GL_VERSION:
      return d.nullVersion ? nullptr : reinterpret_cast<const GLubyte*>(d.version.c_str());
    case GL_SHADING_LANGUAGE_VERSION:
      return reinterpret_cast<const GLubyte*>(d.glsl.c_str());
    case GL_EXTENSIONS:
      ext.clear();
      for (const std::string& e : d.glExtensions) ext += e + " ";
      return reinterpret_cast<const GLubyte*>(ext.c_str());
    default:
      return nullptr;
  }
}
const GLubyte* fGetStringi(GLenum, GLuint i) {
  FakeDriver& d = fake();
  return i < d.glExtensions.size() ? reinterpret_cast<const GLubyte*>(d.glExtensions[i].c_str()) : nullptr;
}
void fGetIntegerv(GLenum name, GLint* v) {
  FakeDriver& d = fake();
  if (name == GL_NUM_EXTENSIONS) *v = static_cast<GLint>(d.glExtensions.size());
  else if (name == GL_CONTEXT_PROFILE_MASK) *v = d.profileMask;
  else if (name == GL_MAX_UNIFORM_BLOCK_SIZE) *v = d.maxUniformBlockSize;
  else *v = 0;
}
GLenum fGetError() {
  FakeDriver& d = fake();
  if (d.errors.empty()) return GL_NO_ERROR;
  const GLenum code = d.errors.front();
  d.errors.erase(d.errors.begin());
  return code;
}
void fGenTextures(GLsizei n, GLuint* t) {
  // All textures share the name 1, as no state is kept per texture.
  for (GLsizei i = 0; i < n; ++i) t[i] = 1;
}
void fBindTexture(GLenum, GLuint) {}
void fDeleteTextures(GLsizei, const GLuint*) {}
void fTexImage2D(GLenum, GLint, GLint internal, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {
  FakeDriver& d = fake();
  // The error waits in the queue for fGetError, and the upload still records a format below.
  if (d.failingInternalFormats.count(internal)) d.errors.push_back(0x0502);
  lastInternal = d.rejectedInternalFormats.count(internal) ? static_cast<GLint>(GL_RGBA8) : internal;
}
void fGetTexLevelParameteriv(GLenum, GLint, GLenum name, GLint* v) {
  if (name == GL_TEXTURE_INTERNAL_FORMAT) *v = lastInternal;
  else *v = 16;
}

void* eGetCurrentContext() { return fake().context; }
void* eGetCurrentDisplay() { return fake().context ? reinterpret_cast<void*>(0xd15) : nullptr; }
const char* eQueryString(void* display, EGLint name) {
  FakeDriver& d = fake();
  // EGL clients ask for the client extensions with a null display, before they have one.
  if (!display) return name == EGL_EXTENSIONS ? "EGL_EXT_client_fake" : nullptr;
  if (name == EGL_VERSION) return d.eglVersion.c_str();
  if (name == EGL_EXTENSIONS) return d.eglExtensions.c_str();
  return "fake";
}
EGLint eGetError() { return EGL_SUCCESS; }
// Declared ahead because the table needs its address, while its definition goes through
// fakeLookup, which reads the table.
void* eGetProcAddress(const char* name);

const std::map<std::string, void*>& functions() {
  static const std::map<std::string, void*> table = {
      {"glGetString", reinterpret_cast<void*>(&fGetString)},
      {"glGetStringi", reinterpret_cast<void*>(&fGetStringi)},
      {"glGetIntegerv", reinterpret_cast<void*>(&fGetIntegerv)},
      {"glGetError", reinterpret_cast<void*>(&fGetError)},
      {"glGenTextures", reinterpret_cast<void*>(&fGenTextures)},
      {"glBindTexture", reinterpret_cast<void*>(&fBindTexture)},
      {"glDeleteTextures", reinterpret_cast<void*>(&fDeleteTextures)},
      {"glTexImage2D", reinterpret_cast<void*>(&fTexImage2D)},
      {"glGetTexLevelParameteriv", reinterpret_cast<void*>(&fGetTexLevelParameteriv)},
      {"eglGetCurrentContext", reinterpret_cast<void*>(&eGetCurrentContext)},
      {"eglGetCurrentDisplay", reinterpret_cast<void*>(&eGetCurrentDisplay)},
      {"eglQueryString", reinterpret_cast<void*>(&eQueryString)},
      {"eglGetError", reinterpret_cast<void*>(&eGetError)},
      {"eglGetProcAddress", reinterpret_cast<void*>(&eGetProcAddress)},
  };
  return table;
}

void* eGetProcAddress(const char* name) { return fakeLookup(name); }

}  // namespace

FakeDriver& fake() {
  static FakeDriver driver;
  return driver;
}

void* fakeNewContext() {
  static uintptr_t next = 0x1000;
  FakeDriver& d = fake();
  d.version = "OpenGL ES 3.2 Fake";
  d.glsl = "OpenGL ES GLSL ES 3.20";
  d.nullVersion = false;
  d.glExtensions.clear();
  d.exported.clear();
  d.answerEverything = false;
  d.answerNoGL = false;
  d.profileMask = 0;
  d.maxUniformBlockSize = 16384;
  d.rejectedInternalFormats.clear();
  d.failingInternalFormats.clear();
  d.errors.clear();
  // The counter is never reset, so handles differ: 0x1010 first, then 0x1020. The EGL strings and
  // the lookup counters also keep their values through this call.
  d.context = reinterpret_cast<void*>(next += 0x10);
  return d.context;
}

void* fakeAddress(const std::string& name) {
  static std::mutex mutex;
  static std::set<std::string> names;
  const std::lock_guard lock(mutex);
  // Set nodes do not move, so the stored string's address stays the same for a name and differs
  // between names. It points at text, not at code, and must not be called.
  return const_cast<std::string*>(&*names.insert(name).first);
}

void* fakeLookup(const char* name) {
  FakeDriver& d = fake();
  const bool egl = std::strncmp(name, "egl", 3) == 0;
  (egl ? d.eglLookups : d.glLookups)++;
  auto it = functions().find(name);
  // EGL names are answered from the table alone; the script's switches below affect GL names only.
  if (egl) return it == functions().end() ? nullptr : it->second;
  // Tested before the table, so that even the common GL entry points disappear.
  if (d.answerNoGL) return nullptr;
  if (it != functions().end()) return it->second;
  if (d.answerEverything || d.exported.count(name)) return fakeAddress(name);
  return nullptr;
}

}  // namespace zel::test
