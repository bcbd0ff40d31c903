// The "D3D9" pool's OpenGL map. Wine's WGL has no WGL_NV_DX_interop and Wine has no EGL, so the real
// context shows the clean failure, and the two interop paths run against the scripted GL/EGL driver
// (support/fake_gl_driver.h) with the EGL share-handle pbuffer and WGL_NV_DX_interop calls of this file
// on top: they record what they are asked and answer as the case says.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d9.h>
#include <wrl/client.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d3d9_test_decoder.h"
#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "support/child_process.h"
#include "support/fake_gl_driver.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "zel/native_video_buffer.h"

namespace zel::test {
namespace {

using namespace abi;
using Microsoft::WRL::ComPtr;
using XRB::opengl::Context;

// Maps Direct3D 9 surfaces to GL textures and checks which interop path was taken, what each
// context repeats and what goes away with it. scriptedLookup offers this file's EGL and WGL
// functions first and otherwise asks the fake driver; those functions write to one Interop record,
// through which the tests also order failures. The record and the resolver belong to the whole
// process, so each scenario is a disabled test run in its own child. Within a scenario, failures
// are set and newScriptedContext is called before the first map, because a path that failed stays
// off for that context.
struct Decoder : Decoder9 {
  ComPtr<IDirect3DSurface9> surface(UINT w, UINT h) { return Decoder9::surface(kSurfaceNV12, w, h); }
};

// --- Wine's own WGL context ---

TEST(D3D9GL, WglContextWithoutTheExtensionFailsOnce) {
  const ChildResult r = runTestInChild("D3D9GLChild.DISABLED_RealWgl", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}
TEST(D3D9GLChild, DISABLED_RealWgl) {
  std::string why;
  auto native = makeGLTestContext("wgl", &why);
  ASSERT_TRUE(native) << why;
  ASSERT_TRUE(native->makeCurrent());
  Decoder d;
  ASSERT_TRUE(d.ok);
  ComPtr<IDirect3DSurface9> s = d.surface(64, 32);
  ASSERT_TRUE(s);
  auto buffer = NativeVideoBufferPool::create("D3D9")->getBuffer(s.Get(), nullptr);
  // Starts after the buffer is made, so only the lines of the maps are counted.
  LogCapture log;
  MapParameter p;
  EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &p), nullptr);
  EXPECT_EQ(log.containing("ERROR! missing extension WGL_NV_DX_interop").size(), 1u);
  EXPECT_TRUE(log.containing("EGL interop").empty()) << "a WGL context tries no EGL";
  log.clear();
  // The first failure is remembered for this context, so the second map fails without a new
  // attempt or a new line.
  EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &p), nullptr);
  EXPECT_TRUE(log.messages().empty()) << "both paths are off in this context";
  // Consumers fall back to host memory.
  EXPECT_TRUE(buffer->map(NativeVideoBuffer::HostMemory, &p));
  // The interop resources go with the Context, which is dropped while the native context is still
  // current.
  Context::destroyCurrent();
  EXPECT_EQ(log.containing("release D3D9-EGL/WGL interop resources").size(), 1u);
  native->releaseCurrent();
}

// --- The scripted driver with the interop calls of this file ---

struct Interop {
  // Set by a test to make the EGL path fail, so that the map has to turn to WGL.
  bool pbufferFails = false;
  std::vector<std::pair<uint32_t, uint32_t>> pbufferSizes;
  int pbuffersDestroyed = 0;
  // These run on over all contexts of the process. opens counts only the devices really handed
  // out, not refused attempts.
  int opens = 0, closes = 0, registers = 0, unregisters = 0, locks = 0, unlocks = 0;
  bool openFails = false;
  // Plain pointers without a reference, so a test may look into a surface only while the pool
  // still keeps that target.
  std::vector<IDirect3DSurface9*> registered;
};
Interop& interop() {
  // One record for the process: the driver functions are plain function pointers and have no other
  // way to reach a test's state.
  static Interop i;
  return i;
}

