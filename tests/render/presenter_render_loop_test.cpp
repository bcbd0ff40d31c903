// The presenter's render loop over fake back-end contexts: the context made for each record type (and for no
// record), what goes back into the Vulkan and Direct3D records with their callbacks, and the loop driving
// such contexts on several surfaces while handles change.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "render/surface/backend_render_contexts.h"
#include "render/surface/presenter_render_loop.h"
#include "render/surface/render_context_creators.h"
#include "support/drawable_context.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace {

using XRS::PlatformSurface;
using XRS::RenderContext;
using zel::abi::RenderAPI;
using zel::test::waitUntil;

// Distinct fake object addresses.
char objects[16];
// The results are addresses inside objects and are compared, not dereferenced, because nothing of
// type T lives there. The index must stay below 16; the highest used here is 15, the second back
// buffer of FakeD3D12.
template <typename T = void>
T* object(int i) {
  return reinterpret_cast<T*>(&objects[i]);
}

using zel::test::DrawableContext;

// Answers with fixed, recognisable values so a test can tell which accessor filled which field or
// out pointer. The state that changes is recording and ended, which beginNextFrame and
// endNextFrame set.
class FakeVulkan final : public DrawableContext<XRS::VulkanRenderContext> {
 public:
  void* instance() const override { return object(0); }
  void* physicalDevice() const override { return object(1); }
  void* device() const override { return object(2); }
  void* graphicsQueue() const override { return object(3); }
  void* renderPass() const override { return object(4); }
  // FillBackWritesTheContextsObjects expects these in the order graphics, compute, transfer,
  // present. Graphics and present share family 0, while 1 and 2 would show a swap of the middle
  // two.
  void queueFamilies(int32_t f[4]) const override {
    f[0] = 0, f[1] = 1, f[2] = 2, f[3] = 0;
  }
  void swapChainExtent(int* w, int* h) const override { *w = 640, *h = 360; }
  int surfaceFormat() const override { return 44; }
  int imageCount() const override { return 3; }
  // Each out pointer may be null on its own and is then skipped. The returned 2 is what beginFrame
  // must pass through; it differs from the image count of 3, so the two can't be confused.
  int beginNextFrame(void** view, void** framebuffer, void** semaphore) override {
    if (view) *view = object(5);
    if (framebuffer) *framebuffer = object(6);
    if (semaphore) *semaphore = object(7);
    recording = true;
    return 2;
  }
  // Non-null just between beginNextFrame and endNextFrame, which lets a test see through the
  // record's callbacks whether a frame is open.
  void* currentCommandBuffer() const override { return recording ? object(8) : nullptr; }
  bool endNextFrame(void* value) override {
    // Keeps the caller's argument so a test can check that endFrame forwarded it unchanged.
    ended = value;
    recording = false;
    return true;
  }
  bool recording = false;
  void* ended = nullptr;
};

class FakeD3D11 final : public DrawableContext<XRS::D3D11RenderContext> {
 public:
  ID3D11DeviceContext* immediateContext() const override { return object<ID3D11DeviceContext>(9); }
  ID3D11DeviceChild* renderTargetView() const override { return object<ID3D11DeviceChild>(10); }
  IDXGISwapChain* swapChain() const override { return object<IDXGISwapChain>(11); }
};

class FakeD3D12 final : public DrawableContext<XRS::D3D12RenderContext> {
 public:
  ID3D12CommandQueue* commandQueue() const override { return object<ID3D12CommandQueue>(12); }
  size_t rtvHeapStart() const override { return 0x5000; }
  ID3D12Device* device() const override { return object<ID3D12Device>(13); }
  IDXGISwapChain* swapChain() const override { return object<IDXGISwapChain>(14); }
  uint32_t currentFrameIndex() const override { return index; }
  uint32_t backBufferCount() const override { return 2; }
  // Valid for 0 and 1, giving object(14) and object(15); an index of 2 or more gives null instead
  // of running past objects. Buffer 0 has the same address as swapChain(), so a comparison with
  // object(14) can't tell those two apart.
  ID3D12Resource* backBuffer(uint32_t i) const override { return i < 2 ? object<ID3D12Resource>(14 + i) : nullptr; }
  // Public and writable so that a test can move the current frame, even beyond the buffer count,
  // after the record has been filled.
  uint32_t index = 1;
};

