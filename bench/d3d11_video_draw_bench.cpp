// The Direct3D 11 video renderer against plain Direct3D 11 calls doing the same work, in one run (Windows
// build, under Wine): per 1080p frame (yuv420p, then nv12) the plane uploads, the draw of the colour
// pipeline's shader into a 1080p view and a one-pixel read-back that waits for the GPU. The anchor uploads
// with UpdateSubresource into textures of the same formats and draws the same generated shader, compiled
// through the same cache, with the same constants and quad. Goal: at most 1.1 times.
#ifdef _WIN32

#include <windows.h>
#include <d3d11.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "d3d/d3d11_device.h"
#include "d3d/hlsl_compiler.h"
#include "render/shader/uniform_node.h"
#include "tests/render/shader_cases.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;
using zel::abi::VideoFrame;
using CS = zel::abi::ColorSpace;

// Shared by the frame contents, the render target and both timed loops, so the two sides draw the
// same number of pixels and frames.
constexpr int kW = 1920, kH = 1080, kFrames = 40;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Two frames of the format with different content, so every draw uploads.
std::vector<VideoFrame> frames(zel::abi::PixelFormat format) {
  std::vector<VideoFrame> out;
  for (int k = 0; k < 2; ++k) {
    const zel::abi::VideoFormat f(format);
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(f.planeCount()));
    std::vector<int> strides;
    std::vector<const uint8_t*> data;
    for (int j = 0; j < f.planeCount(); ++j) {
      // Stride and row count depend on the plane. For yuv420p the chroma planes have half the luma
      // rows, 540 instead of 1080; nv12 has a single chroma plane with U and V interleaved.
      const int stride = f.bytesPerLine(kW, j), rows = f.height(kH, j);
      planes[static_cast<size_t>(j)].resize(static_cast<size_t>(stride * rows));
      // A ramp that wraps at 256 and is shifted by the frame index. Frame 0 starts 0, 7, 14 and
      // frame 1 starts 31, 38, 45; at byte 37 of frame 0 the value 259 wraps to 3.
      for (size_t i = 0; i < planes[static_cast<size_t>(j)].size(); ++i)
        planes[static_cast<size_t>(j)][i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(k) * 31) & 0xff);
      strides.push_back(stride);
    }
    // The pointers are collected after all planes have their final size, because a resize would
    // move the storage and leave an earlier pointer dangling.
    for (auto& p : planes) data.push_back(p.data());
    VideoFrame frame(kW, kH, f, strides.data(), data.data());
    frame.setColorSpace({CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited}, true);
    out.push_back(frame);
  }
  return out;
}

// The 1080p render target of one side together with the one-pixel staging texture used to wait for
// it. Each side builds its own in every call, so no drawn content is carried over from one to the
// other.
struct Target {
  explicit Target(ID3D11Device* device) {
    D3D11_TEXTURE2D_DESC d = {kW, kH, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET, 0, 0};
    device->CreateTexture2D(&d, nullptr, &texture);
    device->CreateRenderTargetView(texture.Get(), nullptr, &view);
    D3D11_TEXTURE2D_DESC s = {1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_STAGING, 0,
                              D3D11_CPU_ACCESS_READ, 0};
    device->CreateTexture2D(&s, nullptr, &staging);
  }
  // Copies one pixel out and maps it: waits until the GPU has drawn the frame.
  void waitOnePixel(ID3D11DeviceContext* context) {
    // The centre pixel, from (960, 540, 0) to (961, 541, 1), with the right, bottom and back edges
    // exclusive. One texel keeps the cost of the copy itself far below that of the frame.
    const D3D11_BOX box = {kW / 2, kH / 2, 0, kW / 2 + 1, kH / 2 + 1, 1};
    context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, texture.Get(), 0, &box);
    D3D11_MAPPED_SUBRESOURCE m = {};
    // Map without a no-wait flag blocks until the copy is complete. The copy reads the target just
    // drawn, so it cannot finish before the draw does.
    if (SUCCEEDED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) context->Unmap(staging.Get(), 0);
  }
  ComPtr<ID3D11Texture2D> texture, staging;
  ComPtr<ID3D11RenderTargetView> view;
};

