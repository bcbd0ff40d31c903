// Playback state, prepare, seek and position.
#include "player/media_control_push.h"
#include "player/not_yet_built.h"

namespace zel {

void MediaControlPush::prepare(int64_t, PrepareCallback, abi::SeekFlag) { logNotYetBuilt(this, "prepare"); }

void MediaControlPush::setState(abi::State state) {
  logNotYetBuilt(this, "setState");
  state_ = state;
  render_delay_ = 0;
}

int64_t MediaControlPush::position() const {
  logNotYetBuilt(this, "position");
  return 0;
}

bool MediaControlPush::seek(int64_t, abi::SeekFlag, SeekCallback) {
  logNotYetBuilt(this, "seek");
  return false;
}

float MediaControlPush::setPlaybackRate(float) {
  logNotYetBuilt(this, "setPlaybackRate");
  return rate_;
}

void MediaControlPush::resetPlayback() { logNotYetBuilt(this, "resetPlayback"); }

bool MediaControlPush::onStarted(const std::weak_ptr<abi::FrameReader>&, const abi::MediaInfo*) { return false; }

bool MediaControlPush::onPrepared(const std::weak_ptr<abi::FrameReader>&, const PrepareCallback&,
                                  const abi::MediaInfo*, int64_t, bool*) {
  return false;
}

bool MediaControlPush::onAudioReaderStatus(abi::MediaStatus, abi::MediaStatus) { return true; }

bool MediaControlPush::onAudioReaderEvent(const abi::MediaEvent&) { return false; }

}  // namespace zel
