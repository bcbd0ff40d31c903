// XRB::opengl::Context: the library's record of one native GL or GLES context as seen from one thread: its
// function table, the version, profile and features probed once, the extension strings and the
// context-local data (objects that exist once per GL context and are released while it is current).
//
// Threads: a Context is made, probed, used and destroyed on the thread whose native context it stands for
// (each thread has its own map; a native context current in two threads has one Context in each). The id and
// key counters are atomic; the cached native-context getter is atomic. Context::Local may be destroyed on any
// thread: it only marks its records dead (under its own mutex), and each context drops them on its thread.
// Ownership: the thread's map owns its Contexts (destroyed by aboutToDestroy or at thread exit, which drops
// context-local values without running their release). Code that caches a context compares Context::id,
// not the address, since an address may be reused by a later Context.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "opengl/gl_api.h"
#include "opengl/gl_types.h"

namespace XRB::opengl {

// A key no other context-local value of any type has.
uint64_t newLocalKey();

// Channel depth the driver gives a 64 x 64 texture of the triple: -1 on a GL error or without
// glGetTexLevelParameteriv, 0 when the internal format is not kept.
int test_red_depth(GLint internalFormat, GLenum format, GLenum type);

class Context {
 public:
  enum Type : uint8_t { EGL = 1, OpenGL = 2, OpenGLES = 4 };
  enum Feature : uint32_t { PBO = 0x1, RGTexture = 0x2, Texture16 = 0x4, UBO = 0x8 };

  // The calling thread's choice of GL flavour and version.
  struct Config {
    uint8_t type = EGL | OpenGL | OpenGLES;
    uint8_t profile = 1;  // 0 none, 1 core, 2 compatibility
    int32_t major = -1;
    int32_t minor = -1;
    bool debug = false;
    int32_t depth = -1;
  };

  // One context-local value; shared by the context's map and the Local that made it.
  struct LocalRecord {
    void* value = nullptr;
    std::function<void(void*)> release;
    std::atomic<bool> dead{false};
  };
  using LocalRecordPtr = std::shared_ptr<LocalRecord>;

  template <typename T>
  class Local;

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The Context of the native context current on this thread, made and probed on first use; null when no
  // context is current or the probe failed. Inside a Scope the answer of its first call is kept.
  static Context* current();

  // Asking the platform for its current context costs a system call with some drivers, and a draw makes
  // hundreds of GL calls. An entry point of the library (a draw, an upload, a bind) opens a Scope at its
  // top: while one lives on the thread, current() and gl() ask the platform once and then answer from the
  // thread's record. Code inside must not make another context current except through
  // GLContext::setCurrent, which calls forgetCurrent; application callbacks run after forgetCurrent too.
  // Threads: a Scope belongs to the thread that made it, on its stack; scopes nest.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
  // The open scopes of this thread ask the platform again at the next current().
  static void forgetCurrent();
  // aboutToDestroy() of the current Context; false without one.
  static bool destroyCurrent();
  // Releases what belongs to the (current) context and removes this Context; `this` is gone afterwards.
  void aboutToDestroy();
  void onAboutToDestroy(std::function<void()> callback);
  // The calling thread's Config, read from the environment on its first call.
  static Config& config();

  // True when a name occurs as a substring of any extension string.
  bool hasExtension(std::initializer_list<const char*> names) const;
  LocalRecord* localData(uint64_t key) const;
  void setLocalData(uint64_t key, LocalRecordPtr record);

  bool isGLES() const { return isGLES_; }
  int32_t eglVersion() const { return eglVersion_; }
  int32_t major() const { return major_; }
  int32_t minor() const { return minor_; }
  uint8_t profile() const { return profile_; }
  int32_t glslVersion() const { return glslVersion_; }
  uint32_t features() const { return features_; }
  bool hasFeature(Feature f) const { return (features_ & f) != 0; }
  bool texture16(GLint* internalFormat, GLenum* format, GLenum* type) const;
  const std::set<std::string>& extensions() const { return extensions_; }
  GLApi* api() const { return api_.get(); }
  void* native() const { return native_; }

  const uint32_t id;

 private:
  Context();
  bool probe();
  // current() without the scope's record; threadRecord is the calling thread's state.
  static Context* lookUpCurrent(void* threadRecord);
  void probeNative(void* handle);
  void probeClient();
  void addExtensions(const char* text);

  void* native_ = nullptr;
  std::unique_ptr<GLApi> api_;
  bool isGLES_ = false;
  int32_t eglVersion_ = 0;
  int32_t major_ = 0;
  int32_t minor_ = 0;
  uint8_t profile_ = 0;
  int32_t glslVersion_ = 0;
  uint32_t features_ = 0;
  bool hasTexture16_ = false;
  GLint texture16Internal_ = 0;
  GLenum texture16Format_ = 0;
  GLenum texture16Type_ = 0;
  std::set<std::string> extensions_;
  std::vector<std::function<void()>> aboutToDestroyCallbacks_;
  std::unordered_map<uint64_t, LocalRecordPtr> localData_;

  friend struct ContextRegistry;
};

// A GL object's handle on one T per GL context: the value for a context is made by the factory on first use
// there and released by `release` when the context is destroyed, or at the context's next setLocalData
// after this Local is gone.
template <typename T>
class Context::Local {
 public:
  using Factory = std::function<T*()>;
  using Release = std::function<void(T*)>;

  explicit Local(Factory factory, Release release = [](T* value) { delete value; })
      : factory_(std::move(factory)), release_(std::move(release)) {}
  ~Local() {
    const std::lock_guard lock(mutex_);
    for (auto& weak : records_)
      if (auto record = weak.lock()) record->dead = true;
  }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;

  // One counter for every T: values of different types share the context's map.
  static uint64_t newKey() { return newLocalKey(); }

  // The value for ctx (the current context when null); null without a context.
  T* value(Context* ctx = nullptr) {
    if (!ctx) ctx = Context::current();
    if (!ctx) return nullptr;
    if (LocalRecord* record = ctx->localData(key_)) return static_cast<T*>(record->value);
    auto record = std::make_shared<LocalRecord>();
    record->value = factory_ ? factory_() : nullptr;
    if (release_) {
      Release release = release_;
      record->release = [release](void* value) { release(static_cast<T*>(value)); };
    }
    ctx->setLocalData(key_, record);
    const std::lock_guard lock(mutex_);
    records_.push_back(record);
    return static_cast<T*>(record->value);
  }

 private:
  const uint64_t key_ = newKey();
  Factory factory_;
  Release release_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<LocalRecord>> records_;
};

}  // namespace XRB::opengl
