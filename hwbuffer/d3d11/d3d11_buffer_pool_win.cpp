/*
 * Wraps decoded Direct3D 11 pictures as buffers and hands them out as a native record, host
 * memory, a GL texture, or a Direct3D 11 or 12 resource. getBuffer ties a texture slice to a
 * buffer that holds the pool by shared pointer; the buffer's map then picks the target and calls
 * back into the pool for the work. The pool keeps the costly shared objects: one staging texture,
 * one video processor with its BGRA output, and one copy texture for Direct3D 12. Because these
 * are shared, the pool tracks which buffer has the staging texture mapped and whose picture the
 * processor output holds. What a Direct3D map hands out belongs to the buffer until its next
 * Direct3D map, the matching unmap or its destruction.
 */
#include "hwbuffer/d3d11/d3d11_buffer_pool.h"

#include <d3d12.h>
#include <dxgi1_2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>

#include "core/format_string.h"
#include "d3d/com_adopt.h"
#include "d3d/d3d_debug.h"
#include "d3d/d3d_log.h"
#include "d3d/dx_sync.h"
#include "d3d/dxgi_format_table.h"
#include "d3d/shared_device.h"
#include "hwbuffer/d3d11/d3d11_host_layout.h"
#include "hwbuffer/d3d11/d3d11_pool_registration.h"
#include "hwbuffer/gpu_targets_disabled.h"
#include "zel/d3d_resources.h"

namespace zel::d3d11 {

using Microsoft::WRL::ComPtr;
using abi::LogLevel;

namespace {

// Both bits have to be present: a format reporting only 0x20 (2D texture) masks to 0x20, not
// 0x220, and goes through the video processor instead.
constexpr UINT kSampleable = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;  // 0x220
constexpr DWORD kSharedRead = 0x80000000;  // DXGI_SHARED_RESOURCE_READ
constexpr int32_t kRgb0 = 176;

// An unset variable and text that does not start with a number both read as off, since atoi gives
// 0 for the latter: "1" and "2" turn the flag on, "0" and "yes" do not.
bool envFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) != 0;
}

// Makes mapD3D11 skip handing out the decoder texture and convert to RGB even when the format can
// be sampled. The variable is read on the first call only, so changing it later has no effect.
bool d3d11RgbForced() {
  static const bool on = envFlag("D3D11_D3D11_RGB");
  return on;
}

// Read once, like the flag above, but from a different variable and with a different result:
// mapD3D12 has no RGB conversion, so setting it makes that map fail.
bool d3d12RgbForced() {
  static const bool on = envFlag("D3D11_RGB");
  return on;
}

// A null device gives a null context. Callers that use the result unchecked must already know that
// the device exists.
ComPtr<ID3D11DeviceContext> contextOf(ID3D11Device* device) {
  ComPtr<ID3D11DeviceContext> ctx;
  if (device) device->GetImmediateContext(ctx.GetAddressOf());
  return ctx;
}

// trace consumes a reference.
void traceHeld(IUnknown* object, const char* name) {
  object->AddRef();
  trace(object, name);
}

// The LUID of device's adapter; false (logged with texts) when a step fails.
bool adapterLuid(ID3D11Device* device, LUID* out, const char* asText) {
  constexpr const char* tag = "D3D11BufferPool::map";
  ComPtr<IDXGIDevice> dxdev;
  HRESULT hr = device->QueryInterface(IID_PPV_ARGS(&dxdev));
  // The comma expression logs first and then yields false, so each failed step is one return
  // statement. The output is written only after every step has succeeded.
  if (FAILED(hr)) return ZEL_D3D_FAILED(tag, asText, hr), false;
  ComPtr<IDXGIAdapter> adapter;
  hr = dxdev->GetAdapter(adapter.GetAddressOf());
  if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "dxdev->GetAdapter(&adapter)", hr), false;
  DXGI_ADAPTER_DESC ad{};
  hr = adapter->GetDesc(&ad);
  if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "adapter->GetDesc(&ad)", hr), false;
  *out = ad.AdapterLuid;
  return true;
}

