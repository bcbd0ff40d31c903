// The presenter's render loop on a window of its own with the library's Direct3D 11 and 12 contexts: a
// renderer of the test's clears each frame through the objects written back into its record and reads a
// pixel back, while the loop presents.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/d3d/d3d12_clear_win.h"
#include "zel/render_api.h"
#include "zel/video_presenter.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;

const float kColour[4] = {0.25f, 0.5f, 0.75f, 1.0f};

// The first pixel of a Direct3D 11 render-target view, through a one-pixel staging copy.
std::vector<uint8_t> firstPixel11(ID3D11DeviceContext* context, ID3D11RenderTargetView* view, DXGI_FORMAT* format) {
  ComPtr<ID3D11Resource> resource;
  view->GetResource(&resource);
  ComPtr<ID3D11Texture2D> target;
  if (FAILED(resource.As(&target))) return {};
  D3D11_TEXTURE2D_DESC desc = {};
  target->GetDesc(&desc);
  *format = desc.Format;
  ComPtr<ID3D11Device> device;
  context->GetDevice(&device);
  D3D11_TEXTURE2D_DESC stagingDesc = {1, 1, 1, 1, desc.Format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  ComPtr<ID3D11Texture2D> staging;
  if (FAILED(device->CreateTexture2D(&stagingDesc, nullptr, &staging))) return {};
  const D3D11_BOX box = {0, 0, 0, 1, 1, 1};
  context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, target.Get(), 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return {};
  std::vector<uint8_t> pixel(static_cast<const uint8_t*>(mapped.pData), static_cast<const uint8_t*>(mapped.pData) + 4);
  context->Unmap(staging.Get(), 0);
  return pixel;
}

// Clears whatever its record names as the target of this frame and keeps the first pixel.
class ClearingRenderer : public abi::VideoRenderer {
 public:
  using abi::VideoRenderer::draw;
  using abi::VideoRenderer::set;

  void set(abi::RenderAPI* api) override {
    api_ = api;
    abi::VideoRenderer::set(api);
  }
  abi::VideoFrame draw(const abi::VideoFrame& frame) override {
    abi::RenderAPI* api = api_;
    if (!api) return frame;
    std::vector<uint8_t> pixel;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    if (api->type() == abi::RenderAPI::D3D11) {
      auto* r = static_cast<abi::D3D11RenderAPI*>(api);
      ComPtr<ID3D11RenderTargetView> view;
      if (!r->context || !r->renderTarget || FAILED(r->renderTarget->QueryInterface(IID_PPV_ARGS(&view))))
        return frame;
      r->context->ClearRenderTargetView(view.Get(), kColour);
      pixel = firstPixel11(r->context, view.Get(), &format);
    } else if (api->type() == abi::RenderAPI::D3D12) {
      auto* r = static_cast<abi::D3D12RenderAPI*>(api);
      if (!r->device || !r->commandQueue || !r->currentRenderTarget) return frame;
      uint32_t index = 0, count = 0;
      int32_t state = -1;
      ID3D12Resource* target = r->currentRenderTarget(r->opaque, &index, &count, &state);
      if (!target || state != 0) return frame;  // PRESENT
      if (!recorder_) recorder_ = std::make_unique<test::ClearingRecorder>(r->device, r->commandQueue);
      if (!recorder_->ok() || !recorder_->clear(target, test::rtvOf(r->device, r->rtvHeapStart, index), kColour, true))
        return frame;
      pixel = recorder_->firstPixel();
      format = target->GetDesc().Format;
    }
    std::lock_guard lock(mutex_);
    rgb_ = test::rgbOf(format, pixel);
    ++frames;
    return frame;
  }
  std::vector<int> rgb() const {
    std::lock_guard lock(mutex_);
    return rgb_;
  }
  std::atomic<int> frames{0};

 private:
  std::atomic<abi::RenderAPI*> api_{nullptr};
  std::unique_ptr<test::ClearingRecorder> recorder_;  // the render thread's
  mutable std::mutex mutex_;
  std::vector<int> rgb_;
};

bool isClearColour(const std::vector<int>& rgb) {
  return rgb.size() == 3 && std::abs(rgb[0] - 64) <= 2 && std::abs(rgb[1] - 128) <= 2 && std::abs(rgb[2] - 191) <= 2;
}

// The test's renderer takes the place of the built-in one of its type for the rest of the process: the
// loop runs in a child.
// A window of the surface class on this thread that is not in *seen (then added to it), or null.
HWND newestSurfaceWindow(std::set<HWND>* seen) {
  struct Search {
    std::set<HWND>* seen;
    HWND found = nullptr;
  } search{seen};
  EnumThreadWindows(GetCurrentThreadId(), [](HWND w, LPARAM p) -> BOOL {
    auto* s = reinterpret_cast<Search*>(p);
    wchar_t name[32] = {};
    GetClassNameW(w, name, 32);
    if (std::wstring(name) == L"XRS_Window" && !s->seen->count(w)) s->found = w;
    return TRUE;
  }, reinterpret_cast<LPARAM>(&search));
  if (search.found) seen->insert(search.found);
  return search.found;
}

// Each API in a child of its own (ZEL_TEST_D3D_API 11 or 12), so that one's window and device are gone
// before the other's come.
TEST(D3DPresenterLoop, BothContextsPresentTheRenderersFrames) {
  for (const char* api : {"11", "12"}) {
    SCOPED_TRACE(api);
    const test::ChildResult r = test::runTestInChild("D3DPresenterLoopChild.DISABLED_Present", {{"ZEL_TEST_D3D_API", api}});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

TEST(D3DPresenterLoopChild, DISABLED_Present) {
  struct Case {
    const char* what;
    std::unique_ptr<abi::RenderAPI> record;
  };
  const char* api = std::getenv("ZEL_TEST_D3D_API");
  Case cases[1] = {api && std::string(api) == "12" ? Case{"Direct3D 12", std::make_unique<abi::D3D12RenderAPI>()}
                                                    : Case{"Direct3D 11", std::make_unique<abi::D3D11RenderAPI>()}};
  std::set<HWND> seen;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<ClearingRenderer*> made{nullptr};
    abi::VideoRenderer::registerOnce(*c.record, [&made] {
      auto* r = new ClearingRenderer();
      made = r;
      return r;
    });
    test::LogCapture log(abi::LogLevel::All);
    {
      abi::VideoPresenter p;
      // The record without a key makes the context; the renderer takes the record of the surface's key,
      // its window, which is known once the presenter has made it. The resize after that writes the
      // context's objects into it.
      p.setRenderAPI(c.record.get());
      p.createSurface();  // a window of the presenter's own, on this thread
      // The window just made: the previous case's may not be gone yet.
      HWND window = newestSurfaceWindow(&seen);
      ASSERT_NE(window, nullptr);
      p.setRenderAPI(c.record.get(), window);
      p.resizeSurface(200, 150);
      // Frames are asked for from another thread until 100 were read back with the clear colour; then it
      // ends the loop, whose events this thread pumps meanwhile.
      std::atomic<bool> drawn{false};
      std::thread asker([&] {
        drawn = test::waitUntil([&] {
          p.update();
          ClearingRenderer* r = made.load();
          return r && r->frames >= 100 && isClearColour(r->rgb());
        });
        p.resizeSurface(-1, -1);
      });
      p.showSurface();
      asker.join();
      ClearingRenderer* r = made.load();
      if (!r) {
        std::string text;
        for (const auto& m : log.messages()) text += m.second + "\n";
        FAIL() << "no renderer was made for the record; " << text;
      }
      EXPECT_TRUE(drawn.load()) << r->frames.load() << " frames";
      const std::vector<int> rgb = r->rgb();
      ASSERT_EQ(rgb.size(), 3u);
      EXPECT_NEAR(rgb[0], 64, 2);
      EXPECT_NEAR(rgb[1], 128, 2);
      EXPECT_NEAR(rgb[2], 191, 2);
    }
    abi::VideoRenderer::registerOnce(*c.record, {});
    EXPECT_TRUE(log.containing("Device loss").empty());
  }
}

}  // namespace
}  // namespace zel
