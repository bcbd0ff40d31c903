/*
 * Wraps two application functions in one closure: the first names a path for a captured picture, a
 * frame built around the request's pixels is encoded to it, and the second receives one event at
 * the end of the call, whichever branch ran.
 */
#include "render/snapshot_event.h"

#include <utility>

#include "zel/log.h"

namespace zel {

abi::VideoRenderer::SnapshotCallback snapshotSavingCallback(SnapshotPathCallback pathCallback,
                                                           SnapshotEventSink events) {
  return [pathCallback = std::move(pathCallback), events = std::move(events)](const abi::SnapshotRequest* request,
                                                                              double timestamp) {
    abi::MediaEvent event;
    event.category = "snapshot";
    if (!request) {
      // A failed grab still reaches the path callback, with a null request; the path it returns is
      // ignored.
      if (pathCallback) pathCallback(nullptr, timestamp);
      event.error = -1;
      event.detail = "capture error";
    } else if (pathCallback) {
      const std::string path = pathCallback(request, timestamp);
      if (!path.empty()) {
        abi::VideoFrame frame(request->width, request->height, abi::VideoFormat(abi::PixelFormat(request->format)));
        frame.addBuffer(request->data, 0);
        if (frame.save(path.c_str(), nullptr, -1.0f)) {
          event.detail = path;
        } else {
          std::string detail;
          event.error = abi::getError(&detail);
          if (event.error == 0) event.error = -1;  // a failure never reads as success
          event.detail = "encode snapshot error: " + detail;
        }
      }
    }
    if (events) events(event);
  };
}

}  // namespace zel
