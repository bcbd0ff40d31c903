/*
 * Brings video frames into textures of the renderer's device, makes shader views on them, and
 * reads textures back to host memory. set comes first, because creating and importing need the
 * device it stores. For GPU input, ensureOnDevice compares devices, bind flags and sharing flags
 * once and leaves its choice in copy_ and inputShare_; from then follows that choice for each
 * frame by adopting the input, opening it through a handle or copying it. Where a shared texture
 * cannot be opened, copyThroughHost carries the frame through host memory. Two atomics shared by
 * all textures decide whether uploads and read-backs try to map textures directly.
 */
#include "d3d/d3d11_texture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/config.h"
#include "core/format_string.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_adapter.h"
#include "d3d/dxgi_format_table.h"

namespace zel::D3D11 {

using Microsoft::WRL::ComPtr;

namespace {

constexpr UINT kShareMask = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX |
                            D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
constexpr DWORD kSharedRead = 0x80000000;  // DXGI_SHARED_RESOURCE_READ

// Written by every renderer's set on its own thread.
std::atomic<int> g_upload{1};
std::atomic<int> g_download{1};

struct PolicyEnvironment {
  const char* upload = std::getenv("GPU_OPTIMAL_UPLOAD");
  const char* download = std::getenv("GPU_OPTIMAL_DOWNLOAD");
  const char* umaReadWrite = std::getenv("UMA_READ_WRITE");
};

const PolicyEnvironment& policyEnvironment() {
  static const PolicyEnvironment env;
  return env;
}

// Unset means on. atoi yields 0 for text that is no number, so "0" and "off" both turn it off,
// while "1" keeps it on.
bool copyIfNoFence() {
  static const bool on = [] {
    const char* v = std::getenv("D3D11_COPY_IF_NO_FENCE");
    return !v || std::atoi(v) != 0;
  }();
  return on;
}

// Policy 0 never applies, 1 applies on UMA devices only, and 2 or more applies on any device. For
// example, 1 on a device without UMA gives false, and 3 gives true.
bool applies(int policy, bool uma) { return policy > 1 || (policy != 0 && uma); }

bool hasDevice5(ID3D11Device* device) {
  ComPtr<ID3D11Device5> dev5;
  return device && SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&dev5)));
}

ComPtr<ID3D11Device> deviceOf(ID3D11DeviceChild* child) {
  ComPtr<ID3D11Device> device;
  child->GetDevice(device.GetAddressOf());
  return device;
}

ComPtr<ID3D11DeviceContext> immediateContextOf(ID3D11Device* device) {
  ComPtr<ID3D11DeviceContext> ctx;
  device->GetImmediateContext(ctx.GetAddressOf());
  return ctx;
}

}  // namespace

Texture::Texture(const Texture& other) { *this = other; }

// Both objects then refer to the same GPU textures, so a frame written into one of them shows
// through the other.
Texture& Texture::operator=(const Texture& other) {
  if (this == &other) return *this;
  width = other.width;
  height = other.height;
  depth = other.depth;
  rowPitch = other.rowPitch;
  slicePitch = other.slicePitch;
  format = other.format;
  cpuWait = other.cpuWait;
  uma_ = other.uma_;
  copy_ = other.copy_;
  zeroCopy_ = other.zeroCopy_;
  inputFence_ = other.inputFence_;
  inputShare_ = other.inputShare_;
  dev_ = other.dev_;
  res_ = other.res_;
  srv_[0] = other.srv_[0];
  srv_[1] = other.srv_[1];
  rtv_ = other.rtv_;
  tex1d_ = other.tex1d_;
  tex2d_ = other.tex2d_;
  tex3d_ = other.tex3d_;
  kmt_ = other.kmt_;
  return *this;
}

int Texture::uploadPolicy() { return g_upload.load(); }
int Texture::downloadPolicy() { return g_download.load(); }
bool Texture::uploadApplies() const { return applies(g_upload.load(), uma_); }
bool Texture::downloadApplies() const { return applies(g_download.load(), uma_); }

