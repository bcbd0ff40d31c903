/*
 * Wraps a decoder's Direct3D 12 picture in a buffer and opens it to consumers without copying the
 * pixels. getBuffer copies the picture's description into a D3D12Buffer, and map branches to
 * mapD3D11 or mapD3D12, which first drop that target's earlier record and store the new one last.
 * Ordering against the producer uses the fence when there is one and the synchronisation object
 * otherwise; with neither, the picture counts as finished. The returned records live inside the
 * buffer, so a consumer's pointer dies at unmap, at the next map of that target or with the
 * buffer.
 */
#include "hwbuffer/d3d12/d3d12_buffer_pool.h"

#include <windows.h>
#include <d3d11_1.h>
#include <d3d12.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "core/log.h"
#include "d3d/dxgi_format_table.h"
#include "hwbuffer/d3d12/d3d12_fence_wait.h"
#include "hwbuffer/d3d12/mf_d3d12_sync.h"
#include "hwbuffer/gpu_targets_disabled.h"
#include "zel/d3d12_native_resource.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

namespace zel::abi {
namespace {

constexpr const char* kMapD3D11 = "zel::abi::D3D12BufferPool::transfer_begin_d3d11";
constexpr const char* kMapD3D12 = "zel::abi::D3D12BufferPool::transfer_begin_d3d12";
constexpr FailureSite kAsDevice11{"dev.As(&dev11)", 115, kMapD3D11};
constexpr FailureSite kGetDevice12{"sw->ptr->GetDevice(__uuidof(**(&dev12)), IID_PPV_ARGS_Helper(&dev12))", 117,
                                   kMapD3D11};
constexpr FailureSite kShareResource{"dev12->CreateSharedHandle(sw->ptr, nullptr, (0x10000000L), nullptr, &sh)", 120,
                                     kMapD3D11};
constexpr FailureSite kOpenShared{"dev11->OpenSharedResource1(sh, __uuidof(**(&tex11)), IID_PPV_ARGS_Helper(&tex11))",
                                  121, kMapD3D11};
constexpr FailureSite kReadyWait{"sw->mfsync->EnqueueResourceReadyWait(cmdQ)", 175, kMapD3D12};

// A Direct3D 11 consumer reading a picture the producer has not finished sees garbage; it gets at most
// this long on the CPU.
constexpr DWORD kCpuWaitMs = 10000;

void logFailure(const FailureSite& site, HRESULT hr) {
  logSystemFailure(LogLevel::Debug, site, static_cast<uint32_t>(hr));
}

// The address pairs a pool's creation line with its destruction line. Text beyond 159 characters
// is cut by snprintf.
void logLifetime(const void* pool, const char* function) {
  char line[160];
  std::snprintf(line, sizeof line, "%p->%s\n", pool, function);
  std::clog << LogLevel::Debug << line << std::endl;
}

int32_t pixelFormatOf(DXGI_FORMAT dxgi) {
  VideoFormat format;
  videoFormatFromDXGI(format, static_cast<uint32_t>(dxgi));
  return static_cast<int32_t>(format.format());
}

// Takes the pointer by reference and nulls it, so a second call on the same pointer does nothing.
template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

class D3D12BufferPool final : public NativeVideoBufferPool {
 public:
  D3D12BufferPool() { logLifetime(this, "zel::abi::D3D12BufferPool::D3D12BufferPool"); }
  ~D3D12BufferPool() override { logLifetime(this, "zel::abi::D3D12BufferPool::~D3D12BufferPool"); }

  std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override;
  using NativeVideoBufferPool::getBuffer;
};

// What a Direct3D 11 map hands out, and the handles behind it (closed with it).
struct D3D11Map {
  D3D11MapResult record;
  HANDLE resourceHandle = nullptr;

