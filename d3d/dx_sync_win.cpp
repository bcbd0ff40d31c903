/*
 * Orders access to a Direct3D 11 texture between a writer and a reader, with fences that can be
 * shared between devices. EnsureResourceSync finds or creates the DX11Sync attached to a texture.
 * That object pairs two D3D11TextureSync: produce_ carries the "written" signals, consume_ the
 * "read" ones. In each of these, one rising counter serves all slots: SignalOn stores the new
 * value for its slot and signals the fence with it, and the waits compare the fence with the
 * stored value. Init has to create the fence first; without one, signals and waits return
 * E_NOTIMPL.
 */
#include "d3d/dx_sync.h"

#include <iostream>
#include <new>

#include "d3d/com_adopt.h"
#include "d3d/d3d_log.h"

namespace zel::D3D {

using Microsoft::WRL::ComPtr;

const GUID kITextureSyncId = {0x79a8af12, 0xb208, 0x4b8e, {0xbe, 0x02, 0x63, 0x3e, 0x07, 0x4e, 0x83, 0xba}};
// Also the private-data key under which EnsureResourceSync attaches the sync to its texture, so
// lookup and attachment must use the same value.
const GUID kIDXSyncId = {0x1c5a6669, 0x0875, 0x4212, {0x9c, 0x0f, 0xaf, 0xef, 0xb0, 0x48, 0x21, 0x46}};

namespace {

constexpr DWORD kGenericAll = 0x10000000;  // GENERIC_ALL

// Shared QueryInterface body. The object's own id and IUnknown yield the same pointer, as COM
// identity requires, and the reference added on success belongs to the caller. Any other id stores
// null.
template <typename Self, typename Interface>
HRESULT answer(Self* self, const GUID& own, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualGUID(iid, own) || IsEqualGUID(iid, __uuidof(IUnknown))) {
    *object = static_cast<Interface*>(self);
    self->AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// One slot per array slice, or per depth layer of a 3D texture: a 2D array of 6 slices gives 6,
// and mip levels do not add to it. A resource that is no texture, such as a buffer, gets 1.
UINT slotsOf(ID3D11Resource* texture) {
  ComPtr<ID3D11Resource> held = texture;
  ComPtr<ID3D11Texture2D> t2;
  ComPtr<ID3D11Texture3D> t3;
  ComPtr<ID3D11Texture1D> t1;
  if (SUCCEEDED(held.As(&t2))) {
    D3D11_TEXTURE2D_DESC d{};
    t2->GetDesc(&d);
    return d.ArraySize;
  }
  if (SUCCEEDED(held.As(&t3))) {
    D3D11_TEXTURE3D_DESC d{};
    t3->GetDesc(&d);
    return d.Depth;
  }
  if (SUCCEEDED(held.As(&t1))) {
    D3D11_TEXTURE1D_DESC d{};
    t1->GetDesc(&d);
    return d.ArraySize;
  }
  return 1;
}

}  // namespace

D3D11TextureSync* D3D11TextureSync::create() { return new (std::nothrow) D3D11TextureSync(); }

D3D11TextureSync::~D3D11TextureSync() {
  for (FencePoint& point : fences_)
    if (point.event) CloseHandle(point.event);
  if (handle_) CloseHandle(handle_);
}

HRESULT D3D11TextureSync::QueryInterface(REFIID iid, void** object) {
  return answer<D3D11TextureSync, ITextureSync>(this, kITextureSyncId, iid, object);
}
ULONG D3D11TextureSync::AddRef() { return ++refs_; }
ULONG D3D11TextureSync::Release() {
  // The count is kept in a local because the members are gone once delete has run.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT D3D11TextureSync::Init(ID3D11Resource* texture) {
  constexpr const char* tag = "D3D::D3D11TextureSync::Init";
  if (!texture) return E_INVALIDARG;
  ComPtr<ID3D11Device> device;
  texture->GetDevice(device.GetAddressOf());
  if (!device) return E_FAIL;
  // Done before ID3D11Device5 is asked for, so that sync_ has the device even when the device
  // offers no fences and Init fails below; WaitOnCpu turns to sync_ in that case.
  sync_.init(device.Get());
  ComPtr<ID3D11Device5> dev5;
  HRESULT hr = device.As(&dev5);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "device.As(&dev5)", hr);
    return hr;
  }
  ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.GetAddressOf());
  hr = context ? context.As(&ctx_) : E_NOINTERFACE;
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "context.As(&ctx_)", hr);
    return hr;
  }
  const UINT slots = slotsOf(texture);
  // A repeated Init may find fewer slots. Going from 4 to 2, the events of slots 2 and 3 are
  // closed here, while those of 0 and 1 move into the new vector with their values.
  for (size_t i = slots; i < fences_.size(); ++i)
    if (fences_[i].event) CloseHandle(fences_[i].event);
  std::vector<FencePoint> points(slots);
  for (size_t i = 0; i < slots && i < fences_.size(); ++i) {
    points[i].value = fences_[i].value.load();
    points[i].event = fences_[i].event;
  }
  fences_.swap(points);
  // The shared flag is required for CreateSharedHandle below, whose handle openedOn uses to reach
  // this fence from another device.
  hr = dev5->CreateFence(0, D3D11_FENCE_FLAG_SHARED, IID_PPV_ARGS(fence_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "dev5->CreateFence(0, D3D11_FENCE_FLAG_SHARED, &fence_)", hr);
    return hr;
  }
  if (handle_) CloseHandle(handle_);
  // Cleared so that a failing CreateSharedHandle cannot leave a closed handle for the destructor
  // to close again.
  handle_ = nullptr;
  hr = fence_->CreateSharedHandle(nullptr, kGenericAll, nullptr, &handle_);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "fence_->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle_)", hr);
    return hr;
  }
  for (FencePoint& point : fences_) {
    // Manual-reset and initially unsignalled; WaitOnCpu resets it before each use. Slots carried
    // over from an earlier Init keep their event.
    if (!point.event) point.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!point.event) return E_FAIL;
  }
  return S_OK;
}