bool sameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

abi::VideoFormat formatOf(DXGI_FORMAT dxgi) {
  abi::VideoFormat format(abi::PixelFormat::unknown);
  videoFormatFromDXGI(format, static_cast<uint32_t>(dxgi));
  return format;
}

// Ids start at 1 because outputHolds_ uses 0 for "no picture". They are not reused, so a new
// buffer allocated at a destroyed buffer's address is not mistaken for the one already converted.
uint64_t nextBufferId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

}  // namespace

// GetDevice returns an added reference, which the ComPtr owns. A null child gives a null device.
Microsoft::WRL::ComPtr<ID3D11Device> deviceOf(ID3D11DeviceChild* child) {
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  if (child) child->GetDevice(device.GetAddressOf());
  return device;
}

namespace {

// The texture's IDXSync when its device has fences. Without them there is nothing to signal or wait for,
// and attaching would fail (logged) for every picture.
ComPtr<D3D::IDXSync> fencedSync(ID3D11Texture2D* texture) {
  ComPtr<ID3D11Device> device = deviceOf(texture);
  ComPtr<ID3D11Device5> dev5;
  if (!device || FAILED(device.As(&dev5))) return nullptr;
  return adoptReference(D3D::EnsureResourceSync(texture));
}

// The consumer waits (on its immediate context) for the producer's work on the slot.
void consumerWaits(ID3D11Texture2D* texture, ID3D11Device* consumer, UINT slot) {
  ComPtr<D3D::IDXSync> sync = fencedSync(texture);
  ComPtr<ID3D11DeviceContext> ctx = contextOf(consumer);
  if (sync && ctx) sync->WaitWritten(ctx.Get(), slot, 0);
}

}  // namespace

// ---- buffer

D3D11Buffer::D3D11Buffer(std::shared_ptr<D3D11BufferPool> pool, ID3D11Texture2D* texture, int32_t subresource,
                         std::function<void()> release)
    : id_(nextBufferId()), owner_(texture), pool_(std::move(pool)), release_(std::move(release)) {
  // This record is what a Native map returns, so the pointer a caller gets from that map is valid
  // only as long as the buffer.
  record_.texture = texture;
  record_.subresource = subresource;
}

// The order matters. The host map ends first, or the pool would keep a hostHolder_ pointing at a
// dead buffer. The Direct3D results go next, then the wait on readers of this slot, and release_
// runs last, once the buffer has finished with the texture. pool_ is still valid here because the
// buffer shares ownership of it.
D3D11Buffer::~D3D11Buffer() {
  pool_->unmapHost(*this);
  dropD3DResults();
  if (ComPtr<D3D::IDXSync> sync = fencedSync(record_.texture))
    sync->WaitRead(static_cast<UINT>(record_.subresource), 0);
  if (release_) release_();
}

// Gives back the references and the NT handle that mapD3D11 and mapD3D12 stored in the results.
// Only the owned arrays are released; the textures and resources arrays repeat the same pointers
// without a reference of their own. Resetting the results makes a second call do nothing.
void D3D11Buffer::dropD3DResults() {
  if (d3d11_) {
    for (ID3D11Texture2D* t : d3d11_->ownedTextures)
      if (t) t->Release();
    d3d11_.reset();
  }
  if (d3d12_) {
    for (ID3D12Resource* r : d3d12_->ownedResources)
      if (r) r->Release();
    if (d3d12_->sharedHandle) CloseHandle(d3d12_->sharedHandle);
    d3d12_.reset();
  }
}

void* D3D11Buffer::map(Type target, abi::MapParameter* param) {
  // Stands in for a missing parameter block so that the pool's map methods can read and write
  // param without a check. Whatever they write there is lost when map returns.
  abi::MapParameter none;
  if (!param) param = &none;
  switch (target) {
    case Native:
      return &record_;
    case HostMemory:
      return pool_->mapHost(*this, param);
    case GL:
      if (gpuTargetsDisabled()) return nullptr;
      return pool_->mapGL(*this, param, &gl_) ? &gl_ : nullptr;
    case D3D11:
      return mapDevice(d3d11_, param, &D3D11BufferPool::mapD3D11);
    case D3D12:
      return mapDevice(d3d12_, param, &D3D11BufferPool::mapD3D12);
    default:
      return nullptr;
  }
}

