// The Direct3D 12 video renderer on the system's device: what it records for each kind of target (through
// recording stand-ins over its lists and the application's), the colour of its draws against a CPU
// reference, read-back, the timer, and the faults of its records and of the caller's grab frame.
#include <gtest/gtest.h>

#include <d3d12.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "d3d/d3d12_video_renderer.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/d3d/d3d12_failing_queue_win.h"
#include "tests/d3d/d3d12_queue_win.h"
#include "tests/d3d/d3d12_recording_list_win.h"
#include "tests/d3d/wine_d3d.h"
#include "zel/render_api.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using abi::VideoFrame;
using CS = abi::ColorSpace;

constexpr int kWidth = 64, kHeight = 32;

// The renderer's own lists, in the order it made them (per record: draw list, copy list); kept alive here
// when the renderer drops them.
std::vector<ComPtr<test::RecordingList>> gOwnLists;
ID3D12GraphicsCommandList* recordOwn(ID3D12GraphicsCommandList* own) {
  auto* r = new test::RecordingList(own);  // the renderer's reference
  gOwnLists.emplace_back(r);
  return r;
}

// Installs the recording stand-ins for the renderers made while it lives.
struct Recording {
  Recording() {
    gOwnLists.clear();
    d3d::setD3D12CommandListWrap(recordOwn);
  }
  ~Recording() {
    d3d::setD3D12CommandListWrap(nullptr);
    gOwnLists.clear();
  }
  void clearCalls() {
    for (auto& l : gOwnLists) l->calls.clear();
  }
};

// Reaches the protected hooks the presenter calls.
struct Hooks : abi::VideoRenderer {
  using abi::VideoRenderer::grabFromOffscreenSurface;
  using abi::VideoRenderer::newTimer;
};
HWTimer* newTimerOf(abi::VideoRenderer* r) { return (r->*(&Hooks::newTimer))(); }
bool grabOf(abi::VideoRenderer* r, VideoFrame* out, bool viewport) {
  return (r->*(&Hooks::grabFromOffscreenSurface))(out, viewport);
}

// The application's side: a device, a queue and a render target of the frame's size in a given state.
struct Application {
  explicit Application(DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM,
                       D3D12_RESOURCE_STATES initial = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE)
      : state(initial) {
    if (q.ok()) target = test::renderTarget(q.device.Get(), kWidth, kHeight, format, initial);
  }
  bool ok() const { return target != nullptr; }
  // The target's pixel (x, y) as RGBA.
  std::vector<int> pixel(int x, int y) {
    const std::vector<uint8_t> rows = test::readTexture(q, target.Get(), state, kWidth * 4);
    if (rows.size() < static_cast<size_t>(kWidth * kHeight * 4)) return {};
    const uint8_t* p = &rows[static_cast<size_t>((y * kWidth + x) * 4)];
    if (target->GetDesc().Format == DXGI_FORMAT_B8G8R8A8_UNORM) return {p[2], p[1], p[0], p[3]};
    return {p[0], p[1], p[2], p[3]};
  }
  void waitIdle() { q.submitAndWait(nullptr); }

  test::D3D12Queue q;
  ComPtr<ID3D12Resource> target;
  D3D12_RESOURCE_STATES state;
};

// The built-in renderer for the record (another test of this program may have replaced the factory of
// type 5 with its own and removed it again).
// A record with the application's queue and device drawing into its fixed target.
abi::D3D12RenderAPI fixedTargetOf(Application& app) {
  abi::D3D12RenderAPI record;
  record.commandQueue = app.q.queue.Get();
  record.device = app.q.device.Get();
  record.renderTarget = app.target.Get();
  return record;
}

std::unique_ptr<abi::VideoRenderer> rendererFor(abi::D3D12RenderAPI* record) {
  abi::VideoRenderer::registerOnce(*record, [] { return static_cast<abi::VideoRenderer*>(new d3d::D3D12VideoRenderer()); });
  std::unique_ptr<abi::VideoRenderer> r = abi::VideoRenderer::create(record);
  if (!r) return r;
  r->set(record);
  r->setSurfaceSize(kWidth, kHeight);
  return r;
}

void drawFrame(abi::VideoRenderer* r, const VideoFrame& frame) {
  r->process(frame, nullptr);
  r->draw();
}

