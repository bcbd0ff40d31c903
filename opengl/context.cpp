/*
 * Finds the OpenGL context current on the calling thread and keeps one Context record for it,
 * holding its function table, version, extensions, features and local data. Context::current()
 * asks EGL or the window system for the native handle, looks the record up in the thread's own map
 * and, on first sight, probes it: native side, common functions, client side, extension functions.
 * Because records belong to a thread, they need no lock; only the id and key counters, the
 * remembered getter and the fallback configuration are shared. A record ends through
 * aboutToDestroy(), which must run while its native context is still current.
 */
#include "opengl/context.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "core/env_number.h"
#include "core/platform/platform.h"
#include "core/thread_local.h"
#include "opengl/egl_loader.h"
#include "opengl/foreign_resolver.h"
#include "opengl/gl_check.h"
#include "opengl/gl_modules.h"
#include "zel/log.h"

namespace XRB::opengl {

using zel::abi::LogLevel;

namespace {

constexpr GLenum GL_CONTEXT_CORE_PROFILE_BIT = 0x1;
constexpr GLenum GL_CONTEXT_COMPATIBILITY_PROFILE_BIT = 0x2;

using ContextMap = std::unordered_map<void*, std::unique_ptr<Context>>;

// Owns the thread's records by native handle, so one native context used on two threads has two
// Context objects. The objects sit behind unique_ptr, and their addresses survive growth of the
// map.
struct ThreadState {
  ContextMap contexts;
  Context::Config config;
  // The environment is read once per thread; later changes to it go unseen, and values a caller
  // writes into the configuration stay.
  bool configRead = false;
  bool warnNoContext = true;
  int scopes = 0;             // Context::Scope objects open on the thread
  // A separate flag, because null in scoped is an answer too: no context is current.
  bool scopedKnown = false;   // scoped holds current()'s answer inside them
  Context* scoped = nullptr;
};

// Never destroyed: rendering threads ask for their current context until the process ends.
ThreadState* threadState() {
  static auto& state = *new zel::ThreadLocal<ThreadState>;
  return state.get();
}

// Numbers records across all threads, which tells apart two records that happen to get the same
// address in turn.
std::atomic<uint32_t>& contextIds() {
  static std::atomic<uint32_t> ids{0};
  return ids;
}

// The getter that last found the current native context; any thread may set it.
using NativeGetter = void* (*)();
std::atomic<NativeGetter>& cachedGetter() {
  static std::atomic<NativeGetter> getter{nullptr};
  return getter;
}

void* eglNative() { return eglGetCurrentContext(); }
void* wglNative() { return platform::currentWindowSystemContext(); }

bool eglUsableForGL() { return eglUsable(foreignApiResolver()); }

void* currentNativeContext() {
  // A getter that returns null is not believed: the full search follows, so a thread with a window
  // system context is still served after another thread stored the EGL getter. As long as the
  // remembered getter finds a handle, the other one is not asked.
  if (NativeGetter getter = cachedGetter().load(std::memory_order_acquire))
    if (void* handle = getter()) return handle;
  if (eglUsableForGL())
    if (void* handle = eglNative()) {
      cachedGetter().store(&eglNative, std::memory_order_release);
      return handle;
    }
  void* handle = wglNative();
  // A search that finds nothing leaves the remembered getter alone.
  if (handle) cachedGetter().store(&wglNative, std::memory_order_release);
  return handle;
}

const char* profileName(uint8_t profile) {
  switch (profile) {
    case 1:
      return "Core";
    case 2:
      return "Compatibility";
    default:
      return "No";
  }
}

void debugLogger(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message, const void*) {
  std::clog << LogLevel::Warning << "GL callback " << type << (type == GL_DEBUG_TYPE_ERROR ? " ERROR " : " ")
            << " severity " << severity << ": " << (message ? message : "") << std::endl;
}

bool readEnvInt(const char* name, int32_t* out) { return zel::envInt32(name, out); }

}  // namespace

// Makes no GL call; probe() fills the record once it is in the thread's map.
Context::Context() : id(contextIds().fetch_add(1)) {}

Context::~Context() { std::clog << LogLevel::Debug << "XRB::opengl::Context::~Context" << std::endl; }

// Gives a reference the caller may change, private to the thread unless the thread has no state
// and gets the shared fallback. Variables that are not set leave the fields as they are, except
// for debug.
Context::Config& Context::config() {
  static Config& fallback = *new Config;  // never destroyed, as the thread states
  ThreadState* state = threadState();
  if (!state) return fallback;
  Config& c = state->config;
  if (state->configRead) return c;
  state->configRead = true;
  int32_t value = 0;
  if (readEnvInt("GL_MAJOR", &value)) c.major = value;
  if (readEnvInt("GL_MINOR", &value)) c.minor = value;
  if (const char* profile = zel::platform::getEnv("GL_PROFILE")) {
    if (std::strcmp(profile, "core") == 0) c.profile = 1;
    else if (std::strcmp(profile, "no") == 0) c.profile = 0;
    else if (std::strcmp(profile, "compat") == 0) c.profile = 2;
  }
  int32_t es = 0;
  const bool esSet = readEnvInt("GL_ES", &es);
  // Assigns the whole type, so it has to precede GL_EGL, which builds on the result.
  if (esSet) c.type = es > 0 ? OpenGLES : OpenGL;
  if (readEnvInt("GL_EGL", &value)) {
    // GL_EGL=1 alone selects EGL with OpenGL ES; desktop OpenGL over EGL needs GL_ES=0 as well.
    // GL_EGL=0 removes just the EGL bit, and a negative value changes nothing.
    if (value > 0) c.type = (esSet && es == 0) ? (EGL | OpenGL) : (EGL | OpenGLES);
    else if (value == 0) c.type &= static_cast<uint8_t>(~EGL);
  }
  c.debug = readEnvInt("GL_DEBUG", &value) && value > 0;
  // GL_DEPTH is looked at only when GL_BPC gives no number.
  if (readEnvInt("GL_BPC", &value) || readEnvInt("GL_DEPTH", &value)) c.depth = value;
  return c;
}

// Scopes nest by counting. Within them the first answer of current() is reused, which spares the
// native query and the map lookup on later calls.
Context::Scope::Scope() {
  if (ThreadState* state = threadState()) ++state->scopes;
}

Context::Scope::~Scope() {
  ThreadState* state = threadState();
  if (!state || state->scopes < 1) return;
  // Only the end of the outermost scope drops the remembered answer.
  if (--state->scopes == 0) state->scopedKnown = false;
}

// Needed after the native context is switched inside a Scope; otherwise current() keeps returning
// the record of the previous one. The scope stays open, and the next call remembers the new
// answer.
void Context::forgetCurrent() {
  if (ThreadState* state = threadState()) state->scopedKnown = false;
}

Context* Context::current() {
  ThreadState* state = threadState();
  if (!state) return nullptr;
  if (state->scopedKnown) return state->scoped;
  Context* ctx = lookUpCurrent(state);
  if (state->scopes > 0) {
    state->scoped = ctx;
    state->scopedKnown = true;
  }
  return ctx;
}

// threadRecord is a ThreadState, a type local to this source. The result is null when nothing is
// current or the probe fails.
Context* Context::lookUpCurrent(void* threadRecord) {
  ThreadState* state = static_cast<ThreadState*>(threadRecord);
  void* handle = currentNativeContext();
  if (!handle) {
    // Warns once per thread, since current() may be called over and over without a context.
    if (state->warnNoContext) {
      state->warnNoContext = false;
      std::clog << LogLevel::Warning << "No current opengl context in thread " << zel::platform::currentThreadId()
                << std::endl;
    }
    return nullptr;
  }
  // The handle value is the only key. The record must therefore go through aboutToDestroy() before
  // its native context is destroyed, or a new context given the same handle value would inherit
  // the old version and data.
  auto it = state->contexts.find(handle);
  if (it == state->contexts.end()) {
    std::unique_ptr<Context> made(new Context());
    std::clog << LogLevel::Debug << "new Context object " << made.get() << "(" << made->id
              << ") for native context handle " << handle << std::endl;
    it = state->contexts.emplace(handle, std::move(made)).first;
  }
  Context* ctx = it->second.get();
  // A set api_ with major_ still 0 means probing is under way: a nested current() gets the record
  // back instead of starting a second probe.
  if (ctx->major_ >= 1 || ctx->api_) return ctx;
  if (ctx->probe()) return ctx;
  // Destroys the failed record, so the next call starts again with a new object and a new id.
  state->contexts.erase(handle);
  return nullptr;
}

// The order matters: api_ is set first for nested current() calls, the common functions must be
// resolved before probeClient() can call GetString, and the extension functions come after the
// version and extension names are known.
bool Context::probe() {
  api_ = std::make_unique<GLApi>();
  std::clog << LogLevel::Debug << "ctx->api_: " << api_.get() << std::endl;
  ThreadState* state = threadState();
  void* handle = nullptr;
  // The record does not know its handle yet; the search works because lookUpCurrent() puts it into
  // the map before probing.
  for (auto& [h, c] : state->contexts)
    if (c.get() == this) handle = h;
  probeNative(handle);
  resolveGLCommonFunctions(*api_);
  probeClient();
  resolveGLExtensions(*api_);
  if (major_ < 1) return false;
  if (config().debug && api_->DebugMessageCallback && api_->Enable) {
    // Synchronous output makes the driver call the logger on the same thread, inside the GL call
    // that caused the message.
    api_->Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    api_->Enable(GL_DEBUG_OUTPUT);
    api_->DebugMessageCallback(&debugLogger, nullptr);
  }
  return true;
}

// Splits on white space and ignores null. EGL, window system and GL names all go into one set, so
// hasExtension() answers for any of them.
void Context::addExtensions(const char* text) {
  if (!text) return;
  std::istringstream in(text);
  std::string word;
  while (in >> word) extensions_.insert(word);
}

void Context::probeNative(void* handle) {
  if (native_) return;
  std::clog << LogLevel::Debug << "probing gl context... native: " << handle << std::endl;
  // Cleared here and not in probeClient(), which adds the GL names to those gathered below.
  extensions_.clear();
  if (eglUsableForGL()) {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display) {
      const char* version = eglQueryString(display, EGL_VERSION);
      std::clog << LogLevel::Debug << "EGL_VERSION: " << (version ? version : "") << std::endl;
      int major = 0, minor = 0;
      // Version 1.5 is stored as 150, 1.4 as 140.
      if (version && std::sscanf(version, "%d.%d", &major, &minor) == 2) eglVersion_ = major * 100 + minor * 10;
      else std::clog << LogLevel::Warning << "Parse EGL version error" << std::endl;
      addExtensions(eglQueryString(display, EGL_EXTENSIONS));
      // Asking without a display yields the client extensions; an EGL that lacks them returns
      // null.
      const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
      if (client) addExtensions(client);
      else std::clog << LogLevel::Debug << "EGL client extension is not supported" << std::endl;
      const char* vendor = eglQueryString(display, EGL_VENDOR);
      const char* apis = eglQueryString(display, EGL_CLIENT_APIS);
      std::clog << LogLevel::Debug << "EGL_VENDOR: " << (vendor ? vendor : "") << std::endl;
      std::clog << LogLevel::Debug << "EGL_CLIENT_APIS: " << (apis ? apis : "") << std::endl;
    } else {
      std::clog << LogLevel::Debug << "No EGL context. display: " << static_cast<void*>(nullptr) << std::endl;
    }
    // A display without a current EGL context means the context came from the window system:
    // control falls through to the end, which resets the EGL version and clears the EGL bit in the
    // thread's configuration.
    if (eglGetCurrentContext()) {
      native_ = handle;
      return;
    }
  } else {
    std::clog << LogLevel::Debug << "init: EGL runtime is not valid" << std::endl;
  }
  eglVersion_ = 0;
  config().type &= static_cast<uint8_t>(~EGL);
  addExtensions(platform::windowSystemExtensions());
  native_ = handle;
}