// Shared path of the two Direct3D targets. It drops both earlier results, not just the one in
// slot, so a D3D12 map ends a D3D11 result of the same buffer and the reverse. The new result is
// in place before fill runs, so if fill fails, dropD3DResults also frees what it had already
// stored.
template <typename Result>
void* D3D11Buffer::mapDevice(std::unique_ptr<Result>& slot, abi::MapParameter* param,
                             bool (D3D11BufferPool::*fill)(D3D11Buffer&, abi::MapParameter*, Result*)) {
  if (gpuTargetsDisabled()) return nullptr;
  dropD3DResults();
  slot = std::make_unique<Result>();
  if ((pool_.get()->*fill)(*this, param, slot.get())) return slot.get();
  dropD3DResults();
  return nullptr;
}

void D3D11Buffer::unmap(Type target) {
  // Runs for every target, but it does nothing unless this buffer is the one holding the staging
  // texture.
  pool_->unmapHost(*this);
  if (target == GL) pool_->unmapGL();
  if (target == D3D11 || target == D3D12) dropD3DResults();
}

// ---- pool

D3D11BufferPool::D3D11BufferPool() {
  std::clog << LogLevel::Debug << formatString("%p->%s", static_cast<void*>(this), "D3D11BufferPool") << std::endl;
}

D3D11BufferPool::~D3D11BufferPool() {
  std::clog << LogLevel::Debug << formatString("%p->%s", static_cast<void*>(this), "~D3D11BufferPool") << std::endl;
}

void* D3D11BufferPool::nativeResource(const char* key) {
  const std::string k = key ? key : "";
  if (k.empty() || k == "device") {
    // Held by the pool, so the pointer handed out stays valid while the pool lives.
    sharedDevice_ = adoptReference(static_cast<ID3D11Device*>(acquireSharedD3D11Device()));
    return sharedDevice_.Get();
  }
  // The probe creates a whole device, so its answer is kept for the life of the process. Callers
  // get a non-null pointer for yes and null for no; the returned text is a constant and must not
  // be written to or freed.
  if (k == "nv12sr") {
    static const bool ok = TestNV12TextureSR();
    return ok ? const_cast<char*>("1") : nullptr;
  }
  return nullptr;
}

// Accepts either a 2D texture or a video decoder output view. The returned buffer takes over
// release, which its destructor calls; when null is returned no buffer exists, and release has not
// been called.
std::shared_ptr<abi::NativeVideoBuffer> D3D11BufferPool::getBuffer(void* resource, std::function<void()> release) {
  const auto* res = static_cast<const abi::DX11Resource*>(resource);
  if (!res || !res->resource) return nullptr;
  ComPtr<ID3D11DeviceChild> child(res->resource);
  ComPtr<ID3D11Texture2D> texture;
  int32_t slice = res->subresource;
  if (FAILED(child.As(&texture))) {
    ComPtr<ID3D11VideoDecoderOutputView> view;
    const HRESULT hr = child.As(&view);
    if (FAILED(hr)) return ZEL_D3D_FAILED("D3D11BufferPool::getBuffer", "dc.As(&view)", hr), nullptr;
    ComPtr<ID3D11Resource> viewed;
    view->GetResource(viewed.GetAddressOf());
    if (!viewed || FAILED(viewed.As(&texture))) {
      std::clog << LogLevel::Warning << "D3D11BufferPool::getBuffer: the decoder view has no 2D texture" << std::endl;
      return nullptr;
    }
    // The view itself says which array slice it decodes into, so that replaces the subresource
    // given by the caller.
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC vd{};
    view->GetDesc(&vd);
    slice = static_cast<int32_t>(vd.Texture2D.ArraySlice);
  }
  // The buffer needs shared ownership of the pool, because its destructor and map call into it.
  // That works only for a pool created through a shared pointer, as the registered factory does.
  auto self = std::static_pointer_cast<D3D11BufferPool>(weak_from_this().lock());
  if (!self) {
    std::clog << LogLevel::Warning << "D3D11BufferPool::getBuffer: the pool is not owned by a shared pointer"
              << std::endl;
    return nullptr;
  }
  auto buffer = std::make_shared<D3D11Buffer>(std::move(self), texture.Get(), slice, std::move(release));
  // Signals the slot as written when the picture is wrapped. consumerWaits later waits on the same
  // slot number, so the two must keep using the slice as their index.
  if (ComPtr<D3D::IDXSync> sync = fencedSync(texture.Get()))
    sync->SignalWritten(static_cast<UINT>(slice));
  return buffer;
}

