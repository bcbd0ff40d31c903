/*
 * One mutex guards the handler and stays held while it runs, so events reach the handler one at a
 * time.
 */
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

STDMETHODIMP MFTEventCallback::GetParameters(DWORD* flags, DWORD*) {
  if (flags) *flags = 0;
  // With E_NOTIMPL Media Foundation assumes the default behaviour for the callback.
  return E_NOTIMPL;
}

STDMETHODIMP MFTEventCallback::Invoke(IMFAsyncResult* result) {
  std::lock_guard<std::mutex> lock(mutex_);
  return handler_ ? handler_(result) : S_OK;
}

}  // namespace zel::abi
