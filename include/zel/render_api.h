// RenderAPI: the record that names a graphics API and the application's objects for it. Renderers are
// registered and created by its type(); the records of each API derive from it.
//
// Threads: plain data; whoever holds a record serialises its use.
// Ownership: the caller owns its record; renderers read it during the call it is passed to.
#pragma once

#include <cstdint>

#include "zel/export.h"

namespace zel::abi {

class ZEL_API RenderAPI {
 public:
  enum Type : int32_t { OpenGL = 1, Vulkan = 2, Metal = 3, D3D11 = 4, D3D12 = 5 };

  virtual ~RenderAPI();
  virtual Type type() const = 0;
};

}  // namespace zel::abi
