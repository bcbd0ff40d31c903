// OffsetBuffer: a view of another buffer from an offset, clamped to it, keeping it alive.
#include "engine/offset_buffer.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/mem_buffer.h"

namespace zel {
namespace {

TEST(OffsetBuffer, ViewsFromTheOffsetAndClampsOutOfRangeOffsets) {
  auto inner = std::make_shared<MemBuffer>(8, "abcdefgh");
  struct Case {
    int32_t offset;
    size_t size;
    int32_t effective;
  } cases[] = {{0, 8, 0}, {3, 5, 3}, {8, 0, 8}, {9, 0, 8}, {INT32_MAX, 0, 8}, {-4, 8, 0}};
  for (const auto& c : cases) {
    OffsetBuffer view(inner, c.offset);
    EXPECT_EQ(view.size(), c.size) << c.offset;
    EXPECT_EQ(view.offset(), c.effective) << c.offset;
    EXPECT_EQ(view.constData(), inner->constData() + c.effective) << c.offset;
    EXPECT_EQ(view.data(), inner->data() + c.effective) << c.offset;
  }
  OffsetBuffer none(nullptr, 4);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.constData(), nullptr);
  // The view keeps its inner buffer alive.
  std::weak_ptr<abi::Buffer> weak = inner;
  auto view = std::make_shared<OffsetBuffer>(std::move(inner), 2);
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(view->constData()[0], 'c');
  view.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace zel
