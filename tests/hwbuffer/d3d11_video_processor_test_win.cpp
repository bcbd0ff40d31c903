// The Direct3D 11 video processor over the tests' video layer (Wine has no video device): what it asks of
// the driver, and each failing call with its line.

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <string>

#include "hwbuffer/d3d11/d3d11_video_processor.h"
#include "support/log_capture.h"
#include "tests/hwbuffer/d3d11_test_textures.h"
#include "tests/hwbuffer/d3d11_video_layer_double.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using test::LogCapture;

TEST(D3D11VideoProcessor, EachFailingDriverCallIsLoggedAndFailsTheConversion) {
  struct Case {
    const char* failing;
    UINT formatFlags;
    const char* line;  // null: the conversion succeeds
  };
  const Case cases[] = {
      {"", 1, nullptr},
      {"enumerator", 1, "viddev_->CreateVideoProcessorEnumerator(&vpdesc, &enum_) ERROR@"},
      {"caps", 1, "enum_->GetVideoProcessorCaps(&caps) ERROR@"},
      {"format", 1, "enum_->CheckVideoProcessorFormat(format, &flags) ERROR@"},
      {"", 0, "unsupported input format for d3d11 video processor: 87"},
      {"processor", 1, "viddev_->CreateVideoProcessor(enum_.Get(), 0, &vp_) ERROR@"},
      {"output view", 1, "&vpovDesc, &out_view_[i]) ERROR@"},
      {"input view", 1, "&inviewDesc, &inview) ERROR@"},
      {"context", 1, "ctx.As(&vctx) ERROR@"},
      {"blit", 1, "vctx->VideoProcessorBlt(vp_.Get(), out_view_[ov_idx_].Get(), 0, 1, &stream) ERROR@"},
  };
  ComPtr<ID3D11Device> dev = test::wineDevice();
  ASSERT_TRUE(dev);
  ComPtr<ID3D11Texture2D> input = test::patternedBGRA(dev.Get(), 64, 32, 2, 0);
  ComPtr<ID3D11Texture2D> output = test::patternedBGRA(dev.Get(), 64, 32, 1, 9);
  for (const Case& c : cases) {
    test::VideoLayerLog layer;
    layer.failing = c.failing;
    layer.formatFlags = c.formatFlags;
    test::VideoLayerDouble::Install install(&layer);
    d3d11::D3D11VP vp(dev.Get());
    vp.setOutput(output.Get());
    LogCapture log;
    EXPECT_EQ(vp.process(input.Get(), 1, nullptr, nullptr), c.line == nullptr) << c.failing;
    if (c.line) {
      EXPECT_EQ(log.containing(c.line).size(), 1u) << c.failing;
    }
    EXPECT_EQ(layer.blits, c.line ? 0 : 1) << c.failing;
  }
}

TEST(D3D11VideoProcessor, EnumeratorAndProcessorFollowTheInputSizeAndViewsTheOutput) {
  ComPtr<ID3D11Device> dev = test::wineDevice();
  ComPtr<ID3D11Texture2D> small = test::patternedBGRA(dev.Get(), 64, 32, 1, 0);
  ComPtr<ID3D11Texture2D> large = test::patternedBGRA(dev.Get(), 128, 64, 1, 0);
  ComPtr<ID3D11Texture2D> output = test::patternedBGRA(dev.Get(), 128, 64, 3, 0);
  test::VideoLayerLog layer;
  test::VideoLayerDouble::Install install(&layer);
  d3d11::D3D11VP vp(dev.Get());
  EXPECT_FALSE(vp.process(small.Get(), 0, nullptr, nullptr));  // no output yet
  EXPECT_FALSE(vp.process(nullptr, 0, nullptr, nullptr));
  vp.setOutput(output.Get());
  for (ID3D11Texture2D* in : {small.Get(), small.Get(), large.Get(), large.Get()})
    ASSERT_TRUE(vp.process(in, 0, nullptr, nullptr));
  EXPECT_EQ(layer.enumerators, 2);  // one a size
  EXPECT_EQ(layer.processors, 2);
  EXPECT_EQ(layer.outputViews, 6);  // three slices, for each size
  vp.setOutput(output.Get());       // a new output: its views are made again
  ASSERT_TRUE(vp.process(large.Get(), 0, nullptr, nullptr));
  EXPECT_EQ(layer.enumerators, 2);
  EXPECT_EQ(layer.outputViews, 9);
  EXPECT_TRUE(layer.sourceRects.empty());  // no rectangle set: the driver takes the whole input
}

}  // namespace
}  // namespace zel
