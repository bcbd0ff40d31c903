// The controller's property targets and its subtitle renderer: switches of the controller itself
// ("video", "control"), properties of the subtitle renderer and of readers, kept for those made later.
#include <utility>

#include "player/media_control_push.h"

namespace zel {

namespace {

// Routes each property by its target: to switches held in the controller itself, to the subtitle
// renderer, or to the readers. Renderer and reader properties are also stored, and
// subtitleRenderer and applyStoredProperties replay them on objects made later. The subtitle
// queries work on a shared pointer copied under subtitle_mutex_, so a forced replacement cannot
// destroy the renderer during a call.
constexpr const char* kVideoTarget = "video";
constexpr const char* kControlTarget = "control";
constexpr const char* kSubtitleTarget = "subtitle";
constexpr const char* kEveryReader = "reader";

}  // namespace

void MediaControlPush::onFrame(SubtitleFrameCallback callback) {
  // Declared before the lock so that it is destroyed after it: the old callback's captures are
  // released without subtitle_cb_mutex_ held.
  SubtitleFrameCallback old;
  std::lock_guard lock(subtitle_cb_mutex_);
  old = std::exchange(subtitle_cb_, std::move(callback));
}

void MediaControlPush::setProperty(const std::string& target, const std::string& key, const std::string& value) {
  if (target == kVideoTarget) {
    const bool on = propertySwitchOn(value);
    if (key == "cc") {
      cc_enabled_ = on;
    } else if (key == "subtitle") {
      // This key carries cc along with it, while the cc key leaves subtitle_enabled_ alone.
      subtitle_enabled_ = on;
      cc_enabled_ = on;
    }
    return;
  }
  if (target == kControlTarget) {
    if (key == "avsync.audio") {
      avsync_audio_ = propertySwitchOn(value);
      avsync_audio_set_ = true;
    }
    return;
  }
  const PropertyTarget stored = normalizePropertyTarget(target, key);
  if (stored.target == kSubtitleTarget) {
    // Stored and the renderer taken under one lock, so a renderer made meanwhile gets the value either way.
    std::shared_ptr<SubtitleRenderer> renderer;
    {
      std::lock_guard lock(subtitle_mutex_);
      target_props_.store(stored.target, stored.key, value);
      renderer = subtitle_renderer_;
    }
    if (renderer) renderer->set(stored.key, value);
  } else {
    target_props_.store(stored.target, stored.key, value);
  }
  const bool everyReader = stored.target == kEveryReader;
  // The value is stored before this walk, so a reader that joins too late for it can still get it
  // from applyStoredProperties.
  for (const ReaderHandle& r : readerSet())
    if (everyReader || stored.target == r->name()) r->set(stored.key, value);
}

void MediaControlPush::applyStoredProperties(abi::FrameReader& reader) const {
  target_props_.applyTo(kEveryReader, reader);
  // Applied second, so that for the same key a value stored under the reader's own name wins over
  // the one for every reader.
  target_props_.applyTo(reader.name(), reader);
}

std::shared_ptr<SubtitleRenderer> MediaControlPush::subtitleRenderer(bool force) {
  std::shared_ptr<SubtitleRenderer> released;  // an older renderer goes after the lock
  std::lock_guard lock(subtitle_mutex_);
  if (subtitle_renderer_ && !force) return subtitle_renderer_;
  std::shared_ptr<SubtitleRenderer> made = makeSubtitleRenderer();
  // Fonts and stored properties go in before the renderer is published, so other threads never get
  // a half-configured one.
  for (const auto& [name, data] : fonts_) made->addFont(name, data);
  target_props_.applyTo(kSubtitleTarget, *made);
  released = std::exchange(subtitle_renderer_, made);
  return made;
}

std::shared_ptr<SubtitleRenderer> MediaControlPush::currentSubtitleRenderer() {
  std::lock_guard lock(subtitle_mutex_);
  return subtitle_renderer_;
}

SubtitleRenderer::Text MediaControlPush::subtitleText(double seconds, int flags) {
  const std::shared_ptr<SubtitleRenderer> renderer = currentSubtitleRenderer();
  if (!renderer) return {};
  // With seconds at -1, cc off and video_time_ at 12.5, the text for 12.5 is returned. With both
  // switches on, the negative time reaches the renderer unchanged.
  if (seconds < 0 && (!cc_enabled_ || !subtitle_enabled_)) seconds = video_time_;
  return renderer->text(seconds, flags);
}

bool MediaControlPush::getSubtitleImages(abi::SubImageSet* images, double seconds) {
  // Once cc_seen_ is set, the cc switch alone decides; until then the subtitle switch does.
  const bool shown = cc_seen_ ? cc_enabled_.load() : subtitle_enabled_.load();
  if (!shown || !images) return false;
  const std::shared_ptr<SubtitleRenderer> renderer = currentSubtitleRenderer();
  if (!renderer) return false;
  std::optional<abi::SubImageSet> set = renderer->images(seconds);
  if (!set || set->images.empty()) return false;
  *images = std::move(*set);
  return true;
}

void MediaControlPush::outputSizeChanged(int width, int height) {
  // Recorded ahead of the renderer check, so the size is kept even when there is no renderer yet.
  output_width_ = width;
  output_height_ = height;
  const std::shared_ptr<SubtitleRenderer> renderer = currentSubtitleRenderer();
  if (!renderer) return;
  renderer->setSize(video_width_, video_height_, width, height);
  if (subtitle_enabled_) renderer->requestRender(video_time_);
}

}  // namespace zel