// Copies the picture into the CPU-readable staging texture, maps it and lets layoutStagedPlanes
// fill the buffer's plane table. The planes stay valid until this buffer is unmapped or destroyed,
// or until any buffer of the pool is mapped to host memory.
void* D3D11BufferPool::mapHost(D3D11Buffer& buffer, abi::MapParameter* param) {
  constexpr const char* tag = "D3D11BufferPool::map";
  ID3D11Texture2D* texture = buffer.texture();
  if (!texture) return nullptr;
  // Covers the staging texture and hostHolder_ together. The previous map is ended inline below
  // because unmapHost takes this same lock.
  const std::lock_guard lock(stageMutex_);
  // A non-null holder means that stage_ exists and is mapped. This also covers the same buffer
  // being mapped twice: its old planes are dropped and filled again.
  if (hostHolder_) {
    // One staging texture serves every buffer: the previous holder's planes end here.
    contextOf(deviceOf(stage_.Get()).Get())->Unmap(stage_.Get(), 0);
    hostHolder_->host = {};
    hostHolder_ = nullptr;
  }
  ComPtr<ID3D11Device> device = deviceOf(texture);
  if (!dev_) dev_ = device;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  // The staging size is the size asked for, within the texture: a larger box would copy past the source.
  const UINT width = param->width[0] > 0 ? std::min<UINT>(param->width[0], desc.Width) : desc.Width;
  // For a texture 1088 high, a request of 1080 gives 1080, a request of 2000 is cut to 1088, and 0
  // or less takes the full 1088.
  const UINT height = param->height[0] > 0 ? std::min<UINT>(param->height[0], desc.Height) : desc.Height;
  // The staging texture is reused only while size, format and device all match, since a copy needs
  // compatible formats and textures of one device.
  if (stage_) {
    D3D11_TEXTURE2D_DESC s{};
    stage_->GetDesc(&s);
    if (s.Width != width || s.Height != height || s.Format != desc.Format || deviceOf(stage_.Get()) != device)
      stage_.Reset();
  }
  const bool made = !stage_;
  if (made) {
    // Starts from the source description to keep its format, then clears what a staging texture
    // cannot have: bind flags, sharing flags, and the decoder's array of slices.
    D3D11_TEXTURE2D_DESC s = desc;
    s.Width = width;
    s.Height = height;
    s.MipLevels = 1;
    s.ArraySize = 1;
    s.Usage = D3D11_USAGE_STAGING;
    s.BindFlags = 0;
    s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    s.MiscFlags = 0;
    const HRESULT hr = device->CreateTexture2D(&s, nullptr, stage_.GetAddressOf());
    if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "dev_->CreateTexture2D(&desc, nullptr, &stage_)", hr), nullptr;
  }
  ComPtr<ID3D11DeviceContext> ctx = contextOf(device.Get());
  // Subresources are numbered mip + slice * mip levels, so slice 3 of a texture with one mip level
  // is 3, and with two levels it is 6.
  const UINT source = D3D11CalcSubresource(0, static_cast<UINT>(buffer.subresource()), desc.MipLevels);
  const D3D11_BOX box{0, 0, 0, width, height, 1};
  const bool whole = width == desc.Width && height == desc.Height;
  ctx->CopySubresourceRegion(stage_.Get(), 0, 0, 0, 0, texture, source, whole ? nullptr : &box);
  const abi::VideoFormat format = formatOf(desc.Format);
  param->format = static_cast<int32_t>(format.format());
  D3D11_MAPPED_SUBRESOURCE m{};
  // With no flags, Map blocks until the GPU has finished the copy queued above, so the pixels are
  // complete when it returns.
  const HRESULT hr = ctx->Map(stage_.Get(), 0, D3D11_MAP_READ, 0, &m);
  if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "inctx->Map(stage_.Get(), 0, D3D11_MAP_READ, 0, &m)", hr), nullptr;
  if (made)
    std::clog << LogLevel::Debug
              << formatString("d3d11 stage texture size: %dx%d, requested: %dx%d, mapped pitch: %u +%u", width, height,
                              param->width[0], param->height[0], m.RowPitch, m.DepthPitch)
              << std::endl;
  if (!layoutStagedPlanes(format, static_cast<uint8_t*>(m.pData),
                          StagedPicture{static_cast<int>(width), static_cast<int>(height), m.RowPitch, m.DepthPitch},
                          param, buffer.host.planes)) {
    // hostHolder_ is not set yet, so unmapHost would skip this texture. It has to be unmapped
    // here, or the next copy would target a mapped texture.
    ctx->Unmap(stage_.Get(), 0);
    return nullptr;
  }
  hostHolder_ = &buffer;
  return buffer.host.planes;
}