void Context::probeClient() {
  if (major_ > 0) return;
  std::clog << LogLevel::Debug << "probing gl client context... major_: " << major_ << std::endl;
  isGLES_ = false;
  major_ = minor_ = 0;
  profile_ = 0;
  glslVersion_ = 0;
  features_ = 0;
  hasTexture16_ = false;
  const GLApi& gl = *api_;
  // Every early return from here on leaves major_ at 0, which probe() reports as failure.
  if (!gl.GetString) return;
  auto text = [&gl](GLenum name) { return reinterpret_cast<const char*>(gl.GetString(name)); };
  const char* vendor = text(GL_VENDOR);
  const char* renderer = text(GL_RENDERER);
  std::clog << LogLevel::Debug << "GL_VENDOR: " << (vendor ? vendor : "") << std::endl;
  std::clog << LogLevel::Debug << "GL_RENDERER: " << (renderer ? renderer : "") << std::endl;
  const char* version = text(GL_VERSION);
  if (!version) {
    std::clog << LogLevel::Error << "Error glGetString(GL_VERSION)" << std::endl;
    return;
  }
  std::clog << LogLevel::Debug << "GL_VERSION: " << version << std::endl;
  // "OpenGL ES 3.2" loses its ten-character prefix, so that both kinds of version text start with
  // the number.
  if (std::strncmp(version, "OpenGL ES ", 10) == 0) {
    isGLES_ = true;
    version += 10;
  }
  int major = 0, minor = 0;
  if (std::sscanf(version, "%d.%d", &major, &minor) < 2) {
    std::clog << LogLevel::Error << "Parse OpenGL version error" << std::endl;
    return;
  }
  const char* glsl = text(GL_SHADING_LANGUAGE_VERSION);
  std::clog << LogLevel::Debug << "GL_SHADING_LANGUAGE_VERSION: " << (glsl ? glsl : "") << std::endl;
  int s1 = 0, s2 = 0;
  const char* glslStart = glsl ? std::strstr(glsl, "GLSL ES ") : nullptr;
  // "OpenGL ES GLSL ES 3.20" is read from after the marker and gives 3 * 100 + 20 = 320; a desktop
  // "4.60" has no marker and gives 460.
  glslStart = glslStart ? glslStart + 8 : glsl;
  if (glslStart && std::sscanf(glslStart, "%d.%d", &s1, &s2) == 2) {
    glslVersion_ = s1 * 100 + s2;
  } else {
    std::clog << LogLevel::Warning << "Failed to detect glsl version using GL_SHADING_LANGUAGE_VERSION!"
              << std::endl;
    // Falls back to the lowest plausible language version: 110 on desktop, 100 before ES 3, 300
    // from ES 3 on.
    glslVersion_ = !isGLES_ ? 110 : (major < 3 ? 100 : 300);
  }
  // The single extension string is not available in a desktop core profile, so newer desktop
  // contexts rely on the indexed query below. An ES 3 context may pass through both; the set
  // absorbs the duplicates.
  if (isGLES_ || major < 3) addExtensions(text(GL_EXTENSIONS));
  if (gl.GetStringi && gl.GetIntegerv) {
    GLint count = 0;
    gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
      const GLubyte* ext = gl.GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
      if (!ext) break;
      extensions_.insert(reinterpret_cast<const char*>(ext));
    }
  }
  std::string all;
  for (const std::string& e : extensions_) all += e + " ";
  std::clog << LogLevel::Debug << all << std::endl;

  // The profile mask exists from desktop 3.2 on; a 3.1 context shows compatibility through an
  // extension instead. If the query gives nothing, mask stays 0 and the profile remains "No".
  if (major > 3 || (major == 3 && minor >= 2)) {
    GLint mask = 0;
    if (gl.GetIntegerv) gl.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    if (mask & GL_CONTEXT_CORE_PROFILE_BIT) profile_ = 1;
    else if (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) profile_ = 2;
  } else if (major == 3 && hasExtension({"GL_ARB_compatibility"})) {
    profile_ = 2;
  }
  if (hasExtension({"pixel_buffer_object"}) || major >= 3) features_ |= PBO;
  if (major >= 3 || hasExtension({"texture_rg"})) features_ |= RGTexture;

  // test_red_depth goes through gl(), which needs this Context to look probed.
  major_ = major;
  minor_ = minor;
  struct Triple {
    GLint internal;
    GLenum format;
    GLenum type;
  };
  static constexpr Triple kTriples[] = {{GL_R16, GL_RED, GL_UNSIGNED_SHORT},
                                        {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},
                                        {GL_LUMINANCE16, GL_LUMINANCE, GL_UNSIGNED_SHORT}};
  // This extension promises 16-bit normalized textures, so no trial texture is made.
  if (hasExtension({"texture_norm16"})) {
    hasTexture16_ = true;
    texture16Internal_ = GL_R16, texture16Format_ = GL_RED, texture16Type_ = GL_UNSIGNED_SHORT;
  } else {
    for (size_t i = 0; i < 3; ++i) {
      // Integer textures need version 3, so the R16UI entry is skipped below it.
      if (i == 1 && major < 3) continue;
      // Only exactly 16 bits will do: a driver that stores the texture with 8, swaps the format or
      // cannot be asked sends the loop on to the next entry.
      if (test_red_depth(kTriples[i].internal, kTriples[i].format, kTriples[i].type) != 16) continue;
      hasTexture16_ = true;
      texture16Internal_ = kTriples[i].internal, texture16Format_ = kTriples[i].format,
      texture16Type_ = kTriples[i].type;
      break;
    }
  }
  if (hasTexture16_) features_ |= Texture16;
  int32_t texUi = 0;
  // Overrides the outcome above, so texture16() returns the integer format even if every trial
  // failed.
  if (zel::envInt32("GL_TEX_UI", &texUi) && texUi > 0) {
    hasTexture16_ = true;
    texture16Internal_ = GL_R16UI, texture16Format_ = GL_RED_INTEGER, texture16Type_ = GL_UNSIGNED_SHORT;
  }
  if ((major >= 3 && (isGLES_ || major > 3 || minor >= 1)) || hasExtension({"uniform_buffer_object"}))
    features_ |= UBO;
  // Also drops uniform buffers from desktop 3.1, whose GLSL 1.40 counts as 140, while ES 3.0 with
  // 300 keeps them.
  if (glslVersion_ < 150) features_ &= ~static_cast<uint32_t>(UBO);
  if (features_ & UBO) {
    GLint size = 0;
    if (gl.GetIntegerv) gl.GetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &size);
    std::clog << LogLevel::Debug << "max UBO size: " << size << std::endl;
    // Size stays 0 when the query is missing or fails, and the feature is then turned off.
    if (size <= 0) features_ &= ~static_cast<uint32_t>(UBO);
  }
  std::clog << LogLevel::Debug << "OpenGL Context thread: " << zel::platform::currentThreadId() << std::endl;
  std::clog << LogLevel::Info << "OpenGL" << (isGLES_ ? " ES" : "") << major_ << "." << minor_ << " "
            << profileName(profile_) << " profile, EGL" << eglVersion_ << ", GLSL" << glslVersion_
            << "\nFeatures PBO: " << ((features_ & PBO) ? 1 : 0) << ", UBO: " << ((features_ & UBO) ? 1 : 0)
            << ", RG texture: " << ((features_ & RGTexture) ? 1 : 0)
            << ", 16bit texture: " << ((features_ & Texture16) ? 1 : 0) << std::endl;
}