using XRB::opengl::EGLBoolean;
using XRB::opengl::EGLint;
unsigned eChooseConfig(void*, const EGLint*, void** configs, EGLint, EGLint* n) {
  // Offers one configuration whatever is asked; the handle only has to be non-null.
  configs[0] = reinterpret_cast<void*>(0xc0f);
  *n = 1;
  return 1;
}
void* eCreatePbufferFromClientBuffer(void*, unsigned, void*, void*, const EGLint* attribs) {
  uint32_t w = 0, h = 0;
  // attribs is a list of key and value pairs ended by 0x3038, hence the step of 2. The two keys
  // picked out fill w and h, and the others are skipped.
  for (const EGLint* a = attribs; *a != 0x3038; a += 2) {
    if (a[0] == 0x3057) w = uint32_t(a[1]);
    if (a[0] == 0x3056) h = uint32_t(a[1]);
  }
  // Recorded before the failure is decided, so a refused attempt counts too; that is how the WGL
  // scenario sees that EGL was tried once.
  interop().pbufferSizes.emplace_back(w, h);
  return interop().pbufferFails ? nullptr : reinterpret_cast<void*>(0x9b0f);
}
unsigned eBindTexImage(void*, void*, EGLint) { return 1; }
unsigned eDestroySurface(void*, void*) { return ++interop().pbuffersDestroyed, 1; }
void fTexParameteri(unsigned, unsigned, int) {}
void* wOpenDevice(void*) { return interop().openFails ? nullptr : (++interop().opens, reinterpret_cast<void*>(0xde1)); }
int wClose(void*) { return ++interop().closes, 1; }
int wShareHandle(void*, void*) { return 1; }
void* wRegister(void*, void* object, unsigned, unsigned, unsigned) {
  interop().registered.push_back(static_cast<IDirect3DSurface9*>(object));
  // The counter makes each handle distinct and non-null: 0xb1 for the first registration, 0xb2 for
  // the second.
  return reinterpret_cast<void*>(uintptr_t(0x0b0 + ++interop().registers));
}
int wUnregister(void*, void*) { return ++interop().unregisters, 1; }
// Counts calls, not the objects in the array.
int wLock(void*, int, void**) { return ++interop().locks, 1; }
int wUnlock(void*, int, void**) { return ++interop().unlocks, 1; }

void* scriptedLookup(const char* name) {
  static const std::map<std::string, void*> mine = {
      {"eglChooseConfig", reinterpret_cast<void*>(&eChooseConfig)},
      {"eglCreatePbufferFromClientBuffer", reinterpret_cast<void*>(&eCreatePbufferFromClientBuffer)},
      {"eglBindTexImage", reinterpret_cast<void*>(&eBindTexImage)},
      {"eglDestroySurface", reinterpret_cast<void*>(&eDestroySurface)},
      {"glTexParameteri", reinterpret_cast<void*>(&fTexParameteri)},
      {"wglDXOpenDeviceNV", reinterpret_cast<void*>(&wOpenDevice)},
      {"wglDXCloseDeviceNV", reinterpret_cast<void*>(&wClose)},
      {"wglDXSetResourceShareHandleNV", reinterpret_cast<void*>(&wShareHandle)},
      {"wglDXRegisterObjectNV", reinterpret_cast<void*>(&wRegister)},
      {"wglDXUnregisterObjectNV", reinterpret_cast<void*>(&wUnregister)},
      {"wglDXObjectAccessNV", reinterpret_cast<void*>(&wClose)},
      {"wglDXLockObjectsNV", reinterpret_cast<void*>(&wLock)},
      {"wglDXUnlockObjectsNV", reinterpret_cast<void*>(&wUnlock)},
  };
  auto it = mine.find(name);
  // Names in the table win, so this file's version is used even where the fake driver has a
  // function of the same name.
  return it != mine.end() ? it->second : fakeLookup(name);
}

// A new scripted EGL context that reports WGL_NV_DX_interop; its Context.
Context* newScriptedContext() {
  // The static initialiser installs the resolver on the first call only, ahead of the first
  // scripted context; later calls just make another context.
  static const bool installed = [] {
    XRB::opengl::setForeignApiResolver(&scriptedLookup);
    return true;
  }();
  EXPECT_TRUE(installed);
  fakeNewContext();
  // Set before Context::current() is called, so the extension is already listed when the pool asks
  // the new context for it.
  fake().glExtensions = {"GL_OES_fake", "WGL_NV_DX_interop"};
  return Context::current();
}