void D3D11BufferPool::unmapHost(D3D11Buffer& buffer) {
  const std::lock_guard lock(stageMutex_);
  if (hostHolder_ != &buffer) return;
  contextOf(deviceOf(stage_.Get()).Get())->Unmap(stage_.Get(), 0);
  buffer.host = {};
  hostHolder_ = nullptr;
}

// Has two paths. If the consumer's device can sample the decoder's format, the texture itself is
// handed out with its slice index and no copy is made. Otherwise the picture is converted to the
// pool's shared BGRA output. The param fields are updated to describe what was actually handed
// out.
bool D3D11BufferPool::mapD3D11(D3D11Buffer& buffer, abi::MapParameter* param, abi::D3D11MapResult* result) {
  ID3D11Texture2D* texture = buffer.texture();
  ComPtr<ID3D11Device> producer = deviceOf(texture);
  if (!producer) return false;
  // Without a device in param, the producer's own device is the consumer, and the adapter
  // comparison below then concerns the same device.
  ID3D11Device* consumer = param->device ? static_cast<ID3D11Device*>(param->device) : producer.Get();
  if (!haveLuid_) {
    if (!adapterLuid(producer.Get(), &luid_, "indev.As(&dxdev)")) return false;
    haveLuid_ = true;
  }
  LUID consumerLuid{};
  if (!adapterLuid(consumer, &consumerLuid,
                   "dev->QueryInterface(__uuidof(**(&dxdev)), IID_PPV_ARGS_Helper(&dxdev))"))
    return false;
  if (!sameLuid(consumerLuid, luid_)) return false;  // another adapter: the consumer takes host memory
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  UINT support = 0;
  const bool sampleable =
      SUCCEEDED(consumer->CheckFormatSupport(desc.Format, &support)) && (support & kSampleable) == kSampleable;
  if (!d3d11RgbForced() && sampleable) {
    param->format = static_cast<int32_t>(formatOf(desc.Format).format());
    // This reference is the one dropD3DResults releases, so the texture outlives the call whatever
    // else the caller does.
    texture->AddRef();
    result->textures[0] = result->ownedTextures[0] = texture;
    result->planeCount = 1;
    result->arrayIndex = buffer.subresource();
    // The fence and its value are passed on only when another device will read the texture.
    if (consumer != producer.Get()) {
      const auto* record = static_cast<const D3D11BufferRecord*>(buffer.map(abi::NativeVideoBuffer::Native, nullptr));
      result->fence = record->sharedFence;
      result->fenceValue = record->fenceValue;
    }
    consumerWaits(texture, consumer, static_cast<UINT>(buffer.subresource()));
    return true;
  }
  // ensureConversion builds the video processor on dev_, so dev_ must be the decoder's device
  // before that call.
  dev_ = producer;
  if (!vp_ && !ensureConversion(consumer, texture, &param->width[0], &param->height[0])) return false;
  if (!vpOutput_) return false;
  outputHolds_ = 0;  // a Direct3D 11 consumer gets the picture converted afresh
  uint8_t hdrApplied = 0;
  if (!processInto(buffer, param, &hdrApplied)) return false;
  // When the processor reports that it has handled HDR, the output no longer matches the source's
  // colour space, so the pointer to it is cleared.
  if (hdrApplied) param->colorSpace = nullptr;
  param->format = kRgb0;
  vpOutput_->AddRef();
  result->textures[0] = result->ownedTextures[0] = vpOutput_.Get();
  result->planeCount = 1;
  return true;
}

