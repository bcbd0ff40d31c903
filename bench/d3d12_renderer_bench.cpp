// The Direct3D 12 video renderer against plain Direct3D 12 calls doing the same, in one run (Windows build,
// under Wine): one 1080p yuv420p frame a draw, uploaded through stage buffers into three plane textures,
// drawn as a quad with a YUV to RGB matrix into a 1080p target, and waited for with a fence (goal at most
// 1.1 times); then the renderer with D3D12_BARRIER_BATCH=1 against 0 (the switch is read by each new
// renderer, so both run here).
#ifdef _WIN32

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/median.h"
#include "d3d/d3d12_device.h"
#include "d3d/d3d12_video_renderer.h"
#include "d3d/hlsl_compiler.h"
#include "tests/d3d/d3d12_queue_win.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;
using zel::abi::VideoFrame;

constexpr int kW = 1920, kH = 1080, kFrames = 60;

// Device, queue, fence and render target shared by both sides, so they differ just in how a frame
// is recorded. make must have succeeded before any other use. The fence value only rises, which
// keeps waits correct across the separate runs.
struct Gpu {
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12Fence> fence;
  // Auto-reset and initially unsignalled: a satisfied wait resets it, so the next waitIdle cannot
  // pass on an old signal.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  uint64_t value = 0;
  ComPtr<ID3D12Resource> target;

  bool make() {
    device = zel::createD3D12Device(nullptr, 0, 0xb000);
    if (!device) return false;
    // A zeroed description asks for a direct queue of normal priority, the type that accepts both
    // the copies and the draws recorded here.
    D3D12_COMMAND_QUEUE_DESC q = {};
    if (FAILED(device->CreateCommandQueue(&q, IID_PPV_ARGS(&queue))) ||
        FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))))
      return false;
    // The target begins as a pixel shader resource. The bare frames name that state as their
    // starting point and return to it, so whatever draws in between must leave the target in it
    // too.
    target = zel::test::renderTarget(device.Get(), kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM,
                                     D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    return target != nullptr;
  }
  // Signals the next fence value behind all submitted work and blocks until the GPU reaches it.
  // With value at 4 the call signals 5; if the fence already reads 5 it returns at once, otherwise
  // the event fires when 5 is reached.
  void waitIdle() {
    queue->Signal(fence.Get(), ++value);
    if (fence->GetCompletedValue() >= value) return;
    fence->SetEventOnCompletion(value, event);
    WaitForSingleObject(event, INFINITE);
  }
};

std::vector<VideoFrame> frames() {
  std::vector<VideoFrame> out;
  for (int i = 0; i < 2; ++i) {
    // Luma is a flat 60 in the first frame and 61 in the second; chroma stays at 100 and 150. Each
    // chroma plane has a quarter of the luma samples, 518,400 against 2,073,600.
    std::vector<uint8_t> y(kW * kH, static_cast<uint8_t>(60 + i)), u(kW * kH / 4, 100), v(kW * kH / 4, 150);
    int strides[3] = {kW, kW / 2, kW / 2};
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    VideoFrame f(kW, kH, zel::abi::VideoFormat(zel::abi::yuv420p), strides, planes);
    f.setColorSpace({zel::abi::ColorSpace::Primary::BT709, zel::abi::ColorSpace::Transfer::BT709,
                     zel::abi::ColorSpace::Matrix::BT709, zel::abi::ColorSpace::Range::Limited},
                    true);
    out.push_back(f);
  }
  return out;
}