// Null arguments are skipped; on false none of the outputs is written.
bool Context::texture16(GLint* internalFormat, GLenum* format, GLenum* type) const {
  if (!hasTexture16_) return false;
  if (internalFormat) *internalFormat = texture16Internal_;
  if (format) *format = texture16Format_;
  if (type) *type = texture16Type_;
  return true;
}

// True when any one of the names occurs inside an extension name, so "pixel_buffer_object" covers
// every vendor prefix. A short name matches longer, unrelated extensions too.
bool Context::hasExtension(std::initializer_list<const char*> names) const {
  for (const char* name : names)
    for (const std::string& e : extensions_)
      if (e.find(name) != std::string::npos) return true;
  return false;
}

// Callbacks run in the order of registration and must not register others while they run, as that
// would change the list being walked.
void Context::onAboutToDestroy(std::function<void()> callback) {
  if (callback) aboutToDestroyCallbacks_.push_back(std::move(callback));
}

// A record marked dead is still returned until setLocalData() sweeps it out.
Context::LocalRecord* Context::localData(uint64_t key) const {
  auto it = localData_.find(key);
  return it == localData_.end() ? nullptr : it->second.get();
}

// Releases dead records of all keys first, then stores the new one. The record must not be null,
// since later sweeps read its fields unchecked.
void Context::setLocalData(uint64_t key, LocalRecordPtr record) {
  for (auto it = localData_.begin(); it != localData_.end();) {
    if (!it->second->dead) {
      ++it;
      continue;
    }
    std::clog << LogLevel::Debug << "removing dead CLS of key: " << it->first << " value: " << it->second.get()
              << std::endl;
    if (it->second->release) it->second->release(it->second->value);
    it = localData_.erase(it);
  }
  LocalRecordPtr& slot = localData_[key];
  // The value being replaced is released before its record is dropped.
  if (slot && slot->release) slot->release(slot->value);
  slot = record;
  std::clog << LogLevel::Debug << this << "/" << native_ << " Context::setLocalData local data " << record.get()
            << " for key: " << key << ". size: " << localData_.size() << std::endl;
}