// Converts the buffer's picture into vpOutput_ unless it is already there. In that case it returns
// early and leaves hdrApplied as the caller set it. vp_ must exist.
bool D3D11BufferPool::processInto(D3D11Buffer& buffer, abi::MapParameter* param, uint8_t* hdrApplied) {
  if (outputHolds_ == buffer.id()) return true;
  vp_->setSourceRect(param->width[0], param->height[0]);
  if (!vp_->process(buffer.texture(), static_cast<UINT>(buffer.subresource()), param->colorSpace, hdrApplied)) {
    std::clog << LogLevel::Warning << "process ID3D11Texture2D error" << std::endl;
    // A failed run may have left anything in the output, so it is marked as holding nothing and
    // the next call converts again.
    outputHolds_ = 0;
    return false;
  }
  outputHolds_ = buffer.id();
  return true;
}

// Gets the handle on first need and keeps it. ensureConversion leaves it null when consumer and
// decoder share a device, because nothing had to be opened across devices then. This kind of
// handle is not an NT handle and must not be passed to CloseHandle.
HANDLE D3D11BufferPool::outputShareHandle() {
  constexpr const char* tag = "D3D11BufferPool::ensure_d3d";
  if (vpShareHandle_ || !vpOutput_) return vpShareHandle_;
  ComPtr<IDXGIResource> resource;
  HRESULT hr = vpOutput_.As(&resource);
  if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "d3d_share_res_.As(&resource)", hr), nullptr;
  hr = resource->GetSharedHandle(&vpShareHandle_);
  if (FAILED(hr)) {
    vpShareHandle_ = nullptr;
    ZEL_D3D_FAILED(tag, "resource->GetSharedHandle(&hshare)", hr);
  } else if (!vpShareHandle_) {
    std::clog << LogLevel::Warning << tag << ": the shared texture has no share handle" << std::endl;
  }
  return vpShareHandle_;
}

