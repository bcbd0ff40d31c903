/*
 * Runs a function through the installed hook, or directly without one; the hook sits in a
 * function-local static, so installing it during static initialisation works.
 */
#include "render/surface/ui_thread_dispatch.h"

#include "core/guarded_value.h"

namespace XRS {

namespace {

zel::GuardedValue<UIThreadDispatcher>& installed() {
  static zel::GuardedValue<UIThreadDispatcher> dispatcher;
  return dispatcher;
}

}  // namespace

bool dispatchOnUIThread(void* dispatcher, const std::function<void()>& function) {
  if (!function) return false;
  // False here is the hook's own answer.
  if (const UIThreadDispatcher hook = installed().get()) return hook(dispatcher, function);
  function();
  return true;
}

void setUIThreadDispatcher(UIThreadDispatcher dispatcher) { installed().set(std::move(dispatcher)); }

}  // namespace XRS