// Must be called on the record of the current native context: the end looks the record up by the
// current handle, not by this. Callbacks run before the local data is released, so they can still
// use it.
void Context::aboutToDestroy() {
  if (!Context::current()) {
    std::clog << LogLevel::Warning << this << "->Context::aboutToDestroy() MUST have a valid context" << std::endl;
    return;
  }
  if (!aboutToDestroyCallbacks_.empty()) {
    std::clog << LogLevel::Debug << this << "->Context::aboutToDestroy()" << std::endl;
    for (auto& callback : aboutToDestroyCallbacks_) callback();
    aboutToDestroyCallbacks_.clear();
  }
  if (!localData_.empty()) {
    std::clog << LogLevel::Debug << this << " destroying context local data " << localData_.size() << "..."
              << std::endl;
    for (auto& [key, record] : localData_)
      if (record->release) record->release(record->value);
    localData_.clear();
  }
  major_ = 0;
  ThreadState* state = threadState();
  void* handle = currentNativeContext();
  auto it = state->contexts.find(handle);
  if (it == state->contexts.end()) {
    std::clog << LogLevel::Warning << this << "->aboutToDestroy() context not found for native context handle "
              << handle << std::endl;
    return;
  }
  // Kept for the last log line, because resetting owned destroys this object.
  const void* self = this;
  // The remembered answer may point to this object and would dangle inside an open Scope.
  state->scopedKnown = false;
  // Moved out first, so the map entry is gone before the destructor runs. After the reset no
  // member may be touched.
  std::unique_ptr<Context> owned = std::move(it->second);
  std::clog << LogLevel::Debug << self << "->aboutToDestroy() erase context " << owned.get() << "(" << owned->id
            << ") for native context handle " << handle << " ~~~~~~~~" << std::endl;
  state->contexts.erase(it);
  owned.reset();
  std::clog << LogLevel::Debug << self << "->aboutToDestroy() done~~~~~~~~" << std::endl;
}