// Returns the median milliseconds per frame, or -1 if no renderer could be created. Target and
// record are declared before the renderer, so both are still alive while it is destroyed.
double throughRenderer(ID3D11Device* device, ID3D11DeviceContext* context, const std::vector<VideoFrame>& input) {
  Target target(device);
  zel::abi::D3D11RenderAPI record;
  record.context = context;
  record.renderTarget = target.view.Get();
  std::unique_ptr<zel::abi::VideoRenderer> r = zel::abi::VideoRenderer::create(&record);
  if (!r) return -1;
  r->set(&record);
  r->setSurfaceSize(kW, kH);
  std::vector<double> times;
  // Runs 42 iterations and keeps 40 samples. The index parity alternates the two frames, so
  // consecutive draws never get the same picture.
  for (int i = 0; i < kFrames + 2; ++i) {
    const auto start = Clock::now();
    // The clock is already running, so the sample includes what process does with the new frame as
    // well as the draw and the wait.
    r->process(input[static_cast<size_t>(i % 2)], nullptr);
    r->draw();
    target.waitOnePixel(context);
    if (i >= 2) times.push_back(msSince(start));  // the first two build textures and shaders
  }
  return zel::bench::median(times);
}

// Does the work of throughRenderer with direct calls. Textures, shaders, buffers and sampler are
// built once before the loop; uploads, state binding, draw and wait are timed. It returns the
// median in milliseconds, or -1 when the format has no mapping or the shader cannot be built.
double bare(ID3D11Device* device, ID3D11DeviceContext* context, const std::vector<VideoFrame>& input) {
  Target target(device);
  const zel::abi::VideoFormat format = input[0].format();
  uint32_t dxgi[4] = {};
  float channels[16];
  // Fills one texture format per plane and the channel map that the shader generator needs further
  // down. A count of zero or less means this device cannot take the format as plain textures.
  const int planes = zel::from(device, format, dxgi, channels);
  if (planes <= 0) return -1;
  std::vector<ComPtr<ID3D11Texture2D>> textures(static_cast<size_t>(planes));
  std::vector<ComPtr<ID3D11ShaderResourceView>> views(static_cast<size_t>(planes));
  for (int j = 0; j < planes; ++j) {
    D3D11_TEXTURE2D_DESC d = {static_cast<UINT>(input[0].width(j)), static_cast<UINT>(input[0].height(j)), 1, 1,
                              static_cast<DXGI_FORMAT>(dxgi[j]), {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    device->CreateTexture2D(&d, nullptr, &textures[static_cast<size_t>(j)]);
    device->CreateShaderResourceView(textures[static_cast<size_t>(j)].Get(), nullptr, &views[static_cast<size_t>(j)]);
  }
  // The channel map has to be in place before build, because the generated source depends on which
  // texture channel holds which component. The id of the built generator is the key for the shader
  // cache.
  zel::ShaderGenerator g;
  zel::test::setUp(g, {format.format(), zel::test::sdr709(), zel::test::outSdr(), zel::ShaderLanguage::HLSL});
  g.setChannelMap(channels).build();
  const uint32_t level = static_cast<uint32_t>(device->GetFeatureLevel());
  std::string vs, ps;
  // The cache is asked first. On a miss buildHLSL compiles the source, and the second lookup then
  // fetches both bytecodes. All this happens before the loop, so compilation never enters a
  // sample.
  if (!zel::d3d::cachedHLSL(g.id(), level, &vs, &ps) &&
      !(zel::d3d::buildHLSL(g.id(), g.source(), level) && zel::d3d::cachedHLSL(g.id(), level, &vs, &ps)))
    return -1;
  ComPtr<ID3D11VertexShader> vertex;
  ComPtr<ID3D11PixelShader> pixel;
  device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertex);
  device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixel);
  // Position is at byte 0 and texture coordinate at byte 8 of a vertex. The semantic names must
  // match the inputs of the generated vertex shader, since CreateInputLayout checks them against
  // its bytecode.
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  ComPtr<ID3D11InputLayout> layout;
  device->CreateInputLayout(elements, 2, vs.data(), vs.size(), &layout);
  // Four vertices of six floats: position, texture coordinate, and a second pair that this layout
  // does not read. Clip space y points up while texture v points down, so the bottom left corner
  // (-1, -1) takes texture coordinate (0, 1).
  const float quad[24] = {-1, -1, 0, 1, 0, 1, -1, 1, 0, 0, 0, 0, 1, -1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Packed by the HLSL constant buffer rules, so the bytes can be copied straight into the buffer
  // the pixel shader reads. Direct3D 11 wants the size of a constant buffer to be a multiple of
  // 16, and the size of this vector is passed on unchanged.
  const std::vector<uint8_t> uniforms = g.uniformData(zel::UniformLayout::HLSL);
  ComPtr<ID3D11Buffer> vbuf, mvp, ubo;
  D3D11_BUFFER_DESC bd = {sizeof quad, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init = {quad, 0, 0};
  device->CreateBuffer(&bd, &init, &vbuf);
  // 64 bytes are the 16 floats of the identity matrix, which leaves the quad covering the whole
  // target.
  bd = {64, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  init = {identity, 0, 0};
  device->CreateBuffer(&bd, &init, &mvp);
  bd = {static_cast<UINT>(uniforms.size()), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  init = {uniforms.data(), 0, 0};
  device->CreateBuffer(&bd, &init, &ubo);
  D3D11_SAMPLER_DESC sd = {};
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.MaxAnisotropy = 1;
  // The description starts zeroed, which would clamp sampling to mip level 0; the maximum removes
  // that limit. The plane textures have one level, so the picture does not depend on it.
  sd.MaxLOD = D3D11_FLOAT32_MAX;
  ComPtr<ID3D11SamplerState> sampler;
  device->CreateSamplerState(&sd, &sampler);
  const D3D11_VIEWPORT viewport = {0, 0, kW, kH, 0, 1};
  std::vector<double> times;
  for (int i = 0; i < kFrames + 2; ++i) {
    const VideoFrame& f = input[static_cast<size_t>(i % 2)];
    const auto start = Clock::now();
    for (int j = 0; j < planes; ++j) {
      const auto b = f.buffer(j);
      // Replaces the whole plane. The row pitch is the stride of the frame's buffer, which may
      // differ from the texture width.
      context->UpdateSubresource(textures[static_cast<size_t>(j)].Get(), 0, nullptr, b->constData(),
                                 static_cast<UINT>(b->stride()), 0);
    }
    ID3D11RenderTargetView* rtv = target.view.Get();
    // All state is bound again in each frame. The renderer draws on the same immediate context
    // between the calls of this function, so no earlier binding can be relied on.
    context->OMSetRenderTargets(1, &rtv, nullptr);
    context->RSSetViewports(1, &viewport);
    context->VSSetShader(vertex.Get(), nullptr, 0);
    context->PSSetShader(pixel.Get(), nullptr, 0);
    ID3D11Buffer* b0 = mvp.Get();
    // The matrix goes to slot 0 of the vertex stage and the colour constants to slot 1 of the
    // pixel stage. These slots have to agree with the registers in the generated HLSL.
    ID3D11Buffer* b1 = ubo.Get();
    context->VSSetConstantBuffers(0, 1, &b0);
    context->PSSetConstantBuffers(1, 1, &b1);
    ID3D11SamplerState* s = sampler.Get();
    context->PSSetSamplers(0, 1, &s);
    // Four entries, matching the size of the format array above; just the first planes entries are
    // bound.
    ID3D11ShaderResourceView* srv[4] = {};
    for (int j = 0; j < planes; ++j) srv[j] = views[static_cast<size_t>(j)].Get();
    context->PSSetShaderResources(0, static_cast<UINT>(planes), srv);
    // Six floats of four bytes, the full vertex, including the pair the layout skips. A stride of
    // 16 would read the following vertices from the wrong place.
    const UINT stride = 24, offset = 0;
    ID3D11Buffer* vb = vbuf.Get();
    context->IASetInputLayout(layout.Get());
    context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context->Draw(4, 0);
    // Submits the draw before the wait, so the GPU can begin while the read-back is being queued.
    context->Flush();
    target.waitOnePixel(context);
    if (i >= 2) times.push_back(msSince(start));
  }
  return zel::bench::median(times);
}

}  // namespace

int main() {
  ComPtr<ID3D11Device> device = zel::createD3D11Device(nullptr, 0, 0xb000, 0);
  if (!device) {
    std::printf("no Direct3D 11 device\n");
    return 0;
  }
  ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  for (zel::abi::PixelFormat format : {zel::abi::yuv420p, zel::abi::nv12}) {
    const std::vector<VideoFrame> input = frames(format);
    // Interleaved, twice, so that neither side keeps the warm caches.
    double ours = 0, anchor = 0;
    // Each call returns a median, and two of them are added up per side.
    for (int round = 0; round < 2; ++round) {
      anchor += bare(device.Get(), context.Get(), input);
      ours += throughRenderer(device.Get(), context.Get(), input);
    }
    // Halving the sums gives the mean of the two medians; the ratio needs no halving, as the
    // factor cancels. Medians of 3.0 and 3.4 ms against 3.0 and 3.0 ms print 3.20, 3.00 and ratio
    // 1.067.
    std::printf("1080p %s upload + draw + one-pixel wait: renderer %.2f ms, plain Direct3D 11 %.2f ms, ratio %.3f "
                "(goal <= 1.1)\n",
                zel::abi::VideoFormat(format).name(), ours / 2, anchor / 2, ours / anchor);
  }
  return 0;
}

#else

#include <cstdio>

// Keeps the target buildable where the Direct3D headers do not exist.
int main() {
  std::printf("the Direct3D 11 video renderer benchmark runs in the Windows build (under Wine)\n");
  return 0;
}

#endif
