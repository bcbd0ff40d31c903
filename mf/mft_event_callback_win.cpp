#include "mf/mft_event_callback_win.h"

namespace zel::abi {

void MFTEventCallback::bind(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void MFTEventCallback::unbind() {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = nullptr;
}

STDMETHODIMP MFTEventCallback::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == __uuidof(IMFAsyncCallback) || riid == __uuidof(IUnknown)) {
    *out = static_cast<IMFAsyncCallback*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MFTEventCallback::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

STDMETHODIMP_(ULONG) MFTEventCallback::Release() {
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP MFTEventCallback::GetParameters(DWORD* flags, DWORD*) {
  if (flags) *flags = 0;
  return E_NOTIMPL;
}

STDMETHODIMP MFTEventCallback::Invoke(IMFAsyncResult* result) {
  std::lock_guard<std::mutex> lock(mutex_);
  return handler_ ? handler_(result) : S_OK;
}

}  // namespace zel::abi
