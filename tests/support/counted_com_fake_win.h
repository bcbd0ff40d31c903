// Reference counting for the tests' COM fakes (Windows only): an object counts in liveObjects() from its
// construction until its count reaches zero, so a test can check that every reference was given back.
// Thread-safety: the count and the live number are atomics; fakes are called from any thread.
#pragma once

#include <windows.h>

#include <atomic>

namespace zel::test {

class CountedComFake {
 public:
  CountedComFake() { ++liveObjects(); }
  virtual ~CountedComFake() { --liveObjects(); }
  CountedComFake(const CountedComFake&) = delete;
  CountedComFake& operator=(const CountedComFake&) = delete;

  ULONG addRef() { return ++references_; }
  ULONG release() {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  ULONG references() const { return references_; }
  // The QueryInterface answer: the interface (one reference more), or E_NOINTERFACE for null.
  HRESULT give(void* interfacePointer, void** out) {
    *out = interfacePointer;
    if (!interfacePointer) return E_NOINTERFACE;
    addRef();
    return S_OK;
  }

  // Fakes alive in this program.
  static std::atomic<int>& liveObjects() {
    static std::atomic<int> live{0};
    return live;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace zel::test

// IUnknown's counting and IInspectable's three informational entries, for a fake deriving from
// CountedComFake.
#define ZEL_FAKE_UNKNOWN_BODY                                              \
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }           \
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
#define ZEL_FAKE_INSPECTABLE_BODY                                                        \
  ZEL_FAKE_UNKNOWN_BODY                                                                  \
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }        \
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; } \
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
