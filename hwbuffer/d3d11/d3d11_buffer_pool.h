// The "D3D11" native buffer pool: wraps Direct3D 11 textures that a producer hands it (a hardware
// decoder's texture or decoder output view, an application's DX11Resource) as buffers of type 3, and maps
// them to host memory (through a staging texture), to a Direct3D 11 consumer on the same adapter (the
// texture itself, or a BGRA copy by the video processor when the consumer cannot sample the format) and
// to a Direct3D 12 consumer (a copy opened through an NT handle). Windows only.
//
// Threads: getBuffer runs on the producer's thread; maps and unmaps on one consumer thread at a time,
// except host maps and unmaps, which any thread may make: they, and the staging texture, are guarded by
// the pool's staging mutex. Buffers die on any thread.
// Ownership: buffers hold their pool and one reference to their texture; the pool holds the producer
// device, the staging texture, the processor and its output, and the Direct3D 12 copy.
#pragma once

#include <windows.h>
#include <d3d11_4.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "d3d/d3d11_resource_sync.h"
#include "hwbuffer/d3d11/d3d11_gl_resources.h"
#include "hwbuffer/d3d11/d3d11_video_processor.h"
#include "opengl/context.h"
#include "zel/native_video_buffer.h"

namespace zel::d3d11 {

// What map(0) answers: the texture and its array slice, the shared fence (none in this pool's buffers).
struct D3D11BufferRecord {
  ID3D11Texture2D* texture = nullptr;
  int32_t subresource = 0;
  HANDLE sharedFence = nullptr;
  uint64_t fenceValue = 0;
};

class D3D11Buffer;

class D3D11BufferPool final : public abi::NativeVideoBufferPool {
 public:
  D3D11BufferPool();
  ~D3D11BufferPool() override;

  // null or "device": the shared device of "d3d11.device" (borrowed; null when none); "nv12sr": "1"
  // when shared NV12 textures can be decoded into and sampled (tested once per process), else null.
  void* nativeResource(const char* key) override;
  // resource: a DX11Resource (its resource and subresource are used). Empty, logged, for a resource that is
  // neither a 2D texture nor a decoder output view, or when no shared pointer owns the pool.
  std::shared_ptr<abi::NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override;
  using abi::NativeVideoBufferPool::getBuffer;

  // The buffer's maps (D3D11Buffer::map forwards here).
  void* mapHost(D3D11Buffer& buffer, abi::MapParameter* param);
  void unmapHost(D3D11Buffer& buffer);
  bool mapD3D11(D3D11Buffer& buffer, abi::MapParameter* param, abi::D3D11MapResult* result);
  bool mapD3D12(D3D11Buffer& buffer, abi::MapParameter* param, abi::D3D12MapResult* result);
  // Fills result with a texture of the current GL context holding the buffer's picture (d3d11_gl_interop_win.cpp);
  // false when OpenGL cannot be served here (the consumer then takes host memory).
  bool mapGL(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result);
  // Gives the frame an EGLStream map acquired back to the stream (d3d11_egl_stream_win.cpp).
  void unmapGL();

  // For tests: the staging texture (borrowed) and the processor (null before the first conversion).
  ID3D11Texture2D* stagingTexture() const { return stage_.Get(); }
  D3D11VP* processor() const { return vp_.get(); }

