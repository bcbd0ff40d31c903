// Direct3D 11 device layer costs against the bare runtime calls, in one run (Windows build, under Wine):
// - createD3D11Device on the default adapter (ladder, multithread protection, its log lines) against
//   D3D11CreateDevice on the same ladder (goal at most 1.1 times); with a vendor text and DumpInfo apart;
// - from(device, nv12) (format table plus support checks) against two bare CheckFormatSupport calls (goal
//   at most 1.2 times).
#ifdef _WIN32

#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/median.h"
#include "bench/ns_per_call.h"
#include "d3d/d3d11_device.h"
#include "d3d/dxgi_values.h"

namespace {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

ComPtr<ID3D11Device> bareDevice() {
  const D3D_FEATURE_LEVEL ladder[] = {D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_11_1,
                                      D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                      D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
  ComPtr<ID3D11Device> device;
  D3D_FEATURE_LEVEL got{};
  D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, ladder, 9, D3D11_SDK_VERSION, &device, &got,
                    nullptr);
  return device;
}

}  // namespace

int main() {
  constexpr int kDevices = 15;
  std::vector<double> ours, bare, dump, byVendor;
  for (int i = 0; i < kDevices; ++i) {  // interleaved, so that both see the same machine state
    auto start = Clock::now();
    ComPtr<ID3D11Device> a = zel::createD3D11Device(nullptr, -1, zel::d3d::Level_12_1, 0);
    ours.push_back(msSince(start));
    start = Clock::now();
    ComPtr<ID3D11Device> b = bareDevice();
    bare.push_back(msSince(start));
    if (!a || !b) {
      std::printf("no Direct3D 11 device\n");
      return 1;
    }
    start = Clock::now();
    ComPtr<ID3D11Device> c = zel::createD3D11Device("nvidia", 0, zel::d3d::Level_12_1, 0);
    byVendor.push_back(msSince(start));
    start = Clock::now();
    a->AddRef();
    zel::DumpInfo(a.Get(), "bench");
    dump.push_back(msSince(start));
  }
  const double oursMs = zel::bench::median(ours), bareMs = zel::bench::median(bare);
  std::printf("device creation (median of %d): createD3D11Device %.3f ms, D3D11CreateDevice %.3f ms, ratio %.2f "
              "(goal <= 1.1)\n",
              kDevices, oursMs, bareMs, oursMs / bareMs);
  std::printf("with a vendor text (factory and adapter lookup): %.3f ms; DumpInfo (apart): %.3f ms\n",
              zel::bench::median(byVendor), zel::bench::median(dump));

  ComPtr<ID3D11Device> device = bareDevice();
  constexpr long kCalls = 20000;
  const double fromNs = zel::bench::nsPerCall(
      [&] {
        uint32_t formats[4] = {};
        float matrix[16];
        return zel::from(device.Get(), zel::abi::nv12, formats, matrix);
      },
      kCalls);
  const double checkNs = zel::bench::nsPerCall(
      [&] {
        UINT luma = 0, chroma = 0;
        device->CheckFormatSupport(DXGI_FORMAT_R8_UNORM, &luma);
        device->CheckFormatSupport(DXGI_FORMAT_R8G8_UNORM, &chroma);
        return luma & chroma;
      },
      kCalls);
  std::printf("from(device, nv12): %.0f ns, two CheckFormatSupport: %.0f ns, ratio %.2f (goal <= 1.2)\n", fromNs,
              checkNs, fromNs / checkNs);
  return 0;
}

#else

#include <cstdio>

int main() {
  std::printf("the Direct3D device benchmark runs in the Windows build (under Wine)\n");
  return 0;
}

#endif