  // The fence is held as an NT handle rather than a COM reference, so it is closed, not released.
  // A consumer has to open it before the unmap, which ends here.
  ~D3D11Map() {
    for (ID3D11Texture2D*& t : record.ownedTextures) release(t);
    if (record.fence) CloseHandle(record.fence);
    if (resourceHandle) CloseHandle(resourceHandle);
  }
};

struct D3D12Map {
  D3D12MapResult record;
  // Balances the AddRef that mapD3D12 takes for its record.
  ~D3D12Map() {
    for (ID3D12Resource*& r : record.ownedResources) release(r);
  }
};

class D3D12Buffer final : public NativeVideoBuffer {
 public:
  // The picture is copied by value, so the caller's struct may go after getBuffer. The pointers in
  // it get references of their own here and lose them in the destructor.
  D3D12Buffer(const D3D12NativeResource& picture, std::shared_ptr<NativeVideoBufferPool> pool,
              std::function<void()> release)
      : picture_(picture), pool_(std::move(pool)), release_(std::move(release)) {
    picture_.resource->AddRef();
    // The fence is held too: the producer may let go of it before the consumer maps.
    if (picture_.fence) picture_.fence->AddRef();
    if (picture_.sync) picture_.sync->AddRef();
  }
  ~D3D12Buffer() override {
    // The maps go first, then the release function runs while the buffer still holds its
    // references, so the resource is alive during the producer's callback. Dropping pool_ destroys
    // the pool when this was its last owner.
    d3d11_.reset();
    d3d12_.reset();
    if (release_) release_();
    pool_.reset();
    release(picture_.resource);
    release(picture_.fence);
    release(picture_.sync);
  }

  void* map(Type target, MapParameter* param) override {
    switch (target) {
      // Lends the buffer's own description: no reference is added, and the pointer is good for the
      // buffer's life.
      case Native: return &picture_;
      case D3D11:
      case D3D12: {
        if (gpuTargetsDisabled()) return nullptr;
        // Without a param the map still runs on a default one, and the pixel format written to it
        // is lost to the caller.
        MapParameter local;
        return target == D3D11 ? mapD3D11(param ? param : &local) : mapD3D12(param ? param : &local);
      }
      default: return nullptr;
    }
  }
  void unmap(Type target) override {
    if (target == D3D11) d3d11_.reset();
    if (target == D3D12) d3d12_.reset();
  }
  bool refCounted() const override { return true; }
  bool present() override { return false; }
  Type type() override { return Native; }

 private:
  void* mapD3D11(MapParameter* param);
  void* mapD3D12(MapParameter* param);
  // Until the picture is finished a Direct3D 11 consumer must wait: a shared fence in the record, or a wait
  // here. False when neither is possible.
  bool orderD3D11Consumer(D3D11MapResult* record);