bool D3D11TextureSync::slotInRange(UINT slot, const char* tag) const {
  if (slot < fences_.size()) return true;
  std::clog << abi::LogLevel::Warning << tag << ": slot " << slot << " of " << fences_.size() << std::endl;
  return false;
}

// A null ctx stands for ctx_, the immediate context of the texture's device. Another context must
// offer ID3D11DeviceContext4, the interface that has Signal and Wait.
HRESULT D3D11TextureSync::contextOf(ID3D11DeviceContext* ctx, const char* tag, ComPtr<ID3D11DeviceContext4>* out) {
  if (!ctx) {
    *out = ctx_;
    return S_OK;
  }
  const HRESULT hr = ctx->QueryInterface(IID_PPV_ARGS(out->ReleaseAndGetAddressOf()));
  if (FAILED(hr)) ZEL_D3D_FAILED(tag, "ctx->QueryInterface(&ctx4)", hr);
  return hr;
}

// Opens the shared fence on the device of ctx, since a fence object can be used only with the
// device it belongs to. Nothing is cached: each call opens it again and the caller's ComPtr
// releases it.
HRESULT D3D11TextureSync::openedOn(ID3D11DeviceContext4* ctx, const char* tag, ComPtr<ID3D11Fence>* out) {
  ComPtr<ID3D11Device> device;
  ctx->GetDevice(device.GetAddressOf());
  ComPtr<ID3D11Device5> dev5;
  HRESULT hr = device ? device.As(&dev5) : E_NOINTERFACE;
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "device.As(&dev5)", hr);
    return hr;
  }
  hr = dev5->OpenSharedFence(handle_, IID_PPV_ARGS(out->ReleaseAndGetAddressOf()));
  if (FAILED(hr)) ZEL_D3D_FAILED(tag, "dev5->OpenSharedFence(handle_, &fence)", hr);
  return hr;
}