Texture* Texture::set(ID3D11Device* device) {
  dev_ = device;
  if (!device) return this;
  uma_ = isUMA(device);
  const PolicyEnvironment& env = policyEnvironment();
  int upload = env.upload ? std::atoi(env.upload) : g_upload.load();
  int download = env.download ? std::atoi(env.download) : g_download.load();
  // The bits are added to both policies, so the variable can raise them but not clear a bit: 2
  // combined with the starting 1 gives 3, which applies on any device. Repeated calls with the
  // same values change nothing more.
  if (env.umaReadWrite) {
    upload |= std::atoi(env.umaReadWrite);
    download |= std::atoi(env.umaReadWrite);
  }
  g_upload = upload;
  g_download = download;
  ComPtr<IDXGIDevice> dxgi;
  HRESULT hr = device->QueryInterface(IID_PPV_ARGS(&dxgi));
  // On this and the next failure zeroCopy_ keeps its earlier value, which is true at start; the
  // device and the policies are already in place.
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("set", "device->QueryInterface(&dxgiDevice)", hr);
    return this;
  }
  ComPtr<IDXGIAdapter> adapter;
  hr = dxgi->GetAdapter(adapter.GetAddressOf());
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("set", "dxgiDevice->GetAdapter(&adapter)", hr);
    return this;
  }
  zeroCopy_ = zeroCopyEnabled(adapter.Get());
  return this;
}

bool Texture::create(const void* data) { return createTexture(D3D11_BIND_SHADER_RESOURCE, data); }
bool Texture::create() { return createTexture(D3D11_BIND_RENDER_TARGET, nullptr); }

bool Texture::createTexture(UINT bind, const void* data) {
  constexpr const char* tag = "create";
  if (!dev_) return false;
  // CPU access on a default-usage texture lets copyFromHost and copyFrom map it directly instead
  // of going through UpdateSubresource or a staging texture.
  UINT cpu = 0;
  if (bind == D3D11_BIND_SHADER_RESOURCE && uploadApplies()) cpu |= D3D11_CPU_ACCESS_WRITE;
  if (downloadApplies()) cpu |= D3D11_CPU_ACCESS_READ;
  D3D11_SUBRESOURCE_DATA initial{data, rowPitch, slicePitch};
  const D3D11_SUBRESOURCE_DATA* init = (bind == D3D11_BIND_SHADER_RESOURCE && data) ? &initial : nullptr;
  HRESULT hr = S_OK;
  // The shape follows from the sizes: 33 x 33 x 33 makes a 3D texture, 1920 x 1080 with depth 0 a
  // 2D one, and 256 with height 0 a 1D one.
  if (height > 0 && depth > 0) {
    D3D11_TEXTURE3D_DESC d{static_cast<UINT>(width), static_cast<UINT>(height), static_cast<UINT>(depth), 1,
                           format, D3D11_USAGE_DEFAULT, bind, cpu, 0};
    hr = dev_->CreateTexture3D(&d, init, tex3d_.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "dev_->CreateTexture3D(&desc, init, &tex3d_)", hr);
      return false;
    }
    res_ = tex3d_;
  } else if (height > 0) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = static_cast<UINT>(width);
    d.Height = static_cast<UINT>(height);
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = format;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = bind;
    d.CPUAccessFlags = cpu;
    hr = dev_->CreateTexture2D(&d, init, tex2d_.ReleaseAndGetAddressOf());
    // A device may refuse CPU access here. The retry without it still gives a usable texture,
    // since copyFromHost and copyFrom check the flags of the texture itself, not the policy alone.
    if (FAILED(hr) && cpu) {
      ZEL_D3D_FAILED(tag, "dev_->CreateTexture2D(&desc, init, &tex2d_) with CPU access", hr);
      d.CPUAccessFlags = 0;
      hr = dev_->CreateTexture2D(&d, init, tex2d_.ReleaseAndGetAddressOf());
    }
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "dev_->CreateTexture2D(&desc, init, &tex2d_)", hr);
      return false;
    }
    res_ = tex2d_;
  } else {
    D3D11_TEXTURE1D_DESC d{static_cast<UINT>(width), 1, 1, format, D3D11_USAGE_DEFAULT, bind, cpu, 0};
    hr = dev_->CreateTexture1D(&d, init, tex1d_.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "dev_->CreateTexture1D(&desc, init, &tex1d_)", hr);
      return false;
    }
    res_ = tex1d_;
  }
  return createViews(bind, -1, true);
}

