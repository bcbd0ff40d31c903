// Frames whose pictures live in Direct3D 12 resources (a buffer pool's native buffers) drawn by the Direct3D
// 12 renderer: resources of the renderer's adapter used as they are, buffers that serve only host memory,
// and resources that cannot be used, which fall back to host maps for the frames of that size.
#include <gtest/gtest.h>

#include <d3d12.h>
#include <wrl/client.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "d3d/d3d12_texture.h"
#include "d3d/d3d12_video_renderer.h"
#include "d3d/hlsl_compiler.h"
#include "support/log_capture.h"
#include "tests/d3d/d3d12_queue_win.h"
#include "zel/native_video_buffer.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using abi::NativeVideoBuffer;
using CS = abi::ColorSpace;

constexpr int kW = 64, kH = 32;

// An nv12 picture as a pool would hold it: luma and chroma resources on a device, and the same picture in
// host memory.
class FakeNativeBuffer final : public NativeVideoBuffer {
 public:
  std::vector<ID3D12Resource*> resources;  // may hold null entries; empty: no Direct3D 12 map
  int slice = 0;                           // the frame's array slice
  std::vector<uint8_t> luma = std::vector<uint8_t>(kW * kH, 120), chroma = std::vector<uint8_t>(kW * kH / 2);
  int maps12 = 0, maps1 = 0, unmaps12 = 0;

  FakeNativeBuffer() {
    for (size_t i = 0; i < chroma.size(); i += 2) chroma[i] = 90, chroma[i + 1] = 170;
  }
  void* map(Type target, abi::MapParameter* p) override {
    p->format = abi::nv12;
    if (target == D3D12) {
      ++maps12;
      if (resources.empty()) return nullptr;
      d3d12_ = abi::D3D12MapResult();
      for (size_t j = 0; j < resources.size() && j < 3; ++j) d3d12_.resources[j] = resources[j];
      d3d12_.planeCount = static_cast<int32_t>(resources.size());
      d3d12_.arrayIndex = slice;
      return &d3d12_;
    }
    if (target == HostMemory) {
      ++maps1;
      host_ = abi::HostMapResult();
      host_.planes[0] = luma.data();
      host_.planes[1] = chroma.data();
      p->stride[0] = p->stride[1] = kW;
      p->height[0] = kH;
      p->height[1] = kH / 2;
      return &host_;
    }
    return nullptr;
  }
  void unmap(Type target) override {
    if (target == D3D12) ++unmaps12;
  }

 private:
  abi::D3D12MapResult d3d12_;
  abi::HostMapResult host_;
};