// Milliseconds a frame of the renderer made now (it reads D3D12_BARRIER_BATCH when made).
std::vector<double> throughRenderer(Gpu& gpu, const std::vector<VideoFrame>& pictures) {
  zel::abi::D3D12RenderAPI record;
  record.commandQueue = gpu.queue.Get();
  record.device = gpu.device.Get();
  record.renderTarget = gpu.target.Get();
  // The factory for this record type is registered before create is called with such a record, so
  // that create has a Direct3D 12 renderer to make.
  zel::abi::VideoRenderer::registerOnce(record, [] { return static_cast<zel::abi::VideoRenderer*>(new zel::d3d::D3D12VideoRenderer()); });
  std::unique_ptr<zel::abi::VideoRenderer> r = zel::abi::VideoRenderer::create(&record);
  r->set(&record);
  r->setSurfaceSize(kW, kH);
  std::vector<double> ms;
  // Runs 63 frames and keeps 60; the first three take the one-time setup work and are left out, as
  // in the bare loop.
  for (int i = 0; i < kFrames + 3; ++i) {
    const auto start = Clock::now();
    r->process(pictures[static_cast<size_t>(i % 2)], nullptr);
    r->draw();
    // The wait is inside the measured span, so a sample reaches to the end of the GPU work and at
    // most one frame is in flight.
    gpu.waitIdle();
    if (i >= 3) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

// The registers here are matched by the root signature in bare: b0 for the vertex stage, b1 and t0
// to t2 for the pixel stage, s0 as a static sampler. Y, U and V come from the red channel of three
// textures. The fourth component is 1, which lets the last column of cm act as an offset.
const char* kShader = R"(
cbuffer M : register(b0) { float4x4 mvp; };
cbuffer P : register(b1) { float4x4 cm; };
Texture2D t0 : register(t0);
Texture2D t1 : register(t1);
Texture2D t2 : register(t2);
SamplerState s0 : register(s0);
struct VSIn { float2 pos : POSITION; float2 tex : TEXCOORD0; };
struct PSIn { float4 pos : SV_POSITION; float2 tex : TEXCOORD0; };
PSIn VS(VSIn i) { PSIn o; o.pos = mul(mvp, float4(i.pos, 0, 1)); o.tex = i.tex; return o; }
float4 PS(PSIn i) : SV_TARGET {
  float4 yuv = float4(t0.Sample(s0, i.tex).r, t1.Sample(s0, i.tex).r, t2.Sample(s0, i.tex).r, 1);
  return mul(cm, yuv);
}
)";

// Creates a resource with a heap of its own and returns a null pointer on failure. The state must
// suit the heap type: Direct3D 12 requires resources on an upload heap to start in GENERIC_READ.
ComPtr<ID3D12Resource> committed(ID3D12Device* dev, D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& d,
                                 D3D12_RESOURCE_STATES state) {
  D3D12_HEAP_PROPERTIES heap = {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
  ComPtr<ID3D12Resource> r;
  dev->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &d, state, nullptr, IID_PPV_ARGS(&r));
  return r;
}

// For a buffer Direct3D 12 demands height, depth and mip count of 1, one sample, an unknown
// format, which the zeroing supplies, and the row-major layout. The size in bytes goes into Width.
D3D12_RESOURCE_DESC bufferDesc(UINT64 size) {
  D3D12_RESOURCE_DESC d = {};
  d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  d.Width = size;
  d.Height = 1;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.SampleDesc.Count = 1;
  d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return d;
}

// Covers all subresources at once. Direct3D 12 does not look up the current state, so from has to
// name the state the resource is really in when the list executes.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* r, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {r, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, from, to};
  return b;
}

