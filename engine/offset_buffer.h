// OffsetBuffer: a shared Buffer that views another from an offset, so a decoder can be handed a packet's
// payload without its first bytes. The view keeps the inner buffer alive. An offset outside the inner
// buffer is clamped to it (the view is then empty), so the view never points past the inner bytes.
//
// Threads: like any Buffer; the bytes are not guarded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "zel/buffer.h"

namespace zel {

class OffsetBuffer final : public abi::Buffer {
public:
  OffsetBuffer(std::shared_ptr<abi::Buffer> inner, int32_t offset)
      : inner_(std::move(inner)), offset_(clampedOffset(inner_.get(), offset)) {}

  uint8_t* data() override {
    uint8_t* p = inner_ ? inner_->data() : nullptr;
    return p ? p + offset_ : nullptr;
  }
  const uint8_t* constData() const override {
    const uint8_t* p = inner_ ? inner_->constData() : nullptr;
    return p ? p + offset_ : nullptr;
  }
  size_t size() const override {
    const size_t n = inner_ ? inner_->size() : 0;
    return n > static_cast<size_t>(offset_) ? n - static_cast<size_t>(offset_) : 0;
  }
  int32_t offset() const { return offset_; }

private:
  static int32_t clampedOffset(const abi::Buffer* inner, int32_t offset) {
    if (!inner || offset <= 0) return 0;
    return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(offset), inner->size()));
  }

  std::shared_ptr<abi::Buffer> inner_;
  int32_t offset_;
};

}  // namespace zel
