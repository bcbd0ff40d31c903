// The C interface's free functions: thin adapters over logging, global options and the presenter.
// Nothing here throws across the C boundary: the adapters only copy values, and an allocation failure
// ends as a neutral result.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>
#include <variant>

#include "player/c_callback.h"
#include "zel/c_api.h"
#include "zel/global_option.h"
#include "zel/log.h"
#include "zel/version.h"
#include "zel/video_presenter.h"

using namespace zel::abi;

namespace {

// Indexes of GlobalOptionValue's alternatives that the C interface reads and writes.
constexpr size_t kStringTag = 1;
constexpr size_t kInt32Tag = 2;
constexpr size_t kPointerTag = 6;
// The getters select by index, so reordering the variant's alternatives would make them look for
// the wrong type. These checks stop the build instead.
static_assert(std::is_same_v<std::variant_alternative_t<kStringTag, GlobalOptionValue>, std::string>);
static_assert(std::is_same_v<std::variant_alternative_t<kInt32Tag, GlobalOptionValue>, int32_t>);
static_assert(std::is_same_v<std::variant_alternative_t<kPointerTag, GlobalOptionValue>, void*>);

// A null key is ignored. The value is already built when this function is entered, so an exception
// from building it belongs to the caller and is not caught here.
void setOption(const char* key, GlobalOptionValue value) noexcept {
  if (!key) return;
  try {
    SetGlobalOption(key, std::move(value));
  } catch (...) {
    std::clog << LogLevel::Error << "global option " << key << " not set: out of memory" << std::endl;
  }
}

// The stored alternative Tag of key, or null.
template <size_t Tag>
const std::variant_alternative_t<Tag, GlobalOptionValue>* storedOption(const char* key) noexcept {
  if (!key) return nullptr;
  // The result points into the stored option and is good only while that value stays in place.
  // Checking the index first keeps std::get from throwing in a noexcept function. Nothing is
  // converted: an option stored as int32 is not found as a string.
  const GlobalOptionValue& value = GetGlobalOption(key);
  return value.index() == Tag ? &std::get<Tag>(value) : nullptr;
}

}  // namespace

ZEL_EXTERN_C int ZEL_version(void) { return version(); }

ZEL_EXTERN_C void* ZEL_javaVM(void*) { return nullptr; }

ZEL_EXTERN_C void ZEL_setLogLevel(int level) { setLogLevel(static_cast<LogLevel>(level)); }

ZEL_EXTERN_C int ZEL_logLevel(void) { return static_cast<int>(logLevel()); }

ZEL_EXTERN_C void ZEL_setLogHandler(zelLogHandler handler) {
  // An empty record installs an empty handler, which removes the one set before.
  if (zel::capi::isEmptyRecord(handler.function, handler.opaque)) {
    setLogHandler({});
    return;
  }
  setLogHandler([handler](LogLevel level, const char* message) {
    handler.function(static_cast<int>(level), message, handler.opaque);
  });
}

ZEL_EXTERN_C void ZEL_setGlobalOptionString(const char* key, const char* value) {
  if (!value) return;
  // std::string(value) is made before setOption is entered and may throw, so it needs its own
  // catch to keep the exception from reaching C.
  try {
    setOption(key, std::string(value));
  } catch (...) {
  }
}

// In these setters the argument's type picks the variant's alternative, and with it the getter
// that can find the option later.
ZEL_EXTERN_C void ZEL_setGlobalOptionInt32(const char* key, int32_t value) { setOption(key, value); }

ZEL_EXTERN_C void ZEL_setGlobalOptionFloat(const char* key, float value) { setOption(key, value); }

ZEL_EXTERN_C void ZEL_setGlobalOptionPtr(const char* key, void* value) { setOption(key, value); }

// The text stays the option's property: the caller must not free it, and should copy it if the
// option may be set again. A null value just asks whether a string is stored; on false *value is
// left as it was.
ZEL_EXTERN_C bool ZEL_getGlobalOptionString(const char* key, const char** value) {
  const std::string* stored = storedOption<kStringTag>(key);
  if (!stored) return false;
  if (value) *value = stored->c_str();
  return true;
}

ZEL_EXTERN_C bool ZEL_getGlobalOptionInt32(const char* key, int32_t* value) {
  const int32_t* stored = storedOption<kInt32Tag>(key);
  if (!stored) return false;
  if (value) *value = *stored;
  return true;
}

// A stored null pointer still returns true, so the result and not *value tells whether the option
// exists.
ZEL_EXTERN_C bool ZEL_getGlobalOptionPtr(const char* key, void** value) {
  void* const* stored = storedOption<kPointerTag>(key);
  if (!stored) return false;
  if (value) *value = *stored;
  return true;
}

// The size includes the closing zero, so "abc" takes 4 bytes. The caller releases the copy with
// free(); null comes back for null text or when malloc fails.
ZEL_EXTERN_C char* ZEL_strdup(const char* text) {
  if (!text) return nullptr;
  size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

ZEL_EXTERN_C void ZEL_foreignGLContextDestroyed(void) { VideoPresenter::foreignGLContextDestroyed(); }
