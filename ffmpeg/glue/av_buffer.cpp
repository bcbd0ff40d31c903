/*
 * Lets the library and FFmpeg share bytes by reference counting. In one direction a RefWindow
 * takes its own AVBufferRef and exposes part of it through a Buffer or Buffer2D; in the other a
 * heap-held shared_ptr travels as the opaque pointer of a new AVBufferRef. The factories that take
 * an address first turn it into an offset, so a window stays right when the reference is later
 * replaced by a private copy.
 */
#include "ffmpeg/glue/av_buffer.h"

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"

namespace ffmpeg {
namespace {

// The part shared by the 1-D and 2-D buffers: a reference of its own and a window into it.
class RefWindow {
 public:
  RefWindow(avrt::AVBufferRef* ref, size_t offset, int size)
      : ref_(avrt::av_buffer_ref(ref)), offset_(offset), size_(size) {}
  // Gives up only this object's reference; a null one, left by a failed av_buffer_ref, is
  // accepted.
  ~RefWindow() { avrt::av_buffer_unref(&ref_); }
  // A plain copy would hold the same reference twice and release it twice.
  RefWindow(const RefWindow&) = delete;
  RefWindow& operator=(const RefWindow&) = delete;

  bool valid() const { return ref_ != nullptr; }
  // The pointer is computed on each call, because data() may have moved ref_ to another block.
  // Pointers obtained before such a call should not be kept.
  const uint8_t* constData() const { return bufferData(ref_) + offset_; }
  // Copies on write: when others share the bytes, or the buffer is read-only, ref_ is replaced by
  // a private copy of the whole buffer. Contents and size are the same, so offset_ still fits.
  // Null means the copy failed.
  uint8_t* data() {
    if (!avrt::av_buffer_is_writable(ref_)) {
      const int err = avrt::av_buffer_make_writable(&ref_);
      if (err < 0) {
        avrt::logError("avrt::av_buffer_make_writable(&avbuf_)", __FILE__, __LINE__, err);
        return nullptr;
      }
    }
    return bufferData(ref_) + offset_;
  }
  // With size_ 0 the window runs to the end: a 4096-byte buffer at offset 1024 gives 3072. An
  // offset past the end gives 0 and does not wrap around.
  size_t size() const {
    if (size_ > 0) return static_cast<size_t>(size_);
    const size_t total = bufferSize(ref_);
    return total > offset_ ? total - offset_ : 0;
  }

 private:
  avrt::AVBufferRef* ref_;
  size_t offset_;
  int size_;
};

class AVRefBuffer final : public Buffer {
 public:
  AVRefBuffer(avrt::AVBufferRef* ref, size_t offset, int size) : window_(ref, offset, size) {}
  bool valid() const { return window_.valid(); }
  uint8_t* data() override { return window_.data(); }
  const uint8_t* constData() const override { return window_.constData(); }
  size_t size() const override { return window_.size(); }

 private:
  RefWindow window_;
};

class AVRefBuffer2D final : public Buffer2D {
 public:
  AVRefBuffer2D(avrt::AVBufferRef* ref, int stride, size_t offset, int size)
      : window_(ref, offset, size), stride_(stride) {}
  bool valid() const { return window_.valid(); }
  uint8_t* data() override { return window_.data(); }
  const uint8_t* constData() const override { return window_.constData(); }
  size_t size() const override { return window_.size(); }
  size_t stride() const override { return static_cast<size_t>(stride_); }

 private:
  RefWindow window_;
  int stride_;
};

// Builds the concrete type T but returns it as the interface Result, after checking that the
// reference was really taken. A null ref gives an empty pointer.
template <typename T, typename Result, typename... Args>
std::shared_ptr<Result> makeRef(avrt::AVBufferRef* ref, Args... args) {
  if (!ref) return {};
  auto buffer = std::make_shared<T>(ref, args...);
  if (!buffer->valid()) return {};  // av_buffer_ref failed: out of memory
  return buffer;
}

// FFmpeg calls this when the last reference goes. Only the shared_ptr is deleted; the bytes belong
// to the Buffer and go with its last owner.
void releaseLent(void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<Buffer>*>(opaque); }

}  // namespace

uint8_t* bufferData(const avrt::AVBufferRef* ref) { return AVGET(ref, data); }

// Goes through readSized because this member's width differs between releases.
size_t bufferSize(const avrt::AVBufferRef* ref) {
  return static_cast<size_t>(abi::readSized(ref, abi::layout::AVBufferRef::size));
}

std::shared_ptr<Buffer> makeBuffer(avrt::AVBufferRef* ref, size_t offset, int size) {
  return makeRef<AVRefBuffer, Buffer>(ref, offset, size);
}

std::shared_ptr<Buffer2D> makeBuffer2D(avrt::AVBufferRef* ref, int stride, size_t offset, int size) {
  return makeRef<AVRefBuffer2D, Buffer2D>(ref, stride, offset, size);
}

namespace {

// The offset of p inside ref's data, -1 when it lies outside.
int64_t offsetIn(const avrt::AVBufferRef* ref, const uint8_t* p) {
  const uint8_t* start = ref ? bufferData(ref) : nullptr;
  // The end is exclusive: in a 100-byte buffer offset 99 is inside and 100 is outside. A null ref
  // or pointer also counts as outside.
  if (!start || !p || p < start || p >= start + bufferSize(ref)) return -1;
  return p - start;
}

// A size that stays inside the buffer.
int clampedSize(const avrt::AVBufferRef* ref, int64_t offset, int size) {
  const int64_t rest = static_cast<int64_t>(bufferSize(ref)) - offset;
  // A size that does not fit becomes 0, which RefWindow reads as up to the end. With 8192 bytes
  // and offset 4096, size 4096 is kept, while 5000 becomes 0 and the window reports 4096.
  return size > 0 && size <= rest ? size : 0;
}

}  // namespace

// Empty for a null ref or a foreign address, so planeBuffer can try one reference after another.
std::shared_ptr<Buffer> makeBufferAt(avrt::AVBufferRef* ref, const uint8_t* p, int size) {
  const int64_t offset = offsetIn(ref, p);
  if (offset < 0) return nullptr;
  return makeBuffer(ref, static_cast<size_t>(offset), clampedSize(ref, offset, size));
}

std::shared_ptr<Buffer2D> makeBuffer2DAt(avrt::AVBufferRef* ref, const uint8_t* p, int stride, int size) {
  const int64_t offset = offsetIn(ref, p);
  if (offset < 0) return nullptr;
  return makeBuffer2D(ref, stride, static_cast<size_t>(offset), clampedSize(ref, offset, size));
}

avrt::AVBufferRef* lendBuffer(std::shared_ptr<Buffer> buffer) {
  if (!buffer) return nullptr;
  // The shared_ptr needs a heap address of its own, since FFmpeg keeps only a raw pointer and may
  // release it long after this call.
  auto* held = new std::shared_ptr<Buffer>(std::move(buffer));
  constexpr int kReadOnly = 1;  // AV_BUFFER_FLAG_READONLY
  avrt::AVBufferRef* ref = avrt::av_buffer_create(const_cast<uint8_t*>((*held)->constData()), (*held)->size(),
                                                  releaseLent, held, kReadOnly);
  // No AVBufferRef exists to call releaseLent, so the holder is deleted here or the Buffer would
  // never be freed.
  if (!ref) delete held;
  return ref;
}

}  // namespace ffmpeg