// A flat frame: every sample of a plane the same value.
VideoFrame flat(abi::PixelFormat format, std::vector<int> values, CS colour) {
  const abi::VideoFormat f(format);
  std::vector<std::vector<uint8_t>> planes;
  std::vector<const uint8_t*> data;
  std::vector<int> strides;
  for (int j = 0; j < f.planeCount(); ++j) {
    const int stride = f.bytesPerLine(kWidth, j) + 16;
    std::vector<uint8_t> plane(static_cast<size_t>(stride * kHeight));
    const int bytes = f.bytesPerPixel(j);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(values[static_cast<size_t>(j * 4) + i % bytes]);
    planes.push_back(std::move(plane));
    strides.push_back(stride);
  }
  for (auto& p : planes) data.push_back(p.data());
  VideoFrame frame(kWidth, kHeight, f, strides.data(), data.data());
  frame.setColorSpace(colour, true);
  return frame;
}

const CS kBT709Limited = {CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::BT709, CS::Range::Limited};
const CS kRGBFull = {CS::Primary::BT709, CS::Transfer::BT709, CS::Matrix::RGB, CS::Range::Full};

int clamp8(double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); }
// BT.709 limited range to full-range RGB on the CPU: the mirror of the matrix in the uniform block.
std::vector<int> bt709(int y, int u, int v) {
  const double Y = (y - 16) * 255.0 / 219.0, U = (u - 128) * 255.0 / 224.0, V = (v - 128) * 255.0 / 224.0;
  return {clamp8(Y + 1.5748 * V), clamp8(Y - 0.1873 * U - 0.4681 * V), clamp8(Y + 1.8556 * U)};
}

// Whether this runtime's views sample at all: a 1 x 1 picture drawn through the renderer comes out as it
// went in. (Wine 8's vkd3d on lavapipe registers no shader-visible heaps, and every view reads 0.)
bool viewsSample() {
  static const bool answer = [] {
    Application app;
    if (!app.ok()) return false;
    abi::D3D12RenderAPI record = fixedTargetOf(app);
    auto r = rendererFor(&record);
    const uint8_t px[4] = {200, 100, 50, 255};
    int stride = 4;
    const uint8_t* planes[1] = {px};
    VideoFrame frame(1, 1, abi::VideoFormat(abi::rgba), &stride, planes);
    frame.setColorSpace(kRGBFull, true);
    drawFrame(r.get(), frame);
    app.waitIdle();
    const std::vector<int> got = app.pixel(kWidth / 2, kHeight / 2);
    return got.size() == 4 && std::abs(got[0] - 200) <= 2 && std::abs(got[1] - 100) <= 2 && std::abs(got[2] - 50) <= 2;
  }();
  return answer;
}

void expectColour(const std::vector<int>& got, const std::vector<int>& want, const char* what) {
  ASSERT_GE(got.size(), 3u) << what;
  for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(got[c] - want[c]), 2) << what << " channel " << c;
}

// The colour of a flat YUV frame, or of zero samples where the views read nothing: either way the matrix
// and range of the uniform block (b1) reached the pixel shader.
std::vector<int> expectedYUV(int y, int u, int v) { return viewsSample() ? bt709(y, u, v) : bt709(0, 0, 0); }

TEST(D3D12VideoRendererChild, DISABLED_TheRegistryMakesIt) {
  abi::D3D12RenderAPI record;
  std::unique_ptr<abi::VideoRenderer> r = abi::VideoRenderer::create(&record);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(dynamic_cast<d3d::D3D12VideoRenderer*>(r.get()), nullptr);
}

