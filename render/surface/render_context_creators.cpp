#include "render/surface/render_context_creators.h"

#include <array>
#include <mutex>
#include <utility>

namespace XRS {
namespace {

constexpr int kTypes = 5;

struct CreatorTable {
  std::mutex mutex;
  std::array<RenderContextCreator, kTypes + 1> creators;
};

// Reached from the load sequence, so it must not depend on static initialisation order.
CreatorTable& table() {
  static auto* t = new CreatorTable();
  return *t;
}

}  // namespace

RenderContextCreator setRenderContextCreator(int type, RenderContextCreator creator) {
  if (type < 1 || type > kTypes) return {};
  CreatorTable& t = table();
  std::lock_guard lock(t.mutex);
  std::swap(t.creators[type], creator);
  return creator;
}

RenderContextCreator renderContextCreator(int type) {
  if (type < 1 || type > kTypes) return {};
  CreatorTable& t = table();
  std::lock_guard lock(t.mutex);
  return t.creators[type];
}

}  // namespace XRS