bool Context::destroyCurrent() {
  // A native context without a record gets one made and probed here, just to be destroyed.
  // Pointers to the record are invalid after this call.
  Context* ctx = current();
  if (!ctx) {
    std::clog << LogLevel::Warning << "Context::destroyCurrent() is called without a valid context" << std::endl;
    return false;
  }
  ctx->aboutToDestroy();
  return true;
}

// Keys are unique in the process, so one key can name the same kind of data in every context's own
// table.
uint64_t newLocalKey() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1);
}

// Creates a 64x64 trial texture and asks the driver what it really allocated. Returns the
// channel's bits, 0 when the driver substituted another format or reports no bits, and -1 when the
// test could not be made or the upload failed. The previous GL_TEXTURE_2D binding is not restored.
int test_red_depth(GLint internalFormat, GLenum format, GLenum type) {
  GLApi& api = gl();
  if (!api.GenTextures || !api.BindTexture || !api.TexImage2D) return -1;
  GLuint texture = 0;
  api.GenTextures(1, &texture);
  api.BindTexture(GL_TEXTURE_2D, texture);
  int result = -1;
  const GLenum error = ZEL_GL_GUARD(
      api, api.TexImage2D(GL_TEXTURE_2D, 0, internalFormat, 64, 64, 0, format, type, nullptr),
      "gl.TexImage2D(0x0DE1, 0, gp.internal_format, 64, 64, 0, gp.format, gp.type, nullptr)", 273,
      "XRB::opengl::test_red_depth");
  // Without the level query, as on older OpenGL ES, the result stays -1 and the format counts as
  // unproven.
  if (!error && api.GetTexLevelParameteriv) {
    GLint actual = 0;
    api.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &actual);
    if (actual != internalFormat) {
      std::clog << LogLevel::Debug << "Do not support texture internal format: " << std::hex << internalFormat
                << ". result: " << actual << std::dec << std::endl;
      result = 0;
    } else {
      GLint size = 0;
      if (format == GL_RED || format == GL_RED_INTEGER)
        api.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &size);
      else if (format == GL_LUMINANCE)
        api.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_LUMINANCE_SIZE, &size);
      result = size;
      if (size)
        std::clog << LogLevel::Debug << std::hex << internalFormat << std::dec
                  << " internal format 16 bit texture channel depth: " << size << std::endl;
    }
  }
  if (api.DeleteTextures) api.DeleteTextures(1, &texture);
  return result;
}

}  // namespace XRB::opengl
