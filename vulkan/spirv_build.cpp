/*
 * Produces the vertex and fragment SPIR-V of one shader source and keeps the pair in a
 * process-wide map. buildSpirv tries the application's callback through buildSpirvWithBuilder and
 * falls back to a ShadercCompiler made for that one build. Either way store publishes both stages
 * together, so findSpirv sees a whole pair or none. buildSpirv does not look in the map first:
 * calling it again for an id compiles again and replaces the entry.
 */
#include "vulkan/spirv_build.h"

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "core/clock.h"
#include "core/env_number.h"
#include "core/format_string.h"
#include "zel/global_option.h"
#include "zel/log.h"

namespace Vk {

using zel::abi::LogLevel;

namespace {

// One pair with a null value, then the null name that ends the list. The fragment stage gets no
// list, so the macro's absence tells the source which stage it is in.
const char* const kVertexMacros[] = {"GLSL_STAGE_VERTEX", nullptr, nullptr};

struct SpirvCache {
  std::mutex mutex;
  std::map<uint64_t, std::pair<std::string, std::string>> stages;
};
SpirvCache& spirvCache() {
  static SpirvCache cache;
  return cache;
}

void store(uint64_t id, std::string vertex, std::string fragment) {
  auto& cache = spirvCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.stages[id] = {std::move(vertex), std::move(fragment)};
}

SpirvBuilderFunction builderFunction() {
  static const SpirvBuilderFunction builder = [] {
    const auto& value = zel::abi::GetGlobalOption("shader.builder");
    // An option holding anything but a void* counts as no builder. The result is kept either way,
    // so an option set after the first build is ignored.
    const auto* pointer = std::get_if<void*>(&value);
    return pointer ? reinterpret_cast<SpirvBuilderFunction>(*pointer) : nullptr;
  }();
  return builder;
}

// One stage from the builder; false for a null result, a null or empty byte count.
bool buildStage(SpirvBuilderFunction builder, const std::string& source, int stage, std::string* out) {
  int32_t bytes = 0;
  const void* data = builder(source.c_str(), stage == 0 ? kVertexMacros : nullptr, stage, &bytes, 0);
  if (!data || bytes <= 0) {
    std::clog << LogLevel::Warning << "shader builder: no SPIR-V for stage " << stage << std::endl;
    return false;
  }
  out->assign(static_cast<const char*>(data), static_cast<size_t>(bytes));
  return true;
}

// Nanoseconds divided by 1000 give the microseconds printed: 2,500,000 becomes 2500us.
void logElapsed(int64_t startNs) {
  std::clog << LogLevel::All
            << zel::formatString("build spirv elapsed: %lluus", static_cast<unsigned long long>((zel::nowNs() - startNs) / 1000))
            << std::endl;
}

}  // namespace

const char* shadercStatusName(int status) {
  // Indexed by the status value, so the order of the names and the bound of 9 below must change
  // together.
  static const char* const names[] = {"success",           "invalid stage",      "compilation error",
                                      "internal error",    "no result",          "invalid assembly",
                                      "validation error",  "transformation error", "configuration error"};
  return status >= 0 && status < 9 ? names[status] : "unknown";
}

bool buildSpirvWithBuilder(uint64_t id, const std::string& source) {
  const SpirvBuilderFunction builder = builderFunction();
  if (!builder) return false;
  std::string vertex, fragment;
  if (!buildStage(builder, source, 0, &vertex) || !buildStage(builder, source, 1, &fragment)) return false;
  store(id, std::move(vertex), std::move(fragment));
  return true;
}

bool buildSpirv(uint64_t id, const std::string& source, uint32_t spirvVersion, uint32_t environmentVersion) {
  const int64_t start = zel::nowNs();
  // The builder receives no version arguments; spirvVersion and environmentVersion take effect
  // only with shaderc.
  if (buildSpirvWithBuilder(id, source)) {
    logElapsed(start);
    return true;
  }
  auto compiler = ShadercCompiler::create();
  if (!compiler) return false;
  compiler->environmentVersion = environmentVersion;
  compiler->spirvVersion = spirvVersion;
  // Both stages are compiled before either is tested, so one call logs the errors of both.
  std::string vertex = compiler->compile(source, kVertexMacros, 0);
  std::string fragment = compiler->compile(source, nullptr, 1);
  if (vertex.empty() || fragment.empty()) return false;
  logElapsed(start);
  store(id, std::move(vertex), std::move(fragment));
  return true;
}

bool findSpirv(uint64_t id, std::string* vertex, std::string* fragment) {
  auto& cache = spirvCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const auto it = cache.stages.find(id);
  if (it == cache.stages.end()) return false;
  // Either output may be null when the caller wants just one stage.
  if (vertex) *vertex = it->second.first;
  if (fragment) *fragment = it->second.second;
  return true;
}

std::unique_ptr<ShadercCompiler> ShadercCompiler::create() {
  ShadercCompilerHandle* handle = shaderc_compiler_initialize();
  if (!handle) {
    std::clog << LogLevel::Warning << "shaderc_shared not found" << std::endl;
    return nullptr;
  }
  // Zeroed because the forwarder writes nothing when its symbol is missing. The version holds
  // major and minor in its middle bytes: 0x10300 prints as 1.3.
  unsigned version = 0, revision = 0;
  shaderc_get_spv_version(&version, &revision);
  std::clog << LogLevel::Info
            << zel::formatString("shaderc SPIR-V version %u.%u rev %u", version >> 16, (version >> 8) & 0xFF, revision)
            << std::endl;
  // The constructor is private, out of std::make_unique's reach. The new object owns handle and
  // releases it in its destructor.
  return std::unique_ptr<ShadercCompiler>(new ShadercCompiler(handle));
}

ShadercCompiler::~ShadercCompiler() { shaderc_compiler_release(handle_); }

std::string ShadercCompiler::compile(const std::string& source, const char* const* macros, int stage) {
  ShadercOptions* options = shaderc_compile_options_initialize();
  if (!options) return {};
  shaderc_compile_options_set_optimization_level(options, 2);
  shaderc_compile_options_set_target_spirv(options, spirvVersion);
  shaderc_compile_options_set_target_env(options, 0, environmentVersion);
  // Walks the pairs up to the null name; a null value is passed with length 0.
  for (const char* const* m = macros; m && m[0]; m += 2)
    shaderc_compile_options_add_macro_definition(options, m[0], std::strlen(m[0]), m[1], m[1] ? std::strlen(m[1]) : 0);
  const int kind = stage == 0 ? 0 : 1;
  ShadercResult* result =
      shaderc_compile_into_spv(handle_, source.data(), source.size(), kind, "input", "main", options);
  std::string spirv;
  if (!result) {
    std::clog << LogLevel::Error << "shaderc gave no result for stage " << stage << std::endl;
    shaderc_compile_options_release(options);
    return spirv;
  }
  // Checked whatever the status, so text attached to a successful result is logged too.
  const char* message = shaderc_result_get_error_message(result);
  if (message && *message) std::clog << LogLevel::Error << "shaderc error: " << message << std::endl;
  const size_t errors = shaderc_result_get_num_errors(result);
  const size_t warnings = shaderc_result_get_num_warnings(result);
  const int status = shaderc_result_get_compilation_status(result);
  const LogLevel level = errors ? LogLevel::Error : warnings ? LogLevel::Warning : LogLevel::Debug;
  std::clog << level
            << zel::formatString("shaderc complie status: %s, errors: %d, warnings: %d", shadercStatusName(status),
                            static_cast<int>(errors), static_cast<int>(warnings))
            << std::endl;
  // Any status but 0 leaves spirv empty, which buildSpirv takes as failure.
  const char* bytes = status == 0 ? shaderc_result_get_bytes(result) : nullptr;
  if (bytes) {
    // The explicit length matters, since SPIR-V contains zero bytes that would end a C string.
    spirv.assign(bytes, shaderc_result_get_length(result));
    int32_t logShader = 0;
    if (zel::envInt32("LOG_SHADER", &logShader) && logShader != 0) {
      // A second compilation for the log alone, which is why options is still alive here; its
      // failure does not affect the returned SPIR-V.
      if (ShadercResult* text =
              shaderc_compile_into_spv_assembly(handle_, source.data(), source.size(), kind, "input", "main", options)) {
        const char* asmText = shaderc_result_get_bytes(text);
        if (asmText)
          std::clog << LogLevel::Debug
                    << zel::formatString("SPIR-V assembly:\n%.*s", static_cast<int>(shaderc_result_get_length(text)), asmText)
                    << std::endl;
        shaderc_result_release(text);
      }
    }
  }
  // bytes belongs to result, so the release must follow the copy into spirv.
  shaderc_result_release(result);
  shaderc_compile_options_release(options);
  return spirv;
}

}  // namespace Vk
