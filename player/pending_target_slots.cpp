// The property targets and subtitle queries until they land.
#include "player/media_control_push.h"
#include "player/not_yet_built.h"

namespace zel {

void MediaControlPush::onFrame(SubtitleFrameCallback callback) {
  // Declared before the lock, so the replaced callback is destroyed after the mutex is released:
  // destroying its captures may run code that needs the mutex.
  SubtitleFrameCallback old;
  std::lock_guard lock(subtitle_cb_mutex_);
  old = std::exchange(subtitle_cb_, std::move(callback));
}

SubtitleRenderer::Text MediaControlPush::subtitleText(double, int) {
  logNotYetBuilt(this, "subtitleText");
  return {};
}

// Answers that there are no images and leaves the set untouched; unlike subtitleText it logs
// nothing.
bool MediaControlPush::getSubtitleImages(abi::SubImageSet*, double) { return false; }

void MediaControlPush::outputSizeChanged(int width, int height) {
  output_width_ = width;
  output_height_ = height;
}

void MediaControlPush::setProperty(const std::string&, const std::string&, const std::string&) {
  logNotYetBuilt(this, "setProperty");
}

}  // namespace zel