bool Texture::createViews(UINT bindFlags, int arraySlice, bool makeRTV) {
  constexpr const char* tag = "createViews";
  if (!dev_ || !res_) return false;
  uint32_t viewFormats[2] = {0, 0};
  DXGI_FORMAT textureFormat = format;
  if (tex2d_) {
    D3D11_TEXTURE2D_DESC d{};
    tex2d_->GetDesc(&d);
    textureFormat = d.Format;
  }
  planeViewFormats(textureFormat, viewFormats);
  bool rtvOk = true;
  if ((bindFlags & D3D11_BIND_RENDER_TARGET) && makeRTV) {
    const HRESULT hr = dev_->CreateRenderTargetView(res_.Get(), nullptr, rtv_.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "dev_->CreateRenderTargetView(res_, nullptr, &rtv_)", hr);
      rtvOk = false;
    }
  }
  if (!(bindFlags & D3D11_BIND_SHADER_RESOURCE)) return rtvOk;
  // Both are cleared first, so a format with a single view cannot leave the second view of an
  // earlier texture behind, and GetAddressOf below has nothing to leak.
  for (int i = 0; i < 2; ++i) srv_[i].Reset();
  for (int i = 0; i < 2 && viewFormats[i] != 0; ++i) {
    D3D11_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = static_cast<DXGI_FORMAT>(viewFormats[i]);
    if (tex2d_) {
      // A negative slice means a plain texture; 3 makes an array view that starts at element 3 and
      // holds one element.
      if (arraySlice < 0) {
        v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        v.Texture2D = {0, 1};
      } else {
        v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
        v.Texture2DArray = {0, 1, static_cast<UINT>(arraySlice), 1};
      }
    } else if (tex1d_) {
      if (arraySlice < 0) {
        v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1D;
        v.Texture1D = {0, 1};
      } else {
        v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE1DARRAY;
        v.Texture1DArray = {0, 1, static_cast<UINT>(arraySlice), 1};
      }
    } else if (tex3d_) {
      v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
      v.Texture3D = {0, 1};
    } else {
      return false;
    }
    const HRESULT hr = dev_->CreateShaderResourceView(res_.Get(), &v, srv_[i].GetAddressOf());
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "dev_->CreateShaderResourceView(res_, &desc, &srv_[i])", hr);
      return false;
    }
  }
  return true;
}

void Texture::copyFromHost(ID3D11DeviceContext* ctx, const void* data, UINT pitch) {
  if (!ctx || !res_ || !data) return;
  if (uploadApplies() && tex2d_) {
    D3D11_TEXTURE2D_DESC d{};
    tex2d_->GetDesc(&d);
    ComPtr<ID3D11Device3> dev3;
    if (d.Usage == D3D11_USAGE_DEFAULT && (d.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) &&
        SUCCEEDED(dev_.As(&dev3))) {
      // WriteToSubresource requires a mapped subresource; the last argument is null because
      // default usage hands out no pointer. If the map fails, control falls through to
      // UpdateSubresource.
      const HRESULT hr = ctx->Map(res_.Get(), 0, D3D11_MAP_WRITE, 0, nullptr);
      if (SUCCEEDED(hr)) {
        dev3->WriteToSubresource(res_.Get(), 0, nullptr, data, pitch, 0);
        ctx->Unmap(res_.Get(), 0);
        return;
      }
      ZEL_D3D_FAILED("copyFromHost", "ctx->Map(res_, 0, D3D11_MAP_WRITE, 0, nullptr)", hr);
    }
  }
  ctx->UpdateSubresource(res_.Get(), 0, nullptr, data, pitch, 0);
}