// The same frame work with bare calls: stage writes, three copies, one draw, a fence wait.
std::vector<double> bare(Gpu& gpu, const std::vector<VideoFrame>& pictures) {
  // What comes before the loop is setup and is not timed. Failures of the compiler, the root
  // signature or the pipeline return an empty vector, which main reports as a missing anchor.
  ID3D12Device* dev = gpu.device.Get();
  const auto& compiler = zel::d3d::systemHLSLCompiler();
  if (!compiler.compile) return {};
  std::string vs, ps, errors;
  const std::string code = kShader, vsEntry = "VS", psEntry = "PS", vsProfile = "vs_5_0", psProfile = "ps_5_0";
  const std::vector<std::pair<std::string, std::string>> none;
  // A negative result is a failure. The vertex shader is compiled first and the || stops there if
  // it fails, so the message printed belongs to the stage that failed.
  if (compiler.compile({code, none, vsEntry, vsProfile, 0}, &vs, &errors) < 0 ||
      compiler.compile({code, none, psEntry, psProfile, 0}, &ps, &errors) < 0) {
    std::printf("bare shader: %s\n", errors.c_str());
    return {};
  }
  // Three consecutive shader resource views starting at register t0, one for each plane.
  D3D12_DESCRIPTOR_RANGE range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 0, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  // The positions in this array are the indices used when recording: 0 is the vertex matrix at b0,
  // 1 the colour matrix at b1, 2 the table with the plane textures. Reordering them means changing
  // the SetGraphicsRoot calls too.
  D3D12_ROOT_PARAMETER params[3] = {};
  params[0].ParameterType = params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[0].Descriptor = {0, 0};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  params[1].Descriptor = {1, 0};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[2].DescriptorTable = {1, &range};
  params[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  // The sampler is part of the root signature, so no sampler heap has to be created or bound. Its
  // register stays 0 from the zeroing and matches s0 in the shader.
  D3D12_STATIC_SAMPLER_DESC sampler = {};
  sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MaxLOD = 1e30f;
  sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  // The flag is required because the pipeline takes its vertices through an input layout; pipeline
  // creation fails without it.
  const D3D12_ROOT_SIGNATURE_DESC rootDesc = {3, params, 1, &sampler,
                                              D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
  using Serialize = HRESULT(WINAPI*)(const D3D12_ROOT_SIGNATURE_DESC*, D3D_ROOT_SIGNATURE_VERSION, ID3DBlob**, ID3DBlob**);
  // The function is looked up in the d3d12.dll that is already loaded, as GetModuleHandle does not
  // load a library. A null result is caught by the check below.
  auto serialize = reinterpret_cast<Serialize>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("d3d12.dll"), "D3D12SerializeRootSignature")));
  ComPtr<ID3DBlob> blob, error;
  ComPtr<ID3D12RootSignature> root;
  if (!serialize || FAILED(serialize(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error)) ||
      FAILED(dev->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root))))
    return {};
  const D3D12_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
  };
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pso = {};
  pso.pRootSignature = root.Get();
  pso.VS = {vs.data(), vs.size()};
  pso.PS = {ps.data(), ps.size()};
  // In a zeroed description the write mask is 0, and the draw would leave the target unchanged.
  pso.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  // A sample mask of 0 would likewise discard all output. The zeroed depth and stencil state, in
  // contrast, is wanted: both tests stay off and no depth buffer is needed.
  pso.SampleMask = 0xFFFFFFFF;
  pso.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  // Without culling the winding order of the quad does not matter.
  pso.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pso.InputLayout = {elements, 2};
  pso.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pso.NumRenderTargets = 1;
  pso.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  pso.SampleDesc = {1, 0};
  ComPtr<ID3D12PipelineState> pipeline;
  if (FAILED(dev->CreateGraphicsPipelineState(&pso, IID_PPV_ARGS(&pipeline)))) return {};
  ComPtr<ID3D12CommandAllocator> alloc;
  ComPtr<ID3D12GraphicsCommandList> list;
  dev->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&alloc));
  dev->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc.Get(), nullptr, IID_PPV_ARGS(&list));
  // A new command list is open for recording. It is closed here because the loop begins with
  // Reset, which requires a closed list.
  list->Close();
  // Planes, their stage buffers and footprints.
  ComPtr<ID3D12Resource> planes[3], stages[3];
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprints[3] = {};
  UINT rows[3] = {};
  UINT64 rowBytes[3] = {};
  // The state each plane was left in by the last recorded commands. It is what lets the loop
  // choose the right barrier, or none.
  D3D12_RESOURCE_STATES states[3];
  for (int j = 0; j < 3; ++j) {
    D3D12_RESOURCE_DESC d = {};
    d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    d.Width = j ? kW / 2 : kW;
    d.Height = j ? kH / 2 : kH;
    d.DepthOrArraySize = 1;
    d.MipLevels = 1;
    d.Format = DXGI_FORMAT_R8_UNORM;
    d.SampleDesc.Count = 1;
    // Created as a copy destination, so the first upload needs no barrier.
    planes[j] = committed(dev, D3D12_HEAP_TYPE_DEFAULT, d, D3D12_RESOURCE_STATE_COPY_DEST);
    states[j] = D3D12_RESOURCE_STATE_COPY_DEST;
    UINT64 total = 0;
    // Gives the layout a texture copy needs in a buffer. Row pitch is aligned to 256 bytes, so a
    // luma row of 1920 bytes takes 2048 and a chroma row of 960 takes 1024, while rowBytes keeps
    // the unpadded 1920 and 960.
    dev->GetCopyableFootprints(&d, 0, 1, 0, &footprints[j], &rows[j], &rowBytes[j], &total);
    stages[j] = committed(dev, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(total), D3D12_RESOURCE_STATE_GENERIC_READ);
  }
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Four vertices of position and texture coordinate, 16 bytes each, in triangle strip order.
  // Texture v runs down while clip space y runs up, so (-1, -1) takes (0, 1).
  const float quad[16] = {-1, -1, 0, 1, -1, 1, 0, 0, 1, -1, 1, 1, 1, 1, 1, 0};
  // Constant buffer data is placed in units of 256 bytes in Direct3D 12; the matrix itself fills
  // the first 64.
  ComPtr<ID3D12Resource> mvp = committed(dev, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(256), D3D12_RESOURCE_STATE_GENERIC_READ);
  ComPtr<ID3D12Resource> cm = committed(dev, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(256), D3D12_RESOURCE_STATE_GENERIC_READ);
  ComPtr<ID3D12Resource> vbuf = committed(dev, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(sizeof quad), D3D12_RESOURCE_STATE_GENERIC_READ);
  // Written once before the loop, since the contents do not change between frames. Both matrices
  // are the identity, so cm passes the sampled values through while the shader still performs the
  // full multiplication.
  for (auto [res, data, size] : {std::tuple{mvp.Get(), identity, sizeof identity}, std::tuple{cm.Get(), identity, sizeof identity},
                                 std::tuple{vbuf.Get(), quad, sizeof quad}}) {
    void* p = nullptr;
    res->Map(0, nullptr, &p);
    std::memcpy(p, data, size);
    res->Unmap(0, nullptr);
  }
  const D3D12_VERTEX_BUFFER_VIEW vbufView = {vbuf->GetGPUVirtualAddress(), sizeof quad, 16};
  ComPtr<ID3D12DescriptorHeap> views, rtvs;
  // The heap must be shader visible because a descriptor table points into it. The render target
  // heap below is read while recording on the CPU and does not take that flag.
  D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 3, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  dev->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&views));
  hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  dev->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&rtvs));
  // The size of a descriptor depends on the device, so the distance between slots has to be
  // queried. Plane j goes to slot j, which the table maps to register tj.
  const UINT step = dev->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  for (int j = 0; j < 3; ++j)
    dev->CreateShaderResourceView(planes[j].Get(), nullptr, {views->GetCPUDescriptorHandleForHeapStart().ptr + j * step});
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  dev->CreateRenderTargetView(gpu.target.Get(), nullptr, rtv);
  std::vector<double> ms;
  for (int i = 0; i < kFrames + 3; ++i) {
    const auto start = Clock::now();
    const VideoFrame& f = pictures[static_cast<size_t>(i % 2)];
    // An allocator may be reset only when the GPU has finished the lists recorded from it. The
    // waitIdle at the end of the previous iteration guarantees that, and it also makes it legal to
    // overwrite the stage buffers below.
    alloc->Reset();
    list->Reset(alloc.Get(), pipeline.Get());
    for (int j = 0; j < 3; ++j) {
      uint8_t* p = nullptr;
      stages[j]->Map(0, nullptr, reinterpret_cast<void**>(&p));
      const auto plane = f.buffer(j);
      // Copied row by row because the two sides have different pitches: luma row 1 is read at the
      // frame's stride but written 2048 bytes after row 0.
      for (UINT y = 0; y < rows[j]; ++y)
        std::memcpy(p + footprints[j].Offset + y * footprints[j].Footprint.RowPitch, plane->constData() + y * plane->stride(),
                    static_cast<size_t>(rowBytes[j]));
      stages[j]->Unmap(0, nullptr);
      // Skipped in the first frame, when the planes are still in their initial state. Later frames
      // find them as shader resources and must turn them back before the copy.
      if (states[j] != D3D12_RESOURCE_STATE_COPY_DEST) {
        const auto b = transition(planes[j].Get(), states[j], D3D12_RESOURCE_STATE_COPY_DEST);
        list->ResourceBarrier(1, &b);
      }
      // The source is a buffer, so it needs the footprint to describe its rows; the destination is
      // a texture, addressed by subresource index, which stays 0.
      D3D12_TEXTURE_COPY_LOCATION to = {}, from = {};
      to.pResource = planes[j].Get();
      to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      from.pResource = stages[j].Get();
      from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      from.PlacedFootprint = footprints[j];
      list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
      // The draw samples the planes in this same list, so the copy has to be finished and made
      // visible to the pixel shader first.
      const auto b = transition(planes[j].Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
      list->ResourceBarrier(1, &b);
      states[j] = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    // The order matters: the root signature comes before the root arguments, since setting a
    // different one invalidates them, and the descriptor heap is set before the table that points
    // into it.
    list->SetGraphicsRootSignature(root.Get());
    ID3D12DescriptorHeap* heaps[] = {views.Get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetGraphicsRootDescriptorTable(2, views->GetGPUDescriptorHandleForHeapStart());
    list->SetGraphicsRootConstantBufferView(0, mvp->GetGPUVirtualAddress());
    list->SetGraphicsRootConstantBufferView(1, cm->GetGPUVirtualAddress());
    const D3D12_VIEWPORT viewport = {0, 0, kW, kH, 0, 1};
    // The scissor test cannot be turned off in Direct3D 12, and a reset list has an empty
    // rectangle, so without this nothing would be drawn.
    const D3D12_RECT scissor = {0, 0, kW, kH};
    list->RSSetViewports(1, &viewport);
    list->RSSetScissorRects(1, &scissor);
    auto b = transition(gpu.target.Get(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->ResourceBarrier(1, &b);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    list->IASetVertexBuffers(0, 1, &vbufView);
    list->DrawInstanced(4, 1, 0, 0);
    // Returns the target to the state that the next frame, and the other side, expects.
    b = transition(gpu.target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    list->ResourceBarrier(1, &b);
    // Recording must end before the list can be executed.
    list->Close();
    ID3D12CommandList* lists[] = {list.Get()};
    gpu.queue->ExecuteCommandLists(1, lists);
    // Keeps the anchor to one frame in flight, just as the renderer's loop does.
    gpu.waitIdle();
    if (i >= 3) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

// Prints medians per frame. The name of the anchor is a parameter because the second comparison
// sets the renderer against itself; a goal of zero leaves the target out of the line.
void report(const char* what, std::vector<double> ours, std::vector<double> anchor, const char* anchorName, double goal) {
  const double a = zel::bench::median(std::move(ours)), b = zel::bench::median(std::move(anchor));
  std::printf("%-40s %8.3f ms/frame, %s %8.3f ms/frame, ratio %.2f", what, a, anchorName, b, b > 0 ? a / b : 0);
  if (goal > 0) std::printf(" (goal %.2f)", goal);
  std::printf("\n");
}

}  // namespace

int main() {
  Gpu gpu;
  if (!gpu.make()) {
    std::printf("no Direct3D 12 device\n");
    return 0;
  }
  const std::vector<VideoFrame> pictures = frames();
  // Alternating, so that neither side has the warmer caches.
  std::vector<double> ours, anchor, batched, unbatched;
  // Set before the first renderer is made, so the comparison with the bare calls runs with the
  // switch at 0.
  _putenv("D3D12_BARRIER_BATCH=0");
  for (int round = 0; round < 2; ++round) {
    const auto b = bare(gpu, pictures);
    // The samples of both rounds are pooled, giving a median over 120 frames per side instead of
    // an average of two medians.
    anchor.insert(anchor.end(), b.begin(), b.end());
    const auto r = throughRenderer(gpu, pictures);
    ours.insert(ours.end(), r.begin(), r.end());
  }
  if (anchor.empty()) std::printf("the bare anchor could not be built here\n");
  report("1080p yuv420p upload + draw + fence wait", ours, anchor, "bare calls", 1.1);
  for (int round = 0; round < 2; ++round) {
    // The variable has to change before the call, because throughRenderer makes a new renderer
    // each time and that is when the switch is read.
    _putenv("D3D12_BARRIER_BATCH=1");
    const auto on = throughRenderer(gpu, pictures);
    batched.insert(batched.end(), on.begin(), on.end());
    _putenv("D3D12_BARRIER_BATCH=0");
    const auto off = throughRenderer(gpu, pictures);
    unbatched.insert(unbatched.end(), off.begin(), off.end());
  }
  // The runs with 0 act as the anchor, so a ratio below 1 means that batching the barriers was
  // faster.
  report("D3D12_BARRIER_BATCH=1", batched, unbatched, "=0", 0);
  return 0;
}

#else

#include <cstdio>

// Without _WIN32 the program explains itself and exits with 0.
int main() {
  std::printf("the Direct3D 12 renderer benchmark runs in the Windows build (under Wine)\n");
  return 0;
}

#endif
