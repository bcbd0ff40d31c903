// The "D3D11" pool's EGLStream map: on an EGL (ANGLE) context over Direct3D 11, the decoder's texture is
// posted into an EGL stream whose consumer is a pair of external textures (luma and chroma), without a
// conversion. Each map posts and acquires one frame; unmap(2) releases it.
#include <windows.h>
#include <d3d11_4.h>
#include <dxgi1_2.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "d3d/d3d_debug.h"
#include "d3d/d3d_log.h"
#include "d3d/dxgi_format_table.h"
#include "hwbuffer/d3d11/d3d11_buffer_pool.h"
#include "hwbuffer/d3d11/egl_device.h"
#include "opengl/egl_display.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_api.h"
#include "zel/log.h"

namespace zel::d3d11 {

using Microsoft::WRL::ComPtr;
using XRB::opengl::Context;
using XRB::opengl::EGL_SUCCESS;
using XRB::opengl::EGLAttrib;
using XRB::opengl::EGLint;
using XRB::opengl::gl;
using abi::LogLevel;

namespace {

constexpr const char* kTag = "D3D11BufferPool::map_eglstream";
constexpr XRB::opengl::GLenum kTextureExternal = 0x8D65;  // GL_TEXTURE_EXTERNAL_OES
constexpr XRB::opengl::GLenum kTexture0 = 0x84C0;         // GL_TEXTURE0
constexpr EGLint kConsumerLatency = 0x3210, kConsumerAcquireTimeout = 0x321E;
constexpr EGLint kStreamState = 0x3214, kNewFrameAvailable = 0x3218;
constexpr EGLAttrib kColorBufferType = 0x303F, kYuvBuffer = 0x3300, kYuvPlanes = 0x3311;
constexpr EGLAttrib kPlane0Unit = 0x332C, kPlane1Unit = 0x332D;
constexpr EGLint kBadAccess = 0x3002, kBadAttribute = 0x3004, kBadParameter = 0x300C;
// The two names a post may give the subresource attribute. post() moves a context from one to the
// other when the implementation rejects the first, and the record's subresourceKey remembers the
// choice.
constexpr EGLint kSubresourceKey = 0x33AB, kOlderSubresourceKey = 0x3AAB;
constexpr DWORD kSharedRead = 0x80000000;  // DXGI_SHARED_RESOURCE_READ
constexpr UINT kSharedNtHandle = 0x800, kShared = 2, kShaderResource = 8;

// Sixteen bytes are enough for any code: the longest output is "0xffffffff", ten characters and
// the terminator.
void logPostFailure(EGLint code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(code));
  std::clog << LogLevel::Warning
            << "ctx_res_->eglext.StreamPostD3DTextureANGLE(ctx_res_->display, ctx_res_->stream, stream_tex.Get(), "
               "attrs) EGL ERROR ("
            << hex << ")" << std::endl;
}

// The external textures of the two planes, bound to units 0 and 1 for the consumer's set-up; false when
// GL gives none.
bool makeStreamTextures(GLContextResources& res) {
  // The entry points are pointers that may be unset, so they are tested before use.
  // unbindStreamTextures calls two of them without a test of its own, which holds because
  // connectStream reaches it only after this function returned true.
  if (!gl().GenTextures || !gl().ActiveTexture || !gl().BindTexture || !gl().TexParameteri) return false;
  // The names go straight into the context's record, so they stay reachable for its release even
  // when a later step of the set-up fails.
  gl().GenTextures(2, res.tex);
  if (!res.tex[0] || !res.tex[1]) return false;
  for (int i = 0; i < 2; ++i) {
    gl().ActiveTexture(kTexture0 + i);
    gl().BindTexture(kTextureExternal, res.tex[i]);
    // An external texture has no mipmaps and takes no repeating wrap mode, so the filters must be
    // plain linear and both wrap modes clamp to edge; the GL default minification filter would
    // leave it incomplete.
    gl().TexParameteri(kTextureExternal, XRB::opengl::GL_TEXTURE_MIN_FILTER, XRB::opengl::GL_LINEAR);
    gl().TexParameteri(kTextureExternal, XRB::opengl::GL_TEXTURE_MAG_FILTER, XRB::opengl::GL_LINEAR);
    gl().TexParameteri(kTextureExternal, XRB::opengl::GL_TEXTURE_WRAP_S, XRB::opengl::GL_CLAMP_TO_EDGE);
    gl().TexParameteri(kTextureExternal, XRB::opengl::GL_TEXTURE_WRAP_T, XRB::opengl::GL_CLAMP_TO_EDGE);
  }
  return true;
}

// Takes the external textures off units 0 and 1 and leaves unit 0 active, whatever unit was active
// before connectStream.
void unbindStreamTextures() {
  for (int i = 0; i < 2; ++i) {
    gl().ActiveTexture(kTexture0 + i);
    gl().BindTexture(kTextureExternal, 0);
  }
  gl().ActiveTexture(kTexture0);
}

// The stream's consumer (the two external textures) and its Direct3D producer.
bool connectStream(GLContextResources& res) {
  // The textures must be bound before the consumer call below, which takes whatever external
  // texture is bound to each named unit as that plane.
  if (!makeStreamTextures(res)) return false;
  // Pairs of name and value, closed by EGL_NONE. The values after the two plane names are unit
  // indices, not texture names: unit 0 carries tex[0] as luma and unit 1 carries tex[1] as chroma,
  // matching the loop in makeStreamTextures.
  const EGLAttrib consumer[] = {kColorBufferType, kYuvBuffer, kYuvPlanes, 2, kPlane0Unit, 0, kPlane1Unit, 1,
                                XRB::opengl::EGL_NONE};
  const EGLAttrib none[] = {XRB::opengl::EGL_NONE};
  // The order matters: an EGL stream accepts a producer only once its consumer is connected. The
  // && keeps the producer call from running when the consumer call failed.
  const bool ok =
      ZEL_EGL_CHECK(res.egl.StreamConsumerGLTextureExternalAttribsNV(res.display, res.stream, consumer),
                    "ctx_res_->eglext.StreamConsumerGLTextureExternalAttribsNV(ctx_res_->display, ctx_res_->stream, "
                    "attrs)",
                    kTag) == EGL_SUCCESS &&
      ZEL_EGL_CHECK(res.egl.CreateStreamProducerD3DTextureANGLE(res.display, res.stream, none),
                    "ctx_res_->eglext.CreateStreamProducerD3DTextureANGLE(ctx_res_->display, ctx_res_->stream, "
                    "nullptr)",
                    kTag) == EGL_SUCCESS;
  // Runs after failure as well as success, since the bindings serve only the consumer call; the
  // stream keeps its own link to the textures.
  unbindStreamTextures();
  return ok;
}

// Posts texture's subresource; a key the implementation does not know (EGL_BAD_ATTRIBUTE) is switched to the
// other one (kept for the context) and the post made once more.
bool post(GLContextResources& res, ID3D11Texture2D* texture, UINT subresource) {
  // One attempt to post. The attribute list is built inside the lambda, so a second run picks up a
  // key switched in between.
  auto once = [&] {
    const EGLAttrib attrs[] = {res.subresourceKey, static_cast<EGLAttrib>(subresource), XRB::opengl::EGL_NONE};
    // Old errors are drained first so that the eglGetError below can only report this post's.
    XRB::opengl::platform::drainEGLErrors();
    if (res.egl.StreamPostD3DTextureANGLE(res.display, res.stream, texture, attrs)) return EGLint{EGL_SUCCESS};
    const EGLint code = XRB::opengl::eglGetError();
    // A post that returned false without setting an error is reported as kBadAccess; passing
    // EGL_SUCCESS on would make the failure look like a posted frame.
    return code == EGL_SUCCESS ? EGLint{kBadAccess} : code;
  };
  EGLint code = once();
  if (code == kBadAttribute) {
    // For example, a record starting at 0x33AB that gets kBadAttribute stores 0x3AAB and posts
    // again. The new key stays in the record even if that second post fails, and there is no third
    // attempt in this call.
    res.subresourceKey = res.subresourceKey == kSubresourceKey ? kOlderSubresourceKey : kSubresourceKey;
    code = once();
    if (code == EGL_SUCCESS) return true;
    logPostFailure(code);
    return false;
  }
  // Reached only by the first attempt; a kBadParameter from the retry above is logged by
  // logPostFailure instead.
  if (code == kBadParameter) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(code));
    std::clog << LogLevel::Warning
              << "ERROR: texture for eglStreamPostD3DTextureANGLE() is not created by EGLStream device, or format is "
                 "not supported "
              << hex << std::endl;
    return false;
  }
  if (code != EGL_SUCCESS) logPostFailure(code);
  return code == EGL_SUCCESS;
}

