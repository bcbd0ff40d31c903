// The "D3D11" pool's OpenGL map: the WGL_NV_DX_interop2 sequences on a recording interop with dummy
// handles (Wine has no such extension), and the map on Wine's WGL contexts, which lack it.

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "d3d/d3d11_device.h"
#include "d3d/dxgi_values.h"
#include "hwbuffer/d3d11/d3d11_gl_resources.h"
#include "hwbuffer/d3d11/wgl_dx_interop.h"
#include "hwbuffer/d3d11/wgl_dx_transfer.h"
#include "opengl/context.h"
#include "support/child_process.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "tests/hwbuffer/d3d11_test_textures.h"
#include "zel/d3d_resources.h"
#include "zel/native_video_buffer.h"

namespace zel {
namespace {

using Microsoft::WRL::ComPtr;
using abi::MapParameter;
using abi::NativeVideoBuffer;
using abi::NativeVideoBufferPool;
using d3d11::GLContextResources;
using test::LogCapture;

// Records the calls in order; the one named failing fails. Handles are dummies.
class RecordingWgl final : public d3d11::WglDxInterop {
 public:
  // Answers yes whatever the context, so the code under test goes on to the sequence instead of
  // stopping at the extension check.
  bool offeredBy(const XRB::opengl::Context&) override { return true; }
  // As in the other steps here, call() comes first in the expression, so the step is recorded even
  // when it is the one that fails.
  HANDLE openDevice(void*) override { return call("open") ? kDevice : nullptr; }
  // A handle other than the one handed out by openDevice also makes the step fail, so a mix-up
  // shows as a WGL error line that the case does not expect.
  bool closeDevice(HANDLE device) override { return call("close") && device == kDevice; }
  bool setResourceShareHandle(void*, HANDLE share) override { return call("share handle") && share == kShare; }
  HANDLE registerObject(HANDLE device, void*, XRB::opengl::GLuint name, XRB::opengl::GLenum type,
                        XRB::opengl::GLenum access) override {
    // Stored before the result is decided, so a failing registration leaves its arguments here
    // too.
    registered = {name, type, access};
    return call("register") && device == kDevice ? kObject : nullptr;
  }
  bool unregisterObject(HANDLE, HANDLE object) override { return call("unregister") && object == kObject; }
  // The count is compared before objects[0] is read, so the array is touched only when exactly one
  // object is passed.
  bool lockObjects(HANDLE, HANDLE* objects, int count) override {
    return call("lock") && count == 1 && objects[0] == kObject;
  }
  bool unlockObjects(HANDLE, HANDLE* objects, int count) override {
    return call("unlock") && count == 1 && objects[0] == kObject;
  }
  // Notes the step, then lets it succeed unless it is the chosen one. With failing empty no name
  // matches and every step succeeds. The hand-over test also sends its "convert" step through
  // here, which puts the conversion in the same ordered list as the interop calls.
  bool call(const std::string& name) {
    calls.push_back(name);
    return name != failing;
  }