HRESULT D3D11TextureSync::SignalOn(ID3D11DeviceContext* ctx, UINT slot) {
  constexpr const char* tag = "D3D::D3D11TextureSync::SignalOn";
  if (!fence_ || fences_.empty()) {
    // With no fence to signal, the device of the signalling context is passed to sync_ instead;
    // E_NOTIMPL tells the caller that no fence was signalled.
    if (ctx) {
      ComPtr<ID3D11Device> device;
      ctx->GetDevice(device.GetAddressOf());
      sync_.init(device.Get());
    }
    return E_NOTIMPL;
  }
  if (!slotInRange(slot, tag)) return E_INVALIDARG;
  ComPtr<ID3D11DeviceContext4> context;
  HRESULT hr = contextOf(ctx, tag, &context);
  if (FAILED(hr)) return hr;
  // The slots share one fence, so values must rise across all of them. Starting from 0, signals on
  // slots 0, 1, 0 take 1, 2, 3: slot 0 then waits for 3 and slot 1 for 2.
  const uint64_t value = ++lastValue_;
  fences_[slot].value = value;
  if (context.Get() == ctx_.Get()) {
    hr = ctx_->Signal(fence_.Get(), value);
    if (FAILED(hr)) ZEL_D3D_FAILED(tag, "ctx_->Signal(fence_, value)", hr);
    // The signal is only queued in the context; without a flush it could stay there while another
    // device waits for it.
    ctx_->Flush();
    return hr;
  }
  ComPtr<ID3D11Fence> opened;
  hr = openedOn(context.Get(), tag, &opened);
  if (FAILED(hr)) return hr;
  hr = context->Signal(opened.Get(), value);
  if (FAILED(hr)) ZEL_D3D_FAILED(tag, "context->Signal(opened, value)", hr);
  context->Flush();
  return hr;
}

HRESULT D3D11TextureSync::WaitOn(ID3D11DeviceContext* ctx, UINT slot) {
  constexpr const char* tag = "D3D::D3D11TextureSync::WaitOn";
  if (!fence_ || fences_.empty()) return E_NOTIMPL;
  if (!slotInRange(slot, tag)) return E_INVALIDARG;
  const uint64_t value = fences_[slot].value.load();
  // Skips the queued wait when the work is already done. A slot still at value 0 passes here at
  // once, so waiting before the first signal does not block.
  if (fence_->GetCompletedValue() >= value) return S_OK;
  ComPtr<ID3D11DeviceContext4> context;
  HRESULT hr = contextOf(ctx, tag, &context);
  if (FAILED(hr)) return hr;
  if (context.Get() == ctx_.Get()) {
    hr = ctx_->Wait(fence_.Get(), value);
    if (FAILED(hr)) ZEL_D3D_FAILED(tag, "ctx_->Wait(fence_, value)", hr);
    return hr;
  }
  ComPtr<ID3D11Fence> opened;
  hr = openedOn(context.Get(), tag, &opened);
  if (FAILED(hr)) return hr;
  hr = context->Wait(opened.Get(), value);
  if (FAILED(hr)) ZEL_D3D_FAILED(tag, "context->Wait(opened, value)", hr);
  return hr;
}

HRESULT D3D11TextureSync::WaitOnCpu(UINT slot, DWORD timeoutMs) {
  constexpr const char* tag = "D3D::D3D11TextureSync::WaitOnCpu";
  if (!fence_ || fences_.empty()) {
    if (ID3D11Texture2D* texture = sync_.fallbackTexture()) {
      texture->AddRef();
      sync_.wait(texture);
    }
    return E_NOTIMPL;
  }
  if (!slotInRange(slot, tag)) return E_INVALIDARG;
  FencePoint& point = fences_[slot];
  const uint64_t value = point.value.load();
  if (fence_->GetCompletedValue() >= value) return S_OK;
  // Waiters on a slot share its event, and one thread's ResetEvent could wipe out the signal
  // another is waiting for, so the lock is held through the wait. The fence is read again because
  // it may have advanced while the lock was awaited. timeoutMs covers just the event wait, not the
  // time spent getting the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (fence_->GetCompletedValue() >= value) return S_OK;
  if (!point.event) return E_FAIL;
  // The event may still be set from an earlier wait. Resetting has to come before
  // SetEventOnCompletion, which sets the event straight away if the value has been reached by
  // then.
  ResetEvent(point.event);
  const HRESULT hr = fence_->SetEventOnCompletion(value, point.event);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "fence_->SetEventOnCompletion(value, event)", hr);
    return hr;
  }
  switch (WaitForSingleObject(point.event, timeoutMs)) {
    case WAIT_OBJECT_0: return S_OK;
    case WAIT_TIMEOUT: return HRESULT_FROM_WIN32(WAIT_TIMEOUT);  // a bare 0x102 would read as success
    default: return HRESULT_FROM_WIN32(GetLastError());
  }
}

