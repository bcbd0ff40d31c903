/*
 * Creates a windowless Direct3D 9 device, hands it to a DXVA2 device manager, and waits until the
 * GPU has finished with a surface. Manager::ensureDevice must succeed before create: it makes the
 * Direct3D object once, turns a vendor text into an adapter index, then builds the device on that
 * adapter. Because the helpers use up the reference they are given, Manager adds one before each
 * call to keep its own. D3D9ResourceSync works apart from Manager on whatever device setDevice
 * gave it, building its stage surface and query on first use and keeping them until the device
 * changes.
 */
#include "d3d/d3d9_device.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "core/format_string.h"
#include "core/system_info.h"
#include "d3d/com_adopt.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_adapter.h"

namespace zel {

using Microsoft::WRL::ComPtr;

namespace D3D9 {
namespace {

// These flags combine to 0x40 | 0x04 | 0x02 = 0x46, the value written in the log texts of
// createDevice.
constexpr DWORD kBehaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
constexpr UINT kAdaptersAsked = 10;

// Nothing is shown through this swap chain, yet Direct3D 9 insists on one, so it is a single 1 x 1
// back buffer. D3DFMT_UNKNOWN is allowed only because Windowed is TRUE; it takes the current
// display format.
D3DPRESENT_PARAMETERS presentParameters(HWND window) {
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = 1;
  p.BackBufferHeight = 1;
  p.BackBufferFormat = D3DFMT_UNKNOWN;
  p.BackBufferCount = 1;
  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.hDeviceWindow = window;
  p.Windowed = TRUE;
  p.EnableAutoDepthStencil = FALSE;
  p.Flags = D3DPRESENTFLAG_VIDEO;
  p.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
  return p;
}

}  // namespace

IDirect3D9Ex* createD3D9() {
  IDirect3D9Ex* d3d9 = nullptr;
  const HRESULT hr = Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d9);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("Create", "Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d9)", hr);
    return nullptr;
  }
  return d3d9;
}

HWND deviceWindow() {
  const HWND shell = GetShellWindow();
  return shell ? shell : GetDesktopWindow();
}

// The reference is adopted before any check, so every return releases it. The result 0 stands both
// for a match on adapter 0 and for no match: with two adapters and no match, index 2 fails, is
// logged and gives 0.
int VendorIndex(IDirect3D9* d3d9, const char* vendor) {
  ComPtr<IDirect3D9> held = adoptReference(d3d9);
  if (!held || !vendor) return 0;
  const std::string want = lowered(vendor);
  for (UINT i = 0; i < kAdaptersAsked; ++i) {
    D3DADAPTER_IDENTIFIER9 id{};
    const HRESULT hr = held->GetAdapterIdentifier(i, 0, &id);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("VendorIndex", "d3d9->GetAdapterIdentifier(i, 0, &id)", hr);
      return 0;
    }
    // An empty text matches at once, so it selects adapter 0 provided its identifier can be read.
    if (want.empty() || lowered(gpuVendorName(id.VendorId)).find(want) != std::string::npos ||
        lowered(id.Description).find(want) != std::string::npos)
      return static_cast<int>(i);
  }
  return 0;
}

IDirect3DDevice9* createDevice(IDirect3D9* d3d9, int adapter) {
  ComPtr<IDirect3D9> held = adoptReference(d3d9);
  if (!held) return nullptr;
  // An adapter of -1 becomes 0; an index past the last adapter fails in GetAdapterIdentifier
  // below, before a device is tried.
  const UINT index = static_cast<UINT>(std::max(adapter, 0));
  D3DADAPTER_IDENTIFIER9 id{};
  HRESULT hr = held->GetAdapterIdentifier(index, 0, &id);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("CreateDevice", "d3d9->GetAdapterIdentifier(index, 0, &id)", hr);
    return nullptr;
  }
  std::clog << abi::LogLevel::Info
            << formatString("d3d9 adapter: %d, vendor: %x, driver %s, device: %s(%x), revision %x, %s", index,
                            static_cast<unsigned>(id.VendorId), id.Driver, id.DeviceName,
                            static_cast<unsigned>(id.DeviceId), static_cast<unsigned>(id.Revision), id.Description)
            << std::endl;
  const HWND window = deviceWindow();
  D3DPRESENT_PARAMETERS params = presentParameters(window);
  ComPtr<IDirect3D9Ex> ex;
  // The caller may hold a plain IDirect3D9, so the Ex interface is asked for; without it, or when
  // CreateDeviceEx fails, control falls through to CreateDevice.
  if (SUCCEEDED(held.As(&ex))) {
    IDirect3DDevice9Ex* device = nullptr;
    hr = ex->CreateDeviceEx(index, D3DDEVTYPE_HAL, window, kBehaviour, &params, nullptr, &device);
    if (SUCCEEDED(hr)) {
      std::clog << abi::LogLevel::Info << "IDirect3DDevice9Ex is created" << std::endl;
      return device;
    }
    ZEL_D3D_FAILED("CreateDevice", "d3d9ex->CreateDeviceEx(index, D3DDEVTYPE_HAL, window, 0x46, &params, nullptr, &device)",
                   hr);
  }
  // The first attempt got the parameters by a writable pointer and may have changed them, so the
  // second starts from fresh ones.
  params = presentParameters(window);
  IDirect3DDevice9* device = nullptr;
  hr = held->CreateDevice(index, D3DDEVTYPE_HAL, window, kBehaviour, &params, &device);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("CreateDevice", "d3d9->CreateDevice(index, D3DDEVTYPE_HAL, window, 0x46, &params, &device)", hr);
    return nullptr;
  }
  return device;
}

