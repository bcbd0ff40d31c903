// The "D3D11" pool's EGL maps (EGLStream and pbuffer) on Wine's Direct3D 11. Wine has no EGL and there is
// no ANGLE here, so the EGL side is the scripted GL/EGL driver (support/fake_gl_driver.h) with the stream,
// device-query and client-buffer entry points of this file on top: they record what they are asked and
// answer as the case says; the display's Direct3D 11 device they name is a real Wine device. The video
// processor is the tests' double (Wine has none).
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "opengl/context.h"
#include "opengl/gl_api.h"
#include "hwbuffer/cuda_test_log.h"
#include "support/child_process.h"
#include "support/fake_gl_driver.h"
#include "support/log_capture.h"
#include "tests/hwbuffer/d3d11_test_textures.h"
#include "tests/hwbuffer/d3d11_video_layer_double.h"
#include "zel/native_video_buffer.h"

namespace zel::test {
namespace {

using namespace abi;
using Microsoft::WRL::ComPtr;
using XRB::opengl::Context;
using XRB::opengl::EGLAttrib;
using XRB::opengl::EGLint;

constexpr UINT kWidth = 64, kHeight = 32;
constexpr EGLint kBadAttribute = 0x3004, kBadParameter = 0x300C;

// What the scripted EGL was asked, and how it answers.
struct Script {
  ID3D11Device* displayDevice = nullptr;  // what EGL_D3D11_DEVICE_ANGLE names
  std::deque<EGLint> postErrors;          // one a post: EGL_SUCCESS or the error it raises
  EGLint pendingError = 0x3000;
  std::vector<EGLint> streamAttribs;
  std::vector<EGLAttrib> consumerAttribs;
  int streams = 0, streamsDestroyed = 0, producers = 0, acquires = 0, releases = 0;
  struct Post {
    void* texture;
    EGLAttrib key, subresource;
  };
  std::vector<Post> posts;
  struct Pbuffer {
    unsigned type;
    void* object;
    EGLint width, height;
  };
  std::vector<Pbuffer> pbuffers;
  int pbuffersDestroyed = 0, binds = 0;
  unsigned nextTexture = 100;
  std::vector<unsigned> deletedTextures;
};
Script& script() {
  static Script s;
  return s;
}

using XRB::opengl::EGLBoolean;
void* const kStream = reinterpret_cast<void*>(0x5743);
void* const kEglDevice = reinterpret_cast<void*>(0xde7);

EGLint eGetError() {
  const EGLint e = script().pendingError;
  script().pendingError = 0x3000;
  return e;
}
EGLBoolean eQueryDisplayAttrib(void*, EGLint attribute, EGLAttrib* value) {
  *value = attribute == 0x322C ? reinterpret_cast<EGLAttrib>(kEglDevice) : 0;
  return 1;
}
EGLBoolean eQueryDeviceAttrib(void* device, EGLint attribute, EGLAttrib* value) {
  *value = device == kEglDevice && attribute == 0x33A1 ? reinterpret_cast<EGLAttrib>(script().displayDevice) : 0;
  return 1;
}
void* eCreateStream(void*, const EGLint* attribs) {
  for (const EGLint* a = attribs; *a != 0x3038; ++a) script().streamAttribs.push_back(*a);
  ++script().streams;
  return kStream;
}
EGLBoolean eDestroyStream(void*, void* stream) { return stream == kStream ? (++script().streamsDestroyed, 1) : 0; }
EGLBoolean eQueryStream(void*, void*, unsigned attribute, EGLint* value) {
  *value = attribute == 0x3214 ? 0x3218 : 0;
  return 1;
}
EGLBoolean eAcquire(void*, void*) { return ++script().acquires, 1; }
EGLBoolean eRelease(void*, void*) { return ++script().releases, 1; }
EGLBoolean eConsumer(void*, void*, const EGLAttrib* attribs) {
  for (const EGLAttrib* a = attribs; *a != 0x3038; ++a) script().consumerAttribs.push_back(*a);
  return 1;
}
EGLBoolean eProducer(void*, void*, const EGLAttrib*) { return ++script().producers, 1; }
EGLBoolean ePost(void*, void*, void* texture, const EGLAttrib* attribs) {
  script().posts.push_back({texture, attribs[0], attribs[1]});
  EGLint error = 0x3000;
  if (!script().postErrors.empty()) {
    error = script().postErrors.front();
    script().postErrors.pop_front();
  }
  script().pendingError = error;
  return error == 0x3000 ? 1 : 0;
}
EGLBoolean eChooseConfig(void*, const EGLint*, void** configs, EGLint, EGLint* n) {
  configs[0] = reinterpret_cast<void*>(0xc0f);
  *n = 1;
  return 1;
}
EGLBoolean eGetConfigAttrib(void*, void*, EGLint, EGLint* value) { return *value = 1, 1; }
void* ePbuffer(void*, unsigned type, void* object, void*, const EGLint* attribs) {
  EGLint w = 0, h = 0;
  for (const EGLint* a = attribs; *a != 0x3038; a += 2) {
    if (a[0] == 0x3057) w = a[1];
    if (a[0] == 0x3056) h = a[1];
  }
  script().pbuffers.push_back({type, object, w, h});
  return reinterpret_cast<void*>(0x9b0f);
}
EGLBoolean eBind(void*, void*, EGLint) { return ++script().binds, 1; }
EGLBoolean eDestroySurface(void*, void*) { return ++script().pbuffersDestroyed, 1; }
void fGenTextures(int n, unsigned* names) {
  for (int i = 0; i < n; ++i) names[i] = script().nextTexture++;
}
void fDeleteTextures(int n, const unsigned* names) {
  script().deletedTextures.insert(script().deletedTextures.end(), names, names + n);
}
void fNothing(unsigned, unsigned, int) {}
void fActiveTexture(unsigned) {}

void* scriptedLookup(const char* name);
void* eGetProcAddress(const char* name) { return scriptedLookup(name); }

void* scriptedLookup(const char* name) {
  static const std::map<std::string, void*> mine = {
      {"eglGetError", reinterpret_cast<void*>(&eGetError)},
      {"eglGetProcAddress", reinterpret_cast<void*>(&eGetProcAddress)},
      {"eglQueryDisplayAttribEXT", reinterpret_cast<void*>(&eQueryDisplayAttrib)},
      {"eglQueryDeviceAttribEXT", reinterpret_cast<void*>(&eQueryDeviceAttrib)},
      {"eglCreateStreamKHR", reinterpret_cast<void*>(&eCreateStream)},
      {"eglDestroyStreamKHR", reinterpret_cast<void*>(&eDestroyStream)},
      {"eglQueryStreamKHR", reinterpret_cast<void*>(&eQueryStream)},
      {"eglStreamConsumerAcquireKHR", reinterpret_cast<void*>(&eAcquire)},
      {"eglStreamConsumerReleaseKHR", reinterpret_cast<void*>(&eRelease)},
      {"eglStreamConsumerGLTextureExternalAttribsNV", reinterpret_cast<void*>(&eConsumer)},
      {"eglCreateStreamProducerD3DTextureANGLE", reinterpret_cast<void*>(&eProducer)},
      {"eglStreamPostD3DTextureANGLE", reinterpret_cast<void*>(&ePost)},
      {"eglChooseConfig", reinterpret_cast<void*>(&eChooseConfig)},
      {"eglGetConfigAttrib", reinterpret_cast<void*>(&eGetConfigAttrib)},
      {"eglCreatePbufferFromClientBuffer", reinterpret_cast<void*>(&ePbuffer)},
      {"eglBindTexImage", reinterpret_cast<void*>(&eBind)},
      {"eglDestroySurface", reinterpret_cast<void*>(&eDestroySurface)},
      {"glGenTextures", reinterpret_cast<void*>(&fGenTextures)},
      {"glDeleteTextures", reinterpret_cast<void*>(&fDeleteTextures)},
      {"glTexParameteri", reinterpret_cast<void*>(&fNothing)},
      {"glActiveTexture", reinterpret_cast<void*>(&fActiveTexture)},
  };
  auto it = mine.find(name);
  return it != mine.end() ? it->second : fakeLookup(name);
}

// A new scripted EGL context whose display offers the extensions given; its Context.
Context* newEglContext(const std::string& eglExtensions) {
  static const bool installed = [] {
    XRB::opengl::setForeignApiResolver(&scriptedLookup);
    return true;
  }();
  EXPECT_TRUE(installed);
  fakeNewContext();
  fake().eglExtensions = eglExtensions;
  Context* ctx = Context::current();
  EXPECT_TRUE(ctx && ctx->eglVersion() >= 100);
  return ctx;
}

const std::string kStreamExtensions =
    "EGL_EXT_device_query EGL_NV_stream_consumer_gltexture_yuv EGL_ANGLE_stream_producer_d3d_texture";

void runChild(const char* name, std::vector<EnvSetting> env = {}) {
  const ChildResult r = runTestInChild(std::string("D3D11EGLChild.DISABLED_") + name, env);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(childSkipped(r)) << r.output;
}

GLMapResult* mapGL(NativeVideoBuffer& buffer, MapParameter* p) {
  return static_cast<GLMapResult*>(buffer.map(NativeVideoBuffer::GL, p));
}

// The decoder texture on the display's device is posted itself, with its slice; each map posts and
// acquires a frame, unmap(2) releases it (once), a frame still held is released before the next post, and
// the context's end destroys the stream and its two textures.
TEST(D3D11EGL, StreamPostsTheDecoderTextureAndReleasesAtUnmap) { runChild("Stream"); }
TEST(D3D11EGLChild, DISABLED_Stream) {
  ComPtr<ID3D11Device> dev = wineDevice();
  ASSERT_TRUE(dev);
  ComPtr<ID3D11Texture2D> t = patternedBGRA(dev.Get(), kWidth, kHeight, 3, 0);
  ASSERT_TRUE(t);
  script().displayDevice = dev.Get();
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto a = wrapSlice(*pool, t.Get(), 2), b = wrapSlice(*pool, t.Get(), 1);
  newEglContext(kStreamExtensions);
  LogCapture log;
  MapParameter p;
  GLMapResult* r = mapGL(*a, &p);
  ASSERT_TRUE(r) << joined(log);
  EXPECT_EQ(r->target, 0x8D65u);
  EXPECT_EQ(r->flag, 0) << "an OpenGL ES 3 context";
  EXPECT_NE(r->textures[0], 0u);
  EXPECT_NE(r->textures[1], 0u);
  EXPECT_NE(r->textures[0], r->textures[1]);
  EXPECT_EQ(r->textures[2], 0u);
  EXPECT_EQ(p.format, PixelFormat::bgra);
  EXPECT_EQ(std::vector<int32_t>(p.width, p.width + 2), (std::vector<int32_t>{kWidth, kWidth / 2}));
  EXPECT_EQ(std::vector<int32_t>(p.height, p.height + 2), (std::vector<int32_t>{kHeight, kHeight / 2}));
  EXPECT_EQ(script().streamAttribs, (std::vector<EGLint>{0x3210, 0, 0x321E, 0}));
  EXPECT_EQ(script().consumerAttribs, (std::vector<EGLAttrib>{0x303F, 0x3300, 0x3311, 2, 0x332C, 0, 0x332D, 1}));
  EXPECT_EQ(script().producers, 1);
  ASSERT_EQ(script().posts.size(), 1u);
  EXPECT_EQ(script().posts[0].texture, t.Get());
  EXPECT_EQ(script().posts[0].key, 0x33AB);
  EXPECT_EQ(script().posts[0].subresource, 2);
  EXPECT_EQ(script().acquires, 1);
  EXPECT_EQ(log.containing("Check EGLStream extensions").size(), 1u);

  MapParameter q;
  ASSERT_TRUE(mapGL(*b, &q));
  EXPECT_EQ(script().releases, 1) << "the frame still held goes back before the next post";
  ASSERT_EQ(script().posts.size(), 2u);
  EXPECT_EQ(script().posts[1].subresource, 1);
  EXPECT_EQ(script().acquires, 2);
  b->unmap(NativeVideoBuffer::GL);
  EXPECT_EQ(script().releases, 2);
  b->unmap(NativeVideoBuffer::GL);
  EXPECT_EQ(script().releases, 2) << "nothing held, nothing released";
  EXPECT_EQ(script().streams, 1);
  EXPECT_TRUE(log.containing("EGL ERROR").empty()) << joined(log);

  const unsigned names[] = {r->textures[0], r->textures[1]};
  script().deletedTextures.clear();
  Context::destroyCurrent();
  EXPECT_EQ(log.containing("release D3D11-GL/EGL interop resources").size(), 1u);
  EXPECT_EQ(script().streamsDestroyed, 1);
  for (unsigned name : names) EXPECT_EQ(std::count(script().deletedTextures.begin(), script().deletedTextures.end(), name), 1) << name;
}

// A post the implementation refuses: a key it does not know is switched once (and kept), anything else
// turns the stream off in that context, with its line; the pbuffer path is tried next.
TEST(D3D11EGL, StreamPostFailures) { runChild("StreamPost"); }
TEST(D3D11EGLChild, DISABLED_StreamPost) {
  ComPtr<ID3D11Device> dev = wineDevice();
  ASSERT_TRUE(dev);
  ComPtr<ID3D11Texture2D> t = patternedBGRA(dev.Get(), kWidth, kHeight, 1, 0);
  script().displayDevice = dev.Get();
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto buffer = wrapSlice(*pool, t.Get(), 0);
  const struct Case {
    const char* what;
    std::deque<EGLint> errors;
    bool maps;
    std::vector<EGLAttrib> keys;  // of the posts of the first map
    const char* line;             // null: none
  } cases[] = {
      {"accepted", {0x3000}, true, {0x33AB}, nullptr},
      {"unknown key, then accepted", {kBadAttribute, 0x3000}, true, {0x33AB, 0x3AAB}, nullptr},
      {"unknown key twice", {kBadAttribute, kBadAttribute}, false, {0x33AB, 0x3AAB},
       "ctx_res_->eglext.StreamPostD3DTextureANGLE(ctx_res_->display, ctx_res_->stream, stream_tex.Get(), attrs) EGL "
       "ERROR (0x3004)"},
      {"texture refused", {kBadParameter}, false, {0x33AB},
       "ERROR: texture for eglStreamPostD3DTextureANGLE() is not created by EGLStream device, or format is not "
       "supported 0x300c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    newEglContext(kStreamExtensions);
    script().posts.clear();
    script().postErrors = c.errors;
    LogCapture log;
    MapParameter p;
    EXPECT_EQ(mapGL(*buffer, &p) != nullptr, c.maps) << joined(log);
    std::vector<EGLAttrib> keys;
    for (const Script::Post& post : script().posts) keys.push_back(post.key);
    EXPECT_EQ(keys, c.keys);
    if (c.line) {
      EXPECT_EQ(log.containing(c.line).size(), 1u) << joined(log);
      EXPECT_EQ(log.containing("unable to interop d3d11 texture with egl pbuffer surface").size(), 1u);
      // Both paths are off in this context now.
      EXPECT_EQ(mapGL(*buffer, &p), nullptr);
      EXPECT_EQ(script().posts.size(), c.keys.size());
    } else {
      // A second map posts with the key that was accepted.
      ASSERT_TRUE(mapGL(*buffer, &p));
      EXPECT_EQ(script().posts.back().key, c.keys.back());
    }
    Context::destroyCurrent();
  }
}

// A display on another device than the decoder's, and a decoder texture that is not shared: the picture is
// copied into a shared texture of the display's device, opened on the decoder device. Wine hands out no
// legacy share handles (E_NOTIMPL), so here the path ends at that handle, with its line.
TEST(D3D11EGL, StreamCopyNeedsAShareHandle) { runChild("StreamCopy"); }
TEST(D3D11EGLChild, DISABLED_StreamCopy) {
  ComPtr<ID3D11Device> dev = wineDevice(), display = wineDevice();
  ASSERT_TRUE(dev && display);
  ComPtr<ID3D11Texture2D> t = patternedBGRA(dev.Get(), kWidth, kHeight, 1, 0);
  script().displayDevice = display.Get();
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto buffer = wrapSlice(*pool, t.Get(), 0);
  newEglContext(kStreamExtensions);
  LogCapture log;
  MapParameter p;
  GLMapResult* r = mapGL(*buffer, &p);
  EXPECT_EQ(log.containing("trying to create one").size(), 1u) << joined(log);
  if (r) {
    // A Wine that shares: the copy is posted, subresource 0, a texture of the display's device.
    ASSERT_EQ(script().posts.size(), 1u);
    EXPECT_EQ(script().posts[0].subresource, 0);
    auto* posted = static_cast<ID3D11Texture2D*>(script().posts[0].texture);
    ComPtr<ID3D11Device> owner;
    posted->GetDevice(&owner);
    EXPECT_EQ(owner.Get(), display.Get());
    printChildValue("shared", "yes");
  } else {
    EXPECT_TRUE(script().posts.empty());
    EXPECT_EQ(log.containing("GetSharedHandle(&hshare)").size() + log.containing("the texture has no share handle").size() +
                  log.containing("OpenSharedResource(hshare").size(),
              1u)
        << joined(log);
    printChildValue("shared", "no");
  }
  Context::destroyCurrent();
}

// Without the stream extensions the pbuffer path serves: the processor's BGRA output is made on the
// display's device (EGL_ANGLE_d3d_texture_client_buffer) and wrapped as a pbuffer of its size; a map of
// the same buffer again converts nothing, another buffer converts into the same texture, another context
// makes its own pbuffer; the context's end destroys it. With EGL_ANGLE_d3d_share_handle_client_buffer the
// output's share handle is wrapped instead: Wine gives none, so that path ends at it.
TEST(D3D11EGL, PbufferWrapsTheConvertedPicture) {
  runChild("Pbuffer");
  runChild("PbufferShareHandle", {{"D3D11_GL", "eglpbuf"}});
}
TEST(D3D11EGLChild, DISABLED_Pbuffer) {
  ComPtr<ID3D11Device> dev = wineDevice();
  ASSERT_TRUE(dev);
  ComPtr<ID3D11Texture2D> ta = patternedBGRA(dev.Get(), kWidth, kHeight, 1, 0),
                          tb = patternedBGRA(dev.Get(), kWidth, kHeight, 1, 9);
  script().displayDevice = dev.Get();
  VideoLayerLog layer;
  VideoLayerDouble::Install installed(&layer);
  auto pool = NativeVideoBufferPool::create("D3D11");
  auto a = wrapSlice(*pool, ta.Get(), 0), b = wrapSlice(*pool, tb.Get(), 0);
  newEglContext("EGL_EXT_device_query EGL_ANGLE_d3d_texture_client_buffer");
  LogCapture log;
  MapParameter p;
  GLMapResult* r = mapGL(*a, &p);
  ASSERT_TRUE(r) << joined(log);
  EXPECT_EQ(log.containing("required EGL stream extensions are missing").size(), 1u);
  EXPECT_EQ(log.containing("has EGL_ANGLE_d3d_texture_client_buffer, use gfx device").size(), 1u);
  EXPECT_EQ(log.containing("Texture for ID3D11Texture2D/EGLSurface interop: ").size(), 1u);
  EXPECT_EQ(r->target, 0x0DE1u);
  EXPECT_NE(r->textures[0], 0u);
  EXPECT_EQ(p.format, PixelFormat::rgb0);
  ASSERT_EQ(script().pbuffers.size(), 1u);
  EXPECT_EQ(script().pbuffers[0].type, 0x33A3u);  // EGL_D3D_TEXTURE_ANGLE
  EXPECT_EQ(script().pbuffers[0].width, EGLint(kWidth));
  EXPECT_EQ(script().pbuffers[0].height, EGLint(kHeight));
  auto* output = static_cast<ID3D11Texture2D*>(script().pbuffers[0].object);
  D3D11_TEXTURE2D_DESC desc{};
  output->GetDesc(&desc);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(script().binds, 1);
  EXPECT_EQ(layer.blits, 1);
  EXPECT_TRUE(script().posts.empty());

  const struct Step {
    const char* what;
    NativeVideoBuffer* buffer;
    int blits;
  } steps[] = {{"A again", a.get(), 1}, {"B", b.get(), 2}, {"B again", b.get(), 2}, {"A after B", a.get(), 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    MapParameter q;
    GLMapResult* m = mapGL(*s.buffer, &q);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->textures[0], r->textures[0]);
    EXPECT_EQ(layer.blits, s.blits);
  }
  EXPECT_EQ(script().pbuffers.size(), 1u) << "one pbuffer a context";
  newEglContext("EGL_EXT_device_query EGL_ANGLE_d3d_texture_client_buffer");
  MapParameter q;
  ASSERT_TRUE(mapGL(*a, &q));
  ASSERT_EQ(script().pbuffers.size(), 2u);
  EXPECT_EQ(script().pbuffers[1].object, output) << "the same shared texture";
  EXPECT_EQ(layer.blits, 3) << "it holds A's picture already";
  Context::destroyCurrent();
  EXPECT_EQ(script().pbuffersDestroyed, 1);
  EXPECT_EQ(log.containing("release D3D11-GL/EGL interop resources").size(), 1u);
}
// One picture of a Wine device that is also the display's, in a "D3D11" pool converting with the video
// processor's double.
struct Converting {
  ComPtr<ID3D11Device> dev = wineDevice();
  ComPtr<ID3D11Texture2D> texture = dev ? patternedBGRA(dev.Get(), kWidth, kHeight, 1, 0) : nullptr;
  VideoLayerLog layer;
  VideoLayerDouble::Install installed{&layer};
  std::shared_ptr<NativeVideoBufferPool> pool = NativeVideoBufferPool::create("D3D11");
  std::shared_ptr<NativeVideoBuffer> buffer = texture ? wrapSlice(*pool, texture.Get(), 0) : nullptr;
  Converting() { script().displayDevice = dev.Get(); }
};

TEST(D3D11EGLChild, DISABLED_PbufferShareHandle) {
  Converting c;
  ASSERT_TRUE(c.buffer);
  NativeVideoBuffer* buffer = c.buffer.get();
  newEglContext(kStreamExtensions + " EGL_ANGLE_d3d_share_handle_client_buffer");
  LogCapture log;
  MapParameter p;
  GLMapResult* r = mapGL(*buffer, &p);
  EXPECT_TRUE(script().posts.empty()) << "D3D11_GL=eglpbuf leaves the stream out";
  EXPECT_EQ(log.containing("has EGL_ANGLE_d3d_share_handle_client_buffer, use decoder device").size(), 1u);
  if (r) {
    ASSERT_EQ(script().pbuffers.size(), 1u);
    EXPECT_EQ(script().pbuffers[0].type, 0x3200u);  // EGL_D3D_TEXTURE_2D_SHARE_HANDLE_ANGLE
    printChildValue("share handle", "yes");
  } else {
    EXPECT_EQ(log.containing("the shared texture has no share handle").size() +
                  log.containing("GetSharedHandle(&hshare)").size(),
              1u)
        << joined(log);
    EXPECT_TRUE(script().pbuffers.empty());
    printChildValue("share handle", "no");
  }
  Context::destroyCurrent();
}

// D3D11_GL fixes the mechanisms of an EGL context: "eglstream" the stream alone (its failure leaves the
// pbuffer untried), "eglpbuf" the pbuffer alone, "host" none.
TEST(D3D11EGL, ModeOverride) {
  const struct {
    const char* value;
    const char* posts;
    const char* pbuffers;
  } cases[] = {{"eglstream", "1", "0"}, {"eglpbuf", "0", "1"}, {"host", "0", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ChildResult r = runTestInChild("D3D11EGLChild.DISABLED_Modes", {{"D3D11_GL", c.value}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(childValue(r.output, "posts"), c.posts) << r.output;
    EXPECT_EQ(childValue(r.output, "pbuffers"), c.pbuffers) << r.output;
  }
}
TEST(D3D11EGLChild, DISABLED_Modes) {
  Converting c;
  ASSERT_TRUE(c.buffer);
  NativeVideoBuffer* buffer = c.buffer.get();
  newEglContext(kStreamExtensions + " EGL_ANGLE_d3d_texture_client_buffer");
  script().postErrors = {kBadParameter};  // the stream fails where it is tried
  MapParameter p;
  mapGL(*buffer, &p);
  mapGL(*buffer, &p);
  printChildValue("posts", std::to_string(script().posts.size()));
  printChildValue("pbuffers", std::to_string(script().pbuffers.size()));
  Context::destroyCurrent();
}

}  // namespace
}  // namespace zel::test