// texture's legacy share handle opened on device; false, logged, on failure.
bool openLegacyShared(ID3D11Texture2D* texture, ID3D11Device* device, ComPtr<ID3D11Texture2D>* out) {
  // Serves both directions: a decoder texture opened on the display's device, and the copy texture
  // of the display's device opened on the decoder's. The handle from GetSharedHandle is not an NT
  // handle, so it must not be passed to CloseHandle.
  ComPtr<IDXGIResource> resource;
  HRESULT hr = texture->QueryInterface(IID_PPV_ARGS(&resource));
  // The comma expression logs the failure and then yields false; the other D3D failure paths here
  // use the same form.
  if (FAILED(hr)) return ZEL_D3D_FAILED(kTag, "tex->QueryInterface(IID_PPV_ARGS(&res))", hr), false;
  HANDLE share = nullptr;
  hr = resource->GetSharedHandle(&share);
  if (FAILED(hr)) return ZEL_D3D_FAILED(kTag, "res->GetSharedHandle(&hshare)", hr), false;
  // A success code with a null handle is still a failure here, because there is nothing to open.
  if (!share) {
    std::clog << LogLevel::Warning << kTag << ": the texture has no share handle" << std::endl;
    return false;
  }
  hr = device->OpenSharedResource(share, IID_PPV_ARGS(out->ReleaseAndGetAddressOf()));
  if (FAILED(hr))
    return ZEL_D3D_FAILED(kTag, "dev->OpenSharedResource(hshare, __uuidof(ID3D11Texture2D), &tex)", hr), false;
  return true;
}

}  // namespace