bool Texture::copyFrom(ID3D11Texture2D* texture, UINT subresource, void* dst, UINT dstPitch,
                       const RowConsumer& consumer) {
  constexpr const char* tag = "copyFrom";
  if (!texture) return false;
  D3D11_TEXTURE2D_DESC d{};
  texture->GetDesc(&d);
  ComPtr<ID3D11Device> device = deviceOf(texture);
  ComPtr<ID3D11DeviceContext> ctx = immediateContextOf(device.Get());
  ComPtr<ID3D11Device3> dev3;
  // A direct read needs a destination and its pitch; copyThroughHost passes neither and so always
  // takes the staging path.
  if (downloadApplies() && d.Usage == D3D11_USAGE_DEFAULT && (d.CPUAccessFlags & D3D11_CPU_ACCESS_READ) && dst &&
      dstPitch && SUCCEEDED(device.As(&dev3))) {
    const HRESULT hr = ctx->Map(texture, subresource, D3D11_MAP_READ, 0, nullptr);
    if (SUCCEEDED(hr)) {
      dev3->ReadFromSubresource(dst, dstPitch, 0, texture, subresource, nullptr);
      ctx->Unmap(texture, subresource);
      // The rows are already in place, so the consumer receives dst itself and copyToHost skips
      // its copy.
      consumer(dst, dstPitch, 0, d.Height);
      return true;
    }
    ZEL_D3D_FAILED(tag, "ctx->Map(texture, subresource, D3D11_MAP_READ, 0, nullptr)", hr);
  }
  D3D11_TEXTURE2D_DESC s = d;
  // One slice is enough, as the requested subresource lands in subresource 0. Staging textures
  // accept neither bind nor sharing flags, so both are cleared below.
  s.ArraySize = 1;
  s.Usage = D3D11_USAGE_STAGING;
  s.BindFlags = 0;
  s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  s.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> stage;
  HRESULT hr = device->CreateTexture2D(&s, nullptr, stage.GetAddressOf());
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "device->CreateTexture2D(&stagingDesc, nullptr, &stage)", hr);
    return false;
  }
  ctx->CopySubresourceRegion(stage.Get(), 0, 0, 0, 0, texture, subresource, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // The map blocks until the copy has finished. The consumer must be done with the rows when it
  // returns, because the pointer is valid only until the unmap.
  hr = ctx->Map(stage.Get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "ctx->Map(stage, 0, D3D11_MAP_READ, 0, &mapped)", hr);
    return false;
  }
  consumer(mapped.pData, mapped.RowPitch, mapped.DepthPitch, d.Height);
  ctx->Unmap(stage.Get(), 0);
  return true;
}

bool Texture::copyToHost(void* dst, UINT dstPitch) {
  if (!tex2d_ || !dst) return false;
  return copyFrom(tex2d_.Get(), 0, dst, dstPitch, [dst, dstPitch](const void* data, UINT pitch, UINT, UINT rows) {
    if (pitch == dstPitch) {
      if (data != dst) std::memcpy(dst, data, static_cast<size_t>(rows) * pitch);
      return;
    }
    // Drivers can pad rows, so the pitches may differ and the smaller one bounds the copy. With a
    // source pitch of 2048 and a destination pitch of 1920, row 2 goes from offset 4096 to 3840
    // and 1920 bytes are copied.
    for (UINT i = 0; i < rows; ++i)
      std::memcpy(static_cast<uint8_t*>(dst) + static_cast<size_t>(i) * dstPitch,
                  static_cast<const uint8_t*>(data) + static_cast<size_t>(i) * pitch, std::min(dstPitch, pitch));
  });
}

