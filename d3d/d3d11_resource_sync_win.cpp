/*
 * Makes a reader wait for what a producer device has queued, either by blocking the CPU (wait) or
 * by queuing a wait on the reader's GPU (waitOn). Both signal the same fence with a growing
 * counter, fenceId_, and tryFence creates that fence on first use. Without a fence, wait falls
 * back to a blocking map or a polled query, and waitOn falls back to wait on a small texture of
 * the producer. wait follows the device of the resource it is given, while waitOn relies on a
 * producer bound earlier by init.
 */
#include "d3d/d3d11_resource_sync.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "d3d/com_adopt.h"
#include "d3d/d3d_debug.h"
#include "d3d/d3d_log.h"

namespace zel {

using Microsoft::WRL::ComPtr;

namespace {

constexpr DWORD kGenericAll = 0x10000000;  // GENERIC_ALL
constexpr UINT kMapEdge = 16;
constexpr int kQueryPolls = 4;

// trace consumes a reference: give it one of its own.
void traceHeld(IUnknown* object, const char* name) {
  if (!object) return;
  object->AddRef();
  trace(object, name);
}

}  // namespace

// Only the fence test accepts a substring. For example, "fence,query" sets fence alone, a null
// value also sets fence, and "map" sets nothing, which leads wait to its last line.
D3DSyncSwitches d3dSyncSwitchesFrom(const char* value) {
  D3DSyncSwitches s;
  s.fence = !value || std::strstr(value, "fence") != nullptr;
  s.query = value && std::strcmp(value, "query") == 0;
  s.none = value && std::strcmp(value, "none") == 0;
  return s;
}

const D3DSyncSwitches& d3dSyncSwitches() {
  static const D3DSyncSwitches switches = d3dSyncSwitchesFrom(std::getenv("D3D_SYNC"));
  return switches;
}

D3D11ResourceSync::~D3D11ResourceSync() {
  if (fenceRet_) CloseHandle(fenceRet_);
}

void D3D11ResourceSync::init(ID3D11Device* producer) {
  if (!producer || producer == dev_.Get()) return;
  dev_ = producer;
  // GetAddressOf hands out the pointer without releasing what it holds, so the old context must be
  // dropped first or its reference would leak.
  ctx_.Reset();
  dev_->GetImmediateContext(ctx_.GetAddressOf());
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = kMapEdge;
  desc.Height = kMapEdge;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  tex_.Reset();
  const HRESULT hr = dev_->CreateTexture2D(&desc, nullptr, tex_.GetAddressOf());
  if (FAILED(hr)) ZEL_D3D_FAILED("D3D11ResourceSync::init", "dev_->CreateTexture2D(&desc, nullptr, &tex_)", hr);
}

void D3D11ResourceSync::dropDeviceObjects() {
  query_.Reset();
  stage_.Reset();
  fence_.Reset();
  ctx4_.Reset();
  // tryFence refuses to start while the counter is non-zero and no fence exists, so only this
  // reset lets a new device try for a fence of its own.
  fenceId_ = 0;
  if (fenceRet_) CloseHandle(fenceRet_);
  fenceRet_ = nullptr;
}

bool D3D11ResourceSync::wait(ID3D11Resource* resource) {
  ComPtr<ID3D11Resource> held = adoptReference(resource);
  const D3DSyncSwitches& switches = d3dSyncSwitches();
  // A null or repeated resource keeps the current binding. If a new one lives on another device,
  // the query, staging texture and fence are dropped, since they work only with the device that
  // created them.
  if (held && held.Get() != res_.Get()) {
    res_ = held;
    ComPtr<ID3D11Device> device;
    res_->GetDevice(device.GetAddressOf());
    if (device && device.Get() != dev_.Get()) {
      dropDeviceObjects();
      dev_ = device;
      ctx_.Reset();
      dev_->GetImmediateContext(ctx_.GetAddressOf());
    }
  }
  if (!ctx_) return false;
  if (switches.fence && tryFence()) {
    ++fenceId_;
    // The event is manual-reset and still set from the previous wait; without the reset, the wait
    // below would return at once.
    ResetEvent(fenceRet_);
    HRESULT hr = fence_->SetEventOnCompletion(fenceId_, fenceRet_);
    if (SUCCEEDED(hr)) {
      // A value never signalled is never reached: the event would be waited for for ever.
      hr = ctx4_->Signal(fence_.Get(), fenceId_);
      if (SUCCEEDED(hr)) {
        // The signal may still sit in the context's command buffer; unless it is submitted, the
        // endless wait below might never finish.
        ctx4_->Flush();
        WaitForSingleObject(fenceRet_, INFINITE);
        return true;
      }
      ZEL_D3D_FAILED("D3D11ResourceSync::wait", "ctx4_->Signal(fence_, fenceId_)", hr);
    } else {
      ZEL_D3D_FAILED("D3D11ResourceSync::wait", "fence_->SetEventOnCompletion(fenceId_, fenceRet_)", hr);
    }
    fence_.Reset();  // fenceId_ stays non-zero: no new fence on this device
    return waitByMap() || waitByQuery();
  }
  if (switches.query) return waitByQuery();
  if (switches.none) return true;
  // Also reached when fence is set but tryFence failed, because a value containing "fence" can
  // equal neither "query" nor "none". The query serves resources that waitByMap cannot copy.
  return waitByMap() || waitByQuery();
}

bool D3D11ResourceSync::tryFence() {
  if (fence_) return true;
  if (fenceId_ != 0 || !dev_ || !ctx_) return false;
  std::clog << abi::LogLevel::Info << static_cast<const void*>(this) << " d3d11 sync by fence" << std::endl;
  // Set before the first step that can fail, so that a failure is remembered and not retried. It
  // is also the fence's starting value: the first wait raises it to 2, which the new fence has not
  // yet reached.
  fenceId_ = 1;
  constexpr const char* tag = "D3D11ResourceSync::tryFence";
  fenceRet_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!fenceRet_) {
    ZEL_D3D_FAILED(tag, "CreateEventW(nullptr, TRUE, FALSE, nullptr)", HRESULT_FROM_WIN32(GetLastError()));
    return false;
  }
  HRESULT hr = ctx_.As(&ctx4_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "ctx_.As(&ctx4_)", hr);
    return false;
  }
  ComPtr<ID3D11Device5> dev5;
  hr = dev_.As(&dev5);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "dev_.As(&dev5)", hr);
    return false;
  }
  hr = dev5->CreateFence(fenceId_, D3D11_FENCE_FLAG_SHARED, IID_PPV_ARGS(fence_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "dev5->CreateFence(fenceId_, D3D11_FENCE_FLAG_SHARED, &fence_)", hr);
    return false;
  }
  traceHeld(fence_.Get(), "D3D11ResourceSync.fence_");
  return true;
}

