// Run-time HLSL compiling and the process-wide bytecode cache of generated shaders.
//
// The Direct3D renderers look a shader id up with cachedHLSL; on a miss they call buildHLSL with the
// generator's text and the device's feature level, then look up again. An entry is keyed by the shader id
// and the profile it was compiled for, so code built for a 9.3 device never reaches a 12.0 pipeline. A text
// that failed for an (id, profile) is remembered by its hash: it is logged once and not compiled again.
//
// Threads: every function may be called from any thread. Lookups and stores hold one mutex for the copy
// only; compiling runs outside it, so two threads missing the same id both compile and the later store
// wins. setHLSLCompileEntry is for tests and start-up: calls already inside the entry finish with it.
// Ownership: bytecode is copied out; the cache lives until the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zel::d3d {

enum class HLSLStage : int { Vertex = 0, Pixel = 1 };

// One compile job.
struct HLSLProgram {
  uint32_t featureLevel = 0;  // D3D_FEATURE_LEVEL of the target device
  uint32_t shaderModel = 0;   // 0, or 0xMN overriding the model the level gives
  HLSLStage stage = HLSLStage::Vertex;
  std::string entry = "main";
  std::string code;      // HLSL text
  std::string bytecode;  // out
};

// "vs_5_0", "ps_4_0_level_9_3", ...: the stage prefix ("vs", "ps", empty for another value), the version
// of the level (or of shaderModel when non-zero) and the 9.x suffix.
std::string shaderProfile(int stage, uint32_t featureLevel, uint32_t shaderModel);

// D3DCompile's flags: strictness, optimisation level 3, warnings are errors.
constexpr uint32_t kHLSLCompileFlags = 0x48800;

// What one compile call gets: the arguments D3DCompile takes, without source name and include handler.
struct HLSLCompileCall {
  const std::string& code;
  const std::vector<std::pair<std::string, std::string>>& macros;
  const std::string& entry;
  const std::string& profile;
  uint32_t flags;
};
// Returns the call's HRESULT; fills bytecode (the code blob) and errors (the error blob's text).
using HLSLCompileEntry = std::function<int32_t(const HLSLCompileCall& call, std::string* bytecode, std::string* errors)>;
// Replaces the system's D3DCompile; an empty entry restores it.
void setHLSLCompileEntry(HLSLCompileEntry entry);

// One compile of the program's stage (macros STAGE_VS/VS or STAGE_PS/PS select it); fills its bytecode.
bool build(HLSLProgram& program);

// Compiles both stages and stores them under (id, profile of featureLevel). False when a stage fails, or
// when this text already failed for that id and profile (then nothing is compiled or logged again).
bool buildHLSL(uint64_t id, const std::string& source, uint32_t featureLevel);
// Copies both bytecodes of (id, profile of featureLevel); false when not cached.
bool cachedHLSL(uint64_t id, uint32_t featureLevel, std::string* vertexBytecode, std::string* pixelBytecode);

// The system compiler's D3DCompile (loaded once, kept): a null entry and the reason when it is missing.
struct SystemHLSLCompiler {
  HLSLCompileEntry compile;
  const char* missing = nullptr;  // "d3dcompiler dll is not available", ...
};
const SystemHLSLCompiler& systemHLSLCompiler();

}  // namespace zel::d3d
