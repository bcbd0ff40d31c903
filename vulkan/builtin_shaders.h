// The built-in SPIR-V shaders: the vertex shader and the fragment shaders of the stored shader ids, each
// unpacked on its first request and kept until the library unloads. installBuiltinShaders (load step
// "built-in shaders") hands the lookup to the shader generator.
//
// Threads: any thread; concurrent first requests of a blob wait for one unpacking. Ownership: returned
// pointers point into the library's unpacked copies, read-only, valid until unload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vk {

// The vertex shader's SPIR-V and its byte count; 0 (*data untouched) when it does not unpack.
size_t precompiledVertexShader(const uint8_t** data);
// The fragment shader of id; 0 (*data untouched) for an id without a blob.
size_t precompiledFragmentShader(uint64_t id, const uint8_t** data);
// The generator's lookup: stage 0 the vertex shader, 1 the fragment shader of id, as SPIR-V words.
bool builtinSpirv(int stage, uint64_t id, std::vector<uint32_t>* words);
void installBuiltinShaders();

}  // namespace Vk