TEST(D3D12VideoRenderer, TheLoadSequenceRegistersItForType5) {
  // In a process of its own: tests here replace the factory of type 5.
  const test::ChildResult r = test::runTestInChild("D3D12VideoRendererChild.DISABLED_TheRegistryMakesIt", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(D3D12VideoRenderer, AFixedTargetIsMovedToRenderTargetAndBackAroundTheDraw) {
  Recording recording;
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  abi::D3D12RenderAPI record;
  record.commandQueue = app.q.queue.Get();
  record.renderTarget = app.target.Get();  // no device: taken from the target
  auto r = rendererFor(&record);
  test::LogCapture log;
  drawFrame(r.get(), flat(abi::yuv420p, {180, 0, 0, 0, 90, 0, 0, 0, 170}, kBT709Limited));
  app.waitIdle();
  ASSERT_GE(gOwnLists.size(), 2u) << "one record: its draw and copy lists";
  const test::RecordingList& draw = *gOwnLists[0].Get();
  const auto barriers = draw.barriersRecorded();
  ASSERT_EQ(barriers.size(), 2u);
  EXPECT_EQ(barriers[0].Transition.pResource, app.target.Get());
  EXPECT_EQ(barriers[0].Transition.StateBefore, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(barriers[0].Transition.StateAfter, D3D12_RESOURCE_STATE_RENDER_TARGET);
  EXPECT_EQ(barriers[1].Transition.StateBefore, D3D12_RESOURCE_STATE_RENDER_TARGET);
  EXPECT_EQ(barriers[1].Transition.StateAfter, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(draw.count("OMSetRenderTargets"), 1u) << "a view of its own heap";
  EXPECT_EQ(draw.count("DrawInstanced"), 1u);
  EXPECT_EQ(log.containing("render target format changed: DXGI_FORMAT_UNKNOWN => DXGI_FORMAT_R8G8B8A8_UNORM").size(), 1u);
  expectColour(app.pixel(10, 10), expectedYUV(180, 90, 170), "yuv420p");
  for (const char* tag : {"ERROR@", "frame skipped", "Must set"})
    for (const auto& line : log.containing(tag))
      if (line.second.find("res->Map(") == std::string::npos) ADD_FAILURE() << line.second;  // Wine's UMA textures
}

// A back buffer of a render-target callback, in the state the callback reports.
struct Swap {
  ID3D12Resource* target = nullptr;
  uint32_t index = 0, count = 2;
  int32_t state = D3D12_RESOURCE_STATE_RENDER_TARGET;
};
ID3D12Resource* currentTarget(const void* opaque, uint32_t* index, uint32_t* count, int32_t* state) {
  const auto* s = static_cast<const Swap*>(opaque);
  *index = s->index;
  *count = s->count;
  *state = s->state;
  return s->target;
}

// A record whose target comes from the render-target callback over swap.
abi::D3D12RenderAPI callbackTargetOf(Application& app, const Swap* swap) {
  abi::D3D12RenderAPI record;
  record.commandQueue = app.q.queue.Get();
  record.device = app.q.device.Get();
  record.opaque = swap;
  record.currentRenderTarget = currentTarget;
  return record;
}

TEST(D3D12VideoRenderer, ABackBufferAlreadyInRenderTargetGetsNoBarriers) {
  Recording recording;
  Application app(DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_STATE_RENDER_TARGET);
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  Swap swap{app.target.Get()};
  abi::D3D12RenderAPI record = callbackTargetOf(app, &swap);
  auto r = rendererFor(&record);
  for (uint32_t i = 0; i < 2; ++i) {
    swap.index = i;
    drawFrame(r.get(), flat(abi::nv12, {100, 0, 0, 0, 120, 140, 0, 0}, kBT709Limited));
  }
  app.waitIdle();
  ASSERT_GE(gOwnLists.size(), 4u) << "two records";
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(gOwnLists[static_cast<size_t>(2 * i)]->barriersRecorded().empty()) << i;
    EXPECT_EQ(gOwnLists[static_cast<size_t>(2 * i)]->count("DrawInstanced"), 1u) << "record " << i << " drew";
  }
  expectColour(app.pixel(3, 3), expectedYUV(100, 120, 140), "nv12");
}

TEST(D3D12VideoRenderer, TheApplicationsCommandListGetsOnlyTheDraw) {
  Recording recording;
  Application app(DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_STATE_RENDER_TARGET);
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  auto* appList = new test::RecordingList(app.q.list.Get());
  struct Opaque {
    ID3D12GraphicsCommandList* list;
  } opaque{appList};
  abi::D3D12RenderAPI record;
  record.commandQueue = app.q.queue.Get();
  record.device = app.q.device.Get();
  record.opaque = &opaque;
  record.currentCommandList = [](const void* o) { return static_cast<const Opaque*>(o)->list; };
  record.colorFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
  test::LogCapture log;
  auto r = rendererFor(&record);
  ASSERT_TRUE(app.q.reopen());
  drawFrame(r.get(), flat(abi::rgba, {10, 20, 30, 255}, kRGBFull));
  EXPECT_EQ(appList->count("SetPipelineState"), 1u);
  EXPECT_EQ(appList->count("DrawInstanced"), 1u);
  EXPECT_EQ(appList->count("OMSetRenderTargets"), 0u) << "the application binds its own target";
  EXPECT_TRUE(appList->barriersRecorded().empty());
  EXPECT_EQ(log.containing("render target format changed: DXGI_FORMAT_UNKNOWN => DXGI_FORMAT_B8G8R8A8_UNORM").size(), 1u)
      << "the pipeline is built for the record's format";
  app.q.submitAndWait(app.q.list.Get());  // the application executes its list
  appList->Release();
}

TEST(D3D12VideoRenderer, WithoutTargetOrListTheFrameIsSkippedWithItsLine) {
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  Swap swap{nullptr};
  abi::D3D12RenderAPI record = callbackTargetOf(app, &swap);
  auto r = rendererFor(&record);
  test::LogCapture log;
  drawFrame(r.get(), flat(abi::rgba, {1, 2, 3, 255}, kRGBFull));
  EXPECT_EQ(log.containing("Must set a render target or gfx command list for current render pass").size(), 1u);
}

TEST(D3D12VideoRenderer, AnIndexPastTheRecordsSkipsTheFrame) {
  Recording recording;
  Application app(DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_STATE_RENDER_TARGET);
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  Swap swap{app.target.Get()};
  abi::D3D12RenderAPI record = callbackTargetOf(app, &swap);
  auto r = rendererFor(&record);  // two records
  test::LogCapture log;
  for (uint32_t index : {2u, 7u}) {
    swap.index = index;
    drawFrame(r.get(), flat(abi::rgba, {1, 2, 3, 255}, kRGBFull));
  }
  EXPECT_EQ(log.containing("frame command records: frame skipped").size(), 2u);
  for (auto& l : gOwnLists) EXPECT_TRUE(l->calls.empty()) << "nothing recorded";
  swap.index = 1;
  drawFrame(r.get(), flat(abi::rgba, {1, 2, 3, 255}, kRGBFull));
  app.waitIdle();
  EXPECT_EQ(gOwnLists[2]->count("DrawInstanced"), 1u) << "an index within the records draws";
}

TEST(D3D12VideoRenderer, TheSameDeviceAgainKeepsRecordsAndPipeline) {
  Recording recording;
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  abi::D3D12RenderAPI record = fixedTargetOf(app);
  auto r = rendererFor(&record);
  drawFrame(r.get(), flat(abi::rgba, {1, 2, 3, 255}, kRGBFull));
  const size_t lists = gOwnLists.size();
  test::LogCapture log;
  r->set(&record);
  drawFrame(r.get(), flat(abi::rgba, {4, 5, 6, 255}, kRGBFull));
  app.waitIdle();
  EXPECT_EQ(gOwnLists.size(), lists) << "no new command records";
  EXPECT_TRUE(log.containing("render target format changed").empty()) << "the pipeline stays";
  EXPECT_TRUE(log.containing("set d3d12 device.").empty());
  abi::D3D11RenderAPI other;
  r->set(&other);
  EXPECT_EQ(log.containing("INTERNAL ERROR: wrong render api type, d3d12 is expected").size(), 1u);
}

TEST(D3D12VideoRendererChild, DISABLED_BatchedBarriers) {
  Recording recording;
  Application app;
  ASSERT_TRUE(app.ok());
  abi::D3D12RenderAPI record = fixedTargetOf(app);
  auto r = rendererFor(&record);
  for (int frame = 0; frame < 3; ++frame) {
    recording.clearCalls();
    drawFrame(r.get(), flat(abi::yuv420p, {60 + frame, 0, 0, 0, 100, 0, 0, 0, 150}, kBT709Limited));
    app.waitIdle();
    ASSERT_GE(gOwnLists.size(), 2u);
    EXPECT_LE(gOwnLists[1]->count("ResourceBarrier"), 2u) << "frame " << frame;
    EXPECT_EQ(gOwnLists[1]->count("CopyTextureRegion"), 3u) << "three planes staged, frame " << frame;
  }
  expectColour(app.pixel(5, 5), expectedYUV(62, 100, 150), "yuv420p batched");
}

TEST(D3D12VideoRenderer, BatchedBarriersTakeAtMostTwoCallsForThreePlanes) {
  const test::ChildResult r =
      test::runTestInChild("D3D12VideoRendererChild.DISABLED_BatchedBarriers", {{"D3D12_BARRIER_BATCH", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(D3D12VideoRenderer, GrabReadsTheLastFrameAndGivesTheTargetItsPipelineBack) {
  Application app(DXGI_FORMAT_B8G8R8A8_UNORM, D3D12_RESOURCE_STATE_RENDER_TARGET);
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  Swap swap{app.target.Get(), 0, 1};  // one record: the grab reads back through a list of its own
  abi::D3D12RenderAPI record = callbackTargetOf(app, &swap);
  auto r = rendererFor(&record);
  drawFrame(r.get(), flat(abi::rgba, {200, 100, 50, 255}, kRGBFull));
  const std::vector<int> want = viewsSample() ? std::vector<int>{200, 100, 50} : std::vector<int>{0, 0, 0};
  struct Case {
    const char* what;
    VideoFrame frame;
  } cases[] = {
      {"an empty frame", VideoFrame()},
      {"a frame without planes", VideoFrame(kWidth, kHeight, abi::VideoFormat(abi::rgba))},
      {"a frame of another format", flat(abi::nv12, {1, 0, 0, 0, 2, 3, 0, 0}, kBT709Limited)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture log;
    VideoFrame out = c.frame;
    ASSERT_TRUE(grabOf(r.get(), &out, true));
    ASSERT_TRUE(out.isValid());
    EXPECT_EQ(out.format().format(), abi::rgba);
    EXPECT_EQ(out.width(), kWidth);
    EXPECT_EQ(out.height(), kHeight);
    const auto plane = out.buffer(0);
    ASSERT_NE(plane, nullptr);
    ASSERT_GE(plane->stride(), static_cast<size_t>(kWidth * 4));
    const uint8_t* p = plane->constData() + plane->stride() * 7 + 4 * 9;
    expectColour({p[0], p[1], p[2]}, want, "grabbed");
    drawFrame(r.get(), flat(abi::rgba, {200, 100, 50, 255}, kRGBFull));
    EXPECT_EQ(log.containing("changed: DXGI_FORMAT_B8G8R8A8_UNORM => DXGI_FORMAT_R8G8B8A8_UNORM").size(), 1u)
        << "the grab's own pipeline";
    EXPECT_EQ(log.containing("changed: DXGI_FORMAT_R8G8B8A8_UNORM => DXGI_FORMAT_B8G8R8A8_UNORM").size(), 1u)
        << "the next draw builds the target's";
    for (const auto& line : log.containing("ERROR@"))
      if (line.second.find("res->Map(") == std::string::npos) ADD_FAILURE() << line.second;
  }
  app.waitIdle();
  expectColour(app.pixel(1, 1), want, "the target after the grabs");
}

TEST(D3D12VideoRenderer, GrabOfACallersFrameWritesItsPlane) {
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  abi::D3D12RenderAPI record = fixedTargetOf(app);
  auto r = rendererFor(&record);
  drawFrame(r.get(), flat(abi::yuv420p, {150, 0, 0, 0, 110, 0, 0, 0, 160}, kBT709Limited));
  int stride = kWidth * 4 + 32;
  VideoFrame out(kWidth, kHeight, abi::VideoFormat(abi::rgba), &stride);
  const uint8_t* before = out.buffer(0)->constData();
  ASSERT_TRUE(grabOf(r.get(), &out, false));
  EXPECT_EQ(out.buffer(0)->constData(), before) << "a fitting frame is written in place";
  const uint8_t* p = out.buffer(0)->constData() + out.buffer(0)->stride() * 20 + 4 * 30;
  expectColour({p[0], p[1], p[2]}, expectedYUV(150, 110, 160), "grabbed yuv420p");
}

TEST(D3D12VideoRenderer, ARecordWithoutQueueDrawsAndGrabsNothing) {
  Recording recording;
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  abi::D3D12RenderAPI record;
  record.device = app.q.device.Get();
  record.renderTarget = app.target.Get();
  auto r = rendererFor(&record);
  r->process(flat(abi::rgba, {1, 2, 3, 255}, kRGBFull), nullptr);
  EXPECT_EQ(r->draw(), -1.0);  // nothing drawn is not reported as drawn
  for (auto& l : gOwnLists) EXPECT_EQ(l->count("DrawInstanced"), 0u);
  VideoFrame out;
  EXPECT_FALSE(grabOf(r.get(), &out, true));
}

TEST(D3D12VideoRenderer, TheTimerMeasuresOnTheRenderersQueue) {
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  abi::D3D12RenderAPI record = fixedTargetOf(app);
  auto r = rendererFor(&record);
  std::unique_ptr<HWTimer> timer(newTimerOf(r.get()));
  ASSERT_NE(timer, nullptr);
  uint64_t measured = 0;
  for (int frame = 0; frame < 50 && measured == 0; ++frame) {
    timer->begin();
    drawFrame(r.get(), flat(abi::rgba, {static_cast<uint8_t>(frame), 2, 3, 255}, kRGBFull));
    measured = timer->stop();
    app.waitIdle();
  }
  EXPECT_GT(measured, 0u);
  abi::D3D12RenderAPI none;
  auto idle = rendererFor(&none);
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(newTimerOf(idle.get()), nullptr) << "no queue, no timer";
}

TEST(D3D12VideoRendererChild, DISABLED_LostDevice) {
  Recording recording;
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  ComPtr<test::FailingQueue> queue;
  *queue.GetAddressOf() = new test::FailingQueue(app.q.queue.Get());
  abi::D3D12RenderAPI record = fixedTargetOf(app);
  record.commandQueue = queue.Get();
  auto r = rendererFor(&record);
  const VideoFrame frame = flat(abi::rgba, {9, 8, 7, 255}, kRGBFull);
  drawFrame(r.get(), frame);
  test::LogCapture log;
  struct Case {
    HRESULT failure;
    const char* what;
  } cases[] = {{DXGI_ERROR_DEVICE_REMOVED, "removed"}, {DXGI_ERROR_DEVICE_RESET, "reset"}, {DXGI_ERROR_DEVICE_HUNG, "hung"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    queue->signalFailure = c.failure;
    drawFrame(r.get(), flat(abi::rgba, {1, 2, 3, 255}, kRGBFull));
    EXPECT_EQ(log.containing("Device loss. reason").size(), 1u);
    const int signals = queue->signals;
    for (int i = 0; i < 3; ++i) drawFrame(r.get(), flat(abi::rgba, {4, 5, 6, 255}, kRGBFull));
    EXPECT_EQ(queue->signals, signals) << "frames skipped unsubmitted";
    EXPECT_EQ(log.containing("Device loss. reason").size(), 1u) << "logged once";
    VideoFrame out;
    EXPECT_FALSE(grabOf(r.get(), &out, true));
    queue->signalFailure = S_OK;
    r->set(&record);  // a working set binds everything again
    const int bound = queue->signals;
    drawFrame(r.get(), flat(abi::rgba, {7, 8, 9, 255}, kRGBFull));
    EXPECT_EQ(queue->signals, bound + 1) << "drawing again";
    app.waitIdle();
    EXPECT_TRUE(grabOf(r.get(), &out, true));
  }
  // Another failure is not a loss: logged as a failed call, the renderer goes on.
  log.clear();
  queue->signalFailure = E_INVALIDARG;
  drawFrame(r.get(), flat(abi::rgba, {1, 1, 1, 255}, kRGBFull));
  queue->signalFailure = S_OK;
  const int signals = queue->signals;
  drawFrame(r.get(), flat(abi::rgba, {2, 2, 2, 255}, kRGBFull));
  EXPECT_EQ(queue->signals, signals + 1);
  EXPECT_TRUE(log.containing("Device loss").empty());
  EXPECT_EQ(log.containing("cmdQ->Signal(fence, value) ERROR@").size(), 1u);
  app.waitIdle();
}

TEST(D3D12VideoRenderer, ALostDeviceIsLoggedOnceAndFramesWaitForTheNextSet) {
  // In a process of its own: after other renderers' tests in the same process, Wine 8 has ended this one
  // with a segmentation fault of its own now and then (not understood yet; alone it has not).
  const test::ChildResult r = test::runTestInChild("D3D12VideoRendererChild.DISABLED_LostDevice", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A queue that completes late: each Signal is held and reaches the real queue only when the next list is
// executed or a while later (from a thread of its own), so the fence of a frame is still pending when the
// next frame starts. It writes down what the renderer and the application submit, in order.
class LateQueue {
 public:
  explicit LateQueue(ID3D12CommandQueue* real) {
    *queue.GetAddressOf() = new test::FailingQueue(real);
    queue->onSignal = [this](ID3D12CommandQueue* inner, ID3D12Fence* fence, UINT64 value) {
      std::lock_guard<std::mutex> lock(mutex_);
      inner_ = inner;
      held_.push_back({fence, value});
      events_.push_back("signal");
      changed_.notify_all();
      return S_OK;
    };
    queue->onExecute = [this](UINT count, ID3D12CommandList* const* lists) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!held_.empty()) ++executedWhileHeld;
      bool application = false;
      for (UINT i = 0; i < count; ++i) application = application || lists[i] == applicationList;
      events_.push_back(application ? "application" : "renderer");
    };
    worker_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stop_) {
        if (held_.empty()) {
          changed_.wait(lock);
          continue;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(300));  // late, but it completes
        for (const auto& [fence, value] : held_) inner_->Signal(fence, value);
        held_.clear();
      }
    });
  }
  ~LateQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      for (const auto& [fence, value] : held_) inner_->Signal(fence, value);
      held_.clear();
      changed_.notify_all();
    }
    worker_.join();
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  ComPtr<test::FailingQueue> queue;
  ID3D12CommandList* applicationList = nullptr;
  int executedWhileHeld = 0;  // lists executed while a fence value before them was still pending

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  ID3D12CommandQueue* inner_ = nullptr;
  std::vector<std::pair<ID3D12Fence*, UINT64>> held_;
  std::vector<std::string> events_;
  bool stop_ = false;
  std::thread worker_;
};

// With a fixed target every frame records with the same allocators: a frame resets them only after the
// previous frame's lists have completed, so none is executed while that fence is still pending.
TEST(D3D12VideoRenderer, AllocatorsAreResetOnlyAfterTheirListsCompleted) {
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  LateQueue late(app.q.queue.Get());
  abi::D3D12RenderAPI record = fixedTargetOf(app);
  record.commandQueue = late.queue.Get();
  auto r = rendererFor(&record);
  // New frames wait for the submitted ones before their uploads anyway; drawing the same frame again
  // rewrites nothing, so only the allocators' own wait stands between two submissions.
  drawFrame(r.get(), flat(abi::rgba, {40, 20, 30, 255}, kRGBFull));
  for (int again = 0; again < 3; ++again) r->draw();
  drawFrame(r.get(), flat(abi::rgba, {80, 20, 30, 255}, kRGBFull));
  EXPECT_EQ(late.executedWhileHeld, 0);
  const std::vector<std::string> events = late.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "renderer"), 5);
  r.reset();
}

// The draw recorded into the application's list runs when the application executes that list: the
// renderer's fence is signalled behind it before the next frame rewrites what the draw reads.
TEST(D3D12VideoRenderer, TheFenceIsSignalledBehindTheApplicationsList) {
  Application app(DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_STATE_RENDER_TARGET);
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  LateQueue late(app.q.queue.Get());
  late.applicationList = app.q.list.Get();
  struct Opaque {
    ID3D12GraphicsCommandList* list;
  } opaque{app.q.list.Get()};
  abi::D3D12RenderAPI record;
  record.commandQueue = late.queue.Get();
  record.device = app.q.device.Get();
  record.opaque = &opaque;
  record.currentCommandList = [](const void* o) { return static_cast<const Opaque*>(o)->list; };
  record.colorFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  auto r = rendererFor(&record);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(app.q.reopen());
    drawFrame(r.get(), flat(abi::rgba, {40 * frame, 20, 30, 255}, kRGBFull));
    ASSERT_TRUE(SUCCEEDED(app.q.list->Close()));
    ID3D12CommandList* lists[] = {app.q.list.Get()};
    late.queue->ExecuteCommandLists(1, lists);  // the application executes its list
    app.q.submitAndWait(nullptr);               // and waits for it before recording again
  }
  ASSERT_TRUE(app.q.reopen());
  drawFrame(r.get(), flat(abi::rgba, {1, 2, 3, 255}, kRGBFull));  // a frame after the last list
  app.q.list->Close();  // not executed
  const std::vector<std::string> events = late.events();
  std::string order;
  for (const std::string& e : events) order += e + " ";
  int applicationLists = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] != "application") continue;
    ++applicationLists;
    const auto next = std::find(events.begin() + static_cast<long>(i) + 1, events.end(), "renderer");
    EXPECT_NE(std::find(events.begin() + static_cast<long>(i) + 1, next, "signal"), next)
        << "no signal between the application's list " << applicationLists << " and the next frame: " << order;
  }
  EXPECT_EQ(applicationLists, 3) << order;
  r.reset();
}

