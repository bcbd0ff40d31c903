// The snapshot answer of a presenter: turns an application callback that names a file into the
// renderer's snapshot callback, which writes the picture there and reports the outcome as the event
// "snapshot" (error 0 and the path; -1 and "capture error" when the grab failed; the last error (-1 when
// the writer left none) and "encode snapshot error: ..." when writing failed; error 0 and no detail for
// an empty path).
//
// Threads: the returned callback runs on the renderer's snapshot thread, also for a failed grab; it calls
// both given functions there.
// Ownership: the returned callback holds copies of both functions.
#pragma once

#include <functional>
#include <string>

#include "zel/media_types.h"
#include "zel/video_renderer.h"

namespace zel {

using SnapshotPathCallback = std::function<std::string(const abi::SnapshotRequest*, double)>;
using SnapshotEventSink = std::function<void(const abi::MediaEvent&)>;

abi::VideoRenderer::SnapshotCallback snapshotSavingCallback(SnapshotPathCallback pathCallback,
                                                           SnapshotEventSink events);

}  // namespace zel
