#include "core/buffer_pool_registration.h"

#include <atomic>
#include <mutex>

namespace zel {
namespace {
std::atomic<void (*)()> g_registration{nullptr};
}

void setBuiltinBufferPoolRegistration(void (*registration)()) { g_registration.store(registration); }

void registerBuiltinBufferPoolsOnce() {
  // The built-in registrations go through registerOnce, which comes back here: that thread goes on.
  static thread_local bool registering = false;
  if (registering) return;
  static std::once_flag once;
  std::call_once(once, [] {
    registering = true;
    if (void (*registration)() = g_registration.load()) registration();
    registering = false;
  });
}

}  // namespace zel