DX11Sync* DX11Sync::create() {
  DX11Sync* sync = new (std::nothrow) DX11Sync();
  if (!sync) return nullptr;
  // If either allocation fails the object is still returned; Init then gives E_FAIL, as do the
  // signal and wait methods of the missing half.
  sync->produce_ = adoptReference(D3D11TextureSync::create());
  sync->consume_ = adoptReference(D3D11TextureSync::create());
  return sync;
}

HRESULT DX11Sync::QueryInterface(REFIID iid, void** object) {
  return answer<DX11Sync, IDXSync>(this, kIDXSyncId, iid, object);
}
ULONG DX11Sync::AddRef() { return ++refs_; }
ULONG DX11Sync::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT DX11Sync::Init(ID3D11Resource* texture) {
  if (!produce_ || !consume_) return E_FAIL;
  HRESULT hr = produce_->Init(texture);
  if (SUCCEEDED(hr)) hr = consume_->Init(texture);
  if (FAILED(hr)) ZEL_D3D_FAILED("D3D::DX11Sync::Init", "produce_->Init(res), consume_->Init(res)", hr);
  return hr;
}

// The null context selects ctx_, so the writer signals on the texture's own device; the reader's
// methods accept a context of another device.
HRESULT DX11Sync::SignalWritten(UINT slot) { return produce_ ? produce_->SignalOn(nullptr, slot) : E_FAIL; }

HRESULT DX11Sync::WaitWritten(ID3D11DeviceContext* ctx, UINT slot, DWORD timeoutMs) {
  if (!produce_) return E_FAIL;
  // A non-zero timeout blocks the calling thread and ignores ctx. Zero does not mean "poll": it
  // queues a GPU wait on ctx and returns.
  return timeoutMs ? produce_->WaitOnCpu(slot, timeoutMs) : produce_->WaitOn(ctx, slot);
}

HRESULT DX11Sync::SignalRead(ID3D11DeviceContext* ctx, UINT slot) {
  return consume_ ? consume_->SignalOn(ctx, slot) : E_FAIL;
}

HRESULT DX11Sync::WaitRead(UINT slot, DWORD timeoutMs) {
  if (!consume_) return E_FAIL;
  return timeoutMs ? consume_->WaitOnCpu(slot, timeoutMs) : consume_->WaitOn(nullptr, slot);
}

// The result carries a reference for the caller, whether the sync was found or newly made. Init
// runs just for a new one, so a later call returns the attached object as it is.
IDXSync* EnsureResourceSync(ID3D11Resource* texture) {
  constexpr const char* tag = "D3D::EnsureResourceSync";
  if (!texture) return nullptr;
  IUnknown* attached = nullptr;
  UINT size = sizeof(attached);
  if (SUCCEEDED(texture->GetPrivateData(kIDXSyncId, &size, &attached)) && attached) {
    // GetPrivateData hands out a reference to an attached interface.
    IDXSync* sync = nullptr;
    attached->QueryInterface(kIDXSyncId, reinterpret_cast<void**>(&sync));
    attached->Release();
    if (sync) return sync;
  }
  DX11Sync* sync = DX11Sync::create();
  if (!sync) return nullptr;
  // The texture takes its own reference here, which keeps the sync alive after the caller releases
  // the returned one. On failure the creation reference is the last, and Release deletes the
  // object.
  HRESULT hr = texture->SetPrivateDataInterface(kIDXSyncId, static_cast<IDXSync*>(sync));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "res->SetPrivateDataInterface(IID_IDXSync, sync)", hr);
    sync->Release();
    return nullptr;
  }
  hr = sync->Init(texture);
  // A failed Init is logged but the sync stays attached and is returned; callers learn of it from
  // the results of the signal and wait calls.
  if (FAILED(hr)) ZEL_D3D_FAILED(tag, "ts->Init(res)", hr);
  return sync;
}

}  // namespace zel::D3D
