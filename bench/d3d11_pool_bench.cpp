// "D3D11" pool costs against the bare runtime calls, in one run (Windows build, under Wine):
// - map(1) + unmap of a 1920x1080 B8G8R8A8 slice against a bare CopySubresourceRegion into a staging
//   texture, Map and Unmap on the same device (goal at most 1.1 times);
// - getBuffer -> VideoFrame -> map(3) -> unmap -> release per frame against AddRef / Release of the texture
//   with the same consumer wait (the texture's IDXSync) (goal at most 2 us over it).
#ifdef _WIN32

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/median.h"
#include "d3d/com_adopt.h"
#include "d3d/d3d11_device.h"
#include "d3d/dx_sync.h"
#include "d3d/dxgi_values.h"
#include "tests/d3d/wine_d3d.h"
#include "zel/d3d_resources.h"
#include "zel/native_video_buffer.h"
#include "zel/video_frame.h"

namespace {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;
using namespace zel::abi;

// The callable is invoked through std::function inside the measured span, so both sides of a
// comparison carry the same call overhead. A steady clock keeps system time changes out of the
// result.
double usOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Both sample sets come in by value because median receives them by move, and the caller's vectors
// stay as they were. Medians of 12 and 10 us print ratio 1.20 and 2.00 us over; a bare median of
// zero prints ratio 0 instead of dividing by it.
void report(const char* what, std::vector<double> ours, std::vector<double> bare) {
  const double a = zel::bench::median(std::move(ours));
  const double b = zel::bench::median(std::move(bare));
  std::printf("%-52s %10.2f us, bare %10.2f us, ratio %.2f, over %.2f us\n", what, a, b, b > 0 ? a / b : 0, a - b);
}

}  // namespace

int main() {
  ComPtr<ID3D11Device> dev = zel::createD3D11Device(nullptr, -1, zel::d3d::Level_12_1, 0);
  if (!dev) {
    std::printf("no Direct3D 11 device\n");
    return 1;
  }
  ComPtr<ID3D11DeviceContext> ctx;
  dev->GetImmediateContext(ctx.GetAddressOf());
  const D3D11_TEXTURE2D_DESC d =
      zel::test::textureDesc(1920, 1080, 2, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  ComPtr<ID3D11Texture2D> texture;
  if (FAILED(dev->CreateTexture2D(&d, nullptr, texture.GetAddressOf()))) return 1;
  // The staging texture keeps the size and format of the source, since CopySubresourceRegion needs
  // compatible formats. It holds a single slice, and its bind flags must be zero because Direct3D
  // 11 refuses a staging texture that can be bound.
  D3D11_TEXTURE2D_DESC s = d;
  s.ArraySize = 1;
  s.Usage = D3D11_USAGE_STAGING;
  s.BindFlags = 0;
  s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> stage;
  if (FAILED(dev->CreateTexture2D(&s, nullptr, stage.GetAddressOf()))) return 1;

  auto pool = NativeVideoBufferPool::create("D3D11");
  if (!pool) return 1;
  DX11Resource res;
  res.resource = texture.Get();
  // The bare copy below also reads subresource 1, so both sides fetch the same slice.
  res.subresource = 1;
  constexpr int kRounds = 60;
  {
    // Taken once outside the timed work, so this section measures map and unmap without the cost
    // of getBuffer.
    std::shared_ptr<NativeVideoBuffer> buffer = pool->getBuffer(&res, {});
    std::vector<double> ours, bare;
    // The two sides take turns within one round, which spreads any drift in machine load over both
    // sample sets.
    for (int i = 0; i < kRounds; ++i) {
      ours.push_back(usOf([&] {
        MapParameter p;
        p.width[0] = 1920;
        p.height[0] = 1080;
        if (buffer->map(NativeVideoBuffer::HostMemory, &p)) buffer->unmap(NativeVideoBuffer::HostMemory);
      }));
      bare.push_back(usOf([&] {
        // The copy is merely queued here. Map with no flags blocks until the GPU has finished it,
        // so the sample covers the copy as well as the calls.
        ctx->CopySubresourceRegion(stage.Get(), 0, 0, 0, 0, texture.Get(), 1, nullptr);
        D3D11_MAPPED_SUBRESOURCE m{};
        if (SUCCEEDED(ctx->Map(stage.Get(), 0, D3D11_MAP_READ, 0, &m))) ctx->Unmap(stage.Get(), 0);
      }));
    }
    report("map(1) + unmap of 1920x1080 BGRA (goal 1.1x)", ours, bare);
  }
  {
    constexpr int kFrames = 2000;
    std::vector<double> ours, bare;
    for (int i = 0; i < kFrames; ++i) {
      // Frame, buffer and parameter are locals of the lambda, so their destruction, and with it
      // the release of the buffer, falls inside the measured span.
      ours.push_back(usOf([&] {
        VideoFrame frame = VideoFrame::from(&pool, res, 1920, 1080);
        std::shared_ptr<NativeVideoBuffer> buffer = frame.nativeBuffer();
        MapParameter p;
        if (buffer && buffer->map(NativeVideoBuffer::D3D11, &p)) buffer->unmap(NativeVideoBuffer::D3D11);
      }));
      bare.push_back(usOf([&] {
        // The outer ComPtr keeps the texture alive throughout, so this pair costs two reference
        // count changes and destroys nothing.
        texture->AddRef();
        ComPtr<zel::D3D::IDXSync> sync = zel::adoptReference(zel::D3D::EnsureResourceSync(texture.Get()));
        if (sync) sync->WaitWritten(ctx.Get(), 1, 0);
        texture->Release();
      }));
    }
    report("getBuffer..map(3)..release per frame (goal +2 us)", ours, bare);
  }
  return 0;
}

#else

#include <cstdio>

// Builds without _WIN32 get this main, which exits with 0 so that a script running all benchmarks
// does not stop here.
int main() {
  std::printf("the \"D3D11\" pool benchmark runs in the Windows build (under Wine)\n");
  return 0;
}

#endif
