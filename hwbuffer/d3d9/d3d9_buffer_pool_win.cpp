/*
 * Copies Direct3D 9 surfaces to host memory or stretches them into shared surfaces that Direct3D
 * 11, Direct3D 12 and OpenGL can read. A D3D9NativeBuffer keeps the surface and its map records,
 * while the pool keeps the shared objects, so buffers of one size reuse them. The Direct3D maps
 * take the pool's lock, adopt the surface's device, settle the size, re-make the shared texture if
 * it no longer fits, then copy and wait. The OpenGL map hands the work to D3D9GLInterop, which
 * reaches the pool's render target through the D3D9SharedTarget interface while the same lock is
 * held.
 */
#include "hwbuffer/d3d9/d3d9_buffer_pool.h"

#include <windows.h>
#include <d3d11.h>
#include <d3d12.h>
#include <d3d9.h>
#include <wrl/client.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "d3d/d3d9_device.h"
#include "hwbuffer/d3d9/d3d9_gl_interop.h"
#include "hwbuffer/d3d9/d3d9_host_copy.h"
#include "hwbuffer/gpu_targets_disabled.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

namespace zel::abi {
namespace {

using Microsoft::WRL::ComPtr;

constexpr const char* kToD3D11 = "zel::abi::D3D9NativeBufferPool::transfer_begin_d3d11";
constexpr const char* kToD3D12 = "zel::abi::D3D9NativeBufferPool::transfer_begin_d3d12";
constexpr FailureSite kCreateTex11{"dev11->CreateTexture2D(&desc11, nullptr, &d3d_.tex11)", 325, kToD3D11};
constexpr FailureSite kAsDxgi{"d3d_.tex11.As(&res)", 327, kToD3D11};
constexpr FailureSite kSharedHandle11{"res->GetSharedHandle(&hshare)", 329, kToD3D11};
constexpr FailureSite kOpenTex9For11{"d3d_.dev->CreateTexture(mp->width[0], mp->height[0], 1, (0x00000001L), "
                                     "D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex9, &hshare)",
                                     332, kToD3D11};
constexpr FailureSite kLevel9For11{"tex9->GetSurfaceLevel(0, &d3d_.surf9)", 334, kToD3D11};
// The same StretchRect call has a site for each path, so a log line tells which map failed.
constexpr FailureSite kStretch11{"d3d_.dev->StretchRect(surface.Get(), &src, d3d_.surf9.Get(), nullptr, D3DTEXF_NONE)",
                                 337, kToD3D11};
constexpr FailureSite kGetDevice12{"cmdBuf->GetDevice(__uuidof(**(&dev12)), IID_PPV_ARGS_Helper(&dev12))", 365,
                                   kToD3D12};
constexpr FailureSite kCreateTex9For12{"d3d_.dev->CreateTexture(mp->width[0], mp->height[0], 1, (0x00000001L), "
                                       "D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex9, &sh)",
                                       378, kToD3D12};
constexpr FailureSite kLevel9For12{"tex9->GetSurfaceLevel(0, &d3d_.surf9)", 380, kToD3D12};
constexpr FailureSite kOpenTex12{"dev12->OpenSharedHandle(sh, __uuidof(**(&d3d_.tex12)), IID_PPV_ARGS_Helper(&d3d_.tex12))",
                                 382, kToD3D12};
constexpr FailureSite kCreateShare{"d3d_.dev->CreateRenderTarget(w, h, has_alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, "
                                   "D3DMULTISAMPLE_NONE, 0, 0, &d3d_.share, &hshare)",
                                   205, "zel::abi::D3D9NativeBufferPool::ensure_d3d"};
constexpr FailureSite kStretchEgl{"d3d_.dev->StretchRect(surface.Get(), &src, d3d_.share.Get(), nullptr, D3DTEXF_NONE)",
                                  227, "zel::abi::D3D9NativeBufferPool::transfer_egl_pbuf"};
constexpr FailureSite kStretchWgl{"d3d_.dev->StretchRect(surface.Get(), &src, d3d_.share.Get(), nullptr, D3DTEXF_NONE)",
                                  148, "zel::abi::D3D9NativeBufferPool::transfer_wgl"};
constexpr FailureSite kStretch12{"d3d_.dev->StretchRect(surface.Get(), &src, d3d_.surf9.Get(), nullptr, D3DTEXF_NONE)",
                                 385, kToD3D12};

// Returns true on failure so that callers can log and leave in one condition. Success codes other
// than S_OK, such as S_FALSE, count as success.
bool failed(const FailureSite& site, HRESULT hr) {
  if (SUCCEEDED(hr)) return false;
  logSystemFailure(LogLevel::Debug, site, uint32_t(hr));
  return true;
}

// A shared texture of the pool: its Direct3D 9 side (the StretchRect target), the consumer's side, and what
// it was made for. Re-made when a map asks for another size or comes from another consumer device.
template <typename Consumer, typename Texture>
struct SharedTexture {
  // surf9 and texture are two views of the same video memory: what StretchRect writes through the
  // first, the consumer reads through the second.
  ComPtr<IDirect3DSurface9> surf9;
  ComPtr<Texture> texture;
  ComPtr<Consumer> device;
  UINT width = 0, height = 0;