 private:
  // The processor's BGRA output on gfx of width x height (texture size, rounded down to even, when 0),
  // and the processor on dev_ writing into it; nothing made on failure. The share handle is asked for
  // only when the output must be opened on another device.
  bool ensureConversion(ID3D11Device* gfx, ID3D11Texture2D* texture, int* width, int* height);
  // The legacy share handle of the processor's output (asked for once); null, logged, when it has none.
  HANDLE outputShareHandle();
  // Converts the buffer's picture into the processor's output unless it holds it already.
  bool processInto(D3D11Buffer& buffer, abi::MapParameter* param, uint8_t* hdrApplied);
  GLContextResources* contextResources(XRB::opengl::Context* ctx);
  bool mapWGL(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result, GLContextResources& res,
              uint32_t contextId);
  bool setUpWGL(D3D11Buffer& buffer, abi::MapParameter* param, GLContextResources& res, XRB::opengl::Context& ctx);
  // The stored result of the buffer's last WGL or pbuffer map, while it still stands in this context.
  bool reuseConverted(D3D11Buffer& buffer, abi::MapParameter* param, const abi::GLMapResult* result,
                      const GLContextResources& res, uint32_t contextId);
  // The EGL paths (d3d11_egl_stream_win.cpp; the pbuffer's set-up in d3d11_egl_pbuffer_win.cpp): false, logged,
  // when a step fails.
  bool mapEGLStream(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result, GLContextResources& res,
                    XRB::opengl::Context& ctx);
  bool ensureEGLStream(GLContextResources& res, XRB::opengl::Context& ctx);
  // The texture to post (a new reference) and its subresource: the decoder's own, the decoder's opened on the
  // display's device, or a copy of the picture in a texture of that device.
  bool streamTextureFor(D3D11Buffer& buffer, abi::MapParameter* param, GLContextResources& res,
                        Microsoft::WRL::ComPtr<ID3D11Texture2D>* posted, UINT* subresource);
  bool mapEGLPbuffer(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result, GLContextResources& res,
                     XRB::opengl::Context& ctx);
  // The processor's output (rgb0, tex[0]) holding the buffer's picture; with wgl, converted between the
  // interop's unlock and lock.
  bool showConverted(D3D11Buffer& buffer, abi::MapParameter* param, abi::GLMapResult* result, GLContextResources& res,
                     bool wgl);
  bool setUpEGLPbuffer(D3D11Buffer& buffer, abi::MapParameter* param, GLContextResources& res,
                       XRB::opengl::Context& ctx);

  std::mutex stageMutex_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> stage_;
  D3D11Buffer* hostHolder_ = nullptr;  // the buffer whose picture is mapped in stage_

  Microsoft::WRL::ComPtr<ID3D11Device> sharedDevice_;  // what nativeResource("device") handed out
  Microsoft::WRL::ComPtr<ID3D11Device> dev_;
  bool haveLuid_ = false;
  LUID luid_{};
  std::unique_ptr<D3D11VP> vp_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> vpOutput_;  // the processor's BGRA output, on the consumer device
  HANDLE vpShareHandle_ = nullptr;
  uint64_t outputHolds_ = 0;  // id of the buffer whose picture vpOutput_ holds (0: none)
  Microsoft::WRL::ComPtr<ID3D11Device> wglDevice_;  // the device OpenGL opens through WGL_NV_DX_interop2
  XRB::opengl::Context::Local<GLContextResources> glLocal_{[] { return new GLContextResources; },
                                                           &releaseGLContextResources};
  uint32_t lastContextId_ = 0;
  GLContextResources* lastResources_ = nullptr;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> d3d12Copy_;  // the Direct3D 12 consumer's copy
  D3D11ResourceSync sync_;
};

class D3D11Buffer final : public abi::NativeVideoBuffer {
 public:
  D3D11Buffer(std::shared_ptr<D3D11BufferPool> pool, ID3D11Texture2D* texture, int32_t subresource,
              std::function<void()> release);
  ~D3D11Buffer() override;

  void* map(Type target, abi::MapParameter* param) override;
  void unmap(Type target) override;
  bool present() override { return false; }
  bool refCounted() const override { return true; }
  Type type() override { return D3D11; }

  ID3D11Texture2D* texture() const { return record_.texture; }
  uint64_t id() const { return id_; }
  int32_t subresource() const { return record_.subresource; }
  // The host planes of the current host map (the pool clears them when another buffer maps).
  abi::HostMapResult host;
  // The GL result and the id of the context it was filled in, for the re-map shortcut.
  abi::GLMapResult& glResult() { return gl_; }
  uint32_t& glContextId() { return glContextId_; }

 private:
  void dropD3DResults();
  // A Direct3D map: the previous result dropped, a new one filled by the pool, or null.
  template <typename Result>
  void* mapDevice(std::unique_ptr<Result>& slot, abi::MapParameter* param,
                  bool (D3D11BufferPool::*fill)(D3D11Buffer&, abi::MapParameter*, Result*));

  D3D11BufferRecord record_;
  const uint64_t id_;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> owner_;
  abi::GLMapResult gl_;
  uint32_t glContextId_ = 0;  // the context gl_ was filled in (0: none)
  std::unique_ptr<abi::D3D11MapResult> d3d11_;
  std::unique_ptr<abi::D3D12MapResult> d3d12_;
  std::shared_ptr<D3D11BufferPool> pool_;
  std::function<void()> release_;
};

// The device child's device (a new reference), or null.
Microsoft::WRL::ComPtr<ID3D11Device> deviceOf(ID3D11DeviceChild* child);

// Whether shared NV12 textures can be decoder outputs and shader resources on the default adapter.
bool TestNV12TextureSR();

}  // namespace zel::d3d11
