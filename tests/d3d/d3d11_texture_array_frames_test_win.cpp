// Frames that are slices of texture arrays, as hardware decoders hand them out, drawn by the Direct3D 11
// renderer under the system's Direct3D 11: every slice of arrays of 1, 2 and 8 slices shows its own
// picture, from an array on the renderer's device (sampled through a view of the slice) and from one on
// another device (brought over slice by slice).
#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "d3d/d3d11_video_renderer.h"
#include "tests/d3d/d3d11_application_target_win.h"
#include "zel/native_video_buffer.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using abi::VideoFrame;
using CS = abi::ColorSpace;

constexpr int kW = 32, kH = 16;

// The picture of one slice: a flat colour, RGBA or Y, U, V, different for every slice.
struct SliceColour {
  uint8_t c[4];
};
SliceColour sliceColour(int slice) {
  return {{static_cast<uint8_t>(20 + 27 * slice), static_cast<uint8_t>(220 - 23 * slice),
           static_cast<uint8_t>((60 + 71 * slice) % 256), 255}};
}

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// What the renderer draws for a slice: the RGBA colour itself, or the BT.709 limited-range YUV as RGB.
SliceColour expectedColour(abi::PixelFormat format, int slice) {
  const SliceColour s = sliceColour(slice);
  if (format == abi::rgba) return s;
  const int y = 16 + s.c[0] * 219 / 255, u = 16 + s.c[1] * 224 / 255, v = 16 + s.c[2] * 224 / 255;
  const double Y = (y - 16) * 255.0 / 219.0, U = (u - 128) * 255.0 / 224.0, V = (v - 128) * 255.0 / 224.0;
  return {{clamp8(Y + 1.5748 * V), clamp8(Y - 0.1873 * U - 0.4681 * V), clamp8(Y + 1.8556 * U), 255}};
}

// The arrays of a decoder: one texture array per plane (rgba: one R8G8B8A8 array; yuv420p: three R8
// arrays, the chroma ones of half size), slice s holding sliceColour(s).
struct DecoderArrays {
  DecoderArrays(ID3D11Device* device, abi::PixelFormat f, int slices) : format(f), count(slices) {
    const int planes = format == abi::rgba ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
      const UINT w = p ? kW / 2 : kW, h = p ? kH / 2 : kH, bytes = format == abi::rgba ? 4 : 1;
      D3D11_TEXTURE2D_DESC d = {w, h, 1, static_cast<UINT>(slices),
                                format == abi::rgba ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_R8_UNORM, {1, 0},
                                D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
      std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(slices));
      std::vector<D3D11_SUBRESOURCE_DATA> init(static_cast<size_t>(slices));
      for (int s = 0; s < slices; ++s) {
        std::vector<uint8_t>& r = rows[static_cast<size_t>(s)];
        r.resize(static_cast<size_t>(w * h * bytes));
        const SliceColour c = sliceColour(s);
        for (size_t i = 0; i < r.size(); ++i) {
          if (format == abi::rgba)
            r[i] = c.c[i % 4];
          else if (p == 0)
            r[i] = static_cast<uint8_t>(16 + c.c[0] * 219 / 255);
          else
            r[i] = static_cast<uint8_t>(16 + c.c[p] * 224 / 255);
        }
        init[static_cast<size_t>(s)] = {r.data(), w * bytes, 0};
      }
      ComPtr<ID3D11Texture2D> t;
      if (FAILED(device->CreateTexture2D(&d, init.data(), &t))) return;
      textures.push_back(t);
    }
  }
  bool ok() const { return !textures.empty() && textures.size() == (format == abi::rgba ? 1u : 3u); }

  abi::PixelFormat format;
  int count;
  std::vector<ComPtr<ID3D11Texture2D>> textures;
};

// One decoded frame: a slice of the arrays, handed out by a Direct3D 11 map.
class SliceBuffer final : public abi::NativeVideoBuffer {
 public:
  SliceBuffer(const DecoderArrays& arrays, int slice) : arrays_(arrays), slice_(slice) {}
  void* map(Type target, abi::MapParameter* param) override {
    param->format = arrays_.format;
    if (target != D3D11) return nullptr;
    result_ = {};
    for (size_t j = 0; j < arrays_.textures.size(); ++j) result_.textures[j] = arrays_.textures[j].Get();
    result_.planeCount = static_cast<int32_t>(arrays_.textures.size());
    result_.arrayIndex = slice_;
    return &result_;
  }
  void unmap(Type) override {}

 private:
  const DecoderArrays& arrays_;
  int slice_;
  abi::D3D11MapResult result_;
};

VideoFrame sliceFrame(const DecoderArrays& arrays, int slice) {
  VideoFrame frame(kW, kH, arrays.format, std::make_shared<SliceBuffer>(arrays, slice));
  if (arrays.format == abi::rgba)
    frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::RGB, CS::Range::Full}, true);
  else
    frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
  return frame;
}

int largestDifference(const std::vector<uint8_t>& rgba, const SliceColour& want) {
  int worst = rgba.empty() ? 255 : 0;
  for (size_t i = 0; i < rgba.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(rgba[i] - want.c[i % 4]));
  return worst;
}

TEST(D3D11TextureArrayFrames, EverySliceDrawsItsOwnPicture) {
  test::D3D11ApplicationTarget app(kW, kH);
  if (!app.device) GTEST_SKIP() << "no Direct3D 11 device";
  test::D3D11ApplicationTarget producer(kW, kH);
  ASSERT_NE(producer.device, nullptr);
  for (abi::PixelFormat format : {abi::rgba, abi::yuv420p})
    for (int slices : {1, 2, 8})
      for (bool otherDevice : {false, true}) {
        SCOPED_TRACE(std::string(abi::VideoFormat(format).name()) + ", " + std::to_string(slices) + " slices, " +
                     (otherDevice ? "another device" : "the renderer's device"));
        const DecoderArrays arrays(otherDevice ? producer.device.Get() : app.device.Get(), format, slices);
        ASSERT_TRUE(arrays.ok());
        abi::D3D11RenderAPI record;
        record.context = app.context.Get();
        record.renderTarget = app.view.Get();
        std::unique_ptr<abi::VideoRenderer> r = abi::VideoRenderer::create(&record);
        ASSERT_NE(r, nullptr);
        r->set(&record);
        r->setSurfaceSize(kW, kH);
        // Forward, then back: a slice drawn after another must not keep the other's view or copy.
        std::vector<int> order;
        for (int s = 0; s < slices; ++s) order.push_back(s);
        for (int s = slices - 2; s >= 0; --s) order.push_back(s);
        for (int slice : order) {
          SCOPED_TRACE("slice " + std::to_string(slice));
          r->process(sliceFrame(arrays, slice), nullptr);
          r->draw();
          EXPECT_LE(largestDifference(app.readBack(), expectedColour(format, slice)), 2);
        }
      }
}

}  // namespace
}  // namespace zel