bool Texture::copyThroughHost(ID3D11Texture2D* input, UINT subresource) {
  return copyFrom(input, subresource, nullptr, 0, [this](const void* data, UINT pitch, UINT depthPitch, UINT) {
    if (tex2d_) {
      immediateContextOf(dev_.Get())->UpdateSubresource(tex2d_.Get(), 0, nullptr, data, pitch, depthPitch);
      return;
    }
    // create reads both pitches for the initial data, so they are set first; size and format come
    // from ensureOnDevice.
    rowPitch = pitch;
    slicePitch = depthPitch;
    create(data);
  });
}

bool Texture::ensureOnDevice(ID3D11Texture2D* input) {
  constexpr const char* tag = "ensureOnDevice";
  if (!input || !dev_) return false;
  D3D11_TEXTURE2D_DESC in{};
  input->GetDesc(&in);
  format = in.Format;
  width = static_cast<int>(in.Width);
  height = static_cast<int>(in.Height);
  depth = 0;
  ComPtr<ID3D11Device> inputDevice = deviceOf(input);
  inputDevice->AddRef();  // DumpInfo consumes one
  DumpInfo(inputDevice.Get(), "D3D11::Texture::ensureOnDevice from input. ");
  std::clog << abi::LogLevel::Info
            << formatString("input D3D11_TEXTURE2D_DESC.Width: %u, Height: %u, MipLevels: %u, ArraySize: %u, "
                            "Format: %s(%u), SampleDesc{%u, %u}, Usage: %X, BindFlags: %X, CPUAccessFlags: %X, "
                            "MiscFlags: %X. desired bindFlags: %X, miscFlags: %X",
                            in.Width, in.Height, in.MipLevels, in.ArraySize, dxgiFormatName(in.Format),
                            static_cast<unsigned>(in.Format), in.SampleDesc.Count, in.SampleDesc.Quality,
                            static_cast<unsigned>(in.Usage), in.BindFlags, in.CPUAccessFlags, in.MiscFlags,
                            static_cast<unsigned>(D3D11_BIND_SHADER_RESOURCE), 0u)
            << std::endl;
  const bool sameDevice = inputDevice.Get() == dev_.Get();
  const bool sampleable = (in.BindFlags & D3D11_BIND_SHADER_RESOURCE) != 0;
  // copy_ and inputShare_ are left alone here; at their starting values they make from adopt each
  // input directly.
  if (sameDevice && sampleable) {
    std::clog << abi::LogLevel::Info << "same device, no copy, no share required, use input texture" << std::endl;
    if (in.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) {
      const HRESULT hr = input->QueryInterface(IID_PPV_ARGS(kmt_.ReleaseAndGetAddressOf()));
      if (FAILED(hr)) ZEL_D3D_FAILED(tag, "input->QueryInterface(&kmt_)", hr);
    }
    return true;
  }
  inputShare_ = static_cast<int>(in.MiscFlags & kShareMask);
  inputFence_ = hasDevice5(inputDevice.Get());
  // Opening the input directly needs a sharing flag, shader access, permitted zero copy, and
  // fences on the input device unless D3D11_COPY_IF_NO_FENCE is 0. A shared, sampleable input from
  // a device without fences is therefore copied by default, but opened when the variable is 0.
  if (inputShare_ && sampleable && zeroCopy_ && (inputFence_ || !copyIfNoFence())) {
    std::clog << abi::LogLevel::Info
              << formatString("same device: %d. no copy, share from input texture", sameDevice ? 1 : 0) << std::endl;
    return true;
  }
  const bool kmt = globalConfig().d3d11SyncKmt.load();
  std::clog << abi::LogLevel::Info
            << formatString("same device: %d. allow 0-copy: %d, create a shared texture for input to copy input "
                            "texture %s kmt",
                            sameDevice ? 1 : 0, zeroCopy_ ? 1 : 0, kmt ? "w/" : "w/o")
            << std::endl;
  copy_ = true;
  D3D11_TEXTURE2D_DESC d = in;
  // from copies a single slice into subresource 0, so no array is needed even when the input is
  // one.
  d.ArraySize = 1;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.CPUAccessFlags = 0;
  // The flag chosen here decides the hand-over between devices in from: with a keyed mutex the
  // copy runs between acquire and release, with plain sharing it is followed by a wait through
  // sync_.
  d.MiscFlags = kmt ? D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX : (sameDevice ? in.MiscFlags : D3D11_RESOURCE_MISC_SHARED);
  HRESULT hr = dev_->CreateTexture2D(&d, nullptr, tex2d_.ReleaseAndGetAddressOf());
  if (FAILED(hr) && (d.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)) {
    d.MiscFlags = (d.MiscFlags & ~D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) | D3D11_RESOURCE_MISC_SHARED;
    hr = dev_->CreateTexture2D(&d, nullptr, tex2d_.ReleaseAndGetAddressOf());
  }
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "dev_->CreateTexture2D(&desc, nullptr, &tex2d_)", hr);
    return false;
  }
  kmt_.Reset();
  if (d.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) {
    hr = tex2d_.As(&kmt_);
    if (FAILED(hr)) ZEL_D3D_FAILED(tag, "tex2d_.As(&kmt_)", hr);
  }
  res_ = tex2d_;
  // The copies keep landing in this one texture, so its views are made once here and not per
  // frame.
  return createViews(D3D11_BIND_SHADER_RESOURCE, -1, true);
}

