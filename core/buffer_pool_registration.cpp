#include "core/buffer_pool_registration.h"

#include <atomic>
#include <mutex>

namespace zel {
namespace {
std::atomic<void (*)()> g_registration{nullptr};
}

void setBuiltinBufferPoolRegistration(void (*registration)()) { g_registration.store(registration); }

void registerBuiltinBufferPoolsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (void (*registration)() = g_registration.load()) registration();
  });
}

}  // namespace zel
