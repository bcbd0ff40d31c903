/*
 * Opens the shaderc library on first need and gives each of its C entry points a local function
 * that forwards to it. A forwarder holds a static Lazy, which asks shadercLibrary for the module
 * and looks its symbol up once; shadercLibrary in turn runs loadShadercLibrary once. Failures are
 * remembered in the same way, so later calls return zero without another attempt.
 */
#include "vulkan/shaderc_runtime.h"

#include <iostream>
#include <mutex>

#include "core/module_loader.h"
#include "core/platform/platform.h"
#include "zel/log.h"

namespace Vk {

using zel::abi::LogLevel;

std::string shadercLibraryName(int n) {
  return n < 0 ? std::string("shaderc_shared.dll") : "shaderc_shared-" + std::to_string(n) + ".dll";
}

namespace {

void* loadShadercLibrary() {
  const char* path = zel::platform::getEnv("SHADERC_LIB");
  // A set SHADERC_LIB ends the search here even when it fails to open; an empty value counts as
  // unset.
  if (path && *path) return zel::openModule("shaderc", path);
  std::vector<std::string> names;
  // 1 gives the numbered name and -1 the plain one, so shaderc_shared-1 is preferred to
  // shaderc_shared.
  for (int n : {1, -1}) names.push_back(zel::platform::nativeModuleName(shadercLibraryName(n)));
  for (auto& extra : shadercExtraLibraryNames()) names.push_back(extra);
  std::string previous;
  for (const auto& name : names) {
    // Only neighbours are compared, which is enough when the two names above map to the same file.
    if (name == previous) continue;
    previous = name;
    std::clog << LogLevel::Debug << "Try to load shaderc runtime: " << name << std::endl;
    if (void* module = zel::openModule("shaderc", name)) return module;
  }
  std::clog << LogLevel::Warning << "Failed to load shaderc runtime" << std::endl;
  return nullptr;
}

// One lazily resolved symbol of the module.
template <typename F>
class Lazy {
 public:
  explicit Lazy(const char* name) : name_(name) {}
  F* get() {
    // Racing first callers wait here until fn_ is written, so the plain read below needs no lock.
    std::call_once(once_, [this] {
      if (void* module = shadercLibrary())
        fn_ = reinterpret_cast<F*>(zel::findModuleSymbol("shaderc", module, name_, true));
    });
    return fn_;
  }

 private:
  // Not a copy; the macro passes a string literal, which lives as long as the static entry.
  const char* name_;
  std::once_flag once_;
  F* fn_ = nullptr;
};

// Calls the symbol when it resolved; otherwise returns R{} (null or 0).
#define ZEL_SHADERC_FORWARD(R, name, params, args)      \
  R name params {                                       \
    static Lazy<R params> entry(#name);                 \
    if (auto* fn = entry.get()) return fn args;         \
    return static_cast<R>(0);                           \
  }

}  // namespace

void* shadercLibrary() {
  // The static keeps a null result too, so the failure warning is logged at most once.
  static void* const module = loadShadercLibrary();
  return module;
}

// The macro turns the function's own name into the symbol to look up, so these names must match
// the exported ones exactly. The symbol is cast without a check, so the parameter types must match
// as well. For void entries the fallback becomes static_cast<void>(0), which lets one macro body
// serve both kinds.
ZEL_SHADERC_FORWARD(ShadercCompilerHandle*, shaderc_compiler_initialize, (), ())
ZEL_SHADERC_FORWARD(void, shaderc_compiler_release, (ShadercCompilerHandle * c), (c))
ZEL_SHADERC_FORWARD(ShadercOptions*, shaderc_compile_options_initialize, (), ())
ZEL_SHADERC_FORWARD(void, shaderc_compile_options_release, (ShadercOptions * o), (o))
ZEL_SHADERC_FORWARD(void, shaderc_compile_options_add_macro_definition,
                    (ShadercOptions * o, const char* n, size_t nl, const char* v, size_t vl), (o, n, nl, v, vl))
ZEL_SHADERC_FORWARD(void, shaderc_compile_options_set_optimization_level, (ShadercOptions * o, int l), (o, l))
ZEL_SHADERC_FORWARD(void, shaderc_compile_options_set_target_env, (ShadercOptions * o, int t, uint32_t v), (o, t, v))
ZEL_SHADERC_FORWARD(void, shaderc_compile_options_set_target_spirv, (ShadercOptions * o, uint32_t v), (o, v))
ZEL_SHADERC_FORWARD(ShadercResult*, shaderc_compile_into_spv,
                    (ShadercCompilerHandle * c, const char* s, size_t l, int k, const char* f, const char* e,
                     const ShadercOptions* o),
                    (c, s, l, k, f, e, o))
ZEL_SHADERC_FORWARD(ShadercResult*, shaderc_compile_into_spv_assembly,
                    (ShadercCompilerHandle * c, const char* s, size_t l, int k, const char* f, const char* e,
                     const ShadercOptions* o),
                    (c, s, l, k, f, e, o))
ZEL_SHADERC_FORWARD(void, shaderc_result_release, (ShadercResult * r), (r))
ZEL_SHADERC_FORWARD(size_t, shaderc_result_get_length, (const ShadercResult* r), (r))
ZEL_SHADERC_FORWARD(size_t, shaderc_result_get_num_warnings, (const ShadercResult* r), (r))
ZEL_SHADERC_FORWARD(size_t, shaderc_result_get_num_errors, (const ShadercResult* r), (r))
ZEL_SHADERC_FORWARD(int, shaderc_result_get_compilation_status, (const ShadercResult* r), (r))
ZEL_SHADERC_FORWARD(const char*, shaderc_result_get_bytes, (const ShadercResult* r), (r))
ZEL_SHADERC_FORWARD(const char*, shaderc_result_get_error_message, (const ShadercResult* r), (r))
ZEL_SHADERC_FORWARD(void, shaderc_get_spv_version, (unsigned int* v, unsigned int* r), (v, r))

}  // namespace Vk