// Creates the BGRA output on gfx and a video processor on dev_ that writes to it. If the two
// devices differ, the processor writes through a second texture object opened from the share
// handle, backed by the same memory. Members are assigned only at the end, so a failure leaves the
// previous conversion as it was.
bool D3D11BufferPool::ensureConversion(ID3D11Device* gfx, ID3D11Texture2D* texture, int* width, int* height) {
  constexpr const char* tag = "D3D11BufferPool::ensure_d3d";
  D3D11_TEXTURE2D_DESC in{};
  texture->GetDesc(&in);
  // A missing size is taken from the source and rounded down to even by clearing the lowest bit:
  // 1919 becomes 1918, 1080 stays. The result goes back to the caller through the pointer.
  if (*width <= 0) *width = static_cast<int>(in.Width & ~1u);
  if (*height <= 0) *height = static_cast<int>(in.Height & ~1u);
  std::clog << LogLevel::Info
            << formatString("source d3d11 texture size: %dx%d, vpp out size: %dx%d", in.Width, in.Height, *width,
                            *height)
            << std::endl;
  D3D11_TEXTURE2D_DESC d{};
  d.Width = static_cast<UINT>(*width);
  d.Height = static_cast<UINT>(*height);
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  d.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  ComPtr<ID3D11Texture2D> output;
  HRESULT hr = gfx->CreateTexture2D(&d, nullptr, output.GetAddressOf());
  if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "dev->CreateTexture2D(&desc, nullptr, &d3d_share_res_)", hr), false;
  traceHeld(output.Get(), "interop.d3d_share_res_");
  auto vp = std::make_unique<D3D11VP>(dev_.Get());
  ComPtr<ID3D11Texture2D> vidtex = output;
  HANDLE share = nullptr;
  if (gfx != dev_.Get()) {
    // Only a processor on another device needs the share handle here.
    ComPtr<IDXGIResource> resource;
    hr = output.As(&resource);
    if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "d3d_share_res_.As(&resource)", hr), false;
    hr = resource->GetSharedHandle(&share);
    if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "resource->GetSharedHandle(&hshare)", hr), false;
    vidtex.Reset();
    hr = dev_->OpenSharedResource(share, IID_PPV_ARGS(vidtex.GetAddressOf()));
    if (FAILED(hr))
      return ZEL_D3D_FAILED(tag, "dev_->OpenSharedResource(hshare, __uuidof(ID3D11Texture2D), &vidtex)", hr), false;
  }
  traceHeld(vidtex.Get(), "interop.vidtex");
  vp->setOutput(vidtex.Get());
  vpOutput_ = std::move(output);
  vpShareHandle_ = share;
  // The new output has no picture yet; keeping the old id would make processInto skip the
  // conversion.
  outputHolds_ = 0;
  vp_ = std::move(vp);
  return true;
}

// Copies the slice into a shareable texture on the decoder's device, opens that on the queue's
// Direct3D 12 device, and gives the result both the resource and its handle. The copy is needed
// because the decoder's texture need not have been created with an NT-shareable flag.
bool D3D11BufferPool::mapD3D12(D3D11Buffer& buffer, abi::MapParameter* param, abi::D3D12MapResult* result) {
  constexpr const char* tag = "D3D11BufferPool::map";
  ID3D11Texture2D* texture = buffer.texture();
  // For this target, device carries a command queue, not a device as in mapD3D11; without one the
  // map fails.
  auto* queue = static_cast<ID3D12CommandQueue*>(param->device);
  if (!queue) return false;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  ComPtr<ID3D12Device> dev12;
  HRESULT hr = queue->GetDevice(IID_PPV_ARGS(&dev12));
  if (FAILED(hr))
    return ZEL_D3D_FAILED(tag, "cmdBuf->GetDevice(__uuidof(**(&dev12)), IID_PPV_ARGS_Helper(&dev12))", hr), false;
  if (d3d12RgbForced()) return false;
  ComPtr<ID3D11Device> dev11 = deviceOf(texture);
  if (d3d12Copy_) {
    // A copy of another size or format would take the whole subresource into the wrong texture.
    D3D11_TEXTURE2D_DESC c{};
    d3d12Copy_->GetDesc(&c);
    if (c.Width != desc.Width || c.Height != desc.Height || c.Format != desc.Format ||
        deviceOf(d3d12Copy_.Get()) != dev11)
      d3d12Copy_.Reset();
  }
  if (!d3d12Copy_) {
    std::clog << LogLevel::Info
              << formatString("input D3D11_TEXTURE2D_DESC.Width: %u, Height: %u, MipLevels: %u, ArraySize: %u, "
                              "Format: %s(%u), SampleDesc{%u, %u}, Usage: %X, BindFlags: %X, CPUAccessFlags: %X, "
                              "MiscFlags: %X",
                              desc.Width, desc.Height, desc.MipLevels, desc.ArraySize, dxgiFormatName(desc.Format),
                              static_cast<unsigned>(desc.Format), desc.SampleDesc.Count, desc.SampleDesc.Quality,
                              static_cast<unsigned>(desc.Usage), desc.BindFlags, desc.CPUAccessFlags, desc.MiscFlags)
              << std::endl;
    D3D11_TEXTURE2D_DESC d = desc;
    // Only the wanted slice is copied, so the copy is a single texture and the consumer needs no
    // array index.
    d.ArraySize = 1;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // CreateSharedHandle below works only on a texture created with the NT handle flag.
    d.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
    hr = dev11->CreateTexture2D(&d, nullptr, d3d12Copy_.GetAddressOf());
    if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "dev11->CreateTexture2D(&desc, nullptr, &d3d_share_res_)", hr), false;
  }
  const UINT source = D3D11CalcSubresource(0, static_cast<UINT>(buffer.subresource()), desc.MipLevels);
  contextOf(dev11.Get())->CopySubresourceRegion(d3d12Copy_.Get(), 0, 0, 0, 0, texture, source, nullptr);
  ComPtr<IDXGIResource1> shared;
  hr = d3d12Copy_.As(&shared);
  if (FAILED(hr)) return ZEL_D3D_FAILED(tag, "d3d_share_res_.As(&IDXGIResource1)", hr), false;
  HANDLE handle = nullptr;
  hr = shared->CreateSharedHandle(nullptr, kSharedRead, nullptr, &handle);
  if (FAILED(hr))
    return ZEL_D3D_FAILED(tag, "res1->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ, nullptr, &sh)", hr), false;
  ID3D12Resource* res12 = nullptr;
  hr = dev12->OpenSharedHandle(handle, IID_PPV_ARGS(&res12));
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "dev12->OpenSharedHandle(sh, __uuidof(**(&res12)), IID_PPV_ARGS_Helper(&res12))", hr);
    // The result does not own the handle yet, so dropD3DResults would not close it.
    CloseHandle(handle);
    return false;
  }
  param->format = static_cast<int32_t>(formatOf(desc.Format).format());
  // OpenSharedHandle has already added the one reference that the result owns, so there is no
  // AddRef here, unlike in mapD3D11.
  result->resources[0] = result->ownedResources[0] = res12;
  result->planeCount = 1;
  result->sharedHandle = handle;
  d3d12Copy_->AddRef();  // wait consumes one
  sync_.wait(d3d12Copy_.Get());
  return true;
}

