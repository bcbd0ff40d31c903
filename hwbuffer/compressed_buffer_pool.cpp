/*
 * Wraps block-compressed texture records as native video buffers. The registered factory makes a
 * pool, the pool's getBuffer copies the caller's record into a buffer, and map then answers from
 * that copy. Host maps point straight into the record's own memory after a size check, while GL
 * maps go through the one interop object that the pool's buffers share. Each buffer keeps its pool
 * alive, so the interop outlives the buffers that use it.
 */
#include "hwbuffer/compressed_buffer_pool.h"

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>

#include "hwbuffer/compressed_gl_interop.h"
#include "hwbuffer/gpu_targets_disabled.h"
#include "zel/compressed_buffers.h"
#include "zel/log.h"
#include "zel/native_video_buffer.h"

namespace zel {
namespace {

using namespace abi;

class CompressedBufferPool;

class CompressedBuffer final : public NativeVideoBuffer {
 public:
  CompressedBuffer(const CompressedBuffers& record, std::shared_ptr<CompressedBufferPool> pool,
                   std::function<void()> release)
      : record_(record), pool_(std::move(pool)), release_(std::move(release)) {}
  // The callback runs in the destructor body, so record_ and pool_ still exist while the caller's
  // resource is given back.
  ~CompressedBuffer() override {
    if (release_) release_();
  }

  void* map(Type target, MapParameter* param) override;
  bool refCounted() const override { return true; }
  bool present() override { return false; }
  Type type() override { return Native; }

 private:
  void* mapHost(MapParameter* param);

  // Numbers start at 1 because the GL interop uses 0 for textures that hold no picture.
  static uint64_t nextPicture() {
    static std::atomic<uint64_t> counter{1};
    return counter.fetch_add(1);
  }

  CompressedBuffers record_;
  std::shared_ptr<CompressedBufferPool> pool_;
  std::function<void()> release_;
  // Filled by the first successful host map and reused afterwards; a null plane 0 means not mapped
  // yet.
  HostMapResult host_;
  GLMapResult gl_;
  const uint64_t picture_ = nextPicture();
};

class CompressedBufferPool final : public NativeVideoBufferPool {
 public:
  std::shared_ptr<NativeVideoBuffer> getBuffer(void* resource, std::function<void()> release) override {
    if (!resource) {
      std::clog << LogLevel::Debug << "Compressed pool: no CompressedBuffers record" << std::endl;
      return {};
    }
    auto self = std::static_pointer_cast<CompressedBufferPool>(shared_from_this());
    return std::make_shared<CompressedBuffer>(*static_cast<const CompressedBuffers*>(resource), std::move(self),
                                              std::move(release));
  }
  using NativeVideoBufferPool::getBuffer;

  // Shared by the pool's buffers, which is why map passes picture_ to tell whose blocks the
  // textures hold.
  CompressedGLInterop interop;
};

// Checks the sizes and sets the plane pointers once, but fills param on each call. With offset 16
// and a picture of 1024 bytes, the texture buffer must have at least 1040 bytes.
void* CompressedBuffer::mapHost(MapParameter* param) {
  if (!host_.planes[0]) {
    for (int i = 0; i < 2 && record_.buffer[i]; ++i) {
      const VideoFormat format(static_cast<PixelFormat>(record_.format[i]));
      const int64_t bytes = format.bytesPerFrame(record_.width, record_.height);
      const uint8_t* data = record_.buffer[i]->constData();
      // A record whose buffer is smaller than its picture is not handed out to be read past its end.
      if (!data || record_.offset[i] < 0 || bytes <= 0 ||
          static_cast<uint64_t>(record_.offset[i]) + static_cast<uint64_t>(bytes) > record_.buffer[i]->size()) {
        std::clog << LogLevel::Debug << "Compressed pool: a texture is smaller than its picture" << std::endl;
        // Clears plane 0 too when texture 1 is the short one; otherwise the next call would take
        // the half-filled result for a finished map.
        host_ = HostMapResult();
        return nullptr;
      }
      // No copy is made: the pointer stays usable only while record_ holds the texture buffer.
      host_.planes[i] = const_cast<uint8_t*>(data) + record_.offset[i];
    }
    if (!host_.planes[0]) return nullptr;
  }
  if (param) {
    param->format = compressedFrameFormat(record_);
    for (int i = 0; i < 2 && host_.planes[i]; ++i) {
      const VideoFormat format(static_cast<PixelFormat>(record_.format[i]));
      param->width[i] = record_.width;
      param->height[i] = record_.height;
      param->stride[i] = format.bytesPerLine(record_.width, 0);
    }
  }
  return &host_;
}

void* CompressedBuffer::map(Type target, MapParameter* param) {
  switch (target) {
    case Native: return &record_;
    case HostMemory: return mapHost(param);
    case GL:
      if (gpuTargetsDisabled()) return nullptr;
      return pool_->interop.map(record_, picture_, &gl_, param) ? &gl_ : nullptr;
    default: return nullptr;
  }
}

}  // namespace

void registerCompressedBufferPool() {
  NativeVideoBufferPool::registerOnce("Compressed", [] { return std::make_shared<CompressedBufferPool>(); });
}

}  // namespace zel