  // Three different non-null values, so that a device, object or share handle passed in another's
  // place is noticed by the comparisons above. They are only compared, never dereferenced.
  static inline const HANDLE kDevice = reinterpret_cast<HANDLE>(0xd1), kObject = reinterpret_cast<HANDLE>(0x0b),
                             kShare = reinterpret_cast<HANDLE>(0x5e);
  std::vector<std::string> calls;
  std::string failing;
  // Texture name, type and access of the latest registerObject call, in that order.
  std::vector<unsigned> registered;
};

using Calls = std::vector<std::string>;

// Walks the registration through a failure at each step. The recorded calls must end at the step
// that fails: with "register" failing they are open, share handle, register, and no lock follows.
TEST(D3D11GLInterop, RegisteringTheSharedTextureOpensSharesRegistersAndLocks) {
  struct Case {
    const char* failing;
    bool makesTexture;
    Calls calls;
    const char* line;  // null: none
  };
  // The fourth case fails no interop call: the texture maker returns name 0, so the sequence ends
  // before "register" and no WGL error is logged. The expected texts include the number after "WGL
  // ERROR@", so a changed number in the message fails the case.
  const Case cases[] = {
      {"", true, {"open", "share handle", "register", "lock"}, nullptr},
      {"open", true, {"open"}, "(ctx_res_->interop_dev = gl.DXOpenDeviceNV(dev.Get())) != nullptrWGL ERROR@566 map_wgl: "},
      {"share handle", true, {"open", "share handle"}, "d3d_share_handle_)WGL ERROR@574 map_wgl: "},
      {"", false, {"open", "share handle"}, nullptr},
      {"register", true, {"open", "share handle", "register"}, "0x0DE1, 0x00000000)) != nullptrWGL ERROR@581 map_wgl: "},
      {"lock", true, {"open", "share handle", "register", "lock"}, "&ctx_res_->interop_obj)WGL ERROR@585 map_wgl: "},
  };
  for (const Case& c : cases) {
    RecordingWgl wgl;
    wgl.failing = c.failing;
    GLContextResources res;
    LogCapture log;
    // The double ignores the device and texture pointers, so null and 0x7e will do here; the share
    // handle is the one it checks. The lambda stands in for making the GL texture, with 7 as its
    // name and 0 for failure.
    const bool ok = d3d11::registerSharedTexture(res, wgl, nullptr, reinterpret_cast<void*>(0x7e), RecordingWgl::kShare,
                                                 [&] { return c.makesTexture ? 7u : 0u; });
    EXPECT_EQ(ok, std::string(c.failing).empty() && c.makesTexture) << c.failing;
    EXPECT_EQ(wgl.calls, c.calls) << c.failing;
    // Counts all WGL error lines, so a second error next to the expected one is caught as well.
    EXPECT_EQ(log.containing("WGL ERROR@").size(), c.line ? 1u : 0u) << c.failing;
    if (c.line) {
      EXPECT_EQ(log.containing(c.line).size(), 1u) << c.failing;
    }
    if (ok) {
      EXPECT_EQ(res.tex[0], 7u);
      EXPECT_EQ(res.interopDevice, RecordingWgl::kDevice);
      EXPECT_EQ(res.interopObject, RecordingWgl::kObject);
      EXPECT_EQ(wgl.registered, (std::vector<unsigned>{7u, 0x0DE1u, 0u}));  // GL_TEXTURE_2D, read only
    }
    res.tex[0] = 0;  // no GL context here: nothing to delete
  }
}

// The conversion may run only while GL does not hold the object. A failed unlock therefore ends
// the hand-over before "convert", while a failed conversion is still followed by "lock" although
// the result is false.
TEST(D3D11GLInterop, EachFrameIsHandedOverBetweenUnlockAndLock) {
  struct Case {
    const char* failing;
    bool converts;
    bool ok;
    Calls calls;
    const char* line;
  };
  const Case cases[] = {
      {"", true, true, {"unlock", "convert", "lock"}, nullptr},
      {"", false, false, {"unlock", "convert", "lock"}, nullptr},  // locked again for the next frame
      {"unlock", true, false, {"unlock"}, "WGL ERROR@611 transfer_wgl: "},
      {"lock", true, false, {"unlock", "convert", "lock"}, "WGL ERROR@620 transfer_wgl: "},
  };
  for (const Case& c : cases) {
    RecordingWgl wgl;
    wgl.failing = c.failing;
    GLContextResources res;
    // Starts from the state a successful registration leaves, without running it.
    res.interopDevice = RecordingWgl::kDevice;
    res.interopObject = RecordingWgl::kObject;
    LogCapture log;
    // The step is recorded before c.converts is looked at, so a conversion that fails still
    // appears in the calls.
    EXPECT_EQ(d3d11::handOverFrame(res, wgl, [&] { return wgl.call("convert") && c.converts; }), c.ok) << c.failing;
    EXPECT_EQ(wgl.calls, c.calls) << c.failing;
    EXPECT_EQ(log.containing("WGL ERROR@").size(), c.line ? 1u : 0u) << c.failing;
    if (c.line) {
      EXPECT_EQ(log.containing(c.line).size(), 1u) << c.failing;
    }
  }
}

TEST(D3D11GLInterop, TheReleaseUnlocksUnregistersAndCloses) {
  struct Case {
    const char* failing;
    const char* line;
  };
  const Case cases[] = {{"", nullptr},
                        {"unlock", "gl().DXUnlockObjectsNV(r.interop_dev, 1, &r.interop_obj)WGL ERROR@692 "},
                        {"unregister", "gl().DXUnregisterObjectNV(r.interop_dev, r.interop_obj)WGL ERROR@695 "},
                        {"close", "gl().DXCloseDeviceNV(r.interop_dev)WGL ERROR@706 "}};
  for (const Case& c : cases) {
    RecordingWgl wgl;
    wgl.failing = c.failing;
    // The release takes only the record, so the double has to be installed globally to receive its
    // calls.
    d3d11::setWglDxInterop(&wgl);
    // On the heap because the release deletes it; a local record as in the tests above would not
    // do.
    auto* res = new GLContextResources;
    res->interopDevice = RecordingWgl::kDevice;
    res->interopObject = RecordingWgl::kObject;
    LogCapture log;
    d3d11::releaseGLContextResources(res);  // deletes the record
    // The double is a local of this iteration, so the global pointer must be reset before it goes
    // out of scope.
    d3d11::setWglDxInterop(nullptr);
    EXPECT_EQ(wgl.calls, (Calls{"unlock", "unregister", "close"})) << c.failing;  // every step is tried
    EXPECT_EQ(log.containing("release D3D11-GL/EGL interop resources").size(), 1u);
    EXPECT_EQ(log.containing("WGL ERROR@").size(), c.line ? 1u : 0u) << c.failing;
    if (c.line) {
      EXPECT_EQ(log.containing(c.line).size(), 1u) << c.failing;
    }
  }
}

ComPtr<ID3D11Texture2D> bgra(ID3D11Device* dev) { return test::patternedBGRA(dev, 64, 32, 1, 0); }

std::shared_ptr<NativeVideoBuffer> wrap(NativeVideoBufferPool& pool, ID3D11Texture2D* t) {
  return test::wrapSlice(pool, t, 0);
}

// On Wine's WGL contexts (no WGL_NV_DX_interop2): one line a context, then null at once; host maps stay.
TEST(D3D11GLInteropChild, DISABLED_WineContexts) {
  ComPtr<ID3D11Device> dev = test::wineDevice();
  ASSERT_TRUE(dev);
  ComPtr<ID3D11Texture2D> t = bgra(dev.Get());
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto buffer = wrap(*pool, t.Get());
  // One capture for both contexts, so the counts printed below add up: "lines1" includes the line
  // of the first context.
  LogCapture log;
  for (int context = 0; context < 2; ++context) {
    std::string why;
    std::unique_ptr<test::GLTestContext> gl = test::makeGLTestContext("wgl", &why);
    if (!gl) GTEST_SKIP() << why;
    ASSERT_TRUE(gl->makeCurrent());
    // The second map shows that the missing extension is reported once and not again for the same
    // context.
    for (int map = 0; map < 2; ++map) {
      MapParameter p;
      EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &p), nullptr);
    }
    MapParameter h;
    EXPECT_TRUE(buffer->map(NativeVideoBuffer::HostMemory, &h));
    buffer->unmap(NativeVideoBuffer::HostMemory);
    test::printChildValue("lines" + std::to_string(context),
                          std::to_string(log.containing("ERROR! missing extension WGL_NV_DX_interop2").size()));
    gl->releaseCurrent();
  }
}