// Tells whether the default hardware adapter accepts one shared NV12 texture as both decoder
// target and shader resource. The device is temporary and goes away on return.
bool TestNV12TextureSR() {
  std::clog << LogLevel::Info << "testing shared D3D11 NV12 texture as decoder and shader resource..." << std::endl;
  ComPtr<ID3D11Device> dev;
  const UINT creationFlags = D3D11_CREATE_DEVICE_VIDEO_SUPPORT;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, creationFlags, nullptr, 0, 7,
                                 dev.GetAddressOf(), nullptr, nullptr);
  if (FAILED(hr))
    return ZEL_D3D_FAILED("TestNV12TextureSR",
                          "D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, creationFlags, nullptr, 0, "
                          "( 7 ), &dev, nullptr, nullptr)",
                          hr),
           false;
  D3D11_TEXTURE2D_DESC d{};
  d.Width = 16;
  d.Height = 16;
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = DXGI_FORMAT_NV12;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_DECODER | D3D11_BIND_SHADER_RESOURCE;
  d.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  // With no output pointer, CreateTexture2D only validates the description and creates nothing. It
  // reports success as S_FALSE, which FAILED does not count as an error, so a comparison with S_OK
  // would be wrong here.
  hr = dev->CreateTexture2D(&d, nullptr, nullptr);
  if (FAILED(hr)) return ZEL_D3D_FAILED("TestNV12TextureSR", "dev->CreateTexture2D(&desc, nullptr, nullptr)", hr), false;
  return true;
}

}  // namespace zel::d3d11

namespace zel::abi {
namespace {

void registerD3D11BufferPool() {
  // The factory must return a pool owned by a shared pointer, because getBuffer refuses to work
  // without one.
  NativeVideoBufferPool::registerOnce("D3D11", [] { return std::make_shared<d3d11::D3D11BufferPool>(); });
}

}  // namespace

// Holds the address of the function only; the pool is registered when something calls through this
// pointer, not when it is initialised.
void (*const d3d11BufferPoolRegistration)() = registerD3D11BufferPool;

}  // namespace zel::abi
