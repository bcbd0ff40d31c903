// The pool of output samples of an MFTCodec: tracked samples come back here when the last frame that
// used them goes, so steady decoding makes no new output buffers.
//
// Threads: Invoke (the tracked sample's allocator callback) runs on whichever thread dropped the last
// reference; pop and clear run on the thread that runs processOutput only (the lock-free queue has one
// consumer).
// Ownership: COM reference counted; every tracked sample handed out keeps the pool alive, so a sample
// released after its codec is gone finds the pool intact.
#pragma once

#include <windows.h>
#include <mfobjects.h>
#include <wrl/client.h>

#include <atomic>

#include "codec/mpsc_queue.h"
#include "mf/com_object_win.h"

namespace zel::abi {

class MFTSamplePool final : public SingleInterfaceObject<IMFAsyncCallback> {
 public:
  MFTSamplePool() = default;

  // IMFAsyncCallback.
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  // The result's state is the released sample: queued for reuse.
  STDMETHODIMP Invoke(IMFAsyncResult* result) override;

  // Consumer only. The next returned sample, or null when none waits.
  Microsoft::WRL::ComPtr<IMFSample> pop();
  // Consumer only. Releases every waiting sample.
  void clear();
  // Samples waiting; any thread (a snapshot).
  int waiting() const { return waiting_.load(std::memory_order_relaxed); }

 private:
  ~MFTSamplePool() override = default;

  MpscQueue<Microsoft::WRL::ComPtr<IMFSample>> queue_;
  std::atomic<int> waiting_{0};
};

}  // namespace zel::abi
