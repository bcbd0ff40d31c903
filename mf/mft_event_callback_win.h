// The callback that receives an asynchronous transform's events and hands each to its codec. Media
// Foundation may hold it (a pending event request, the wake of a shutdown) after the codec closed or went
// away, so the codec unbinds it first; an unbound callback answers S_OK and does nothing.
//
// Threads: Invoke runs on Media Foundation's work-queue threads; bind and unbind on the codec's thread.
// unbind waits for a running Invoke to end. An Invoke must not unbind its own callback.
// Ownership: COM reference counted; the function is owned by the callback.
#pragma once

#include <windows.h>
#include <mfobjects.h>

#include <functional>
#include <mutex>

#include "mf/com_object_win.h"

namespace zel::abi {

class MFTEventCallback final : public SingleInterfaceObject<IMFAsyncCallback> {
 public:
  using Handler = std::function<HRESULT(IMFAsyncResult*)>;

  MFTEventCallback() = default;

  void bind(Handler handler);
  // After it returns no Invoke runs the handler any more.
  void unbind();

  STDMETHODIMP GetParameters(DWORD* flags, DWORD* queue) override;
  STDMETHODIMP Invoke(IMFAsyncResult* result) override;

 private:
  ~MFTEventCallback() override = default;

  std::mutex mutex_;  // held while the handler runs, so unbind waits for it
  Handler handler_;
};

}  // namespace zel::abi
