/*
 * Hands out video buffers that return to their pool when the last reference goes, and creates
 * pools by registered name. getTracked takes an idle buffer or a new one and wraps it in a
 * shared_ptr whose deleter pushes it back on the list, which runs recycleBuffer first. The
 * defaults here do nothing or give null, so a pool is useful only once a derived class supplies
 * buffers.
 */
#include "zel/native_video_buffer.h"

#include <cstring>
#include <iostream>
#include <unordered_map>

#include "core/ascii_text.h"
#include "core/buffer_pool_registration.h"
#include "core/config.h"
#include "core/format_string.h"
#include "core/mpmc_pool.h"
#include "zel/log.h"
#include "zel/registry.h"

namespace zel::abi {
namespace {

FactoryRegistry<NativeVideoBufferPool::Factory>& poolRegistry() {
  // Never destroyed: threads may outlive exit.
  static auto& registry = *new FactoryRegistry<NativeVideoBufferPool::Factory>();
  return registry;
}

constexpr char kInteropPrefix[] = "ROFA.";
// sizeof counts the terminating zero, hence the - 1: 5 characters are stripped.
constexpr size_t kInteropPrefixLength = sizeof(kInteropPrefix) - 1;

}  // namespace

class NativeVideoBufferPool::Reuse final : public mpmc_pool<NativeVideoBuffer, 16> {
 public:
  using mpmc_pool::mpmc_pool;
};

NativeVideoBuffer::~NativeVideoBuffer() = default;
void NativeVideoBuffer::unmap(Type) {}
bool NativeVideoBuffer::present() { return false; }
bool NativeVideoBuffer::refCounted() const { return true; }
NativeVideoBuffer::Type NativeVideoBuffer::type() { return Native; }

NativeVideoBufferPool::NativeVideoBufferPool()
    : reuse_(std::make_shared<Reuse>([](NativeVideoBuffer* b) { delete b; })) {
  // The hook holds a bare this, so a push is valid only while the pool is alive; the deleter made
  // in getTracked has to ensure that.
  reuse_->setPutBackHook([this](NativeVideoBuffer* b) { recycleBuffer(b); });
  std::clog << LogLevel::Debug << zel::formatString("%p %s", static_cast<void*>(this), __PRETTY_FUNCTION__)
            << std::endl;
}

NativeVideoBufferPool::~NativeVideoBufferPool() {
  std::clog << LogLevel::Debug << zel::formatString("%p %s", static_cast<void*>(this), __PRETTY_FUNCTION__)
            << std::endl;
  // Buffers still idle in the list are deleted with it; ones still out are deleted when released.
  reuse_.reset();
}

void NativeVideoBufferPool::setNativeResource(const char*, const void*) {}
void* NativeVideoBufferPool::nativeResource(const char*) { return nullptr; }

std::shared_ptr<NativeVideoBuffer> NativeVideoBufferPool::getBuffer(const VideoFormat&, int, int, int* const) {
  return {};
}

NativeVideoBuffer* NativeVideoBufferPool::createBuffer() { return nullptr; }
void NativeVideoBufferPool::recycleBuffer(NativeVideoBuffer*) {}

std::shared_ptr<NativeVideoBuffer> NativeVideoBufferPool::getTracked() {
  NativeVideoBuffer* buffer = reuse_->get([this] { return createBuffer(); });
  if (!buffer) return {};
  // The weak reference makes a buffer released after its pool died a plain delete, not a use of the
  // dead pool. Pools that are not owned by a shared_ptr have none and must outlive their buffers.
  std::weak_ptr<NativeVideoBufferPool> weakPool = weak_from_this();
  // Recorded now because an expired weak reference looks the same later whether the pool died or
  // was never owned by a shared_ptr. The deleter needs to tell the two apart.
  const bool sharedPool = !weakPool.expired();
  Reuse* list = reuse_.get();
  return std::shared_ptr<NativeVideoBuffer>(buffer, [weakPool, sharedPool, list](NativeVideoBuffer* b) {
    if (!sharedPool) {
      list->push(b);
      return;
    }
    // The locked pointer keeps the pool, and with it the list and its hook, alive during the push.
    // It may be the last reference, in which case the pool is destroyed on the releasing thread.
    if (std::shared_ptr<NativeVideoBufferPool> pool = weakPool.lock()) {
      pool->reuse_->push(b);
      return;
    }
    delete b;
  });
}

bool NativeVideoBufferPool::registerOnce(const char* name, Factory&& factory) {
  zel::registerBuiltinBufferPoolsOnce();
  // A null name is registered as the empty string, since a std::string must not be built from
  // null.
  return poolRegistry().registerOnce(name ? name : "", std::move(factory));
}

const std::vector<std::string>& NativeVideoBufferPool::registered() {
  zel::registerBuiltinBufferPoolsOnce();
  return poolRegistry().names();
}

std::shared_ptr<NativeVideoBufferPool> NativeVideoBufferPool::create(const char* name) {
  zel::registerBuiltinBufferPoolsOnce();
  const auto& registry = poolRegistry();
  if (registry.names().empty()) return {};
  std::string lookup = name ? name : registry.names().front();
  // The prefix is toggled, not just added: "ROFA.X" always looks up "X", while "X" looks up
  // "ROFA.X" when rofaEnabled is set and "X" otherwise. The default name taken for a null argument
  // goes through the same step.
  if (startsWith(lookup, kInteropPrefix)) {
    lookup.erase(0, kInteropPrefixLength);
  } else if (zel::globalConfig().rofaEnabled.load()) {
    lookup.insert(0, kInteropPrefix);
  }
  const Factory* factory = registry.find(lookup);
  return (factory && *factory) ? (*factory)() : nullptr;
}

}  // namespace zel::abi
