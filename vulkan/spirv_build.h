// Run-time SPIR-V for a generated shader: both stages of one GLSL 440 text (the vertex stage under
// GLSL_STAGE_VERTEX), made by the application's builder (global option "shader.builder") or by shaderc, and
// kept per shader id for the rest of the process.
//
// Threads: any thread (the Vulkan renderers' render threads). The cache is guarded by one mutex; compiling
// runs outside it, so two threads may build one id at once and the later store wins. The builder option is
// read once, on the first builder call.
// Ownership: results are copies; builder bytes are copied and never freed by the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vulkan/shaderc_runtime.h"

namespace Vk {

// The application's builder: SPIR-V bytes (the library copies them) or null; *byteCount receives their number.
// macros: (name, value) pairs ended by a null name, or null; stage: 0 vertex, 1 fragment; reserved: 0.
using SpirvBuilderFunction = const void* (*)(const char* source, const char* const* macros, int stage,
                                             int32_t* byteCount, int32_t reserved);

// Makes both stages for id and caches them: the builder first, shaderc next. Nothing is cached on failure.
bool buildSpirv(uint64_t id, const std::string& source, uint32_t spirvVersion, uint32_t environmentVersion);
// Copies both cached stages of id; false when id was never built.
bool findSpirv(uint64_t id, std::string* vertex, std::string* fragment);
// The builder path alone; false when no builder is set or it fails for a stage.
bool buildSpirvWithBuilder(uint64_t id, const std::string& source);

// "success" ... "configuration error", "unknown" for other values.
const char* shadercStatusName(int status);

// One shaderc compiler, for one build.
class ShadercCompiler {
 public:
  // Null (with "shaderc_shared not found") when shaderc does not load.
  static std::unique_ptr<ShadercCompiler> create();
  virtual ~ShadercCompiler();
  ShadercCompiler(const ShadercCompiler&) = delete;
  ShadercCompiler& operator=(const ShadercCompiler&) = delete;

  // stage: 0 vertex, 1 fragment. Empty on failure (logged).
  virtual std::string compile(const std::string& source, const char* const* macros, int stage);

  uint32_t environmentVersion = 0x400000;  // Vulkan 1.0
  uint32_t spirvVersion = 0x10000;         // SPIR-V 1.0

 private:
  explicit ShadercCompiler(ShadercCompilerHandle* handle) : handle_(handle) {}
  ShadercCompilerHandle* handle_;
};

}  // namespace Vk
