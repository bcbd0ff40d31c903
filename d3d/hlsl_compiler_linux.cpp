// No Direct3D shader compiler outside Windows.
#include "d3d/hlsl_compiler.h"

namespace zel::d3d {

const SystemHLSLCompiler& systemHLSLCompiler() {
  static const SystemHLSLCompiler none{nullptr, "d3dcompiler dll is not available"};
  return none;
}

}  // namespace zel::d3d
