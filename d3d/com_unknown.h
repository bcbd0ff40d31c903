// The three methods every COM object starts with (QueryInterface, AddRef, Release, in that vtable
// order), so that code holding Direct3D objects only by reference count builds and is tested on every
// platform. On 64-bit Windows this is the calling layout of IUnknown.
//
// Threads: as the object's own.
#pragma once

#include <cstdint>

namespace zel {

struct ComUnknown {
  virtual int32_t QueryInterface(const void* iid, void** object) = 0;
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;

 protected:
  ~ComUnknown() = default;
};

}  // namespace zel
