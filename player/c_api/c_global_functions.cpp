// The C interface's free functions: thin adapters over logging, global options and the presenter.
// Nothing here throws across the C boundary: the adapters only copy values, and an allocation failure
// ends as a neutral result.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>
#include <variant>

#include "player/c_api/c_callback.h"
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
static_assert(std::is_same_v<std::variant_alternative_t<kStringTag, GlobalOptionValue>, std::string>);
static_assert(std::is_same_v<std::variant_alternative_t<kInt32Tag, GlobalOptionValue>, int32_t>);
static_assert(std::is_same_v<std::variant_alternative_t<kPointerTag, GlobalOptionValue>, void*>);

void setOption(const char* key, GlobalOptionValue value) noexcept {
  if (!key) return;
  try {
    SetGlobalOption(key, std::move(value));
  } catch (...) {
    std::clog << LogLevel::Error << "global option " << key << " not set: out of memory" << std::endl;
  }
}

// The stored string of key, or null. It points into the store (valid until the key is set again), which is
// what the C getter hands out.
const std::string* storedString(const char* key) noexcept {
  if (!key) return nullptr;
  const GlobalOptionValue& value = GetGlobalOption(key);
  return value.index() == kStringTag ? &std::get<kStringTag>(value) : nullptr;
}

// Copies alternative Tag of key to *out (when out is not null); false when key holds another alternative.
// The copy is taken under the store's lock: reading the stored value after the lock raced with a set.
template <size_t Tag>
bool copiedOption(const char* key, std::variant_alternative_t<Tag, GlobalOptionValue>* out) noexcept {
  if (!key) return false;
  try {
    const GlobalOptionValue value = GetGlobalOptionOr(key, {});
    if (value.index() != Tag) return false;
    if (out) *out = std::get<Tag>(value);
    return true;
  } catch (...) {  // copying a string value of another key type ran out of memory
    return false;
  }
}

}  // namespace

ZEL_EXTERN_C int ZEL_version(void) { return version(); }

ZEL_EXTERN_C void* ZEL_javaVM(void*) { return nullptr; }

ZEL_EXTERN_C void ZEL_setLogLevel(int level) { setLogLevel(static_cast<LogLevel>(level)); }

ZEL_EXTERN_C int ZEL_logLevel(void) { return static_cast<int>(logLevel()); }

ZEL_EXTERN_C void ZEL_setLogHandler(zelLogHandler handler) {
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
  try {
    setOption(key, std::string(value));
  } catch (...) {
  }
}

ZEL_EXTERN_C void ZEL_setGlobalOptionInt32(const char* key, int32_t value) { setOption(key, value); }

ZEL_EXTERN_C void ZEL_setGlobalOptionFloat(const char* key, float value) { setOption(key, value); }

ZEL_EXTERN_C void ZEL_setGlobalOptionPtr(const char* key, void* value) { setOption(key, value); }

ZEL_EXTERN_C bool ZEL_getGlobalOptionString(const char* key, const char** value) {
  const std::string* stored = storedString(key);
  if (!stored) return false;
  if (value) *value = stored->c_str();
  return true;
}

ZEL_EXTERN_C bool ZEL_getGlobalOptionInt32(const char* key, int32_t* value) {
  return copiedOption<kInt32Tag>(key, value);
}

ZEL_EXTERN_C bool ZEL_getGlobalOptionPtr(const char* key, void** value) {
  return copiedOption<kPointerTag>(key, value);
}

ZEL_EXTERN_C char* ZEL_strdup(const char* text) {
  if (!text) return nullptr;
  size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

ZEL_EXTERN_C void ZEL_foreignGLContextDestroyed(void) { VideoPresenter::foreignGLContextDestroyed(); }