  // Devices are compared by address. The reference in device keeps that address from being given
  // to a new device while the entry exists.
  bool fits(Consumer* d, UINT w, UINT h) const { return texture && surf9 && device.Get() == d && width == w && height == h; }
  // Assigning an empty value releases both views and the consumer's device together.
  void reset() { *this = SharedTexture(); }
};

class D3D9NativeBufferPool final : public NativeVideoBufferPool {
 public:
  std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override;
  using NativeVideoBufferPool::getBuffer;

  // The returned pointer carries no reference for the caller; the map record takes its own.
  ID3D11Texture2D* toD3D11(IDirect3DSurface9* surface, MapParameter* param);
  ID3D12Resource* toD3D12(IDirect3DSurface9* surface, MapParameter* param);
  GLMapResult* toGL(IDirect3DSurface9* surface, const void* holder, GLMapResult* result, MapParameter* param);
  // A buffer going: the render target no longer holds its picture (a later buffer may get its address),
  // and its host copy's memory is kept for the next buffer's (a decoder cycles a few surfaces of one size).
  void forget(const void* holder, std::vector<uint8_t>&& hostCopy);
  // Hands out a spare host store, or an empty vector when there is none.
  std::vector<uint8_t> hostStore();

 private:
  // The shared render target, for the OpenGL paths; called under mutex_.
  class RenderTarget final : public D3D9SharedTarget {
   public:
    explicit RenderTarget(D3D9NativeBufferPool& pool) : pool_(pool) {}
    bool target(IDirect3DSurface9* picture, Target* out) override;
    // True when the target already shows this buffer's picture. The holder is compared by address
    // only and is not dereferenced.
    bool holds(const void* holder) const override { return surface && holder_ == holder; }
    bool copy(IDirect3DSurface9* picture, const void* holder, int width, int height, bool wgl) override;
    void forget(const void* holder) {
      if (holder_ == holder) holder_ = nullptr;
    }
    // The handle is only nulled, since a Direct3D 9 share handle is not an NT handle and must not
    // go to CloseHandle. The generation is kept, so numbers do not repeat after a reset.
    void reset() {
      surface.Reset();
      handle = nullptr;
      holder_ = nullptr;
    }

    ComPtr<IDirect3DSurface9> surface;
    HANDLE handle = nullptr;
    UINT width = 0, height = 0;
    // Goes up by one with each surface made, which shows a re-made target even when the new
    // surface has the old one's address.
    uint64_t generation = 0;

   private:
    D3D9NativeBufferPool& pool_;
    const void* holder_ = nullptr;
  };

  // The decoder's device, taken from the surface; a new device drops the shared objects made on the old.
  bool adoptDevice(IDirect3DSurface9* surface);
  // StretchRect of the requested rectangle of surface into target, then the wait for the copy.
  bool copyInto(IDirect3DSurface9* surface, IDirect3DSurface9* target, const MapParameter& param,
                const FailureSite& site);