// Serves both directions: fromShared opens the input on the renderer's device, and from opens the
// renderer's own texture on the input's device.
bool Texture::openOn(ID3D11Device* device, ID3D11Texture2D* shared, ComPtr<ID3D11Texture2D>* out, const char* tag) {
  D3D11_TEXTURE2D_DESC d{};
  shared->GetDesc(&d);
  HRESULT hr = S_OK;
  // Tested first because NT-handle textures carry one of the other sharing flags too, and
  // GetSharedHandle does not work for them.
  if (d.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) {
    ComPtr<IDXGIResource1> r1;
    hr = shared->QueryInterface(IID_PPV_ARGS(&r1));
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "texture->QueryInterface(&IDXGIResource1)", hr);
      return false;
    }
    HANDLE handle = nullptr;
    hr = r1->CreateSharedHandle(nullptr, kSharedRead, nullptr, &handle);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "res1->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ, nullptr, &handle)", hr);
      return false;
    }
    ComPtr<ID3D11Device1> dev1;
    hr = device->QueryInterface(IID_PPV_ARGS(&dev1));
    if (FAILED(hr)) {
      CloseHandle(handle);
      ZEL_D3D_FAILED(tag, "device->QueryInterface(&ID3D11Device1)", hr);
      return false;
    }
    hr = dev1->OpenSharedResource1(handle, IID_PPV_ARGS(out->ReleaseAndGetAddressOf()));
    // Each call creates a new NT handle, so it is closed on each path; the opened texture holds
    // its own reference.
    CloseHandle(handle);
    if (FAILED(hr)) ZEL_D3D_FAILED(tag, "dev1->OpenSharedResource1(handle, &texture)", hr);
    return SUCCEEDED(hr);
  }
  if (d.MiscFlags & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)) {
    ComPtr<IDXGIResource> r;
    hr = shared->QueryInterface(IID_PPV_ARGS(&r));
    HANDLE handle = nullptr;
    if (SUCCEEDED(hr)) hr = r->GetSharedHandle(&handle);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "IDXGIResource::GetSharedHandle(&handle)", hr);
      return false;
    }
    hr = device->OpenSharedResource(handle, IID_PPV_ARGS(out->ReleaseAndGetAddressOf()));
    if (FAILED(hr)) ZEL_D3D_FAILED(tag, "device->OpenSharedResource(handle, &texture)", hr);
    return SUCCEEDED(hr);
  }
  return false;
}