TEST(D3D12VideoRenderer, AnAlphaLayerAddsATextureAfterThePlanesAndBlends) {
  Recording recording;
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  abi::D3D12RenderAPI record = fixedTargetOf(app);
  auto r = rendererFor(&record);
  test::LogCapture log;
  for (int frame = 0; frame < 2; ++frame) {
    recording.clearCalls();
    VideoFrame picture = flat(abi::rgba, {40, 80, 120, 255}, kRGBFull);
    picture.set(VideoFrame::Alpha, flat(abi::gray, {128 + frame}, kRGBFull));
    drawFrame(r.get(), picture);
    app.waitIdle();
    ASSERT_GE(gOwnLists.size(), 2u);
    EXPECT_EQ(gOwnLists[1]->count("CopyTextureRegion"), 2u) << "the plane and the layer, frame " << frame;
    EXPECT_EQ(gOwnLists[0]->count("DrawInstanced"), 1u) << frame;
  }
  EXPECT_EQ(log.containing("dxgi format 1: DXGI_FORMAT_R8_UNORM, size: 64x32").size(), 1u) << "made once";
  // A frame without the layer drops its texture and draws as before.
  recording.clearCalls();
  drawFrame(r.get(), flat(abi::rgba, {40, 80, 120, 255}, kRGBFull));
  app.waitIdle();
  EXPECT_EQ(gOwnLists[1]->count("CopyTextureRegion"), 1u);
  EXPECT_EQ(gOwnLists[0]->count("DrawInstanced"), 1u);
  for (const char* tag : {"frame skipped", "ERROR@", "D3DCompile"})
    for (const auto& line : log.containing(tag))
      if (line.second.find("res->Map(") == std::string::npos) ADD_FAILURE() << line.second;  // Wine's UMA textures
}