// Creates the stream of this context once. res.stream is set only at the end, so a failure on the
// way leaves it null, and a later call with a stream returns at once. The device step comes before
// the format check because that check calls through res.gfxDevice.
bool D3D11BufferPool::ensureEGLStream(GLContextResources& res, Context& ctx) {
  if (res.stream) return true;
  if (!ensureCurrentEGLDevice(res, ctx)) return false;
  std::clog << LogLevel::Info << "Check EGLStream extensions" << std::endl;
  const EglStreamEntries& e = res.egl;
  // Both the extension names and the entry points are required: the calls in connectStream, post,
  // mapEGLStream and unmapGL go through these pointers without testing them again.
  if (!ctx.hasExtension({"EGL_NV_stream_consumer_gltexture_yuv", "EGL_ANGLE_stream_producer_d3d_texture"}) ||
      !e.CreateStreamKHR || !e.QueryStreamKHR || !e.StreamConsumerAcquireKHR || !e.StreamConsumerReleaseKHR ||
      !e.StreamConsumerGLTextureExternalAttribsNV || !e.CreateStreamProducerD3DTextureANGLE ||
      !e.StreamPostD3DTextureANGLE) {
    std::clog << LogLevel::Warning << "required EGL stream extensions are missing" << std::endl;
    return false;
  }
  std::clog << LogLevel::Info << "Check DXGI_FORMAT_NV12" << std::endl;
  UINT support = 0;
  const HRESULT hr = res.gfxDevice->CheckFormatSupport(DXGI_FORMAT_NV12, &support);
  if (FAILED(hr))
    return ZEL_D3D_FAILED(kTag, "ctx_res_->gfxdev->CheckFormatSupport(DXGI_FORMAT_NV12, &fmt)", hr), false;
  // With a zero acquire timeout the consumer does not wait for a frame to arrive, so mapEGLStream
  // has to post before it acquires.
  const EGLint attrs[] = {kConsumerLatency, 0, kConsumerAcquireTimeout, 0, XRB::opengl::EGL_NONE};
  EGLStreamKHR stream = nullptr;
  if (ZEL_EGL_CHECK(stream = e.CreateStreamKHR(res.display, attrs),
                    "ctx_res_->stream = ctx_res_->eglext.CreateStreamKHR(ctx_res_->display, attrs)",
                    kTag) != EGL_SUCCESS)
    return false;
  if (!stream) {
    std::clog << LogLevel::Warning << kTag << ": eglCreateStreamKHR gave no stream" << std::endl;
    return false;
  }
  res.stream = stream;
  return true;
}

