// Whether a pool an application hands to VideoFrame::from takes resources of one kind: the kind's own
// pool class, or the interop pool "ROFA." + that type, which passes the resource on to an inner pool of
// the kind. Any other pool would read the resource as a record of its own kind.
//
// Threads: any; reads nothing shared.
#pragma once

#include "zel/native_video_buffer.h"

namespace zel {

// ownClass: the pool is of the kind's own class; rofaType: the kind's interop type name, or null when the
// interop pool cannot take the caller's record; kindText: the kind in the log line of a refusal.
bool poolTakesKind(const abi::NativeVideoBufferPool& pool, bool ownClass, const char* rofaType,
                   const char* kindText);

}  // namespace zel
