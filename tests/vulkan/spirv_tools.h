// Host tools of the shader tests: SPIR-V from glslangValidator (run through the host shell) and the
// system's LZ4 compressor (liblz4, Linux). Threads: the test's thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/module_loader.h"
#include "tests/support/host_shell.h"
#include "tests/support/scratch_directory.h"

namespace zel::test {

inline bool glslangAvailable() {
  static const bool available =
      hostShellAvailable() && hostShell("command -v glslangValidator >/dev/null") == 0;
  return available;
}

// One stage of a "#version 440" text (the vertex stage under GLSL_STAGE_VERTEX), for Vulkan 1.0.
inline bool compileWithGlslang(const std::string& text, bool vertex, std::vector<uint32_t>* words) {
  static const ScratchDirectory dir("zel-glslang-");
  static int serial = 0;
  const std::string source = (dir.path() / ("s" + std::to_string(serial++) + ".glsl")).string();
  std::ofstream(source) << text;
  const std::string spv = source + ".spv";
  const std::string cmd = std::string("glslangValidator -V --target-env vulkan1.0 -S ") + (vertex ? "vert" : "frag") +
                          (vertex ? " -DGLSL_STAGE_VERTEX" : "") + " -o '" + spv + "' '" + source + "' >/dev/null";
  if (hostShell(cmd) != 0) return false;
  std::ifstream in(spv, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  words->assign(bytes.size() / 4, 0);
  std::memcpy(words->data(), bytes.data(), words->size() * 4);
  return !words->empty();
}

struct Lz4Compressor {
  int (*compress)(const char*, char*, int, int) = nullptr;
  int (*bound)(int) = nullptr;
  Lz4Compressor() {
    void* m = openModule("test lz4", "liblz4.so.1");
    if (m)
      resolveSymbols("test lz4", m,
                     {symbolSlot("LZ4_compress_default", compress), symbolSlot("LZ4_compressBound", bound)});
  }
  std::vector<uint8_t> operator()(const std::vector<uint8_t>& in) const {
    std::vector<uint8_t> out(static_cast<size_t>(bound(static_cast<int>(in.size()))));
    const int n = compress(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                           static_cast<int>(in.size()), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
};

// A blob as stored: the compact data's big-endian byte count, then its LZ4 block.
inline std::vector<uint8_t> blobOf(const std::vector<uint8_t>& compact, const std::vector<uint8_t>& block) {
  const uint32_t n = static_cast<uint32_t>(compact.size());
  std::vector<uint8_t> blob(4 + block.size());
  for (int i = 0; i < 4; ++i) blob[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  std::copy(block.begin(), block.end(), blob.begin() + 4);
  return blob;
}

}  // namespace zel::test
