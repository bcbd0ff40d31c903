// Whether a pool an application hands to VideoFrame::from takes resources of one kind: the kind's own
// pool class, the interop pool "ROFA." + that type (it passes the resource on to an inner pool of the
// kind), or a pool of the class the registry's entry for the kind makes (an application's pool registered
// under that name, handed back by an earlier import). Any other pool would read the resource as a record
// of its own kind.
//
// Threads: any. The class last seen from each entry is kept under a lock of its own.
#pragma once

#include "zel/native_video_buffer.h"

namespace zel {

struct PoolKind {
  bool ownClass = false;        // the pool is of the kind's own class
  const char* rofaType = nullptr;  // the kind's interop type name; null when that pool cannot take the record
  const char* entry = nullptr;  // the registry name the import takes new pools from; null when it takes none
  const char* text = "";        // the kind in the log line of a refusal
};

// True when pool takes resources of kind; false with a log line otherwise.
bool poolTakesKind(const abi::NativeVideoBufferPool& pool, const PoolKind& kind);

}  // namespace zel
