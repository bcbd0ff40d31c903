// The shaderc C interface, opened at run time: the module (shadercLibrary) and one forwarding function per
// call the library makes, each resolving its symbol from the module on first use. With the module or the
// symbol missing a forwarder does nothing and returns null or 0.
//
// Threads: any thread; the module load and each symbol resolution are one-time initialisations.
// Ownership: handles returned by the forwarders belong to the caller, who releases them through the matching
// release forwarder. The module stays loaded until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vk {

// Opaque shaderc handles.
struct ShadercCompilerHandle;
struct ShadercOptions;
struct ShadercResult;

// "shaderc_shared.dll" for n < 0, else "shaderc_shared-N.dll" (mapped to the platform's file names).
std::string shadercLibraryName(int n);
// The names tried after shadercLibraryName's, on this platform (Debian's libshaderc.so.1 on Linux).
std::vector<std::string> shadercExtraLibraryNames();
// The module, loaded once: a set SHADERC_LIB is the only path tried; otherwise the names above in order.
void* shadercLibrary();

ShadercCompilerHandle* shaderc_compiler_initialize();
void shaderc_compiler_release(ShadercCompilerHandle* compiler);
ShadercOptions* shaderc_compile_options_initialize();
void shaderc_compile_options_release(ShadercOptions* options);
void shaderc_compile_options_add_macro_definition(ShadercOptions* options, const char* name, size_t nameLength,
                                                  const char* value, size_t valueLength);
void shaderc_compile_options_set_optimization_level(ShadercOptions* options, int level);
void shaderc_compile_options_set_target_env(ShadercOptions* options, int target, uint32_t version);
void shaderc_compile_options_set_target_spirv(ShadercOptions* options, uint32_t version);
ShadercResult* shaderc_compile_into_spv(ShadercCompilerHandle* compiler, const char* source, size_t length, int kind,
                                        const char* inputFile, const char* entryPoint, const ShadercOptions* options);
ShadercResult* shaderc_compile_into_spv_assembly(ShadercCompilerHandle* compiler, const char* source, size_t length,
                                                 int kind, const char* inputFile, const char* entryPoint,
                                                 const ShadercOptions* options);
void shaderc_result_release(ShadercResult* result);
size_t shaderc_result_get_length(const ShadercResult* result);
size_t shaderc_result_get_num_warnings(const ShadercResult* result);
size_t shaderc_result_get_num_errors(const ShadercResult* result);
int shaderc_result_get_compilation_status(const ShadercResult* result);
const char* shaderc_result_get_bytes(const ShadercResult* result);
const char* shaderc_result_get_error_message(const ShadercResult* result);
void shaderc_get_spv_version(unsigned int* version, unsigned int* revision);

}  // namespace Vk
