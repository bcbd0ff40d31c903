// Taking over a COM reference that is already owned (a new object's first reference, an out-parameter's
// reference). mingw-w64's ComPtr::Attach adds a reference of its own, unlike the SDK's, so it would leak
// the one handed over; adoptComPtr does not.
#pragma once

#include <wrl/client.h>

namespace zel {

template <typename T>
Microsoft::WRL::ComPtr<T> adoptComPtr(T* owned) {
  Microsoft::WRL::ComPtr<T> ptr;
  *ptr.GetAddressOf() = owned;
  return ptr;
}

}  // namespace zel