  // Not recursive: toGL holds it while target and copy are called back, so those and the helpers
  // they use must not lock it again.
  std::mutex mutex_;  // everything below
  ComPtr<IDirect3DDevice9> dev_;
  D3D9ResourceSync sync_;
  SharedTexture<ID3D11Device, ID3D11Texture2D> tex11_;
  SharedTexture<ID3D12Device, ID3D12Resource> tex12_;
  RenderTarget share_{*this};
  std::vector<std::vector<uint8_t>> spareHostStores_;
  D3D9GLInterop gl_;  // after share_: per-context resources refer to the target
};

class D3D9NativeBuffer final : public NativeVideoBuffer {
 public:
  // The ComPtr adds the buffer's own reference to the surface.
  D3D9NativeBuffer(IDirect3DSurface9* surface, std::shared_ptr<D3D9NativeBufferPool> pool,
                   std::function<void()> release)
      : surface_(surface), pool_(std::move(pool)), release_(std::move(release)) {}
  ~D3D9NativeBuffer() override {
    // The pool forgets this address while it still belongs to this buffer. The release function
    // then runs with the surface still referenced, as surface_ is destroyed only after this body.
    pool_->forget(this, std::move(hostCopy_));
    if (release_) release_();
    pool_.reset();
  }

  void* map(Type target, MapParameter* param) override {
    MapParameter local;
    if (!param) param = &local;
    switch (target) {
      // Gives the address of the stored pointer, an IDirect3DSurface9**, whereas getBuffer takes
      // the surface itself. The address is good for the buffer's life.
      case Native: return surface_.GetAddressOf();
      case HostMemory: return mapHost(param);
      case GL:
        if (gpuTargetsDisabled()) return nullptr;
        return pool_->toGL(surface_.Get(), this, &gl_, param);
      case D3D11: {
        if (gpuTargetsDisabled()) return nullptr;
        // Cleared first, so a failed map does not leave the earlier texture in the record.
        d3d11_ = D3D11MapResult();
        ID3D11Texture2D* texture = pool_->toD3D11(surface_.Get(), param);
        if (!texture) return nullptr;
        // This reference keeps the texture alive when the pool re-makes its own for another size
        // or device. The pool has one such texture, so a later map of the same size and device,
        // even from another buffer, draws into it.
        texture11_ = texture;
        d3d11_.textures[0] = texture;
        return &d3d11_;
      }
      case D3D12: {
        if (gpuTargetsDisabled()) return nullptr;
        d3d12_ = D3D12MapResult();
        ID3D12Resource* resource = pool_->toD3D12(surface_.Get(), param);
        if (!resource) return nullptr;
        resource12_ = resource;
        d3d12_.resources[0] = resource;
        d3d12_.planeCount = 1;
        return &d3d12_;
      }
      default: return nullptr;
    }
  }
  // Host memory and OpenGL have nothing to drop here: the host copy stays valid after its unmap,
  // until the buffer ends.
  void unmap(Type target) override {
    if (target == D3D11) {
      d3d11_ = D3D11MapResult();
      texture11_.Reset();
    } else if (target == D3D12) {
      d3d12_ = D3D12MapResult();
      resource12_.Reset();
    }
  }
  bool refCounted() const override { return true; }
  bool present() override { return false; }
  Type type() override { return Native; }

 private:
  // The first host map copies the surface; later ones hand out the same copy.
  void* mapHost(MapParameter* param) {
    // The first plane pointer doubles as the mark that a copy exists. A later map gets the first
    // copy's format and size whatever it asks for: after a 1920x1080 copy, a request for 640x360
    // comes back as 1920x1080.
    if (host_.planes[0]) {
      // The copy's description, leaving the caller's other fields (device, colour) as they are.
      param->format = hostParam_.format;
      std::copy(std::begin(hostParam_.width), std::end(hostParam_.width), std::begin(param->width));
      std::copy(std::begin(hostParam_.height), std::end(hostParam_.height), std::begin(param->height));
      std::copy(std::begin(hostParam_.stride), std::end(hostParam_.stride), std::begin(param->stride));
      return &host_;
    }
    // A recycled store still holds an older picture's bytes and may have another size; an empty
    // one is the normal start for a new pool.
    hostCopy_ = pool_->hostStore();
    if (!copySurfaceToHost(surface_.Get(), param, &hostCopy_, host_.planes)) return nullptr;
    // Kept only after a successful copy, as the description that later host maps report.
    hostParam_ = *param;
    return &host_;
  }