// An OpenGL stand-in: the real one belongs to opengl/.
class FakeGL final : public DrawableContext<RenderContext> {};

// Type 7 lies outside the 1 to 5 that FakeCreators replaces, so this record stands for an API no
// creator is set for here.
class OddRecord final : public RenderAPI {
 public:
  Type type() const override { return static_cast<Type>(7); }
};

// What the creators saw, on which thread.
struct CreatorCalls {
  // Guards the three vectors, since creators append from the thread that makes the context. A test
  // may read them without the lock once that thread has been joined.
  std::mutex mutex;
  std::vector<int> types;
  std::vector<RenderAPI*> records;
  std::vector<std::string> threadNames;
};

// Replaces every type's creator with a fake (types listed in `missing` get none) and puts the library's back.
class FakeCreators {
 public:
  // The fakes keep a reference to calls, so calls must outlive this object. Declare this object
  // before the loop too: locals are destroyed in reverse, so the library's creators return after
  // the loop has finished with the fakes.
  explicit FakeCreators(CreatorCalls& calls, std::vector<int> missing = {}) {
    for (int type = 1; type <= 5; ++type) {
      // Stays empty for a type listed in missing, and setting an empty creator is how a build
      // without that back end is imitated.
      XRS::RenderContextCreator fake;
      if (std::find(missing.begin(), missing.end(), type) == missing.end())
        fake = [&calls, type](PlatformSurface*, RenderAPI* record) -> RenderContext* {
          {
            std::lock_guard lock(calls.mutex);
            calls.types.push_back(type);
            calls.records.push_back(record);
            calls.threadNames.push_back(zel::platform::currentThreadName());
          }
          switch (type) {
            case RenderAPI::Vulkan: return new FakeVulkan();
            case RenderAPI::D3D11: return new FakeD3D11();
            case RenderAPI::D3D12: return new FakeD3D12();
            // Types 1 and 3 end up here. Type 3 gets a working creator on purpose, so a Metal
            // record that yields no context can't be explained by a missing one.
            default: return new FakeGL();
          }
        };
      // The setter hands back the creator it replaced, and the destructor needs that to restore
      // the type.
      saved_[type] = XRS::setRenderContextCreator(type, std::move(fake));
    }
  }
  ~FakeCreators() {
    for (auto& [type, creator] : saved_) XRS::setRenderContextCreator(type, std::move(creator));
  }

 private:
  std::map<int, XRS::RenderContextCreator> saved_;
};