bool D3D11ResourceSync::waitOn(ID3D11Device* consumer, bool cpuOnly) {
  ComPtr<ID3D11Device> held = adoptReference(consumer);
  if (held.Get() != wdev_.Get()) {
    wdev_ = held;
    wfence_.Reset();
  }
  if (held && held.Get() == dev_.Get()) return false;
  // tex_ lives on the producer device given to init, so waiting on it waits for that producer. The
  // result is false because no GPU wait was queued.
  auto cpuWait = [this] {
    if (tex_) {
      tex_->AddRef();
      wait(tex_.Get());
    }
    return false;
  };
  if (cpuOnly || !held || !tryFence()) return cpuWait();
  constexpr const char* tag = "D3D11ResourceSync::waitOn";
  ComPtr<ID3D11Device5> dev5;
  HRESULT hr = held.As(&dev5);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "consumer.As(&dev5)", hr);
    return cpuWait();
  }
  ComPtr<ID3D11DeviceContext> context;
  held->GetImmediateContext(context.GetAddressOf());
  ComPtr<ID3D11DeviceContext4> context4;
  hr = context ? context.As(&context4) : E_NOINTERFACE;
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "context.As(&context4)", hr);
    return cpuWait();
  }
  if (!wfence_) {
    std::clog << abi::LogLevel::Info << static_cast<const void*>(this) << " open fence from context "
              << static_cast<const void*>(ctx_.Get()) << " in " << static_cast<const void*>(context.Get())
              << std::endl;
    HANDLE handle = nullptr;
    hr = fence_->CreateSharedHandle(nullptr, kGenericAll, nullptr, &handle);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "fence_->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle)", hr);
      return cpuWait();
    }
    hr = dev5->OpenSharedFence(handle, IID_PPV_ARGS(wfence_.ReleaseAndGetAddressOf()));
    CloseHandle(handle);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "dev5->OpenSharedFence(handle, &wfence_)", hr);
      return cpuWait();
    }
  }
  ++fenceId_;
  hr = ctx4_->Signal(fence_.Get(), fenceId_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "ctx4_->Signal(fence_, fenceId_)", hr);
    return cpuWait();
  }
  // The consumer's GPU stalls until the producer's signal executes, so the signal has to be
  // submitted before the wait is queued. The calling thread itself does not block.
  ctx4_->Flush();
  hr = context4->Wait(wfence_.Get(), fenceId_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "context4->Wait(wfence_, fenceId_)", hr);
    return cpuWait();
  }
  return true;
}

