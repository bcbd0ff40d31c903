/*
 * Keeps four registration pointers in atomics and runs those that are set, once per process, under
 * a once_flag. The setter has to come before that run: a pointer stored later is not called. A
 * thread-local flag lets code reached from a registration tell that it runs inside one.
 */
#include "render/builtin_renderers.h"

#include <atomic>
#include <mutex>

namespace zel {
namespace {
// Constant-initialised: the load sequence may run before other static objects.
std::atomic<void (*)()> g_openGL{nullptr};
std::atomic<void (*)()> g_d3d11{nullptr};
std::atomic<void (*)()> g_d3d12{nullptr};
std::atomic<void (*)()> g_vulkan{nullptr};
thread_local bool t_registering = false;
}  // namespace

void setBuiltinRendererRegistrations(const BuiltinRendererRegistrations& r) {
  g_openGL.store(r.openGL);
  g_d3d11.store(r.d3d11);
  g_d3d12.store(r.d3d12);
  g_vulkan.store(r.vulkan);
}

void registerBuiltinRenderersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    t_registering = true;
    for (std::atomic<void (*)()>* slot : {&g_openGL, &g_d3d11, &g_d3d12, &g_vulkan}) {
      if (void (*registration)() = slot->load()) registration();
    }
    t_registering = false;
  });
}

bool registeringBuiltinRenderers() { return t_registering; }

}  // namespace zel
