// Compiling generated HLSL through a replaceable D3DCompile, and the bytecode cache.
#include "d3d/hlsl_compiler.h"

#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "core/clock.h"
#include "core/format_string.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_values.h"

namespace zel::d3d {
namespace {

// The mutex guards entry, which setHLSLCompileEntry may replace while another thread is about to
// compile.
struct CompileEntrySlot {
  std::mutex mutex;
  HLSLCompileEntry entry;
};

CompileEntrySlot& compileEntrySlot() {
  static CompileEntrySlot slot;
  return slot;
}

// Returns a copy, so the compile runs without the lock and its callable stays alive even if the
// slot is replaced meanwhile.
HLSLCompileEntry currentEntry() {
  CompileEntrySlot& slot = compileEntrySlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.entry;
}

using CacheKey = std::pair<uint64_t, std::string>;  // shader id, pixel profile

// One mutex guards both containers. A failure includes the text's hash, so a different text under
// the same id and profile is still tried.
struct HLSLCache {
  std::mutex mutex;
  std::map<CacheKey, std::pair<std::string, std::string>> code;  // vertex, pixel bytecode
  std::set<std::tuple<uint64_t, std::string, size_t>> failed;     // id, profile, text hash
};

HLSLCache& cache() {
  static HLSLCache c;
  return c;
}

// The pixel profile stands for both stages in the cache key. Levels 11.0 to 12.2 all give ps_5_0
// and so share one entry per shader id, while each 9.x level has its own suffix and entry.
std::string pixelProfile(uint32_t featureLevel) {
  return shaderProfile(static_cast<int>(HLSLStage::Pixel), featureLevel, 0);
}

}  // namespace

std::string shaderProfile(int stage, uint32_t featureLevel, uint32_t shaderModel) {
  // Version 4.0 serves level 10.0, the 9.x levels, which only add a suffix, and any unknown level.
  uint32_t major = 4, minor = 0;
  const char* suffix = "";
  switch (featureLevel) {
    case Level_9_1: suffix = "_level_9_1"; break;
    case Level_9_2: suffix = "_level_9_2"; break;
    case Level_9_3: suffix = "_level_9_3"; break;
    case Level_10_1: minor = 1; break;
    case Level_11_0:
    case Level_11_1:
    case Level_12_0:
    case Level_12_1:
    case Level_12_2: major = 5; break;
    default: break;
  }
  // Overrides the numbers but not the suffix. The high hex digit is the major version: 0x51 gives
  // 81 / 16 = 5 and 81 % 16 = 1, so vs_5_1.
  if (shaderModel != 0) {
    major = shaderModel / 16;
    minor = shaderModel % 16;
  }
  const char* prefix = stage == 0 ? "vs" : stage == 1 ? "ps" : "";
  return formatString("%s_%u_%u%s", prefix, major, minor, suffix);
}

void setHLSLCompileEntry(HLSLCompileEntry entry) {
  CompileEntrySlot& slot = compileEntrySlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.entry = std::move(entry);
}

bool build(HLSLProgram& program) {
  HLSLCompileEntry compile = currentEntry();
  if (!compile) {
    const SystemHLSLCompiler& system = systemHLSLCompiler();
    if (!system.compile) {
      std::clog << abi::LogLevel::Warning << system.missing << std::endl;
      return false;
    }
    compile = system.compile;
  }
  // One text can hold both stages. The macro VS or PS expands to main, the default entry name, so
  // only the function named after the chosen stage becomes the entry point.
  const bool vertex = program.stage == HLSLStage::Vertex;
  const std::vector<std::pair<std::string, std::string>> macros = {
      {vertex ? "STAGE_VS" : "STAGE_PS", "1"}, {vertex ? "VS" : "PS", "main"}};
  const std::string profile = shaderProfile(static_cast<int>(program.stage), program.featureLevel, program.shaderModel);
  std::string bytecode, errors;
  const int32_t hr = compile({program.code, macros, program.entry, profile, kHLSLCompileFlags}, &bytecode, &errors);
  if (hr < 0) ZEL_D3D_FAILED("build", "D3DCompile", hr);
  // Printed whenever there is text, even if the call succeeded.
  if (!errors.empty()) std::clog << abi::LogLevel::Warning << "D3DCompile error: " << errors << std::endl;
  // Empty output counts as failure and leaves program.bytecode as it was.
  if (bytecode.empty()) return false;
  program.bytecode = std::move(bytecode);
  return true;
}

bool buildHLSL(uint64_t id, const std::string& source, uint32_t featureLevel) {
  const int64_t start = nowNs();
  const std::string profile = pixelProfile(featureLevel);
  const auto failure = std::make_tuple(id, profile, std::hash<std::string>{}(source));
  {
    // The lock ends with this block: remember and the final store lock the same non-recursive
    // mutex, and compiling must not hold up lookups.
    std::lock_guard<std::mutex> lock(cache().mutex);
    if (cache().failed.count(failure)) return false;  // logged when it failed
  }
  // Records the failure and returns false, so a failing stage can leave in one statement. Any
  // false from build counts, a missing compiler included.
  auto remember = [&] {
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().failed.insert(failure);
    return false;
  };
  HLSLProgram program;
  program.featureLevel = featureLevel;
  program.code = source;
  if (!build(program)) return remember();
  // Taken out before the program is reused, because the pixel build writes to the same bytecode
  // field.
  std::string vertexCode = std::move(program.bytecode);
  program.bytecode.clear();
  program.stage = HLSLStage::Pixel;
  program.entry = "main";
  if (!build(program)) return remember();
  std::clog << abi::LogLevel::All
            << formatString("build hlsl elapsed: %lluus", static_cast<unsigned long long>((nowNs() - start) / 1000))
            << std::endl;
  // Reached only when both stages compiled, so a lookup can't find half a pair. An existing entry
  // for the key is overwritten.
  std::lock_guard<std::mutex> lock(cache().mutex);
  auto& entry = cache().code[{id, profile}];
  entry.first = std::move(vertexCode);
  entry.second = std::move(program.bytecode);
  return true;
}

bool cachedHLSL(uint64_t id, uint32_t featureLevel, std::string* vertexBytecode, std::string* pixelBytecode) {
  const std::string profile = pixelProfile(featureLevel);
  std::lock_guard<std::mutex> lock(cache().mutex);
  // find rather than operator[], which would insert an empty pair on a miss and make the next
  // lookup succeed.
  auto found = cache().code.find({id, profile});
  if (found == cache().code.end()) return false;
  // Either output may be null, so a caller can fetch one stage or just test for presence.
  if (vertexBytecode) *vertexBytecode = found->second.first;
  if (pixelBytecode) *pixelBytecode = found->second.second;
  return true;
}

}  // namespace zel::d3d
