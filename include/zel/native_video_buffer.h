// Native (GPU-resident) video buffers and the named pools that make them.
//
// A decoder wraps each picture that lives on a device into a NativeVideoBuffer from a pool; a VideoFrame
// carries it. A consumer asks the buffer to map itself to a target it can use (host memory, OpenGL
// textures, Direct3D 11/12 resources, Vulkan images); a buffer that cannot serve a target answers null and
// the consumer falls back, in the end to host memory.
//
// Threads: map/unmap of one buffer are called by one consumer at a time (renderers on their graphics
// thread, VideoFrame::to on the calling thread); pool classes guard their own state. The registry is
// filled by the first registered()/create() under a one-time initialisation and only read afterwards;
// registerOnce from an application must not race with create. getTracked and the release of its buffers
// are lock-free and may run on any thread.
// Ownership: buffers and pools are shared (frames hold their buffers); a map result belongs to the buffer
// and is valid until unmap or the next map. A buffer from getTracked goes back to its pool's reuse list
// when released while the pool lives, else it is deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zel/export.h"
#include "zel/video_format.h"

struct ID3D11Texture2D;
struct ID3D12Resource;

namespace zel::abi {

// The argument record of NativeVideoBuffer::map. The C interface and outside interop libraries use this
// layout: never reorder.
struct MapParameter {
  int32_t format = -1;                // in: wanted PixelFormat (-1 any); out: the mapped format
  int32_t width[4] = {-1, -1, -1, -1};   // in: [0] frame width; out: plane widths (optional)
  int32_t height[4] = {-1, -1, -1, -1};  // in: [0] frame height; out: plane heights (optional)
  int32_t stride[4] = {0, 0, 0, 0};      // out of a host map: bytes per row of each plane
  // in: the picture's ColorSpace followed by its HDRMetadata, or null; a pool that turned the picture
  // into display RGB sets it to null.
  void* colorSpace = nullptr;
  void* device = nullptr;  // ID3D11Device for target 3, ID3D12CommandQueue for target 6, else null
  uint8_t hint = 0;        // 2 from the host copy of hardware frames, else 0
};
static_assert(offsetof(MapParameter, format) == 0);
static_assert(offsetof(MapParameter, width) == 4);
static_assert(offsetof(MapParameter, height) == 20);
static_assert(offsetof(MapParameter, stride) == 36);
static_assert(offsetof(MapParameter, colorSpace) == 56);
static_assert(offsetof(MapParameter, device) == 64);
static_assert(offsetof(MapParameter, hint) == 72);
static_assert(sizeof(MapParameter) == 80);

// Result of a map to host memory (target 1): the plane pointers of the mapped format, then null.
struct HostMapResult {
  uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  void* end = nullptr;
};
static_assert(sizeof(HostMapResult) == 5 * sizeof(void*));

// Result of a map to OpenGL (target 2); consumers copy it whole.
struct GLMapResult {
  uint8_t flag = 0;          // set by the EGLStream path when the context's major version is below 3
  uint32_t target = 0x0DE1;  // GL_TEXTURE_2D, or GL_TEXTURE_EXTERNAL_OES (0x8D65)
  uint32_t textures[4] = {0, 0, 0, 0};  // zero after the last plane
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
static_assert(offsetof(GLMapResult, flag) == 0);
static_assert(offsetof(GLMapResult, target) == 4);
static_assert(offsetof(GLMapResult, textures) == 8);
static_assert(offsetof(GLMapResult, matrix) == 24);
static_assert(sizeof(GLMapResult) == 88);

// Result of a map to Direct3D 11 (target 3). The buffer that owns the record holds one reference on each
// of ownedTextures and releases them when the record is dropped (unmap or the next map).
struct D3D11MapResult {
  ID3D11Texture2D* textures[3] = {nullptr, nullptr, nullptr};
  int32_t planeCount = 0;  // below 1: count the non-null textures
  int32_t arrayIndex = 0;  // subresource
  void* fence = nullptr;   // shared fence HANDLE, null for none
  uint64_t fenceValue = 0;
  ID3D11Texture2D* ownedTextures[3] = {nullptr, nullptr, nullptr};
};
static_assert(offsetof(D3D11MapResult, textures) == 0);
static_assert(offsetof(D3D11MapResult, planeCount) == 24);
static_assert(offsetof(D3D11MapResult, arrayIndex) == 28);
static_assert(offsetof(D3D11MapResult, fence) == 32);
static_assert(offsetof(D3D11MapResult, fenceValue) == 40);
static_assert(offsetof(D3D11MapResult, ownedTextures) == 48);
static_assert(sizeof(D3D11MapResult) == 72);

// Result of a map to Direct3D 12 (target 6). The owning buffer releases ownedResources and closes
// sharedHandle when the record is dropped.
struct D3D12MapResult {
  ID3D12Resource* resources[3] = {nullptr, nullptr, nullptr};
  int32_t planeCount = 0;
  int32_t arrayIndex = 0;
  ID3D12Resource* ownedResources[3] = {nullptr, nullptr, nullptr};
  void* sharedHandle = nullptr;  // HANDLE the resource was opened through
};
static_assert(offsetof(D3D12MapResult, resources) == 0);
static_assert(offsetof(D3D12MapResult, planeCount) == 24);
static_assert(offsetof(D3D12MapResult, arrayIndex) == 28);
static_assert(offsetof(D3D12MapResult, ownedResources) == 32);
static_assert(offsetof(D3D12MapResult, sharedHandle) == 56);
static_assert(sizeof(D3D12MapResult) == 64);

class ZEL_API NativeVideoBuffer {
 public:
  // Map targets, and the kind of resource type() answers.
  enum Type : uint8_t {
    Native = 0,      // target: the buffer's own resource record; type(): unspecified kind
    HostMemory = 1,  // target: host plane pointers ending with a null entry
    GL = 2,          // target: GLMapResult
    D3D11 = 3,       // target: D3D11MapResult; type(): Direct3D 11 texture
    Vulkan = 5,      // target: Vulkan images
    D3D12 = 6,       // target: D3D12MapResult
    CUDA = 8,        // type(): CUDA memory
  };