  ComPtr<IDirect3DSurface9> surface_;
  std::shared_ptr<D3D9NativeBufferPool> pool_;
  std::function<void()> release_;
  std::vector<uint8_t> hostCopy_;
  HostMapResult host_;
  MapParameter hostParam_;
  D3D11MapResult d3d11_;
  ComPtr<ID3D11Texture2D> texture11_;  // the record's reference on the pool's texture
  D3D12MapResult d3d12_;
  ComPtr<ID3D12Resource> resource12_;
  GLMapResult gl_;
};

std::shared_ptr<NativeVideoBuffer> D3D9NativeBufferPool::getBuffer(void* resource, std::function<void()> release) {
  auto* surface = static_cast<IDirect3DSurface9*>(resource);
  if (!surface) return {};  // the release function goes unrun, as for every pool
  std::shared_ptr<D3D9NativeBufferPool> self;
  try {
    // shared_from_this gives the base type. The cast down is valid because this object is a
    // D3D9NativeBufferPool, and the buffer needs that type for calls such as toD3D11 and forget.
    self = std::static_pointer_cast<D3D9NativeBufferPool>(shared_from_this());
  } catch (const std::bad_weak_ptr&) {
    std::clog << LogLevel::Warning << "D3D9 pool: a pool not held by a shared pointer makes no buffers" << std::endl;
    return {};
  }
  return std::make_shared<D3D9NativeBuffer>(surface, std::move(self), std::move(release));
}

// Call with mutex_ held, before any use of dev_. On failure the previous device and its shared
// objects stay as they were.
bool D3D9NativeBufferPool::adoptDevice(IDirect3DSurface9* surface) {
  ComPtr<IDirect3DDevice9> device;
  if (FAILED(surface->GetDevice(&device)) || !device) {
    std::clog << LogLevel::Debug << "D3D9 pool: the surface has no device" << std::endl;
    return false;
  }
  // The Direct3D 9 sides of the shared objects belong to the old device, and StretchRect cannot
  // mix surfaces of two devices, so each is dropped before dev_ changes.
  if (device != dev_) {
    tex11_.reset();
    tex12_.reset();
    share_.reset();
    dev_ = device;
    dev_->AddRef();  // setDevice takes over a reference
    sync_.setDevice(dev_.Get());
  }
  return true;
}

bool D3D9NativeBufferPool::copyInto(IDirect3DSurface9* surface, IDirect3DSurface9* target, const MapParameter& param,
                                    const FailureSite& site) {
  // The source is the top left part of the surface, and the null target rectangle means the whole
  // target. The Direct3D 11 and 12 targets are made at the requested size, so there pixels go
  // across one to one and only the format changes.
  const RECT src{0, 0, param.width[0], param.height[0]};
  if (failed(site, dev_->StretchRect(surface, &src, target, nullptr, D3DTEXF_NONE))) return false;
  // StretchRect only queues the copy. Without the wait another API could read the shared memory
  // before the picture is in it.
  sync_.wait(target);
  return true;
}

// The requested size, or the surface's where none was asked for.
bool requestedSize(IDirect3DSurface9* surface, MapParameter* param) {
  // Each dimension is filled in separately: a request of 640x0 on a 1920x1080 surface becomes
  // 640x1080. The result is written back to param, so the caller learns the size used.
  if (param->width[0] >= 1 && param->height[0] >= 1) return true;
  D3DSURFACE_DESC desc{};
  if (FAILED(surface->GetDesc(&desc))) return false;
  if (param->width[0] < 1) param->width[0] = int32_t(desc.Width);
  if (param->height[0] < 1) param->height[0] = int32_t(desc.Height);
  return true;
}

// Direct3D 11 makes the texture here and Direct3D 9 opens it through the share handle. A map with
// the same device and size skips that and only copies.
ID3D11Texture2D* D3D9NativeBufferPool::toD3D11(IDirect3DSurface9* surface, MapParameter* param) {
  auto* dev11 = static_cast<ID3D11Device*>(param->device);
  if (!dev11) {
    std::clog << LogLevel::Debug << "D3D9 pool: a Direct3D 11 map needs the consumer's device" << std::endl;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!adoptDevice(surface) || !requestedSize(surface, param)) return nullptr;
  const UINT w = UINT(param->width[0]), h = UINT(param->height[0]);
  if (!tex11_.fits(dev11, w, h)) {
    // Dropped before the new one is made, so a failure below leaves an empty entry and the next
    // map tries again.
    tex11_.reset();
    D3D11_TEXTURE2D_DESC desc11{};
    desc11.Width = w;
    desc11.Height = h;
    desc11.MipLevels = 1;
    desc11.ArraySize = 1;
    // The same byte order as D3DFMT_X8R8G8B8 below; the two descriptions must agree in format,
    // size and their single mip level for the open to work.
    desc11.Format = DXGI_FORMAT_B8G8R8X8_UNORM;
    desc11.SampleDesc.Count = 1;
    desc11.Usage = D3D11_USAGE_DEFAULT;
    desc11.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    // Without this flag the texture has no share handle for GetSharedHandle to return.
    desc11.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    ComPtr<ID3D11Texture2D> texture;
    if (failed(kCreateTex11, dev11->CreateTexture2D(&desc11, nullptr, &texture))) return nullptr;
    ComPtr<IDXGIResource> res;
    if (failed(kAsDxgi, texture.As(&res))) return nullptr;
    HANDLE hshare = nullptr;
    if (failed(kSharedHandle11, res->GetSharedHandle(&hshare))) return nullptr;
    // Without a handle Direct3D 9 would make a new texture instead of opening this one.
    if (!hshare) return failed(kSharedHandle11, E_HANDLE), nullptr;
    ComPtr<IDirect3DTexture9> tex9;
    // A non-null handle makes CreateTexture open the existing texture, so both APIs end up on the
    // same memory.
    if (failed(kOpenTex9For11, dev_->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                   &tex9, &hshare))) {
      return nullptr;
    }
    ComPtr<IDirect3DSurface9> surf9;
    if (failed(kLevel9For11, tex9->GetSurfaceLevel(0, &surf9))) return nullptr;
    // Stored only once both sides exist, so fits never accepts a half-made pair.
    tex11_ = {surf9, texture, dev11, w, h};
  }
  if (!copyInto(surface, tex11_.surf9.Get(), *param, kStretch11)) return nullptr;
  param->format = PixelFormat::rgb0;
  return tex11_.texture.Get();
}

ID3D12Resource* D3D9NativeBufferPool::toD3D12(IDirect3DSurface9* surface, MapParameter* param) {
  // Just GetDevice is called on the consumer's object, so the common base interface of Direct3D 12
  // device children is enough. Nothing is queued on it, because copyInto waits for the copy
  // itself.
  auto* child = static_cast<ID3D12DeviceChild*>(param->device);
  if (!child) {
    std::clog << LogLevel::Debug << "D3D9 pool: a Direct3D 12 map needs the consumer's command queue" << std::endl;
    return nullptr;
  }
  ComPtr<ID3D12Device> dev12;
  if (failed(kGetDevice12, child->GetDevice(IID_PPV_ARGS(&dev12)))) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!adoptDevice(surface) || !requestedSize(surface, param)) return nullptr;
  const UINT w = UINT(param->width[0]), h = UINT(param->height[0]);
  if (!tex12_.fits(dev12.Get(), w, h)) {
    tex12_.reset();
    ComPtr<IDirect3DTexture9> tex9;
    // Null on entry, which asks CreateTexture for a new shared texture and its handle. The
    // direction is the reverse of toD3D11: Direct3D 9 makes the texture and Direct3D 12 opens it.
    HANDLE sh = nullptr;
    if (failed(kCreateTex9For12, dev_->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                     &tex9, &sh))) {
      return nullptr;
    }
    ComPtr<IDirect3DSurface9> surf9;
    if (failed(kLevel9For12, tex9->GetSurfaceLevel(0, &surf9))) return nullptr;
    ComPtr<ID3D12Resource> tex12;
    // A missing handle is reported as E_HANDLE under the same site, without calling
    // OpenSharedHandle.
    if (failed(kOpenTex12, sh ? dev12->OpenSharedHandle(sh, IID_PPV_ARGS(&tex12)) : E_HANDLE)) return nullptr;
    tex12_ = {surf9, tex12, dev12, w, h};
  }
  if (!copyInto(surface, tex12_.surf9.Get(), *param, kStretch12)) return nullptr;
  param->format = PixelFormat::rgb0;
  return tex12_.texture.Get();
}

