#include "hwbuffer/import_pool_kind.h"

#include <iostream>

#include "hwbuffer/rofa_buffer_pool.h"
#include "zel/log.h"

namespace zel {

bool poolTakesKind(const abi::NativeVideoBufferPool& pool, bool ownClass, const char* rofaType,
                   const char* kindText) {
  if (ownClass || (rofaType && isRofaPoolOfType(pool, rofaType))) return true;
  std::clog << abi::LogLevel::Warning << "VideoFrame::from: the pool given is not a " << kindText << " buffer pool"
            << std::endl;
  return false;
}

}  // namespace zel