  NativeVideoBuffer() = default;
  NativeVideoBuffer(const NativeVideoBuffer&) {}
  NativeVideoBuffer& operator=(const NativeVideoBuffer&) { return *this; }
  NativeVideoBuffer& operator=(NativeVideoBuffer&&) { return *this; }
  virtual ~NativeVideoBuffer();
  // A record the buffer owns, valid until unmap(target) or the next map; null when the target cannot be
  // served now. A host map fills param->stride and returns one pointer per plane followed by null.
  virtual void* map(Type target, MapParameter* param) = 0;
  virtual void unmap(Type target);
  // True when the buffer shows itself on screen (the presenter then skips its renderers).
  virtual bool present();
  virtual bool refCounted() const;
  virtual Type type();
};

class ZEL_API NativeVideoBufferPool : public std::enable_shared_from_this<NativeVideoBufferPool> {
 public:
  using Factory = std::function<std::shared_ptr<NativeVideoBufferPool>()>;

  virtual ~NativeVideoBufferPool();
  virtual void setNativeResource(const char* key, const void* value);
  virtual void* nativeResource(const char* key);
  // A new buffer of the pool's kind; the base has none.
  virtual std::shared_ptr<NativeVideoBuffer> getBuffer(const VideoFormat& format, int width, int height,
                                                       int* const strides);
  // Wraps one native resource of this pool's kind; release runs once the pool no longer needs it.
  virtual std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) = 0;

  // A new name gives true; a known name gets the new factory and gives false.
  static bool registerOnce(const char* name, Factory&& factory);
  // The names in registration order (the built-in pools register first).
  static const std::vector<std::string>& registered();
  // A new pool from the factory of name, after the interop-library prefix rule; empty when none is
  // registered under the resulting name. A null name means the first registered name.
  static std::shared_ptr<NativeVideoBufferPool> create(const char* name);

 protected:
  NativeVideoBufferPool();
  // An idle buffer from the reuse list, or a new one from createBuffer(); empty when that gives null.
  // When the last user lets go, recycleBuffer runs and the buffer goes back to the list. A pool class
  // keeps its pool alive from each buffer it hands out this way.
  std::shared_ptr<NativeVideoBuffer> getTracked();

 private:
  virtual NativeVideoBuffer* createBuffer();
  virtual void recycleBuffer(NativeVideoBuffer* buffer);

  // The idle buffers of getTracked, defined inside the library.
  class Reuse;
  std::shared_ptr<Reuse> reuse_;
};

}  // namespace zel::abi
