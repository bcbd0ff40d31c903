/*
 * Wraps pools made through the interop C table as native video buffer pools, one registered
 * factory per type name. getBuffer builds a wrapper first, then asks the inner pool for a buffer,
 * passing released and the wrapper's address as callback and opaque pointer. map and unmap go
 * through the pool's table, and destroying the wrapper releases the inner buffer while release_ is
 * still alive to be called. The wrapper shares ownership of its pool, so the table and the inner
 * pool outlast it.
 */
#include "hwbuffer/rofa_buffer_pool.h"

#include <functional>
#include <memory>
#include <string>

#include "hwbuffer/rofa_handles.h"
#include "zel/native_video_buffer.h"
#include "zel/rofa_api.h"

namespace zel {
namespace {

using namespace abi;

class RofaBufferPool;

class RofaBuffer final : public NativeVideoBuffer {
 public:
  RofaBuffer(std::shared_ptr<RofaBufferPool> pool, std::function<void()> release);
  ~RofaBuffer() override;

  void* map(Type target, MapParameter* param) override;
  void unmap(Type target) override;
  bool refCounted() const override { return true; }
  bool present() override { return false; }
  Type type() override { return Native; }

  // The inner buffer's release callback.
  static void released(void* opaque) {
    auto* self = static_cast<RofaBuffer*>(opaque);
    if (self->release_) self->release_();
  }
  // Drops the release function so that a buffer given up before it held anything never calls it.
  void forgetRelease() { release_ = nullptr; }

  ::RofaBuffer* inner = nullptr;

 private:
  std::shared_ptr<RofaBufferPool> pool_;
  // map returns the address of this member, so a result holds until the next map call or the end
  // of the buffer.
  GLMapResult gl_;
  std::function<void()> release_;
};

class RofaBufferPool final : public NativeVideoBufferPool {
 public:
  // "ROFA.CUDA" has its dot at index 4, so type_ becomes "CUDA"; without a dot, npos + 1 wraps to
  // 0 and the whole name is kept. api_ must stay declared before inner_, whose initialiser uses
  // it.
  explicit RofaBufferPool(const std::string& fullName)
      : type_(fullName.substr(fullName.find('.') + 1)), api_(rofa_get_api(nullptr)),
        inner_(api_->createPool(fullName.c_str())) {}
  ~RofaBufferPool() override { api_->releasePool(&inner_); }

  void* nativeResource(const char* key) override { return api_->nativeResource(inner_, key); }

  std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override {
    auto self = std::static_pointer_cast<RofaBufferPool>(shared_from_this());
    auto buffer = std::make_shared<RofaBuffer>(std::move(self), std::move(release));
    buffer->inner = api_->getBuffer(inner_, resource, RofaBuffer::released, buffer.get());
    // No inner buffer (a type without a pool here, a resource the inner pool refused): nothing to map, and
    // the inner pool dropped the release callback.
    if (!buffer->inner || !*bufferOfHandle(buffer->inner)) {
      // Returning destroys the wrapper, and its destructor still passes inner to releaseBuffer, so
      // the callback has to be cleared first.
      buffer->forgetRelease();
      return {};
    }
    return buffer;
  }
  using NativeVideoBufferPool::getBuffer;

  const RofaApi* api() const { return api_; }
  const std::string& type() const { return type_; }

 private:
  const std::string type_;
  const RofaApi* api_;
  RofaPool* inner_;
};

RofaBuffer::RofaBuffer(std::shared_ptr<RofaBufferPool> pool, std::function<void()> release)
    : pool_(std::move(pool)), release_(std::move(release)) {}

RofaBuffer::~RofaBuffer() {
  // The inner buffer's release calls release_ through released().
  pool_->api()->releaseBuffer(&inner);
}

void* RofaBuffer::map(Type target, MapParameter* param) {
  if (target != GL) return nullptr;
  // A failed map must not hand out the textures of an earlier one.
  gl_ = GLMapResult();
  MapParameter local;
  MapParameter* p = param ? param : &local;
  const int code = pool_->api()->mapGL(inner, p->width[0], p->height[0], reinterpret_cast<int*>(&gl_.target),
                                       reinterpret_cast<int*>(gl_.textures), gl_.matrix);
  // Indexed by the code mapGL returned: 1 selects nv12. A code outside the table leaves the
  // caller's format as it was.
  static constexpr PixelFormat kCodeFormats[] = {PixelFormat::rgba,    PixelFormat::nv12,    PixelFormat::p010le,
                                                 PixelFormat::p016le,  PixelFormat::uyvy422, PixelFormat::yuv420p,
                                                 PixelFormat::yuv444p, PixelFormat::yuv444p16le};
  if (code >= 0 && code < int(std::size(kCodeFormats))) p->format = kCodeFormats[code];
  // The first texture name decides success, not the code.
  return gl_.textures[0] ? &gl_ : nullptr;
}

void RofaBuffer::unmap(Type) { pool_->api()->unmapGL(inner); }

}  // namespace

bool isRofaPoolOfType(const NativeVideoBufferPool& pool, const char* type) {
  const auto* rofa = dynamic_cast<const RofaBufferPool*>(&pool);
  return rofa && type && rofa->type() == type;
}

void registerRofaBufferPools() {
  for (const char* type : kRofaPoolTypes) {
    const std::string name = std::string("ROFA.") + type;
    // The factory outlives this iteration, so it captures its own copy of name.
    NativeVideoBufferPool::registerOnce(name.c_str(), [name] { return std::make_shared<RofaBufferPool>(name); });
  }
}

}  // namespace zel
