/*
 * Keeps bytes in blocks with an aligned start and offers them as linear or row-based buffers. An
 * AlignedBytes handle reaches its block through a shared record, and a MemBuffer or MemBuffer2D
 * holds such a handle with an offset and size. Addresses are worked out at each data() call, so a
 * buffer follows its block when a resize moves it, but a raw pointer taken earlier does not.
 * Allocation failure shows up as a size of 0 in the constructors and as null from the create
 * functions.
 */
#include "core/mem_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace zel::abi {

Buffer::~Buffer() = default;

// Casts away the const of constData(), so writing through the result is valid only if the
// underlying bytes are writable.
uint8_t* Buffer::data() { return const_cast<uint8_t*>(constData()); }

}  // namespace zel::abi

namespace zel {

struct AlignedBytes::Record {
  // When false, the destructor leaves the memory alone and resize refuses to grow it.
  bool owned = true;
  uint8_t* allocation = nullptr;
  // Distance from the allocation to the aligned start, 1..alignment (an aligned allocation gets a full
  // alignment, never 0).
  uint8_t offset = 0;
  int32_t size = 0;
  // Usable bytes from the aligned start; the extra bytes allocated for alignment are not counted.
  int32_t capacity = 0;

  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() {
    if (owned) std::free(allocation);
  }
};

namespace {

// With alignment 64, an address ending in 0x10 gives 64 - 16 = 48, and a multiple of 64 gives 64.
// The mask needs a power of two, and the 8-bit result limits it to 128.
uint8_t alignedOffset(const uint8_t* allocation, uint16_t alignment) {
  const auto address = reinterpret_cast<uintptr_t>(allocation);
  return static_cast<uint8_t>(alignment - ((alignment - 1u) & address));
}

}  // namespace

AlignedBytes::AlignedBytes() noexcept {
  try {
    record_ = std::make_shared<Record>();
  } catch (const std::bad_alloc&) {
    // No record: the handle refers to no block, every resize fails.
  }
}

AlignedBytes AlignedBytes::create(int64_t size, uint8_t fill) noexcept {
  AlignedBytes block;
  if (size >= 0 && block.resize(size) && size > 0) std::memset(block.data(), fill, static_cast<size_t>(size));
  return block;
}

// A length of 0 or less means a C string, copied with its terminator: "abc" takes 4 bytes. Such
// data must therefore be null-terminated.
AlignedBytes AlignedBytes::copy(const void* data, int64_t length) noexcept {
  AlignedBytes block;
  if (!data) return block;
  if (length <= 0) length = static_cast<int64_t>(std::strlen(static_cast<const char*>(data))) + 1;
  if (block.resize(length)) std::memcpy(block.data(), data, static_cast<size_t>(length));
  return block;
}

bool AlignedBytes::resize(int64_t n) {
  if (!record_ || n < 0 || n > std::numeric_limits<int32_t>::max()) return false;
  Record& r = *record_;
  // Shrinking, or growing within the capacity, never moves the block. A new block resized to 0
  // also succeeds here, with data() still null.
  if (n <= r.capacity) {
    r.size = static_cast<int32_t>(n);
    return true;
  }
  if (!r.owned) return false;
  // The offset is at most one full alignment, so n bytes always fit behind it: 100 bytes at
  // alignment 64 take 164.
  const size_t bytes = static_cast<size_t>(n) + alignment_;
  if (auto* moved = static_cast<uint8_t*>(std::realloc(r.allocation, bytes))) {
    const uint8_t offset = alignedOffset(moved, alignment_);
    // realloc keeps the bytes at the old distance from the allocation start; move them to the new
    // aligned start.
    if (offset != r.offset && r.size > 0) std::memmove(moved + offset, moved + r.offset, static_cast<size_t>(r.size));
    r.allocation = moved;
    r.offset = offset;
  } else {
    // A failed realloc leaves the old block intact, so its bytes can still be copied, and it is
    // freed only after that. If malloc fails too, the record is unchanged.
    auto* fresh = static_cast<uint8_t*>(std::malloc(bytes));
    if (!fresh) return false;
    const uint8_t offset = alignedOffset(fresh, alignment_);
    if (r.size > 0) std::memcpy(fresh + offset, r.allocation + r.offset, static_cast<size_t>(r.size));
    std::free(r.allocation);
    r.allocation = fresh;
    r.offset = offset;
  }
  r.capacity = static_cast<int32_t>(n);
  r.size = static_cast<int32_t>(n);
  return true;
}

uint8_t* AlignedBytes::data() const {
  if (!record_ || !record_->allocation) return nullptr;
  return record_->allocation + record_->offset;
}

int32_t AlignedBytes::size() const { return record_ ? record_->size : 0; }

int32_t AlignedBytes::capacity() const { return record_ ? record_->capacity : 0; }

// Checks the size before calling copy, which would take a size of 0 as a request to measure a
// string.
AlignedBytes AlignedBytes::allocate(int64_t size, const void* data) noexcept {
  if (data && size > 0) return copy(data, size);
  AlignedBytes block;
  if (size > 0) block.resize(size);
  return block;
}

namespace {

uint8_t* at(const AlignedBytes& block, int64_t offset) {
  uint8_t* start = block.data();
  return start ? start + offset : nullptr;
}

// stride x rows, or 0 when either is not positive or the product overflows (no block is that large).
int64_t planeBytes(int64_t stride, int64_t rows) {
  // Dividing the limit tests for overflow without performing the multiplication that could
  // overflow.
  if (stride <= 0 || rows <= 0 || stride > INT64_MAX / rows) return 0;
  return stride * rows;
}

// Runs make, which allocates with operator new; null when that runs out of memory.
template <typename T, typename Make>
std::shared_ptr<T> makeOrNull(Make make) noexcept {
  // Other exceptions would end the process, as the function is noexcept.
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

MemBuffer::MemBuffer(int64_t size, const void* data) : block_(AlignedBytes::allocate(size, data)) {
  if (size > 0 && block_.holds(size)) size_ = static_cast<uint64_t>(size);
}

std::shared_ptr<MemBuffer> MemBuffer::create(int64_t size, const void* data) noexcept {
  auto buffer = makeOrNull<MemBuffer>([&] { return std::make_shared<MemBuffer>(size, data); });
  // A requested size of 0 or less is not a failure and yields an empty buffer.
  if (!buffer || (size > 0 && buffer->size() == 0)) return nullptr;
  return buffer;
}

MemBuffer::MemBuffer(const AlignedBytes& block, int64_t offset, uint64_t size)
    : offset_(offset), size_(size), block_(block) {
  // A view of size 0 covers the rest of the block, never bytes past its end.
  if (size_ == 0 && block_.size() > offset_) size_ = static_cast<uint64_t>(block_.size() - offset_);
}

uint8_t* MemBuffer::data() { return at(block_, offset_); }

const uint8_t* MemBuffer::constData() const { return at(block_, offset_); }

MemBuffer2D::MemBuffer2D(int64_t stride, int64_t rows, const void* data)
    : stride_(stride), size_(planeBytes(stride, rows)), block_(AlignedBytes::allocate(size_, data)) {
  if (!block_.holds(size_)) size_ = 0;
}

std::shared_ptr<MemBuffer2D> MemBuffer2D::create(int64_t stride, int64_t rows, const void* data) noexcept {
  auto plane = makeOrNull<MemBuffer2D>([&] { return std::make_shared<MemBuffer2D>(stride, rows, data); });
  if (!plane || (stride > 0 && rows > 0 && plane->size() == 0)) return nullptr;
  return plane;
}

// Takes offset and size as given, so the caller must keep them within the block; a size of 0 stays
// 0 here.
MemBuffer2D::MemBuffer2D(const AlignedBytes& block, int64_t offset, int64_t stride, int64_t size)
    : offset_(offset), stride_(stride), size_(size), block_(block) {}

std::shared_ptr<MemBuffer2D> MemBuffer2D::copyBottomUp(const uint8_t* firstRow, int64_t negativeStride,
                                                       int64_t rows) noexcept {
  // INT64_MIN is refused because it has no positive counterpart to negate to.
  if (!firstRow || negativeStride >= 0 || negativeStride == INT64_MIN || rows < 1) return nullptr;
  const int64_t stride = -negativeStride;
  auto plane = create(stride, rows);
  if (!plane) return nullptr;
  uint8_t* out = plane->data();
  // With a stride of -8, row 1 is read 8 bytes before firstRow and written at byte 8, so the copy
  // runs forward in memory.
  for (int64_t i = 0; i < rows; ++i)
    std::memcpy(out + stride * i, firstRow + negativeStride * i, static_cast<size_t>(stride));
  return plane;
}

uint8_t* MemBuffer2D::data() { return at(block_, offset_); }

const uint8_t* MemBuffer2D::constData() const { return at(block_, offset_); }

ExternalOwner::~ExternalOwner() {
  // The callback receives the address of the stored pointer, not the pointer itself.
  if (release_) release_(&opaque_);
}

}  // namespace zel