Manager::~Manager() = default;  // mgr_, then the device, then the Direct3D object

// A non-null vendor overrides adapter. The old device is given up even when the new one cannot be
// made: device_ is then null and create returns null. mgr_ is not touched, so create must be
// called again after the device is replaced.
bool Manager::ensureDevice(const char* vendor, int adapter) {
  if (!d3d9_) {
    d3d9_ = adoptReference(createD3D9());
    if (!d3d9_) return false;
  }
  int index = adapter;
  if (vendor) {
    d3d9_->AddRef();
    index = VendorIndex(d3d9_.Get(), vendor);
  }
  d3d9_->AddRef();
  device_ = adoptReference(createDevice(d3d9_.Get(), index));
  return device_ != nullptr;
}

IDirect3DDeviceManager9* Manager::create() {
  if (!device_) return nullptr;
  // GetAddressOf does not release what the pointer holds, so the earlier manager has to be dropped
  // first.
  mgr_.Reset();
  UINT token = 0;
  HRESULT hr = DXVA2CreateDirect3DDeviceManager9(&token, mgr_.GetAddressOf());
  if (FAILED(hr)) {
    ZEL_D3D_FAILED("create", "DXVA2CreateDirect3DDeviceManager9(&token, &mgr_)", hr);
    return nullptr;
  }
  // ResetDevice accepts only the token issued when this manager was created.
  hr = mgr_->ResetDevice(device_.Get(), token);
  if (FAILED(hr)) ZEL_D3D_FAILED("create", "mgr_->ResetDevice(device, token)", hr);
  mgr_->AddRef();
  return mgr_.Get();
}

}  // namespace D3D9

void D3D9ResourceSync::setDevice(IDirect3DDevice9* device) {
  ComPtr<IDirect3DDevice9> held = adoptReference(device);
  // Setting the same device again keeps the stage and query; held releases the extra reference on
  // return.
  if (held.Get() == dev_.Get()) return;
  dev_ = held;
  // Both belong to the device that created them and cannot be used with another one.
  stage_.Reset();
  query_.Reset();
}

bool D3D9ResourceSync::wait(IDirect3DSurface9* surface) { return waitByLock(surface) || waitByQuery(); }

// The copy is queued behind earlier work on the same device, and locking the stage blocks until
// the copy is done, so a successful lock means those writes have finished.
bool D3D9ResourceSync::waitByLock(IDirect3DSurface9* surface) {
  constexpr const char* tag = "waitByLock";
  if (!dev_ || !surface) return false;
  D3DSURFACE_DESC desc{};
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "surface->GetDesc(&desc)", hr);
    return false;
  }
  if (!stage_) {
    hr = dev_->CreateRenderTarget(16, 16, desc.Format, D3DMULTISAMPLE_NONE, 0, TRUE, stage_.GetAddressOf(), nullptr);
    if (FAILED(hr)) {
      ZEL_D3D_FAILED(tag, "dev_->CreateRenderTarget(16, 16, desc.Format, D3DMULTISAMPLE_NONE, 0, TRUE, &stage_, nullptr)",
                     hr);
      return false;
    }
  }
  // Source and target share one rectangle, so nothing is scaled: a 1920 x 1080 surface gives {0,
  // 0, 16, 16}, an 8 x 4 one {0, 0, 8, 4}.
  lastRect_ = RECT{0, 0, static_cast<LONG>(std::min<UINT>(desc.Width, 16)),
                   static_cast<LONG>(std::min<UINT>(desc.Height, 16))};
  hr = dev_->StretchRect(surface, &lastRect_, stage_.Get(), &lastRect_, D3DTEXF_NONE);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "dev_->StretchRect(surface, &rect, stage_, &rect, D3DTEXF_NONE)", hr);
    return false;
  }
  D3DLOCKED_RECT locked{};
  hr = stage_->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  if (FAILED(hr)) {
    ZEL_D3D_FAILED(tag, "stage_->LockRect(&locked, nullptr, D3DLOCK_READONLY)", hr);
    return false;
  }
  stage_->UnlockRect();
  return true;
}

bool D3D9ResourceSync::waitByQuery() {
  if (!dev_) return false;
  if (!query_) {
    const HRESULT hr = dev_->CreateQuery(D3DQUERYTYPE_EVENT, query_.GetAddressOf());
    if (FAILED(hr)) {
      ZEL_D3D_FAILED("waitByQuery", "dev_->CreateQuery(D3DQUERYTYPE_EVENT, &query_)", hr);
      return false;
    }
  }
  query_->Issue(D3DISSUE_END);
  for (int poll = 0; poll < 10; ++poll) {
    // GetData gives S_OK once the GPU has passed the end marker; the flush flag submits pending
    // commands, without which the marker might never be reached.
    if (query_->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_OK) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;  // bounded: the caller must not hang on a query that never reports
}

}  // namespace zel