void runScripted(const char* name) {
  // "EglPath" becomes D3D9GLChild.DISABLED_EglPath, so the argument must match the child test's
  // name after the prefix.
  const ChildResult r = runTestInChild(std::string("D3D9GLChild.DISABLED_") + name, {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The EGL path: one pbuffer per context, always of the render target's size (an odd picture gives an
// even target), and a texture of rgb0.
TEST(D3D9GL, EglPathBindsTheTargetsSizeInEveryContext) { runScripted("EglPath"); }
TEST(D3D9GLChild, DISABLED_EglPath) {
  Decoder d;
  ASSERT_TRUE(d.ok);
  // Odd on purpose: 63 x 33 must give a 62 x 32 target, which the recorded pbuffer sizes show
  // below.
  ComPtr<IDirect3DSurface9> s = d.surface(63, 33);
  ASSERT_TRUE(s);
  auto buffer = NativeVideoBufferPool::create("D3D9")->getBuffer(s.Get(), nullptr);
  Context* first = newScriptedContext();
  // Makes sure that the scripted context counts as EGL, since a WGL context would not try that
  // path at all.
  ASSERT_TRUE(first && first->eglVersion() >= 100);
  LogCapture log;
  MapParameter p;
  auto* r = static_cast<GLMapResult*>(buffer->map(NativeVideoBuffer::GL, &p));
  ASSERT_TRUE(r) << "first context";
  EXPECT_EQ(r->target, 0x0DE1u);
  EXPECT_NE(r->textures[0], 0u);
  EXPECT_EQ(p.format, PixelFormat::rgb0);
  EXPECT_EQ(log.containing("Texture for IDirect3DSurface9-EGL interop: ").size(), 1u);
  ASSERT_TRUE(buffer->map(NativeVideoBuffer::GL, &p));  // same context: no new pbuffer
  newScriptedContext();
  MapParameter q;
  ASSERT_TRUE(buffer->map(NativeVideoBuffer::GL, &q)) << "second context";
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{62, 32}, {62, 32}};
  // Three maps but two entries: one pbuffer for each context, with the second map of the first
  // context reusing its own.
  EXPECT_EQ(interop().pbufferSizes, sizes);
  EXPECT_EQ(interop().opens, 0) << "no WGL while EGL serves";
  Context::destroyCurrent();
  EXPECT_EQ(log.containing("release D3D9-EGL/WGL interop resources").size(), 1u);
  // Only the current, second context is destroyed, so only its pbuffer goes.
  EXPECT_EQ(interop().pbuffersDestroyed, 1);
}

// EGL failing hands over to WGL_NV_DX_interop; the copy into the shared target is made only when it holds
// another buffer's picture, and a new size makes a new target that every context binds again.
TEST(D3D9GL, WglPathCopiesOnlyWhatTheTargetDoesNotHold) { runScripted("WglPath"); }
TEST(D3D9GLChild, DISABLED_WglPath) {
  Decoder d;
  ASSERT_TRUE(d.ok);
  // sa and sb have the same size and so share one target, which makes them compete for its
  // content; big forces a new target.
  ComPtr<IDirect3DSurface9> sa = d.surface(63, 33), sb = d.surface(63, 33), big = d.surface(128, 64);
  ASSERT_TRUE(sa && sb && big);
  auto pool = NativeVideoBufferPool::create("D3D9");
  auto a = pool->getBuffer(sa.Get(), nullptr), b = pool->getBuffer(sb.Get(), nullptr);
  // Must be set before the first map, or EGL would serve this context and WGL would not be
  // reached.
  interop().pbufferFails = true;
  newScriptedContext();
  LogCapture log;
  MapParameter p;
  // The shared object is unlocked for each copy and locked again after it, so the unlocks stand
  // for the copies made.
  auto copies = [] { return interop().unlocks; };
  ASSERT_TRUE(a->map(NativeVideoBuffer::GL, &p));
  EXPECT_EQ(interop().pbufferSizes.size(), 1u) << "EGL tried once";
  EXPECT_EQ(log.containing("IDirect3DSurface9-WGL interop in ctx").size(), 1u);
  EXPECT_EQ(interop().opens, 1);
  EXPECT_EQ(copies(), 1);
  EXPECT_EQ(interop().locks, 2) << "locked at registration and again after the copy";
  ASSERT_EQ(interop().registered.size(), 1u);
  D3DSURFACE_DESC desc{};
  interop().registered[0]->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 62u);
  EXPECT_EQ(desc.Height, 32u);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);

  // copies is a running total that starts from the 1 of the map above. A again leaves it at 1, B
  // makes it 2, B again keeps 2, and going back to A makes it 3 because B's picture had replaced
  // A's.
  struct Step {
    const char* what;
    NativeVideoBuffer* buffer;
    int copies;
  } steps[] = {
      {"A again", a.get(), 1},
      {"B", b.get(), 2},
      {"B again", b.get(), 2},
      {"A after B", a.get(), 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    MapParameter q;
    ASSERT_TRUE(s.buffer->map(NativeVideoBuffer::GL, &q));
    EXPECT_EQ(copies(), s.copies);
  }
  EXPECT_EQ(interop().pbufferSizes.size(), 1u) << "EGL stays off in this context";

  // Another context: its own registration, no copy (the target holds A).
  newScriptedContext();
  ASSERT_TRUE(a->map(NativeVideoBuffer::GL, &p));
  EXPECT_EQ(interop().registers, 2);
  EXPECT_EQ(copies(), 3);

  // A larger picture: a new target, registered anew in this context.
  auto large = pool->getBuffer(big.Get(), nullptr);
  MapParameter l;
  ASSERT_TRUE(large->map(NativeVideoBuffer::GL, &l));
  // Only the current context gives up its registration of the old target, which is why this is 1
  // although two contexts had registered it.
  EXPECT_EQ(interop().unregisters, 1);
  // The entries are the first context's, the second context's and the new target's, so index 2 is
  // the large one.
  ASSERT_EQ(interop().registered.size(), 3u);
  interop().registered[2]->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 128u);
  // The new target holds no picture yet, so the first map of the large surface has to copy.
  EXPECT_EQ(copies(), 4);

  EXPECT_EQ(interop().opens, 2) << "the context keeps its interop device for the new target";
  EXPECT_EQ(interop().closes, 0);

  // Replacing the target may already have logged such a line, so the check below compares with
  // this count.
  const size_t deleted = log.containing("Deleting gl interop texture ").size();
  Context::destroyCurrent();
  EXPECT_EQ(log.containing("release D3D9-EGL/WGL interop resources").size(), 1u);
  // One from the change of size and one from the destroyed context.
  EXPECT_EQ(interop().unregisters, 2);
  // Two devices were opened, one for each context, but only the current context is destroyed.
  EXPECT_EQ(interop().closes, 1);
  EXPECT_EQ(log.containing("Deleting gl interop texture ").size(), deleted + 1);
}

