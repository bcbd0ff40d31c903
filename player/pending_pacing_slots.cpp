// The pacing operations until the playback clock lands.
#include "player/media_control_push.h"
#include "player/not_yet_built.h"

namespace zel {

void MediaControlPush::setFrameRate(float fps) { frame_rate_ = fps; }

void MediaControlPush::onSync(SyncCallback callback, int intervalMs) {
  SyncCallback old;
  std::lock_guard lock(sync_cb_mutex_);
  sync_interval_ms_ = callback ? intervalMs : 0;
  old = std::exchange(sync_cb_, std::move(callback));
}

}  // namespace zel