// Picks the texture to post, trying the routes without a copy first: the texture itself on the
// same device, then an NT share handle, then a legacy one, and last a copy. The first three keep
// the buffer's own subresource index; the copy has a single slice and resets it to 0.
bool D3D11BufferPool::streamTextureFor(D3D11Buffer& buffer, abi::MapParameter* param, GLContextResources& res,
                                       ComPtr<ID3D11Texture2D>* posted, UINT* subresource) {
  ID3D11Texture2D* texture = buffer.texture();
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  *subresource = static_cast<UINT>(buffer.subresource());
  // On one shared device no handle is needed, and the texture need not have been created for
  // sharing.
  if (res.gfxDevice.Get() == dev_.Get()) {
    *posted = texture;
    return true;
  }
  // Must stay ahead of the legacy test. A texture with flags 0x802 matches both, but
  // GetSharedHandle does not serve textures made for NT handles. The shader resource flag is
  // needed because the GL consumer samples the texture.
  if ((desc.MiscFlags & kSharedNtHandle) && (desc.BindFlags & kShaderResource)) {
    ComPtr<IDXGIResource1> resource;
    HRESULT hr = texture->QueryInterface(IID_PPV_ARGS(&resource));
    if (FAILED(hr)) return ZEL_D3D_FAILED(kTag, "tex->QueryInterface(IID_PPV_ARGS(&res1))", hr), false;
    HANDLE handle = nullptr;
    hr = resource->CreateSharedHandle(nullptr, kSharedRead, nullptr, &handle);
    if (FAILED(hr))
      return ZEL_D3D_FAILED(kTag, "res1->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ, nullptr, &sh)", hr),
             false;
    ComPtr<ID3D11Device1> gfx1;
    hr = res.gfxDevice.As(&gfx1);
    if (SUCCEEDED(hr)) hr = gfx1->OpenSharedResource1(handle, IID_PPV_ARGS(posted->ReleaseAndGetAddressOf()));
    // CreateSharedHandle gives the caller a handle to close. It is closed on success and failure
    // alike, before the result is tested; an opened texture does not depend on it.
    CloseHandle(handle);
    if (FAILED(hr))
      return ZEL_D3D_FAILED(kTag, "gfxdev1->OpenSharedResource1(sh, __uuidof(ID3D11Texture2D), &stream_tex)", hr),
             false;
    return true;
  }
  if ((desc.MiscFlags & kShared) && (desc.BindFlags & kShaderResource))
    return openLegacyShared(texture, res.gfxDevice.Get(), posted);
  // The picture is copied into a texture of the display's device; it follows the picture's size, format
  // and device (one made for the first picture would be copied past, or opened on a device gone).
  const UINT width = param->width[0] > 0 ? std::min<UINT>(UINT(param->width[0]), desc.Width) : desc.Width;
  const UINT height = param->height[0] > 0 ? std::min<UINT>(UINT(param->height[0]), desc.Height) : desc.Height;
  if (res.streamTexture) {
    D3D11_TEXTURE2D_DESC s{};
    res.streamTexture->GetDesc(&s);
    if (s.Width != width || s.Height != height || s.Format != desc.Format ||
        deviceOf(res.streamTextureOnDecoder.Get()) != dev_) {
      // Both references name one resource seen from two devices, so they are dropped together.
      res.streamTexture.Reset();
      res.streamTextureOnDecoder.Reset();
    }
  }
  if (!res.streamTexture) {
    std::clog << LogLevel::Info
              << "input texture can not be shared with current gl context device, or can not bind as shader "
                 "resource. trying to create one"
              << std::endl;
    // Format and sample settings come from the decoder's texture, while the rest is narrowed to
    // one plain picture: a decoder array becomes a single slice. MiscFlags is replaced, not
    // extended, so that openLegacyShared can fetch a legacy handle.
    D3D11_TEXTURE2D_DESC d = desc;
    d.Width = width;
    d.Height = height;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags |= D3D11_BIND_SHADER_RESOURCE;
    d.CPUAccessFlags = 0;
    d.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    const HRESULT hr = res.gfxDevice->CreateTexture2D(&d, nullptr, res.streamTexture.GetAddressOf());
    if (FAILED(hr)) return ZEL_D3D_FAILED(kTag, "ctx_res_->gfxdev->CreateTexture2D(&desc, nullptr, &stream_tex)", hr), false;
    if (!openLegacyShared(res.streamTexture.Get(), dev_.Get(), &res.streamTextureOnDecoder)) {
      // Only streamTexture is tested above before creating, so keeping it without its counterpart
      // would make the next map copy into a null texture.
      res.streamTexture.Reset();
      return false;
    }
  }
  // The copy runs on the decoder's device, where the source lives; the target is therefore the
  // same texture as opened there.
  ComPtr<ID3D11DeviceContext> immediate;
  dev_->GetImmediateContext(immediate.GetAddressOf());
  const D3D11_BOX box{0, 0, 0, width, height, 1};
  immediate->CopySubresourceRegion(res.streamTextureOnDecoder.Get(), 0, 0, 0, 0, texture,
                                   D3D11CalcSubresource(0, *subresource, desc.MipLevels), &box);
  // The display's device reads the copy only after the decoder device made it.
  sync_.init(dev_.Get());
  res.gfxDevice->AddRef();  // waitOn consumes one
  sync_.waitOn(res.gfxDevice.Get(), false);
  *posted = res.streamTexture;
  *subresource = 0;
  return true;
}