TEST(D3D12VideoRenderer, TheRendererGivesBackEveryReferenceItTook) {
  Application app;
  if (!app.ok()) GTEST_SKIP() << "no Direct3D 12 device";
  const ULONG device = test::referencesOf(app.q.device.Get()), queue = test::referencesOf(app.q.queue.Get()),
              target = test::referencesOf(app.target.Get());
  {
    abi::D3D12RenderAPI record = fixedTargetOf(app);
    auto r = rendererFor(&record);
    drawFrame(r.get(), flat(abi::nv12, {50, 0, 0, 0, 60, 70, 0, 0}, kBT709Limited));
    VideoFrame out;
    EXPECT_TRUE(grabOf(r.get(), &out, true));
    std::unique_ptr<HWTimer> timer(newTimerOf(r.get()));
    EXPECT_GT(test::referencesOf(app.q.device.Get()), device) << "the renderer holds the device";
  }
  app.waitIdle();
  EXPECT_EQ(test::referencesOf(app.q.device.Get()), device);
  EXPECT_EQ(test::referencesOf(app.q.queue.Get()), queue);
  EXPECT_EQ(test::referencesOf(app.target.Get()), target);
}

TEST(D3D12VideoRenderer, PicturesMatchTheReferenceWhereViewsSample) {
  if (!viewsSample())
    GTEST_SKIP() << "this runtime's shader views read 0 (Wine 8's vkd3d registers no shader-visible heaps "
                    "without VK_EXT_descriptor_indexing): sampled pixels are unverified here";
  Application app;
  abi::D3D12RenderAPI record = fixedTargetOf(app);
  auto r = rendererFor(&record);
  struct Case {
    const char* what;
    VideoFrame frame;
    std::vector<int> want;
  } cases[] = {
      {"rgba", flat(abi::rgba, {30, 160, 220, 255}, kRGBFull), {30, 160, 220}},
      {"yuv420p", flat(abi::yuv420p, {120, 0, 0, 0, 90, 0, 0, 0, 170}, kBT709Limited), bt709(120, 90, 170)},
      {"nv12", flat(abi::nv12, {70, 0, 0, 0, 140, 110, 0, 0}, kBT709Limited), bt709(70, 140, 110)},
  };
  for (Case& c : cases) {
    drawFrame(r.get(), c.frame);
    app.waitIdle();
    expectColour(app.pixel(kWidth - 1, kHeight - 1), c.want, c.what);
  }
}

}  // namespace
}  // namespace zel
