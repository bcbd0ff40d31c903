// Direct3D 11 and 9 resource costs against the bare runtime calls, in one run (Windows build, under Wine):
// - Texture::copyFromHost of the three 1080p yuv420p planes against three bare UpdateSubresource calls
//   (goal at most 1.05 times);
// - Texture::copyToHost of a 1080p RGBA texture against a bare staging copy, Map and row copies (goal at
//   most 1.1 times);
// - D3D11ResourceSync::wait by map against a bare 16 x 16 copy and Map (goal at most 1.1 times);
// - D3D9ResourceSync::waitByLock against a bare StretchRect and LockRect.
#ifdef _WIN32

#include <windows.h>
#include <d3d11.h>
#include <d3d9.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/median.h"
#include "d3d/com_adopt.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d11_resource_sync.h"
#include "d3d/d3d11_texture.h"
#include "d3d/d3d9_device.h"
#include "d3d/dxgi_values.h"

namespace {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

// Gives fractional microseconds, so work shorter than one microsecond does not round to zero.
double usOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A goal of zero or less means there is no target, and the line then ends after the ratio. The
// vectors are copies, which lets main clear and reuse its own between sections.
void report(const char* what, std::vector<double> ours, std::vector<double> bare, double goal) {
  const double a = zel::bench::median(std::move(ours));
  const double b = zel::bench::median(std::move(bare));
  std::printf("%-44s %10.1f us, bare %10.1f us, ratio %.2f", what, a, b, b > 0 ? a / b : 0);
  if (goal > 0) std::printf(" (goal %.2f)", goal);
  std::printf("\n");
}

// Makes a texture with one mip level and one slice, without initial data. The result of the
// creation shows in the returned pointer alone: it stays null on failure.
ComPtr<ID3D11Texture2D> texture(ID3D11Device* device, UINT w, UINT h, DXGI_FORMAT format, D3D11_USAGE usage,
                                UINT bind, UINT cpu) {
  D3D11_TEXTURE2D_DESC d{};
  d.Width = w;
  d.Height = h;
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = format;
  d.SampleDesc.Count = 1;
  d.Usage = usage;
  d.BindFlags = bind;
  d.CPUAccessFlags = cpu;
  ComPtr<ID3D11Texture2D> t;
  device->CreateTexture2D(&d, nullptr, t.GetAddressOf());
  return t;
}

}  // namespace

