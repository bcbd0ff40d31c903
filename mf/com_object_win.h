// The IUnknown half of the library's small COM objects that answer one interface (the sample pool, the
// event callback, the media buffer over a library buffer): atomic reference counting, and
// QueryInterface for that interface and IUnknown. The object starts with one reference, which its
// creator takes over (adoptComPtr), and deletes itself at the last Release.
//
// Threads: AddRef and Release from any thread.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace zel {

template <typename Interface>
class SingleInterfaceObject : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(Interface) || riid == __uuidof(IUnknown)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  SingleInterfaceObject() = default;
  virtual ~SingleInterfaceObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace zel
