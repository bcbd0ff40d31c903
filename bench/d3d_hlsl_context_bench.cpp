// Run-time HLSL and the own Direct3D 11 context against the bare runtime calls, in one run (Windows build,
// under Wine):
// - buildHLSL of the yuv420p text (two stages, cache store) against two bare D3DCompile calls with the
//   same macros, profiles and flags (goal at most 1.1 times); a cache hit apart;
// - 1,000 frames of D3D11Context (begin, clear, end) against a bare Present loop on a swap chain of the same
//   description with the same clear (goal at most 1.05 times).
#ifdef _WIN32

#include <windows.h>
#include <d3d11.h>
#include <d3dcommon.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/median.h"
#include "bench/ns_per_call.h"
#include "d3d/d3d11_device.h"
#include "d3d/d3d11_render_context.h"
#include "d3d/dxgi_values.h"
#include "d3d/hlsl_compiler.h"
#include "render/surface/win32_surface.h"
#include "tests/render/shader_cases.h"

namespace {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using D3DCompileFn = HRESULT(WINAPI*)(const void*, SIZE_T, const char*, const D3D_SHADER_MACRO*, ID3DInclude*,
                                      const char*, const char*, UINT, UINT, ID3DBlob**, ID3DBlob**);

// Compiles one stage of the text and drops the result, so only success is reported. The empty last
// macro ends the list, as D3DCompile takes no count.
bool bareCompile(D3DCompileFn compile, const std::string& text, bool vertex) {
  const D3D_SHADER_MACRO macros[] = {{vertex ? "STAGE_VS" : "STAGE_PS", "1"}, {vertex ? "VS" : "PS", "main"}, {}};
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr = compile(text.data(), text.size(), nullptr, macros, nullptr, "main", vertex ? "vs_5_0" : "ps_5_0",
                             0x48800, 0, &code, &errors);
  // Either blob can be null: a failed compile may leave no code, and a clean one no messages.
  // Warnings can fill errors even on success, so both are checked apart from hr.
  if (code) code->Release();
  if (errors) errors->Release();
  return SUCCEEDED(hr);
}

// Finds D3DCompile at run time, then times buildHLSL and the two bare compiles on the same source
// text, one after the other in each round. A failure on either side ends the part without figures.
void benchCompile() {
  HMODULE module = LoadLibraryA("D3DCompiler_47.dll");
  // A missing DLL and a missing export both end as a null compile, so the one check below covers
  // both.
  auto compile = module ? reinterpret_cast<D3DCompileFn>(reinterpret_cast<void*>(GetProcAddress(module, "D3DCompile")))
                        : nullptr;
  if (!compile) {
    std::printf("no D3DCompile\n");
    return;
  }
  zel::ShaderGenerator g;
  zel::test::setUp(g, {zel::abi::yuv420p, zel::test::sdr709(), zel::test::outSdr(), zel::ShaderLanguage::HLSL});
  const std::string text = g.source();
  std::vector<double> ours, bare;
  for (uint64_t i = 0; i < 15; ++i) {  // interleaved; a new id each time, so every build misses
    auto start = Clock::now();
    if (!zel::d3d::buildHLSL(0xbe9c000000000000ull + i, text, zel::d3d::Level_11_0)) {
      std::printf("buildHLSL failed\n");
      return;
    }
    ours.push_back(msSince(start));
    start = Clock::now();
    // One call per stage, to match the vertex and pixel code that buildHLSL makes from one text.
    if (!bareCompile(compile, text, true) || !bareCompile(compile, text, false)) {
      std::printf("bare D3DCompile failed\n");
      return;
    }
    bare.push_back(msSince(start));
  }
  const double o = zel::bench::median(ours), b = zel::bench::median(bare);
  std::printf("buildHLSL yuv420p: %.3f ms, two bare D3DCompile: %.3f ms, ratio %.3f (goal <= 1.1)\n", o, b, o / b);
  std::string vs, ps;
  // Looks up the id of round 0, which the loop above has built, so this must come after it. The
  // result is returned as a number for the timer; nsPerCall gives nanoseconds, hence the division
  // by 1000 for microseconds.
  const double hitNs = zel::bench::nsPerCall(
      [&] { return zel::d3d::cachedHLSL(0xbe9c000000000000ull, zel::d3d::Level_11_0, &vs, &ps) ? 1 : 0; }, 2000);
  std::printf("cache hit: %.2f us\n", hitNs / 1000);
}

// Draws the same clear through D3D11Context and through a plain swap chain on the same device and
// immediate context, in alternating rounds of 200 frames. The context lives until the function
// returns, as the bare side borrows its device.
void benchFrames() {
  HWND window = CreateWindowExA(0, "STATIC", "zel", WS_OVERLAPPEDWINDOW, 0, 0, 640, 360, nullptr, nullptr, nullptr, nullptr);
  // Shows the window without taking the focus from whatever is active.
  ShowWindow(window, SW_SHOWNOACTIVATE);
  XRS::Win32Surface surface(window);
  surface.setNativeHandle(window);
  zel::abi::D3D11RenderAPI options;
  zel::d3d::D3D11Context context(&surface, options);
  if (!context.swapChain()) {
    std::printf("no Direct3D 11 context\n");
    return;
  }
  // Resized before the description is read below, so the second swap chain is made from the
  // settings in force during the timed frames.
  context.resize(640, 360);
  DXGI_SWAP_CHAIN_DESC1 desc = {};
  ComPtr<IDXGISwapChain1> own1;
  context.swapChain()->QueryInterface(IID_PPV_ARGS(&own1));
  own1->GetDesc1(&desc);
  // The bare loop: a second window and swap chain of the same description on the same device.
  HWND window2 = CreateWindowExA(0, "STATIC", "zel", WS_OVERLAPPEDWINDOW, 0, 0, 640, 360, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(window2, SW_SHOWNOACTIVATE);
  // Walks from the device to its adapter and on to the factory that made it: a swap chain has to
  // come from the factory behind its device.
  ComPtr<IDXGIDevice> dxgi;
  context.device()->QueryInterface(IID_PPV_ARGS(&dxgi));
  ComPtr<IDXGIAdapter> adapter;
  dxgi->GetAdapter(&adapter);
  ComPtr<IDXGIFactory2> factory;
  adapter->GetParent(IID_PPV_ARGS(&factory));
  ComPtr<IDXGISwapChain1> bareChain;
  factory->CreateSwapChainForHwnd(context.device(), window2, &desc, nullptr, nullptr, &bareChain);
  ComPtr<ID3D11Texture2D> back;
  // In Direct3D 11 buffer 0 stays the current back buffer after each Present, so one view made
  // here serves every bare frame.
  bareChain->GetBuffer(0, IID_PPV_ARGS(&back));
  ComPtr<ID3D11RenderTargetView> bareView;
  context.device()->CreateRenderTargetView(back.Get(), nullptr, &bareView);
  ID3D11DeviceContext* immediate = context.immediateContext();
  const float colour[4] = {0.1f, 0.2f, 0.3f, 1};
  std::vector<double> ours, bare;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < 200; ++i) {
      int pending = 0;
      context.begin();
      immediate->ClearRenderTargetView(static_cast<ID3D11RenderTargetView*>(context.renderTargetView()), colour);
      context.end(&pending);
    }
    ours.push_back(msSince(start));
    start = Clock::now();
    for (int i = 0; i < 200; ++i) {
      ID3D11RenderTargetView* views[] = {bareView.Get()};
      // Bound again in each frame, since Present on a flip-model chain unbinds the back buffer.
      // The clear itself works on the view it is given, bound or not.
      immediate->OMSetRenderTargets(1, views, nullptr);
      immediate->ClearRenderTargetView(bareView.Get(), colour);
      immediate->OMSetRenderTargets(0, nullptr, nullptr);
      // Sync interval 0 presents without waiting for the vertical blank; otherwise the refresh
      // rate would hide the cost being compared.
      bareChain->Present(0, 0);
    }
    bare.push_back(msSince(start));
  }
  // Sums, not medians: 5 rounds of 200 frames make the 1000 frames named in the output.
  double o = 0, b = 0;
  for (double v : ours) o += v;
  for (double v : bare) b += v;
  std::printf("1000 D3D11Context frames: %.1f ms, bare Present loop: %.1f ms, ratio %.3f (goal <= 1.05)\n", o, b, o / b);
  // The view holds the back buffer and the buffer belongs to the chain, so they are released in
  // that order, and the window goes only after the chain that presents to it.
  bareView.Reset();
  back.Reset();
  bareChain.Reset();
  DestroyWindow(window2);
}

}  // namespace

// The parts are independent: a failed one prints its reason and returns, the other still runs, and
// the exit code is 0 in both cases.
int main() {
  benchCompile();
  benchFrames();
  return 0;
}

#else

#include <cstdio>

int main() {
  std::printf("the Direct3D HLSL and context benchmark runs in the Windows build (under Wine)\n");
  return 0;
}

#endif