// The context's record outlives its pool and is released by the context, on its thread.
TEST(D3D11GLInteropChild, DISABLED_RecordsOutliveThePool) {
  ComPtr<ID3D11Device> dev = test::wineDevice();
  ComPtr<ID3D11Texture2D> t = bgra(dev.Get());
  std::string why;
  std::unique_ptr<test::GLTestContext> gl = test::makeGLTestContext("wgl", &why);
  if (!gl) GTEST_SKIP() << why;
  ASSERT_TRUE(gl->makeCurrent());
  XRB::opengl::Context* ctx = XRB::opengl::Context::current();
  ASSERT_TRUE(ctx);
  {
    // Pool and buffer end with this block, so afterwards just the context's own record is left to
    // be released.
    auto pool = NativeVideoBufferPool::create("D3D11");
    auto buffer = wrap(*pool, t.Get());
    MapParameter p;
    EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &p), nullptr);
  }
  // Capturing starts after the pool is gone. A release during the pool's end would be missed and
  // the count below would be 0, so the one line must come from aboutToDestroy().
  LogCapture log;
  ctx->aboutToDestroy();
  EXPECT_EQ(log.containing("release D3D11-GL/EGL interop resources").size(), 1u);
  gl->releaseCurrent();
}

TEST(D3D11GLInterop, RecordsOutliveThePool) {
  const test::ChildResult r = test::runTestInChild("D3D11GLInteropChild.DISABLED_RecordsOutliveThePool", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(D3D11GLInterop, WineContextsLackTheExtensionOnceAContext) {
  struct Case {
    const char* d3d11Gl;
    const char* lines0;
    const char* lines1;
  };
  // Without the override each context logs one line, giving running totals of 1 and 2. With "host"
  // the GL interop is not tried, so both totals stay 0.
  for (const Case& c : {Case{nullptr, "1", "2"}, Case{"host", "0", "0"}}) {
    std::vector<test::EnvSetting> env;
    if (c.d3d11Gl) env.push_back({"D3D11_GL", c.d3d11Gl});
    const test::ChildResult r = test::runTestInChild("D3D11GLInteropChild.DISABLED_WineContexts", env);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Checked before the values are read, since a child that skipped at its first context has
    // printed none.
    if (test::childSkipped(r)) GTEST_SKIP() << "no WGL context here";
    EXPECT_EQ(test::childValue(r.output, "lines0"), c.lines0) << r.output;
    EXPECT_EQ(test::childValue(r.output, "lines1"), c.lines1) << r.output;
  }
}

}  // namespace
}  // namespace zel