struct Scene {
  Scene() {
    if (!q.ok()) return;
    for (int j = 0; j < 2; ++j) {
      planes.push_back(std::make_unique<D3D12::Texture>(q.device.Get()));
      D3D12::Texture& t = *planes.back();
      t.width = j ? kW / 2 : kW;
      t.height = j ? kH / 2 : kH;
      t.format = j ? DXGI_FORMAT_R8G8_UNORM : DXGI_FORMAT_R8_UNORM;
      if (!t.createSource()) return;
    }
    target = test::renderTarget(q.device.Get(), kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM,
                                D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    record.commandQueue = q.queue.Get();
    record.device = q.device.Get();
    record.renderTarget = target.Get();
    abi::VideoRenderer::registerOnce(record, [] { return static_cast<abi::VideoRenderer*>(new d3d::D3D12VideoRenderer()); });
    renderer = abi::VideoRenderer::create(&record);
    renderer->set(&record);
    renderer->setSurfaceSize(kW, kH);
  }
  bool ok() const { return renderer != nullptr; }
  // The producer's picture in its resources, as the fake's host copy holds it.
  bool fill(FakeNativeBuffer& b) {
    if (!q.reopen() || !planes[0]->copyFromHost(q.list.Get(), b.luma.data(), kW) ||
        !planes[1]->copyFromHost(q.list.Get(), b.chroma.data(), kW))
      return false;
    return q.submitAndWait(q.list.Get());
  }
  void draw(const std::shared_ptr<FakeNativeBuffer>& b, int w = kW, int h = kH) {
    abi::VideoFrame frame(w, h, abi::VideoFormat(abi::nv12), b);
    frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
    renderer->process(frame, nullptr);
    renderer->draw();
    q.submitAndWait(nullptr);
  }
  // Green of the target's centre: 77 for zero samples through BT.709 limited range, else the picture's.
  int centreGreen() {
    const auto rows = test::readTexture(q, target.Get(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, kW * 4);
    return rows.empty() ? -1 : rows[static_cast<size_t>((kH / 2 * kW + kW / 2) * 4 + 1)];
  }

  test::D3D12Queue q;
  std::vector<std::unique_ptr<D3D12::Texture>> planes;
  ComPtr<ID3D12Resource> target;
  abi::D3D12RenderAPI record;
  std::unique_ptr<abi::VideoRenderer> renderer;
};

// Green of BT.709 limited (120, 90, 170), or of zero samples where views read 0.
bool drawnGreen(int g) {
  const double Y = (120 - 16) * 255.0 / 219.0, U = (90 - 128) * 255.0 / 224.0, V = (170 - 128) * 255.0 / 224.0;
  const int picture = static_cast<int>(std::lround(Y - 0.1873 * U - 0.4681 * V));
  return std::abs(g - picture) <= 2 || std::abs(g - 77) <= 2;
}

TEST(D3D12NativeFrames, ResourcesOfTheRenderersAdapterAreUsedAsTheyAre) {
  Scene s;
  if (!s.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  auto b = std::make_shared<FakeNativeBuffer>();
  ASSERT_TRUE(s.fill(*b));
  b->resources = {s.planes[0]->resource(), s.planes[1]->resource()};
  test::LogCapture log;
  s.draw(b);
  s.draw(b);
  EXPECT_EQ(b->maps12, 2);
  EXPECT_EQ(b->maps1, 0) << "no host copy";
  EXPECT_EQ(b->unmaps12, 2) << "unmapped after each submission";
  EXPECT_EQ(log.containing("same device, no copy, no share required, use input texture").size(), 2u)
      << "decided once per plane";
  EXPECT_EQ(log.containing(" => mapped nv12").size(), 1u);
  EXPECT_TRUE(drawnGreen(s.centreGreen())) << s.centreGreen();
  for (const char* tag : {"frame skipped", "fallback"})
    EXPECT_TRUE(log.containing(tag).empty()) << tag;
}

TEST(D3D12NativeFrames, ABufferWithoutResourcesIsDrawnFromItsHostMap) {
  Scene s;
  if (!s.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  auto b = std::make_shared<FakeNativeBuffer>();
  s.draw(b);
  EXPECT_EQ(b->maps12, 1);
  EXPECT_EQ(b->maps1, 1);
  EXPECT_TRUE(drawnGreen(s.centreGreen())) << s.centreGreen();
}

TEST(D3D12NativeFrames, UnusableResourcesFallBackToHostMapsForFramesOfThatSize) {
  Scene s;
  if (!s.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  auto b = std::make_shared<FakeNativeBuffer>();
  b->resources = {s.planes[0]->resource(), nullptr};  // a chroma plane that cannot be had
  test::LogCapture log;
  s.draw(b);
  EXPECT_EQ(log.containing("can't share with mapped texture, fallback to host map").size(), 1u);
  EXPECT_EQ(b->maps1, 1) << "the frame itself is drawn from host memory";
  EXPECT_TRUE(drawnGreen(s.centreGreen())) << s.centreGreen();
  s.draw(b);
  EXPECT_EQ(b->maps12, 1) << "the same size does not try again";
  EXPECT_EQ(b->maps1, 2);
  s.draw(b, kW - 16, kH);
  EXPECT_EQ(b->maps12, 2) << "another size tries the resources again";
  EXPECT_EQ(log.containing("can't share with mapped texture").size(), 2u);
}

// Frames that are slices of texture arrays (a decoder's nv12 planes in one R8 and one R8G8 array): the
// pipeline is built for what the views are, arrays sampled at the frame's slice, single slices as 2D.
// Under Wine the views read 0, so the picture is checked only to be a draw of the planes.
TEST(D3D12NativeFrames, SlicesOfTextureArraysAreSampledAsArrays) {
  if (!Scene().ok()) GTEST_SKIP() << "no Direct3D 12 device";
  std::vector<std::string> texts;  // the pixel texts compiled
  d3d::setHLSLCompileEntry([&texts](const d3d::HLSLCompileCall& call, std::string* code, std::string* errors) {
    if (call.profile.rfind("ps_", 0) == 0) texts.push_back(call.code);
    return d3d::systemHLSLCompiler().compile ? d3d::systemHLSLCompiler().compile(call, code, errors) : E_FAIL;
  });
  int arrayTexts = 0;
  for (int slices : {8, 2, 1}) {
    SCOPED_TRACE(std::to_string(slices) + " slices");
    Scene s;
    ComPtr<ID3D12Resource> arrays[2];
    for (int j = 0; j < 2; ++j) {
      D3D12_HEAP_PROPERTIES heap{};
      heap.Type = D3D12_HEAP_TYPE_DEFAULT;
      D3D12_RESOURCE_DESC d = {D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, static_cast<UINT64>(j ? kW / 2 : kW),
                               static_cast<UINT>(j ? kH / 2 : kH), static_cast<UINT16>(slices), 1,
                               j ? DXGI_FORMAT_R8G8_UNORM : DXGI_FORMAT_R8_UNORM, {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN,
                               D3D12_RESOURCE_FLAG_NONE};
      ASSERT_TRUE(SUCCEEDED(s.q.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &d,
                                                                 D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, nullptr,
                                                                 IID_PPV_ARGS(&arrays[j]))));
    }
    texts.clear();
    for (int slice = 0; slice < slices; ++slice) {
      SCOPED_TRACE("slice " + std::to_string(slice));
      auto b = std::make_shared<FakeNativeBuffer>();
      b->resources = {arrays[0].Get(), arrays[1].Get()};
      b->slice = slice;
      test::LogCapture log;
      s.draw(b);
      EXPECT_EQ(b->maps1, 0) << "drawn from the arrays";
      EXPECT_EQ(b->unmaps12, 1);
      EXPECT_EQ(s.centreGreen(), 77) << "the arrays hold zeros";
      for (const char* tag : {"frame skipped", "fallback", "D3DCompile"})
        EXPECT_TRUE(log.containing(tag).empty()) << tag;
    }
    // A text is compiled the first time its id is met in the process; each says what the views are.
    for (const std::string& t : texts) {
      EXPECT_EQ(t.find("Texture2DArray tex0 : register(t0);") != std::string::npos, slices > 1);
      EXPECT_EQ(t.find("Texture2DArray tex1 : register(t1);") != std::string::npos, slices > 1);
      if (slices > 1) ++arrayTexts;
    }
  }
  EXPECT_GE(arrayTexts, 1) << "the array text was compiled";
  d3d::setHLSLCompileEntry(nullptr);
}

}  // namespace
}  // namespace zel