  D3D12NativeResource picture_;
  std::shared_ptr<NativeVideoBufferPool> pool_;
  std::function<void()> release_;
  std::unique_ptr<D3D11Map> d3d11_;
  std::unique_ptr<D3D12Map> d3d12_;
};

std::shared_ptr<NativeVideoBuffer> D3D12BufferPool::getBuffer(void* resource, std::function<void()> release) {
  const auto* picture = static_cast<const D3D12NativeResource*>(resource);
  if (!picture || !picture->resource) return {};  // the release function goes unrun, as for every pool
  std::shared_ptr<NativeVideoBufferPool> self;
  try {
    // Each buffer shares ownership of its pool, which needs an existing shared_ptr; without one
    // shared_from_this throws.
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    std::clog << LogLevel::Warning << "D3D12 pool: a pool not held by a shared pointer makes no buffers" << std::endl;
    return {};
  }
  return std::make_shared<D3D12Buffer>(*picture, std::move(self), std::move(release));
}

bool D3D12Buffer::orderD3D11Consumer(D3D11MapResult* record) {
  if (picture_.fence) {
    // With the fence at 7 and fenceValue 9, a fence that can be shared gives the record a handle
    // and the value 9; one that cannot blocks here until 9 is reached. At 9 or more the record
    // gets a null handle and 0, so there is nothing to wait for.
    const FenceHandOff handOff = handOffFence(picture_.fence, picture_.fenceValue, shareFence, kCpuWaitMs);
    record->fence = handOff.sharedFence;
    record->fenceValue = handOff.value;
    return handOff.ready;
  }
  if (picture_.sync) {
    return waitForEvent("sw->mfsync->SignalEventOnResourceReady(event)",
                        [this](HANDLE event) { return picture_.sync->SignalEventOnResourceReady(event); },
                        kCpuWaitMs);
  }
  return true;
}

void* D3D12Buffer::mapD3D11(MapParameter* param) {
  d3d11_.reset();
  auto* device = static_cast<ID3D11Device*>(param->device);
  if (!device) {
    std::clog << LogLevel::Debug << "D3D12 pool: a Direct3D 11 map needs the consumer's device" << std::endl;
    return nullptr;
  }
  const D3D12_RESOURCE_DESC desc = picture_.resource->GetDesc();
  ID3D11Device1* device1 = nullptr;
  // OpenSharedResource1, which takes the NT handles that Direct3D 12 creates, is a method of
  // ID3D11Device1; the plain device interface lacks it.
  HRESULT hr = device->QueryInterface(__uuidof(ID3D11Device1), reinterpret_cast<void**>(&device1));
  if (FAILED(hr)) return logFailure(kAsDevice11, hr), nullptr;
  std::unique_ptr<ID3D11Device1, void (*)(ID3D11Device1*)> dev11(device1, [](ID3D11Device1* d) { d->Release(); });
  ID3D12Device* device12 = nullptr;
  hr = picture_.resource->GetDevice(__uuidof(ID3D12Device), reinterpret_cast<void**>(&device12));
  if (FAILED(hr)) return logFailure(kGetDevice12, hr), nullptr;
  auto map = std::make_unique<D3D11Map>();
  // The handle goes straight into map, so each later failure return closes it through ~D3D11Map.
  // After a failed creation it is set back to null to keep the destructor from closing it.
  hr = device12->CreateSharedHandle(picture_.resource, nullptr, GENERIC_ALL, nullptr, &map->resourceHandle);
  device12->Release();
  if (FAILED(hr)) {
    map->resourceHandle = nullptr;
    return logFailure(kShareResource, hr), nullptr;
  }
  ID3D11Texture2D* texture = nullptr;
  hr = dev11->OpenSharedResource1(map->resourceHandle, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
  if (FAILED(hr)) return logFailure(kOpenShared, hr), nullptr;
  map->record.textures[0] = texture;
  // OpenSharedResource1 gave one reference, and ownedTextures carries it. The entry in textures is
  // the same pointer without a reference, so just one Release follows.
  map->record.ownedTextures[0] = texture;
  map->record.planeCount = 1;
  map->record.arrayIndex = static_cast<int32_t>(picture_.subresource);
  // This is the last step that can fail, and it comes before param and d3d11_ change: on false the
  // local map closes its handles and releases the texture.
  if (!orderD3D11Consumer(&map->record)) return nullptr;
  param->format = pixelFormatOf(desc.Format);
  d3d11_ = std::move(map);
  return &d3d11_->record;
}

void* D3D12Buffer::mapD3D12(MapParameter* param) {
  d3d12_.reset();
  auto* queue = static_cast<ID3D12CommandQueue*>(param->device);
  // A fence at 7 with fenceValue 9 is behind; at 9 it is not, and then a map without a queue
  // succeeds. The synchronisation object is not asked whether it is ready, so a picture that has
  // only that needs a queue each time.
  const bool fenceBehind = picture_.fence && picture_.fence->GetCompletedValue() < picture_.fenceValue;
  const bool syncToWait = !picture_.fence && picture_.sync;
  if (!queue && (fenceBehind || syncToWait)) {
    std::clog << LogLevel::Debug
              << "D3D12 pool: the picture is not finished and no command queue was given to wait on it" << std::endl;
    return nullptr;
  }
  const D3D12_RESOURCE_DESC desc = picture_.resource->GetDesc();
  if (fenceBehind) {
    // Puts the wait on the consumer's queue and returns at once; command lists submitted to that
    // queue afterwards start only when the fence reaches fenceValue.
    const HRESULT hr = queue->Wait(picture_.fence, picture_.fenceValue);
    if (FAILED(hr)) {
      std::clog << LogLevel::Debug << ZEL_SYSTEM_FAILURE_TEXT("cmdQ->Wait(fence, value)", hr) << std::endl;
      return nullptr;
    }
  } else if (syncToWait) {
    const HRESULT hr = picture_.sync->EnqueueResourceReadyWait(queue);
    if (FAILED(hr)) logFailure(kReadyWait, hr);
  }
  param->format = pixelFormatOf(desc.Format);
  auto map = std::make_unique<D3D12Map>();
  picture_.resource->AddRef();
  map->record.resources[0] = picture_.resource;
  map->record.ownedResources[0] = picture_.resource;
  map->record.planeCount = 1;
  map->record.arrayIndex = static_cast<int32_t>(picture_.subresource);
  d3d12_ = std::move(map);
  return &d3d12_->record;
}

// The factory has to use make_shared, because getBuffer makes no buffers for a pool without a
// shared_ptr owner.
void registerD3D12BufferPool() {
  NativeVideoBufferPool::registerOnce("D3D12", [] { return std::make_shared<D3D12BufferPool>(); });
}

}  // namespace

// The header's extern declaration gives this const pointer external linkage; without it the
// pointer would be local to this file and users would not link.
void (*const d3d12BufferPoolRegistration)() = registerD3D12BufferPool;

}  // namespace zel::abi