int main() {
  ComPtr<ID3D11Device> device = zel::createD3D11Device(nullptr, -1, zel::d3d::Level_12_1, 0);
  if (!device) {
    std::printf("no Direct3D 11 device\n");
    return 1;
  }
  ComPtr<ID3D11DeviceContext> ctx;
  device->GetImmediateContext(ctx.GetAddressOf());
  // An odd count gives the sorted samples a single middle element; the sections that run five
  // times as many rounds have 105 samples, which is odd too.
  constexpr int kRounds = 21;
  constexpr UINT W = 1920, H = 1080;

  // Uploads of the three yuv420p planes.
  zel::D3D11::Texture planes[3];
  ComPtr<ID3D11Texture2D> bareTex[3];
  std::vector<uint8_t> host[3];
  for (int p = 0; p < 3; ++p) {
    // Plane 0 is full size luma, 1920 x 1080. Planes 1 and 2 are chroma, halved in both directions
    // to 960 x 540.
    const UINT w = p ? W / 2 : W, h = p ? H / 2 : H;
    // Rows are packed without padding, so the stride passed to the uploads equals the plane width.
    // The three planes are filled with 0, 40 and 80.
    host[p].assign(static_cast<size_t>(w) * h, static_cast<uint8_t>(p * 40));
    // Device, size and format are assigned first because create takes none of them as an argument.
    planes[p].set(device.Get());
    planes[p].width = static_cast<int>(w);
    planes[p].height = static_cast<int>(h);
    planes[p].format = DXGI_FORMAT_R8_UNORM;
    planes[p].create(nullptr);
    bareTex[p] = texture(device.Get(), w, h, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
  }
  std::vector<double> ours, bare;
  for (int i = 0; i < kRounds; ++i) {
    // One sample is all three planes plus a Flush. Flush submits the queued commands but does not
    // wait for the GPU, so this compares the cost of the upload calls and submission, not the
    // completion of the copies.
    ours.push_back(usOf([&] {
      for (int p = 0; p < 3; ++p) planes[p].copyFromHost(ctx.Get(), host[p].data(), p ? W / 2 : W);
      ctx->Flush();
    }));
    bare.push_back(usOf([&] {
      for (int p = 0; p < 3; ++p)
        ctx->UpdateSubresource(bareTex[p].Get(), 0, nullptr, host[p].data(), p ? W / 2 : W, 0);
      ctx->Flush();
    }));
  }
  report("copyFromHost 1080p yuv420p", ours, bare, 1.05);

  // Read-back of 1080p RGBA.
  zel::D3D11::Texture rgba;
  rgba.set(device.Get());
  rgba.width = W;
  rgba.height = H;
  rgba.format = DXGI_FORMAT_R8G8B8A8_UNORM;
  rgba.create(nullptr);
  // 1920 x 1080 x 4 is 8,294,400 bytes. Both sides write into this same buffer, so neither pays
  // for an allocation of host memory of its own inside the timed bare code.
  std::vector<uint8_t> dst(static_cast<size_t>(W) * H * 4);
  // The vectors are shared by all sections. Without the clear, the upload samples would be mixed
  // into the read-back medians.
  ours.clear();
  bare.clear();
  for (int i = 0; i < kRounds; ++i) {
    ours.push_back(usOf([&] { rgba.copyToHost(dst.data(), W * 4); }));
    bare.push_back(usOf([&] {
      // The staging texture is made anew in each round, so its creation and release count towards
      // the bare time.
      ComPtr<ID3D11Texture2D> stage = texture(device.Get(), W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_STAGING, 0,
                                              D3D11_CPU_ACCESS_READ);
      ctx->CopySubresourceRegion(stage.Get(), 0, 0, 0, 0, rgba.texture2D(), 0, nullptr);
      D3D11_MAPPED_SUBRESOURCE m{};
      if (FAILED(ctx->Map(stage.Get(), 0, D3D11_MAP_READ, 0, &m))) return;
      // The driver may pad mapped rows, so RowPitch can be larger than the 7680 bytes of pixels in
      // a row. The destination is packed, and a single memcpy of the whole image would shift the
      // rows wherever the two differ.
      for (UINT r = 0; r < H; ++r)
        std::memcpy(dst.data() + static_cast<size_t>(r) * W * 4, static_cast<uint8_t*>(m.pData) + r * m.RowPitch,
                    W * 4);
      ctx->Unmap(stage.Get(), 0);
    }));
  }
  report("copyToHost 1080p RGBA", ours, bare, 1.1);

  // The map wait.
  zel::D3D11ResourceSync sync;
  // Created once outside the timed work, unlike the read-back stage above, so a bare sample holds
  // just the copy and the Map.
  ComPtr<ID3D11Texture2D> stage16 =
      texture(device.Get(), 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  ours.clear();
  bare.clear();
  for (int i = 0; i < kRounds * 5; ++i) {
    ours.push_back(usOf([&] {
      rgba.texture2D()->AddRef();
      sync.wait(rgba.texture2D());
    }));
    bare.push_back(usOf([&] {
      // The fields are left, top, front, right, bottom, back, and the last three are exclusive: 16
      // x 16 texels, one deep. A back of 0 would make the box empty and the copy would do nothing.
      const D3D11_BOX box{0, 0, 0, 16, 16, 1};
      ctx->CopySubresourceRegion(stage16.Get(), 0, 0, 0, 0, rgba.texture2D(), 0, &box);
      D3D11_MAPPED_SUBRESOURCE m{};
      // Map blocks until the small copy is done. The copy sits behind all earlier commands on this
      // context, so its completion means those have finished too.
      if (SUCCEEDED(ctx->Map(stage16.Get(), 0, D3D11_MAP_READ, 0, &m))) ctx->Unmap(stage16.Get(), 0);
    }));
  }
  report("D3D11ResourceSync::wait (map)", ours, bare, 1.1);

  // The Direct3D 9 lock wait.
  zel::D3D9::Manager manager;
  // The Direct3D 11 results are already printed at this point, so a machine without Direct3D 9
  // still ends with 0.
  if (!manager.ensureDevice(nullptr, 0)) {
    std::printf("no Direct3D 9 device\n");
    return 0;
  }
  // A raw pointer borrowed from manager. The surfaces and sync9 are declared after manager and are
  // therefore destroyed before it.
  IDirect3DDevice9* dev9 = manager.device();
  ComPtr<IDirect3DSurface9> surface, stage9;
  dev9->CreateOffscreenPlainSurface(W, H, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, surface.GetAddressOf(), nullptr);
  // TRUE makes the render target lockable, which LockRect needs on a render target. StretchRect in
  // turn needs such a target here, as it cannot write to an offscreen plain surface.
  dev9->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, stage9.GetAddressOf(), nullptr);
  zel::D3D9ResourceSync sync9;
  dev9->AddRef();
  sync9.setDevice(dev9);
  ours.clear();
  bare.clear();
  for (int i = 0; i < kRounds * 5; ++i) {
    ours.push_back(usOf([&] { sync9.waitByLock(surface.Get()); }));
    bare.push_back(usOf([&] {
      // Source and destination rectangles are the same size, so nothing is scaled. LockRect is
      // called without the flag that forbids waiting, so it returns once the blit has finished.
      const RECT r{0, 0, 16, 16};
      dev9->StretchRect(surface.Get(), &r, stage9.Get(), &r, D3DTEXF_NONE);
      D3DLOCKED_RECT locked{};
      if (SUCCEEDED(stage9->LockRect(&locked, nullptr, D3DLOCK_READONLY))) stage9->UnlockRect();
    }));
  }
  // Goal 0: the ratio is printed for information, with no target beside it.
  report("D3D9ResourceSync::waitByLock", ours, bare, 0);
  return 0;
}

#else

#include <cstdio>

// Without _WIN32 nothing is measured, and the exit code is still 0.
int main() {
  std::printf("the Direct3D resource benchmark runs in the Windows build (under Wine)\n");
  return 0;
}

#endif
