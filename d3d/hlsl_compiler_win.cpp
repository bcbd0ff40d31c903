// The system's D3DCompile: "D3DCompiler_47.dll", else "D3DCompiler_43.dll", loaded once and kept.
#include "d3d/hlsl_compiler.h"

#include <windows.h>
#include <d3dcommon.h>

#include <vector>


namespace zel::d3d {
namespace {

using D3DCompileFn = HRESULT(WINAPI*)(const void* data, SIZE_T size, const char* sourceName,
                                      const D3D_SHADER_MACRO* defines, ID3DInclude* include, const char* entry,
                                      const char* target, UINT flags1, UINT flags2, ID3DBlob** code,
                                      ID3DBlob** errors);

// Copies by explicit size because bytecode may contain zero bytes. A missing blob gives an empty
// string, which build treats as a failed compile.
std::string blobText(ID3DBlob* blob) {
  if (!blob || !blob->GetBufferPointer()) return {};
  return std::string(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
}

int32_t compileWith(D3DCompileFn compile, const HLSLCompileCall& call, std::string* bytecode, std::string* errors) {
  std::vector<D3D_SHADER_MACRO> macros;
  // The array only borrows the strings' pointers; call.macros keeps them alive until the compile
  // returns.
  for (const auto& m : call.macros) macros.push_back({m.first.c_str(), m.second.c_str()});
  // D3DCompile gets no count, so this null pair marks the end of the macros.
  macros.push_back({nullptr, nullptr});
  // Both start null, so a blob the compiler does not produce is read as empty and skipped at
  // release.
  ID3DBlob* code = nullptr;
  ID3DBlob* error = nullptr;
  const HRESULT hr = compile(call.code.data(), call.code.size(), nullptr, macros.data(), nullptr, call.entry.c_str(),
                             call.profile.c_str(), call.flags, 0, &code, &error);
  *bytecode = blobText(code);
  *errors = blobText(error);
  // Error texts end in a terminator of their own.
  while (!errors->empty() && errors->back() == '\0') errors->pop_back();
  // Released only now, since blobText copied from the blobs' own memory above.
  if (code) code->Release();
  if (error) error->Release();
  return hr;
}

}  // namespace

const SystemHLSLCompiler& systemHLSLCompiler() {
  // The initialiser runs once even when several threads arrive together. A failure is kept too, so
  // the libraries are not searched for again.
  static const SystemHLSLCompiler system = [] {
    HMODULE module = LoadLibraryA("D3DCompiler_47.dll");
    // Tried only when the newer library can't be loaded, not when it lacks a function.
    if (!module) module = LoadLibraryA("D3DCompiler_43.dll");
    if (!module) return SystemHLSLCompiler{nullptr, "d3dcompiler dll is not available"};
    auto compile = reinterpret_cast<D3DCompileFn>(reinterpret_cast<void*>(GetProcAddress(module, "D3DCompile")));
    if (!compile) return SystemHLSLCompiler{nullptr, "D3DCompile() is not available"};
    // Required to be there, as on every complete compiler, though never called.
    if (!GetProcAddress(module, "D3DPreprocess")) return SystemHLSLCompiler{nullptr, "D3DPreprocess() is not available"};
    // Captures the plain function pointer, which stays valid because the module is not freed after
    // loading.
    return SystemHLSLCompiler{[compile](const HLSLCompileCall& call, std::string* bytecode, std::string* errors) {
                                return compileWith(compile, call, bytecode, errors);
                              },
                              nullptr};
  }();
  return system;
}

}  // namespace zel::d3d
