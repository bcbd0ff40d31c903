/*
 * Exercises byte storage from an aligned block with shareable handles up to the one- and
 * two-dimensional buffers laid over it. The first cases fix what creating, copying, resizing and
 * sharing a block do to its size, address and content. Later ones build buffers that either copy
 * their source or open a window into an existing block, and check that writes through a window
 * reach the block. The last cases wrap memory the test itself owns, where the release callback
 * reports through globals that are reset before each part.
 */
#include "core/mem_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zel {
namespace {

// Null passes too, since address 0 has remainder 0, so a test that needs real memory has to check
// for null separately.
bool isAligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % kBufferAlignment == 0; }

TEST(AlignedBytes, CreateFillsAlignedBlock) {
  struct Case {
    int64_t size;
    int32_t expectedSize;
  };
  // The sizes around 64 show that the reported size is not rounded up to the alignment: 63 stays
  // 63. A negative size gives an empty block, not a failure.
  for (const Case c : {Case{1, 1}, Case{63, 63}, Case{64, 64}, Case{1000, 1000}, Case{0, 0}, Case{-5, 0}}) {
    SCOPED_TRACE(c.size);
    AlignedBytes block = AlignedBytes::create(c.size, 0xAB);
    EXPECT_EQ(block.size(), c.expectedSize);
    EXPECT_EQ(block.alignment(), 64);
    if (c.expectedSize > 0) {
      ASSERT_NE(block.data(), nullptr);
      EXPECT_TRUE(isAligned(block.data()));
      for (int32_t i = 0; i < block.size(); ++i) ASSERT_EQ(block.data()[i], 0xAB);
    }
  }
  EXPECT_EQ(AlignedBytes::create(-5, 0).data(), nullptr);
}

TEST(AlignedBytes, CopyOfTextWithoutLengthKeepsTerminator) {
  // Length 0 means text to be measured: three characters plus the terminator give size 4.
  AlignedBytes block = AlignedBytes::copy("abc", 0);
  ASSERT_EQ(block.size(), 4);
  EXPECT_EQ(std::memcmp(block.data(), "abc", 4), 0);
  EXPECT_TRUE(isAligned(block.data()));

  // With an explicit length the zeros at index 0 and 3 are plain data; measuring this as text
  // would stop at the first byte.
  const uint8_t bytes[] = {0, 1, 2, 0, 4};
  AlignedBytes binary = AlignedBytes::copy(bytes, sizeof bytes);
  ASSERT_EQ(binary.size(), 5);
  EXPECT_EQ(std::memcmp(binary.data(), bytes, 5), 0);
}

TEST(AlignedBytes, ShrinkKeepsCapacityAndGrowingBackDoesNotReallocate) {
  AlignedBytes block = AlignedBytes::create(256, 0);
  for (int i = 0; i < 256; ++i) block.data()[i] = static_cast<uint8_t>(i);
  uint8_t* before = block.data();
  // Shrinking lowers only the size. Capacity stays 256, so growing back fits in place and the
  // bytes past the tenth survive.
  ASSERT_TRUE(block.resize(10));
  EXPECT_EQ(block.size(), 10);
  EXPECT_EQ(block.capacity(), 256);
  EXPECT_EQ(block.data(), before);
  ASSERT_TRUE(block.resize(256));
  EXPECT_EQ(block.data(), before);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(block.data()[i], i);
}

TEST(AlignedBytes, GrowthKeepsContentAtAlignedStartAndGrowsExactly) {
  AlignedBytes block = AlignedBytes::copy("0123456789", 10);
  // Keep other allocations between growth steps so that realloc has to move the block now and then.
  std::vector<std::vector<char>> clutter;
  int64_t size = 10;
  for (int step = 0; step < 12; ++step) {
    // Sizes run 10, 37, 118, 361 and so on to about 7.2 million after twelve steps, far below the
    // 32-bit limit. Each exceeds the current capacity, so no step can be met by the block as it
    // is.
    size = size * 3 + 7;
    clutter.emplace_back(static_cast<size_t>(size), 'x');
    ASSERT_TRUE(block.resize(size));
    EXPECT_EQ(block.size(), size);
    EXPECT_EQ(block.capacity(), size);
    ASSERT_TRUE(isAligned(block.data()));
    // A moved block may start at a different distance from a 64-byte boundary. Content left at the
    // old distance would no longer begin at data(), and this comparison would fail.
    ASSERT_EQ(std::memcmp(block.data(), "0123456789", 10), 0) << "step " << step;
    block.data()[size - 1] = 'e';
  }
}