// At most eight stores are kept; with eight already there, hostCopy is not moved from and its
// memory goes with the buffer. A buffer that was not mapped to host memory brings no capacity and
// adds nothing.
void D3D9NativeBufferPool::forget(const void* holder, std::vector<uint8_t>&& hostCopy) {
  constexpr size_t kSpareStores = 8;
  std::lock_guard<std::mutex> lock(mutex_);
  share_.forget(holder);
  if (hostCopy.capacity() && spareHostStores_.size() < kSpareStores) spareHostStores_.push_back(std::move(hostCopy));
}

std::vector<uint8_t> D3D9NativeBufferPool::hostStore() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spareHostStores_.empty()) return {};
  // The store returned last is taken first. It is moved out before pop_back destroys its slot, so
  // the allocation survives.
  std::vector<uint8_t> store = std::move(spareHostStores_.back());
  spareHostStores_.pop_back();
  return store;
}

GLMapResult* D3D9NativeBufferPool::toGL(IDirect3DSurface9* surface, const void* holder, GLMapResult* result,
                                        MapParameter* param) {
  // Held for the whole map, so another thread cannot re-make or redraw the target between the
  // steps of this one.
  std::lock_guard<std::mutex> lock(mutex_);
  return gl_.map(share_, surface, holder, result, param);
}

