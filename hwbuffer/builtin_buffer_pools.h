// The built-in native buffer pools and their one-time registration.
#pragma once

#include <cstddef>

namespace zel {

// One built-in pool family and the function that registers it (null while the pool is not built).
struct BuiltinBufferPool {
  const char* name;
  void (*registration)();
};

// The fixed registration order: interop-library pools first, "Compressed" last.
extern const BuiltinBufferPool kBuiltinBufferPools[];
extern const size_t kBuiltinBufferPoolCount;

// Calls the registrations of the list in order, skipping null entries.
void runBufferPoolRegistrations(const BuiltinBufferPool* pools, size_t count);
// Runs the built-in registrations in order. The load sequence hands it to core, which runs it once on the
// first pool query or creation.
void registerBuiltinBufferPools();

}  // namespace zel