bool Texture::fromShared(ID3D11Texture2D* input, UINT subresource) {
  if (!input || !dev_) return false;
  if (inputShare_ & kShareMask) {
    // The input is opened anew on each call, as it may be a different texture each frame; host
    // memory is the last resort.
    if (!openOn(dev_.Get(), input, &tex2d_, "fromShared") && !copyThroughHost(input, subresource)) return false;
  }
  if (!tex2d_) return false;
  D3D11_TEXTURE2D_DESC d{};
  tex2d_->GetDesc(&d);
  kmt_.Reset();
  if (d.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) tex2d_.As(&kmt_);
  // With neither a keyed mutex nor fences on the input device, the CPU waits here until the
  // producer's work is done; sampling earlier could show an unfinished frame.
  if (!kmt_ && !inputFence_) {
    input->AddRef();  // wait consumes one
    sync_.wait(input);
  }
  res_ = tex2d_;
  return true;
}

bool Texture::from(ID3D11Texture2D* input, UINT subresource) {
  constexpr const char* tag = "from";
  if (!input || !dev_) return false;
  D3D11_TEXTURE2D_DESC in{};
  input->GetDesc(&in);
  if (!copy_) {
    if (inputShare_ == 0) {
      tex2d_ = input;
      res_ = tex2d_;
    } else if (!fromShared(input, subresource)) {
      return false;
    }
    // A view of the slice when the texture sampled is the array itself (adopted or opened); a copy
    // through host memory holds the slice alone.
    D3D11_TEXTURE2D_DESC viewed{};
    tex2d_->GetDesc(&viewed);
    // In a one-mip array the subresource index equals the slice, so subresource 5 becomes slice 5.
    // No render-target view is made, even if the input allows one.
    return createViews(in.BindFlags, viewed.ArraySize >= 2 ? static_cast<int>(subresource) : -1, false);
  }
  ComPtr<ID3D11Device> inputDevice = deviceOf(input);
  ComPtr<ID3D11DeviceContext> ctx = immediateContextOf(inputDevice.Get());
  const D3D11_BOX box{0, 0, 0, in.Width, in.Height, 1};
  // On one device the immediate context runs commands in the order they were issued, so no wait is
  // added.
  if (inputDevice.Get() == dev_.Get()) {
    ctx->CopySubresourceRegion(res_.Get(), 0, 0, 0, 0, input, subresource, &box);
    return true;
  }
  ComPtr<ID3D11Texture2D> target;
  if (!openOn(inputDevice.Get(), tex2d_.Get(), &target, tag)) return copyThroughHost(input, subresource);
  ComPtr<IDXGIKeyedMutex> mutex;
  D3D11_TEXTURE2D_DESC own{};
  tex2d_->GetDesc(&own);
  if (own.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) {
    HRESULT hr = target.As(&mutex);
    // A keyed mutex starts at key 0, and releasing with 0 lets the next acquire of 0 succeed.
    if (SUCCEEDED(hr)) hr = mutex->AcquireSync(0, INFINITE);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "keyedMutex->AcquireSync(0, INFINITE)", hr);
      return false;
    }
  }
  ctx->CopySubresourceRegion(target.Get(), 0, 0, 0, 0, input, subresource, &box);
  // The mutex already orders the two devices, so the fence or CPU wait below is left out.
  if (mutex) {
    const HRESULT hr = mutex->ReleaseSync(0);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "keyedMutex->ReleaseSync(0)", hr);
      return false;
    }
    return true;
  }
  sync_.init(inputDevice.Get());
  dev_->AddRef();  // waitOn consumes one
  sync_.waitOn(dev_.Get(), cpuWait);
  return true;
}

}  // namespace zel::D3D11