TEST(PresenterRenderLoop, ContextByRecordType) {
  zel::abi::GLRenderAPI gl;
  zel::abi::VulkanRenderAPI vulkan;
  zel::abi::MetalRenderAPI metal;
  zel::abi::D3D11RenderAPI d3d11;
  zel::abi::D3D12RenderAPI d3d12;
  OddRecord odd;
  // With handle false the surface never gets a native handle, and the expected result is then no
  // context even though a creator is set.
  struct Case {
    const char* name;
    RenderAPI* record;
    bool handle;
    std::vector<int> missing;  // types without a creator
    int createdType;  // 0: no context
  } cases[] = {
      {"no record: OpenGL", nullptr, true, {}, 1},
      {"OpenGL record", &gl, true, {}, 1},
      {"OpenGL without a window", &gl, false, {}, 0},
      {"Vulkan", &vulkan, true, {}, 2},
      {"Metal, even with a creator", &metal, true, {}, 0},
      {"Direct3D 11", &d3d11, true, {}, 4},
      {"Direct3D 12", &d3d12, true, {}, 5},
      {"Direct3D 12 without a handle", &d3d12, false, {}, 0},
      {"Direct3D 11 not in this build", &d3d11, true, {4}, 0},
      {"OpenGL not in this build", nullptr, true, {1}, 0},
      {"unknown type", &odd, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreatorCalls calls;
    FakeCreators creators(calls, c.missing);
    XRS::PresenterRenderLoop loop([&](PlatformSurface*) { return c.record; });
    PlatformSurface surface(1);
    int handle = 0;
    if (c.handle) surface.setNativeHandle(&handle);
    zel::test::LogCapture log;
    std::unique_ptr<RenderContext> context;
    // Runs on a fresh, unnamed thread because the creator must see the name "zel.render", so the
    // naming has to happen inside createRenderContext. The join makes context and calls readable
    // here without a lock.
    std::thread([&] { context.reset(loop.createRenderContext(&surface)); }).join();
    // A null record counts as OpenGL, so its log line must carry type 1. The line is expected
    // exactly once in every case, including those that end without a context.
    const int type = c.record ? static_cast<int>(c.record->type()) : 1;
    EXPECT_EQ(log.containing("createRenderContext of RenderAPI::Type " + std::to_string(type) + " from surface ").size(),
              1u);
    EXPECT_EQ(context != nullptr, c.createdType != 0);
    if (c.createdType) {
      ASSERT_EQ(calls.types, std::vector<int>{c.createdType});
      // The creator gets the provider's record itself, which for the first case means null and not
      // a substitute OpenGL record.
      EXPECT_EQ(calls.records[0], c.record);
      EXPECT_EQ(calls.threadNames[0], "zel.render");
    } else {
      // No creator may even be called in these cases; a context that was made and then thrown away
      // would fail here.
      EXPECT_TRUE(calls.types.empty());
    }
  }
}

TEST(PresenterRenderLoop, FillBackWritesTheContextsObjects) {
  FakeVulkan vk;
  zel::abi::VulkanRenderAPI vulkan;
  XRS::fillBackRenderAPI(&vulkan, &vk);
  EXPECT_EQ(vulkan.instance, object(0));
  EXPECT_EQ(vulkan.physicalDevice, object(1));
  EXPECT_EQ(vulkan.device, object(2));
  EXPECT_EQ(vulkan.graphicsQueue, object(3));
  EXPECT_EQ(vulkan.renderPass, object(4));
  // Compared as the RenderContext base pointer, since a base can sit at a different address from
  // the whole object and a void pointer keeps no type to correct that.
  EXPECT_EQ(vulkan.opaque, static_cast<RenderContext*>(&vk));
  EXPECT_EQ(std::vector<int>({vulkan.graphicsFamily, vulkan.computeFamily, vulkan.transferFamily, vulkan.presentFamily}),
            std::vector<int>({0, 1, 2, 0}));

  FakeD3D11 dx11;
  zel::abi::D3D11RenderAPI d3d11;
  XRS::fillBackRenderAPI(&d3d11, &dx11);
  EXPECT_EQ(static_cast<void*>(d3d11.context), object(9));
  EXPECT_EQ(static_cast<void*>(d3d11.renderTarget), object(10));
  EXPECT_EQ(static_cast<void*>(d3d11.swapChain), object(11));

  FakeD3D12 dx12;
  zel::abi::D3D12RenderAPI d3d12;
  XRS::fillBackRenderAPI(&d3d12, &dx12);
  EXPECT_EQ(static_cast<void*>(d3d12.commandQueue), object(12));
  EXPECT_EQ(d3d12.rtvHeapStart, 0x5000u);
  EXPECT_EQ(static_cast<void*>(d3d12.device), object(13));
  EXPECT_EQ(static_cast<void*>(d3d12.swapChain), object(14));
  EXPECT_EQ(d3d12.opaque, static_cast<RenderContext*>(&dx12));
  EXPECT_NE(d3d12.currentRenderTarget, nullptr);
  EXPECT_EQ(d3d12.currentCommandList, nullptr);  // the renderer's, not the context's

  // A context of another API, a null record or context, and OpenGL records are left alone.
  zel::abi::D3D12RenderAPI untouched;
  // A Vulkan context offered to a Direct3D 12 record must be recognised as the wrong kind before
  // any field is written.
  XRS::fillBackRenderAPI(&untouched, &vk);
  XRS::fillBackRenderAPI(&untouched, nullptr);
  EXPECT_EQ(untouched.commandQueue, nullptr);
  EXPECT_EQ(untouched.currentRenderTarget, nullptr);
  XRS::fillBackRenderAPI(nullptr, &dx12);
  zel::abi::GLRenderAPI gl;
  FakeGL glContext;
  XRS::fillBackRenderAPI(&gl, &glContext);
  EXPECT_EQ(gl.fbo, -1);
  EXPECT_EQ(gl.opaque, nullptr);
}

TEST(PresenterRenderLoop, VulkanCallbacksSkipNullOutPointers) {
  FakeVulkan vk;
  zel::abi::VulkanRenderAPI api;
  XRS::fillBackRenderAPI(&api, &vk);
  struct Case {
    bool width, height, format, layout;
  } cases[] = {{true, true, true, true}, {false, false, false, false}, {true, false, true, false}, {false, true, false, true}};
  for (const Case& c : cases) {
    // The -7 is a value no callback writes here, so an out variable that still holds it was left
    // alone.
    int w = -7, h = -7, f = -7, l = -7;
    EXPECT_EQ(api.renderTargetInfo(api.opaque, c.width ? &w : nullptr, c.height ? &h : nullptr, c.format ? &f : nullptr,
                                   c.layout ? &l : nullptr),
              3);
    EXPECT_EQ(w, c.width ? 640 : -7);
    EXPECT_EQ(h, c.height ? 360 : -7);
    EXPECT_EQ(f, c.format ? 44 : -7);
    // The layout comes from the callback, as none of the overrides in FakeVulkan supplies one.
    EXPECT_EQ(l, c.layout ? 1000001002 : -7);
  }
  // The frame is followed through the record alone: no command buffer before beginFrame, object(8)
  // while it is open, none after endFrame. The two null out pointers to beginFrame must be
  // accepted.
  EXPECT_EQ(api.currentCommandBuffer(api.opaque), nullptr);
  void* view = nullptr;
  EXPECT_EQ(api.beginFrame(api.opaque, &view, nullptr, nullptr), 2);
  EXPECT_EQ(view, object(5));
  EXPECT_EQ(api.currentCommandBuffer(api.opaque), object(8));
  EXPECT_TRUE(api.endFrame(api.opaque, object(7)));
  EXPECT_EQ(vk.ended, object(7));
  EXPECT_EQ(api.currentCommandBuffer(api.opaque), nullptr);
}

TEST(PresenterRenderLoop, D3D12CurrentRenderTarget) {
  FakeD3D12 dx;
  zel::abi::D3D12RenderAPI api;
  // Filled once, before the cases change dx.index, so the callback has to ask the context at each
  // call and can't keep an earlier answer.
  XRS::fillBackRenderAPI(&api, &dx);
  struct Case {
    uint32_t index;
    bool outs;
    void* target;
  } cases[] = {{0, true, object(14)}, {1, true, object(15)}, {1, false, object(15)}, {2, true, nullptr}, {5, false, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    dx.index = c.index;
    uint32_t index = 99, count = 99;
    int32_t reserved = 99;
    void* target = c.outs ? api.currentRenderTarget(api.opaque, &index, &count, &reserved)
                          : api.currentRenderTarget(api.opaque, nullptr, nullptr, nullptr);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(index, c.outs ? c.index : 99u);
    EXPECT_EQ(count, c.outs ? 2u : 99u);
    EXPECT_EQ(reserved, c.outs ? 0 : 99);
  }
}

// Several surfaces on the rendering thread, contexts coming and going with the handles while draws run, the
// provider answering per surface; every context made is destroyed (logged), and a surface whose record has
// no context gets the loop's error. Run under ThreadSanitizer too.
TEST(PresenterRenderLoop, DrivesContextsOnSeveralSurfaces) {
  CreatorCalls calls;
  FakeCreators creators(calls);
  zel::abi::D3D12RenderAPI d3d12;
  zel::abi::VulkanRenderAPI vulkan;
  zel::abi::MetalRenderAPI metal;
  std::mutex recordsMutex;
  std::map<PlatformSurface*, RenderAPI*> records;
  zel::test::LogCapture log;
  std::atomic<int> draws{0}, created{0}, destroying{0};
  {
    XRS::PresenterRenderLoop loop([&](PlatformSurface* s) -> RenderAPI* {
      // The provider can be called by the loop while this thread is still adding surfaces to the
      // map, so both sides take the lock.
      std::lock_guard lock(recordsMutex);
      const auto it = records.find(s);
      return it == records.end() ? nullptr : it->second;
    });
    loop.onDraw([&](PlatformSurface*, RenderContext* c) {
      EXPECT_NE(c, nullptr);
      ++draws;
      return true;
    });
    loop.onContextCreated([&](PlatformSurface*, RenderContext*) { ++created; });
    loop.onDestroyContext([&](PlatformSurface*, RenderContext*) { ++destroying; });
    ASSERT_TRUE(loop.start());
    std::vector<std::shared_ptr<PlatformSurface>> surfaces;
    for (RenderAPI* record : std::vector<RenderAPI*>{nullptr, &d3d12, &vulkan, &metal}) {
      auto surface = std::make_unique<PlatformSurface>(1);
      {
        std::lock_guard lock(recordsMutex);
        // The record goes in before addSurface. Otherwise the loop could ask first, get null and
        // make an OpenGL context for the Metal surface, which would upset both counts below.
        records[surface.get()] = record;
      }
      // addSurface gives a weak pointer; locking it keeps the surface alive for the feeder thread,
      // whatever the loop does with its own reference.
      surfaces.push_back(loop.addSurface(std::move(surface)).lock());
    }
    int handles[3] = {};
    std::thread feeder([&] {
      for (int round = 0; round < 30; ++round) {
        // Cycling through three addresses makes every round a real change, 0, 1, 2, 0 and so on,
        // because setting the same handle again posts no event.
        for (auto& s : surfaces) s->setNativeHandle(&handles[round % 3]);
        loop.update();
      }
    });
    for (int i = 0; i < 30; ++i) loop.update();
    feeder.join();
    // Three of the four surfaces can get a context, so 30 rounds give at least 90. The Metal
    // surface gives the 30 errors counted below instead.
    EXPECT_TRUE(waitUntil([&] { return created.load() >= 3 * 30; })) << created.load();
    EXPECT_TRUE(waitUntil([&] { return draws.load() > 0; }));
    loop.stop();
    loop.run();
    // By the time run() returns after stop(), the loop must have let go of its surfaces, even
    // though the local vector still holds references.
    EXPECT_EQ(loop.surfaceCount(), 0u);
  }
  // Checked after the block, when the loop itself has been destroyed, so contexts torn down at the
  // very end are counted as well.
  EXPECT_EQ(destroying.load(), created.load());
  EXPECT_EQ(static_cast<int>(log.containing("destroyRenderContext: ").size()), created.load());
  EXPECT_EQ(log.containing("ERROR! Failed to create rendering context!").size(), 30u);  // the Metal surface
  // Nothing in this test fills the records directly, so these callbacks show that the loop did it
  // while making the contexts.
  EXPECT_NE(d3d12.currentRenderTarget, nullptr);
  EXPECT_NE(vulkan.renderTargetInfo, nullptr);
}

}  // namespace