TEST(AlignedBytes, RefusesNegativeAndOversizedResize) {
  AlignedBytes block = AlignedBytes::copy("abc", 3);
  // 1 << 31 is the first value above the int32_t maximum of 2147483647. A refused resize must
  // leave size and content as they were.
  for (int64_t n : {int64_t{-1}, int64_t{1} << 31, INT64_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(block.resize(n));
    EXPECT_EQ(block.size(), 3);
    EXPECT_EQ(std::memcmp(block.data(), "abc", 3), 0);
  }
}

TEST(AlignedBytes, HandlesShareAndMoveTakesOver) {
  AlignedBytes a = AlignedBytes::create(16, 1);
  // Copying a handle copies no bytes, so the write through one handle is read through the other.
  AlignedBytes shared = a;
  shared.data()[0] = 9;
  EXPECT_EQ(a.data()[0], 9);
  AlignedBytes b = AlignedBytes::create(4, 2);
  // The target gives up its own 4-byte block and takes the 16-byte one, which the third handle
  // still refers to.
  b = std::move(a);
  EXPECT_EQ(b.data(), shared.data());
  EXPECT_EQ(b.size(), 16);
}

TEST(MemBuffer, OwnsCopyOrUninitialisedBlock) {
  const char text[] = "payload";
  MemBuffer copied(7, text);
  ASSERT_EQ(copied.size(), 7u);
  EXPECT_EQ(std::memcmp(copied.constData(), text, 7), 0);
  EXPECT_EQ(copied.data(), copied.constData());
  EXPECT_TRUE(isAligned(copied.data()));
  EXPECT_NE(copied.data(), reinterpret_cast<const uint8_t*>(text));

  // Without a source the content is indeterminate, so only size and alignment can be checked.
  MemBuffer blank(100);
  EXPECT_EQ(blank.size(), 100u);
  EXPECT_TRUE(isAligned(blank.data()));

  // A zero size never reads the source.
  MemBuffer empty(0, text);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(MemBuffer, ViewsShareOneBlock) {
  AlignedBytes block = AlignedBytes::create(100, 0);
  struct Case {
    int64_t offset;
    uint64_t size;
    size_t expectedSize;
  };
  // Size 0 means everything from the offset to the end: offset 30 in a block of 100 gives 70.
  for (const Case c : {Case{0, 0, 100}, Case{0, 40, 40}, Case{60, 40, 40}, Case{30, 0, 70}}) {
    SCOPED_TRACE(c.offset);
    MemBuffer view(block, c.offset, c.size);
    EXPECT_EQ(view.size(), c.expectedSize);
    EXPECT_EQ(view.constData(), block.data() + c.offset);
  }
  MemBuffer first(block, 0, 50), second(block, 50, 50);
  second.data()[0] = 7;
  EXPECT_EQ(block.data()[50], 7);
  // block() gives the whole underlying block without the view's offset, so both halves report the
  // same start.
  EXPECT_EQ(first.block().data(), second.block().data());
}

TEST(MemBuffer2D, StoresStrideAndRows) {
  std::vector<uint8_t> rows(8 * 3);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i);
  MemBuffer2D plane(8, 3, rows.data());
  EXPECT_EQ(plane.stride(), 8u);
  EXPECT_EQ(plane.size(), 24u);
  EXPECT_TRUE(isAligned(plane.constData()));
  EXPECT_EQ(std::memcmp(plane.constData(), rows.data(), rows.size()), 0);

  AlignedBytes block = AlignedBytes::create(64 * 4, 0);
  // The window starts at byte 128 and covers 128 bytes, two rows of 64, ending exactly at the end
  // of the 256-byte block.
  MemBuffer2D view(block, 128, 64, 128);
  EXPECT_EQ(view.data(), block.data() + 128);
  EXPECT_EQ(view.stride(), 64u);
  EXPECT_EQ(view.size(), 128u);
}

TEST(MemBuffer2D, BottomUpCopyReversesRowOrder) {
  // Three rows stored bottom-up: the first row is at the highest address.
  uint8_t picture[24];
  for (int row = 0; row < 3; ++row) std::memset(picture + 8 * row, 'a' + row, 8);
  // Offset 16 holds the row of 'c'. A stride of -8 then walks to 'b' at 8 and 'a' at 0, and the
  // copy stores them in that order with a positive stride of 8.
  const uint8_t* first = picture + 16;
  auto plane = MemBuffer2D::copyBottomUp(first, -8, 3);
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->stride(), 8u);
  EXPECT_EQ(plane->size(), 24u);
  EXPECT_TRUE(isAligned(plane->constData()));
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(plane->constData()[8 * row + x], 'c' - row) << row;
}

TEST(PlaneView, DescribesWithoutOwning) {
  uint8_t bytes[32] = {};
  PlaneView view(bytes, 32, 16);
  EXPECT_EQ(view.data(), bytes);
  EXPECT_EQ(view.stride(), 16u);
  // A null pointer with real dimensions is allowed: such a view carries only the layout.
  PlaneView descriptor(nullptr, 1920 * 1080, 1920);
  EXPECT_EQ(descriptor.data(), nullptr);
  EXPECT_EQ(descriptor.size(), 1920u * 1080u);
}

int g_releases = 0;
void* g_releasedOpaque = nullptr;
// The callback gets the address of the stored opaque pointer, hence the dereference before it is
// compared with the owner.
void countRelease(void** opaque) {
  ++g_releases;
  g_releasedOpaque = *opaque;
}

TEST(ExternalBuffer, ReleasesOnceWhenLastReferenceGoes) {
  uint8_t bytes[16] = {};
  int owner = 0;
  g_releases = 0;
  {
    std::shared_ptr<Buffer> buffer = std::make_shared<ExternalBuffer>(bytes, sizeof bytes, &owner, countRelease);
    std::shared_ptr<Buffer> copy = buffer;
    EXPECT_EQ(copy->data(), bytes);
    // One reference remains, so nothing may be released until the copy leaves the scope.
    buffer.reset();
    EXPECT_EQ(g_releases, 0);
  }
  EXPECT_EQ(g_releases, 1);
  EXPECT_EQ(g_releasedOpaque, &owner);

  g_releases = 0;
  {
    std::shared_ptr<Buffer2D> plane = std::make_shared<ExternalBuffer2D>(bytes, 16, 4, &owner, countRelease);
    EXPECT_EQ(plane->stride(), 4u);
  }
  EXPECT_EQ(g_releases, 1);

  // A null release callback is accepted, and destruction then calls nothing.
  g_releases = 0;
  { ExternalBuffer unreleased(bytes, sizeof bytes, &owner, nullptr); }
  EXPECT_EQ(g_releases, 0);
}

}  // namespace
}  // namespace zel
