/*
 * Recycles output samples: Invoke takes the released sample from the result's state and queues it,
 * pop hands out the next, and a counter follows both.
 */
#include "mf/mft_sample_pool_win.h"

#include "mf/mf_failure_win.h"

namespace zel::abi {

using Microsoft::WRL::ComPtr;

STDMETHODIMP MFTSamplePool::Invoke(IMFAsyncResult* result) {
  if (!result) return E_POINTER;
  ComPtr<IUnknown> state;
  HRESULT hr = result->GetState(&state);
  if (MF_FAILED(hr, "Invoke")) return hr;
  ComPtr<IMFSample> sample;
  hr = state.As(&sample);
  if (MF_FAILED(hr, "Invoke")) return hr;
  queue_.push(std::move(sample));
  waiting_.fetch_add(1, std::memory_order_relaxed);
  return S_OK;
}

ComPtr<IMFSample> MFTSamplePool::pop() {
  ComPtr<IMFSample> sample;
  if (queue_.pop(&sample) == 0) return nullptr;
  waiting_.fetch_sub(1, std::memory_order_relaxed);
  return sample;
}

void MFTSamplePool::clear() {
  // Each popped sample is released with its temporary; the first null ends the loop.
  while (pop()) {
  }
}

}  // namespace zel::abi