bool D3D9NativeBufferPool::RenderTarget::target(IDirect3DSurface9* picture, Target* out) {
  if (!pool_.adoptDevice(picture)) return false;
  D3DSURFACE_DESC desc{};
  if (FAILED(picture->GetDesc(&desc))) return false;
  // Even sizes: the chroma of an odd-sized picture has no last column or row to stretch.
  const UINT w = desc.Width & ~1u, h = desc.Height & ~1u;
  // The device needs no test here, because adoptDevice has already reset the surface if it
  // changed.
  if (!surface || width != w || height != h) {
    reset();
    HANDLE hshare = nullptr;
    if (failed(kCreateShare, pool_.dev_->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                            &surface, &hshare))) {
      surface.Reset();
      return false;
    }
    handle = hshare;
    width = w;
    height = h;
    // Counted only after a successful creation, so a failed attempt does not look like a new
    // target.
    ++generation;
  }
  *out = {pool_.dev_.Get(), surface.Get(), handle, width, height, generation};
  return true;
}

bool D3D9NativeBufferPool::RenderTarget::copy(IDirect3DSurface9* picture, const void* holder, int w, int h, bool wgl) {
  MapParameter area;
  // Keeps the source rectangle within the rounded size: for a width of 1921 and a target 1920
  // wide, 1920 columns are copied.
  area.width[0] = std::min<int>(w, int(width));
  area.height[0] = std::min<int>(h, int(height));
  // Cleared before the copy, since a failed one leaves the target's content uncertain; holds is
  // true again only after success. The wgl flag chooses nothing but the failure site.
  holder_ = nullptr;
  if (!pool_.copyInto(picture, surface.Get(), area, wgl ? kStretchWgl : kStretchEgl)) return false;
  holder_ = holder;
  return true;
}

// Pools have to come from make_shared here too, as getBuffer depends on shared_from_this.
void registerD3D9BufferPool() {
  NativeVideoBufferPool::registerOnce("D3D9", [] { return std::make_shared<D3D9NativeBufferPool>(); });
}

}  // namespace

// The function itself is local to this file, so other files reach it only through this pointer.
void (*const d3d9BufferPoolRegistration)() = registerD3D9BufferPool;

// Tests the object's real type rather than a registered name; the class is local to this file, so
// the test has to be here.
bool isD3D9BufferPool(const NativeVideoBufferPool& pool) {
  return dynamic_cast<const D3D9NativeBufferPool*>(&pool) != nullptr;
}

}  // namespace zel::abi
