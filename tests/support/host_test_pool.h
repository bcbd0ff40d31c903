// A small native buffer pool for tests: its buffers keep their planes in host memory and map to host
// memory only. Counters let tests see what the pool base did.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "zel/native_video_buffer.h"
#include "zel/video_format.h"

namespace zel::test {

class HostTestBuffer : public abi::NativeVideoBuffer {
 public:
  explicit HostTestBuffer(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~HostTestBuffer() override {
    if (destroyed_) ++*destroyed_;
  }

  // Planes of the format at its own bytes per line (or the given strides), filled with fill + plane.
  void allocate(const abi::VideoFormat& f, int w, int h, const int* strides = nullptr, uint8_t fill = 0x10) {
    format_ = f;
    result_ = {};
    width_ = w;
    height_ = h;
    size_t total = 0;
    size_t offsets[4] = {};
    for (int i = 0; i < f.planeCount(); ++i) {
      strides_[i] = (strides && strides[i]) ? strides[i] : f.bytesPerLine(w, i);
      offsets[i] = total;
      total += static_cast<size_t>(strides_[i]) * f.height(h, i);
    }
    bytes_.assign(total, 0);
    for (int i = 0; i < f.planeCount(); ++i) {
      std::memset(bytes_.data() + offsets[i], fill + i, static_cast<size_t>(strides_[i]) * f.height(h, i));
      result_.planes[i] = bytes_.data() + offsets[i];
    }
  }

  void* map(Type target, abi::MapParameter* param) override {
    if (target != HostMemory || failMaps || !param) return nullptr;
    ++maps;
    param->format = format_.format();
    param->width[0] = width_;
    param->height[0] = height_;
    for (int i = 0; i < 4; ++i) param->stride[i] = i < format_.planeCount() ? strides_[i] : 0;
    return &result_;
  }
  void unmap(Type target) override {
    if (target == HostMemory) ++unmaps;
  }

  uint8_t* plane(int i) { return result_.planes[i]; }

  std::atomic<int> maps{0};
  std::atomic<int> unmaps{0};
  std::atomic<bool> inUse{false};  // set by stress tests while a thread holds the buffer
  bool failMaps = false;

 private:
  std::atomic<int>* destroyed_;
  abi::VideoFormat format_;
  int width_ = 0, height_ = 0;
  int strides_[4] = {};
  abi::HostMapResult result_;
  std::vector<uint8_t> bytes_;
};

class HostTestPool : public abi::NativeVideoBufferPool {
 public:
  // destroyedCounter: where buffer deletions are counted when they may outlive the pool.
  explicit HostTestPool(int tag = 0, std::atomic<int>* destroyedCounter = nullptr)
      : tag(tag), destroyedCounter_(destroyedCounter ? destroyedCounter : &destroyed) {}

  std::shared_ptr<abi::NativeVideoBuffer> getBuffer(const abi::VideoFormat& f, int w, int h,
                                                    int* const strides) override {
    auto buffer = getTracked();
    if (buffer) static_cast<HostTestBuffer*>(buffer.get())->allocate(f, w, h, strides);
    return buffer;
  }
  std::shared_ptr<abi::NativeVideoBuffer> getBuffer(void*, std::function<void()> release) override {
    if (release) release();
    return {};
  }
  using abi::NativeVideoBufferPool::getTracked;

  const int tag;
  std::atomic<int> created{0};
  std::atomic<int> recycled{0};
  std::atomic<int> destroyed{0};  // buffers of this pool deleted
  bool createNothing = false;

 private:
  abi::NativeVideoBuffer* createBuffer() override {
    if (createNothing) return nullptr;
    ++created;
    return new HostTestBuffer(destroyedCounter_);
  }
  void recycleBuffer(abi::NativeVideoBuffer*) override { ++recycled; }

  std::atomic<int>* destroyedCounter_;
};

}  // namespace zel::test