bool D3D11ResourceSync::waitByQuery() {
  if (!ctx_) return false;
  if (!query_) {
    std::clog << abi::LogLevel::Info << static_cast<const void*>(this) << " d3d11 sync by query" << std::endl;
    D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    const HRESULT hr = dev_->CreateQuery(&desc, query_.GetAddressOf());
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("D3D11ResourceSync::waitByQuery", "dev_->CreateQuery(&desc, &query_)", hr);
      return false;
    }
    traceHeld(query_.Get(), "D3D11ResourceSync.query_");
  }
  ctx_->Flush();
  ctx_->End(query_.Get());
  for (int poll = 0; poll < kQueryPolls; ++poll) {
    BOOL done = FALSE;
    // GetData returns S_FALSE, which is a success code, while the query is pending, hence the
    // comparison with S_OK.
    if (ctx_->GetData(query_.Get(), &done, sizeof(done), D3D11_ASYNC_GETDATA_DONOTFLUSH) == S_OK && done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;  // bounded: a query that never reports done must not hold the caller
}

bool D3D11ResourceSync::waitByMap() {
  constexpr const char* tag = "D3D11ResourceSync::waitByMap";
  if (!res_ || !ctx_) return false;
  ComPtr<ID3D11Texture2D> texture;
  HRESULT hr = res_.As(&texture);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "res_.As(&texture)", hr);
    return false;
  }
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (!stage_) {
    std::clog << abi::LogLevel::Info << static_cast<const void*>(this) << " d3d11 sync by map" << std::endl;
    D3D11_TEXTURE2D_DESC stage = desc;
    stage.Width = kMapEdge;
    stage.Height = kMapEdge;
    stage.ArraySize = 1;
    stage.Usage = D3D11_USAGE_STAGING;
    stage.BindFlags = 0;
    stage.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stage.MiscFlags = 0;
    hr = dev_->CreateTexture2D(&stage, nullptr, stage_.GetAddressOf());
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "dev_->CreateTexture2D(&desc, nullptr, &stage_)", hr);
      return false;
    }
    traceHeld(stage_.Get(), "D3D11ResourceSync.stage_");
  }
  // The box is clipped to the texture: 1920 x 1080 gives 16 x 16, and 8 x 1080 gives 8 x 16.
  lastBox_ = D3D11_BOX{0, 0, 0, std::min<UINT>(desc.Width, kMapEdge), std::min<UINT>(desc.Height, kMapEdge), 1};
  ctx_->CopySubresourceRegion(stage_.Get(), 0, 0, 0, 0, res_.Get(), 0, &lastBox_);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // This is the actual wait. The copy was queued behind the producer's earlier commands on the
  // same context, and a map without the do-not-wait flag blocks until the copy is done.
  hr = ctx_->Map(stage_.Get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "ctx_->Map(stage_, 0, D3D11_MAP_READ, 0, &mapped)", hr);
    return false;
  }
  ctx_->Unmap(stage_.Get(), 0);
  return true;
}

}  // namespace zel