// One map from set-up to result: the stream is made and connected on first use, a frame still held
// is given back, a texture is chosen and posted, and the consumer acquires it. Only then are
// result and param filled, from the posted texture's description. On false, mapGL clears this
// mechanism's bit and goes on to the pbuffer.
bool D3D11BufferPool::mapEGLStream(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result,
                                   GLContextResources& res, Context& ctx) {
  if (!res.display) return false;
  // Refreshed on every map, because streamTextureFor compares it with the display's device and
  // makes its copy on it.
  dev_ = deviceOf(buffer.texture());
  if (!res.stream) {
    res.decoderDevice = dev_;
    if (!ensureEGLStream(res, ctx) || !connectStream(res)) return false;
  }
  // A frame still held from an earlier map goes back before the next is posted.
  unmapGL();
  ComPtr<ID3D11Texture2D> posted;
  UINT subresource = 0;
  if (!streamTextureFor(buffer, param, res, &posted, &subresource) || !post(res, posted.Get(), subresource))
    return false;
  EGLint state = 0;
  if (ZEL_EGL_CHECK(res.egl.QueryStreamKHR(res.display, res.stream, kStreamState, &state),
                    "ctx_res_->eglext.QueryStreamKHR(ctx_res_->display, ctx_res_->stream, 0x3214, &state)",
                    kTag) != EGL_SUCCESS)
    return false;
  // An unexpected state is only logged; whether the map succeeds is decided by the acquire that
  // follows.
  if (state != kNewFrameAvailable)
    std::clog << LogLevel::Warning << "WARNING: not in state EGL_STREAM_STATE_NEW_FRAME_AVAILABLE_KHR" << std::endl;
  if (ZEL_EGL_CHECK(res.egl.StreamConsumerAcquireKHR(res.display, res.stream),
                    "ctx_res_->eglext.StreamConsumerAcquireKHR(ctx_res_->display, ctx_res_->stream)",
                    kTag) != EGL_SUCCESS)
    return false;
  // Set only after a successful acquire, so unmapGL never releases a frame the consumer does not
  // hold.
  res.frameAcquired = true;
  D3D11_TEXTURE2D_DESC desc{};
  posted->GetDesc(&desc);
  abi::VideoFormat format(abi::PixelFormat::unknown);
  videoFormatFromDXGI(format, static_cast<uint32_t>(desc.Format));
  param->format = static_cast<int32_t>(format.format());
  *result = abi::GLMapResult();
  result->flag = ctx.major() < 3 ? 1 : 0;
  result->target = kTextureExternal;
  // The second plane gets half the size each way: a posted 1920x1088 texture gives 1920x1088 for
  // luma and 960x544 for chroma. These sizes replace the ones requested in param.
  for (int i = 0; i < 2; ++i) {
    result->textures[i] = res.tex[i];
    param->width[i] = static_cast<int32_t>(desc.Width >> i);
    param->height[i] = static_cast<int32_t>(desc.Height >> i);
  }
  return true;
}

// Called for unmap and also by mapEGLStream before each post. It does nothing without a current
// context, in another context than the last mapped one, or when no frame is held, so repeated
// calls are harmless.
void D3D11BufferPool::unmapGL() {
  // The record is the current context's only while that context is the one last mapped in (another
  // context's record may be gone with it).
  const Context* ctx = Context::current();
  if (!ctx || ctx->id != lastContextId_) return;
  GLContextResources* res = lastResources_;
  if (!res || !res->frameAcquired) return;
  // Cleared before the release, so a release that fails is not tried again for the same frame.
  res->frameAcquired = false;
  (void)ZEL_EGL_CHECK(res->egl.StreamConsumerReleaseKHR(res->display, res->stream),
                      "ctx_res_->eglext.StreamConsumerReleaseKHR(ctx_res_->display, ctx_res_->stream)", "unmap");
}

}  // namespace zel::d3d11
