#include "hwbuffer/import_pool_kind.h"

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "hwbuffer/rofa_buffer_pool.h"
#include "zel/log.h"

namespace zel {
namespace {

// Whether the registry's entry makes pools of pool's class. The class an entry made is kept, so that a
// pool of it is recognised without making another; a pool of any other class makes one to compare with
// (the entry may have been replaced since).
bool madeByEntry(const abi::NativeVideoBufferPool& pool, const char* entry) {
  static std::mutex mutex;
  static std::map<std::string, std::type_index> seen;
  const std::type_index type(typeid(pool));
  {
    const std::lock_guard lock(mutex);
    const auto it = seen.find(entry);
    if (it != seen.end() && it->second == type) return true;
  }
  const std::shared_ptr<abi::NativeVideoBufferPool> probe = abi::NativeVideoBufferPool::create(entry);
  if (!probe) return false;
  const std::type_index made(typeid(*probe));
  const std::lock_guard lock(mutex);
  seen.insert_or_assign(entry, made);
  return made == type;
}

}  // namespace

bool poolTakesKind(const abi::NativeVideoBufferPool& pool, const PoolKind& kind) {
  if (kind.ownClass || (kind.rofaType && isRofaPoolOfType(pool, kind.rofaType)) ||
      (kind.entry && madeByEntry(pool, kind.entry)))
    return true;
  std::clog << abi::LogLevel::Warning << "VideoFrame::from: the pool given is not a " << kind.text << " buffer pool"
            << std::endl;
  return false;
}

}  // namespace zel
