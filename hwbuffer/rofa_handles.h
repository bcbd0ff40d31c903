// What the interop C table's opaque handles are: each a heap-allocated shared pointer (possibly empty).
//
// Threads: as the handle's user. Ownership: the handle owns its shared pointer; the table's release
// entries delete it.
#pragma once

#include <memory>

#include "zel/native_video_buffer.h"
#include "zel/rofa_api.h"

namespace zel {

inline std::shared_ptr<abi::NativeVideoBufferPool>* poolOfHandle(RofaPool* handle) {
  return reinterpret_cast<std::shared_ptr<abi::NativeVideoBufferPool>*>(handle);
}
inline std::shared_ptr<abi::NativeVideoBuffer>* bufferOfHandle(RofaBuffer* handle) {
  return reinterpret_cast<std::shared_ptr<abi::NativeVideoBuffer>*>(handle);
}

}  // namespace zel
