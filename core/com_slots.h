// Declaring a COM interface whose platform header the build lacks: the interface keeps the binary slot
// order of the published one, and the methods the library never calls become placeholder slots, so only
// the called slots carry real signatures. Windows build only.
#pragma once

#include <windows.h>

namespace zel::com {

// Base followed by n placeholder slots (different signatures, so each is a slot of its own); a test's
// fake answers E_NOTIMPL in them.
template <typename Base, int n>
struct Skip : Skip<Base, n - 1> {
  virtual HRESULT STDMETHODCALLTYPE unusedSlot(char (*)[n]) { return E_NOTIMPL; }
};
template <typename Base>
struct Skip<Base, 0> : Base {};

}  // namespace zel::com
