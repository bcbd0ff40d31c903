// The library's own byte buffers: AlignedBytes (a shared, 64-byte aligned block that its owner may grow)
// and the Buffer/Buffer2D implementations over it (MemBuffer, MemBuffer2D) or over memory someone else
// owns (PlaneView, ExternalBuffer, ExternalBuffer2D).
//
// Several MemBuffer/MemBuffer2D views may share one block: the planes of a frame the library fills live
// in one allocation.
// Threads: handles and views may be released on any thread; resizing a block must not overlap any other use.
// Ownership: a block lives as long as any handle or view refers to it; PlaneView borrows its memory, and
// ExternalBuffer/ExternalBuffer2D hand caller memory back through its release callback when destroyed.
//
// Nothing here throws: a block that cannot be allocated (more than INT32_MAX bytes, or memory is short)
// is empty, and the create() factories give null. Callers that need the memory check for that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zel/buffer.h"

namespace zel {

using abi::Buffer;
using abi::Buffer2D;

// Alignment of all media memory the library allocates.
constexpr uint16_t kBufferAlignment = 64;

// A shared byte block whose usable start is aligned. Copies of a handle share the block.
class AlignedBytes {
public:
  // An owned empty block (no block at all when even its record cannot be allocated).
  AlignedBytes() noexcept;
  // A new owned block of size bytes (a negative size leaves it empty), every byte set to fill.
  static AlignedBytes create(int64_t size, uint8_t fill) noexcept;
  // A new owned block holding a copy of length bytes of data; a length <= 0 copies the zero-terminated
  // text at data together with its terminating zero.
  static AlignedBytes copy(const void* data, int64_t length) noexcept;
  // A new owned block of size bytes: a copy of data when data is non-null, else uninitialised. Never reads
  // data when size <= 0 (the block is then empty).
  static AlignedBytes allocate(int64_t size, const void* data = nullptr) noexcept;
  // Whether the block holds size bytes of memory (size <= 0: always): false when allocating them failed.
  bool holds(int64_t size) const { return size <= 0 || (data() != nullptr && size == this->size()); }

  AlignedBytes(const AlignedBytes&) = default;
  AlignedBytes& operator=(const AlignedBytes&) = default;
  AlignedBytes(AlignedBytes&& other) noexcept = default;
  AlignedBytes& operator=(AlignedBytes&& other) noexcept = default;

  // Sets the number of valid bytes. Shrinking (or growing within the capacity) never reallocates; growing
  // beyond it reallocates to exactly n + alignment bytes and keeps the content at the aligned start.
  // False, with the block unchanged, when it is not owned, n is negative or too large, or memory is short.
  bool resize(int64_t n);

  uint8_t* data() const;
  int32_t size() const;
  int32_t capacity() const;
  uint16_t alignment() const { return alignment_; }
  // Whether the handle refers to a block at all (a default handle does not).
  explicit operator bool() const { return record_ != nullptr; }

private:
  struct Record;
  std::shared_ptr<Record> record_;
  uint16_t alignment_ = kBufferAlignment;
};

class MemBuffer final : public Buffer {
public:
  // A new block of size bytes, a copy of data when data is non-null, else uninitialised. A block that
  // cannot be allocated leaves the buffer empty (size 0, no data).
  explicit MemBuffer(int64_t size, const void* data = nullptr);
  // The same, or null when the memory cannot be had.
  static std::shared_ptr<MemBuffer> create(int64_t size, const void* data = nullptr) noexcept;
  // A view of an existing block (shared, not copied); a size of 0 means the rest of the block from offset.
  MemBuffer(const AlignedBytes& block, int64_t offset, uint64_t size);

  uint8_t* data() override;
  const uint8_t* constData() const override;
  size_t size() const override { return static_cast<size_t>(size_); }
  const AlignedBytes& block() const { return block_; }

private:
  int64_t offset_ = 0;
  uint64_t size_ = 0;
  AlignedBytes block_;
};

class MemBuffer2D final : public Buffer2D {
public:
  // A new block of stride x rows bytes, a copy of data when data is non-null, else uninitialised. A block
  // that cannot be allocated (or whose size overflows) leaves the plane empty (size 0, no data).
  MemBuffer2D(int64_t stride, int64_t rows, const void* data = nullptr);
  // A view of an existing block (shared, not copied).
  MemBuffer2D(const AlignedBytes& block, int64_t offset, int64_t stride, int64_t size);
  // The same as the first constructor, or null when the memory cannot be had.
  static std::shared_ptr<MemBuffer2D> create(int64_t stride, int64_t rows, const void* data = nullptr) noexcept;
  // A top-down copy of rows rows stored bottom-up: row i is read from firstRow + negativeStride x i.
  // The result has stride -negativeStride and size -negativeStride x rows; null when firstRow is null, the
  // stride is not negative, rows < 1 or the memory cannot be had.
  static std::shared_ptr<MemBuffer2D> copyBottomUp(const uint8_t* firstRow, int64_t negativeStride,
                                                   int64_t rows) noexcept;

  uint8_t* data() override;
  const uint8_t* constData() const override;
  size_t size() const override { return static_cast<size_t>(size_); }
  size_t stride() const override { return static_cast<size_t>(stride_); }
  const AlignedBytes& block() const { return block_; }

private:
  int64_t offset_ = 0;
  int64_t stride_ = 0;
  int64_t size_ = 0;
  AlignedBytes block_;
};

// A plane over memory the view does not own. With a null data pointer it is the data-less descriptor that
// native (GPU) video frames carry to publish their plane strides and sizes.
class PlaneView : public Buffer2D {
public:
  PlaneView(const uint8_t* data, size_t size, size_t stride) : data_(data), size_(size), stride_(stride) {}

  const uint8_t* constData() const override { return data_; }
  size_t size() const override { return size_; }
  size_t stride() const override { return stride_; }

private:
  const uint8_t* data_;
  size_t size_;
  size_t stride_;
};

// Release callback of caller memory wrapped without a copy; it gets the address of the stored opaque value.
using ExternalRelease = void (*)(void** opaque);

// The opaque value and release callback of wrapped caller memory: release(&opaque) runs once, when the
// owner is destroyed (nothing with a null callback).
class ExternalOwner {
public:
  ExternalOwner(void* opaque, ExternalRelease release) : opaque_(opaque), release_(release) {}
  ~ExternalOwner();
  ExternalOwner(const ExternalOwner&) = delete;
  ExternalOwner& operator=(const ExternalOwner&) = delete;

private:
  void* opaque_;
  ExternalRelease release_;
};

// Caller memory wrapped without a copy; released when the last reference goes.
class ExternalBuffer final : public Buffer {
public:
  ExternalBuffer(const uint8_t* data, size_t size, void* opaque, ExternalRelease release)
      : data_(data), size_(size), owner_(opaque, release) {}

  const uint8_t* constData() const override { return data_; }
  size_t size() const override { return size_; }

private:
  const uint8_t* data_;
  size_t size_;
  ExternalOwner owner_;
};

// A plane of caller memory wrapped without a copy; released when the last reference goes.
class ExternalBuffer2D final : public PlaneView {
public:
  ExternalBuffer2D(const uint8_t* data, size_t size, size_t stride, void* opaque, ExternalRelease release)
      : PlaneView(data, size, stride), owner_(opaque, release) {}

private:
  ExternalOwner owner_;
};

}  // namespace zel
