// Taking over a reference someone handed us into a ComPtr. mingw-w64's ComPtr::Attach takes a reference
// of its own (the documented Attach does not), which would leak one reference a call.
//
// Threads: as the object's.
#pragma once

#include <wrl/client.h>

namespace zel {

template <typename T>
Microsoft::WRL::ComPtr<T> adoptReference(T* object) {
  Microsoft::WRL::ComPtr<T> owned;
  *owned.GetAddressOf() = object;
  return owned;
}

}  // namespace zel