// A WGL step that fails turns the path off in that context, logged in the WGL form.
TEST(D3D9GL, FailingWglStepTurnsThePathOff) { runScripted("WglFails"); }
TEST(D3D9GLChild, DISABLED_WglFails) {
  Decoder d;
  ASSERT_TRUE(d.ok);
  ComPtr<IDirect3DSurface9> s = d.surface(64, 32);
  auto buffer = NativeVideoBufferPool::create("D3D9")->getBuffer(s.Get(), nullptr);
  interop().pbufferFails = true;
  interop().openFails = true;
  newScriptedContext();
  LogCapture log;
  MapParameter p;
  EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &p), nullptr);
  // The text quotes the failing expression and its place in the pool's source, so moving that call
  // changes what is expected here.
  EXPECT_EQ(log.containing("(ctx_res_->interop_dev = gl.DXOpenDeviceNV(d3d_.dev.Get())) != nullptr WGL ERROR@101 "
                           "zel::abi::D3D9NativeBufferPool::ensure_wgl: ")
                .size(),
            1u);
  // From here an attempt would succeed and raise opens, so the 0 below shows that none was made.
  interop().openFails = false;
  EXPECT_EQ(buffer->map(NativeVideoBuffer::GL, &p), nullptr);
  EXPECT_EQ(interop().opens, 0) << "not tried again in this context";
  newScriptedContext();
  // pbufferFails is still set, so this success can only come through WGL.
  EXPECT_TRUE(buffer->map(NativeVideoBuffer::GL, &p)) << "another context tries again";
}

}  // namespace
}  // namespace zel::test
