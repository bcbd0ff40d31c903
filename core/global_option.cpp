// Global option store, change callbacks and the keys with an immediate effect.
#include "zel/global_option.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/config.h"
#include "core/global_option_internal.h"
#include "core/parse_number.h"
#include "core/plugin.h"
#include "zel/callback_list.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::GlobalOptionValue;
// Called in token order until one returns true.
using ChangeCallbacks = abi::CallbackList<bool(const char*, const GlobalOptionValue&)>;

struct OptionStore {
  std::mutex mutex;
  std::unordered_map<std::string, GlobalOptionValue> values{
      {"video.decoders.hint", std::string("MFT,d3d11va,DXVA,CUDA,nvdec,hap,vulkan,BRAW,R3D,nvjp2k,FFmpeg,dav1d")}};
};

// Both stores live for the whole process: options may still be read by static destructors.
OptionStore& optionStore() {
  static auto* store = new OptionStore();
  return *store;
}

ChangeCallbacks& changeCallbacks() {
  static auto* callbacks = new ChangeCallbacks();
  return *callbacks;
}

// Effects that other folders of the library attach to their keys. Filled by the load sequence before any
// option can be set and never changed afterwards, so reading it takes no lock.
struct KeyEffect {
  const char* key;
  OptionEffect effect;
};
constexpr size_t kMaxKeyEffects = 16;
KeyEffect g_keyEffects[kMaxKeyEffects] = {};
size_t g_keyEffectCount = 0;

void printValue(std::ostream& os, const GlobalOptionValue& value) {
  std::visit(
      [&os](const auto& v) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) os << v;
      },
      value);
}

void applyKeyEffect(const char* key, const GlobalOptionValue& value) {
  if (std::strcmp(key, "plugins") == 0) {
    // Every piece in order, empty ones included.
    if (const auto* list = std::get_if<std::string>(&value))
      for (const std::string& name : splitAt(*list, ':')) abi::loadPlugin(name.c_str());
  } else if (std::strcmp(key, "logLevel") == 0 || std::strcmp(key, "log") == 0) {
    if (const auto* name = std::get_if<std::string>(&value))
      abi::setLogLevel(abi::levelFromName(name->c_str()));
    else if (const auto* level = std::get_if<int32_t>(&value))
      abi::setLogLevel(static_cast<abi::LogLevel>(*level));
  }
  for (size_t i = 0; i < g_keyEffectCount; ++i)
    if (std::strcmp(key, g_keyEffects[i].key) == 0) g_keyEffects[i].effect(value);
  // "JavaVM" / "jvm": accepted, nothing to do on this platform.
}

}  // namespace

void initGlobalOptions() {
  optionStore();
  changeCallbacks();
}

bool addOptionEffect(const char* key, OptionEffect effect) {
  if (!key || !effect || g_keyEffectCount == kMaxKeyEffects) {
    std::clog << abi::LogLevel::Error << "global option: no room for the effect of '" << (key ? key : "")
              << "'" << std::endl;
    return false;
  }
  g_keyEffects[g_keyEffectCount++] = {key, effect};
  return true;
}

}  // namespace zel

namespace zel::abi {

GlobalOptionValue SetGlobalOption(const char* key, GlobalOptionValue value) {
  if (!key) return {};
  globalConfig();  // its change callback must exist before the first option is stored
  GlobalOptionValue old;
  {
    OptionStore& store = optionStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    GlobalOptionValue& slot = store.values[key];
    old = slot;
    slot = value;
  }
  // Different alternatives differ; a NaN never equals anything.
  if (old == value) return old;

  std::clog << abi::LogLevel::Debug << "global option: " << key << " = ";
  printValue(std::clog, value);
  std::clog << std::endl;

  changeCallbacks().invoke(key, value);

  applyKeyEffect(key, value);
  return old;
}

const GlobalOptionValue& GetGlobalOption(const char* key) {
  static const GlobalOptionValue empty;
  if (!key) return empty;
  OptionStore& store = optionStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  const auto it = store.values.find(key);
  return it == store.values.end() ? empty : it->second;
}

GlobalOptionValue GetGlobalOptionOr(const char* key, const GlobalOptionValue& fallback) {
  if (!key) return fallback;
  OptionStore& store = optionStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  const auto it = store.values.find(key);
  return it == store.values.end() ? fallback : it->second;
}

void OnGlobalOptionChanged(const std::function<bool(const char*, const GlobalOptionValue&)>& callback,
                           uint64_t* token) {
  changeCallbacks().set(callback, token);
}

}  // namespace zel::abi
