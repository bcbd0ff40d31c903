// The next media: setting it, preparing it (at once or when the current media ends or is unloaded), and
// the swap to it when the current controller stops.
#include <iostream>
#include <utility>
#include <vector>

#include "player/media_player_private.h"
#include "core/own_thread.h"
#include "zel/log.h"

namespace zel::abi {

void MediaPlayer::setNext(const std::string& url, int64_t positionMs, NextCallback callback, SeekFlag flags) {
  // A switch's media would be replaced, or a switch's unload would start this media instead.
  d_->supersedeSwitches();
  replaceNext(url, positionMs, std::move(callback), flags);
}

void MediaPlayer::replaceNext(const std::string& url, int64_t positionMs, NextCallback callback, SeekFlag flags) {
  std::clog << LogLevel::Info << "setNext from " << positionMs << " url: " << url << std::endl;
  if (!url.empty() && positionMs >= 0 && d_->all().size() < 2) d_->addControl();
  // The next controller may be the one a swap has just left, whose media is being released.
  d_->waitForReleases();
  Control* next = d_->next();
  if (next && !d_->nextUrl().empty()) next->unload();
  // A deferred preparation of another url will not happen any more.
  d_->dropPending(url);
  d_->next_position_.exchange(positionMs);
  d_->next_seek_flags_ = flags;
  if (!next) return;
  // The handlers see a url only once the controller has it, and no more while its media changes.
  d_->setNextUrl(std::string());
  next->setMedia(url);
  if (url.empty()) return;
  d_->setNextUrl(url);

  Control::PrepareCallback prepared = [callback = std::move(callback)](int64_t position, bool* flag) {
    if (callback) callback(position);
    if (flag) *flag = false;
    return true;
  };
  const int mode = d_->preload_mode_;
  if (mode == 0) {
    std::clog << LogLevel::Debug << "preload next media from " << positionMs
              << "ms immediately. next control state now: " << static_cast<int>(next->state()) << std::endl;
    next->prepare(positionMs, std::move(prepared), flags);
    return;
  }
  if ((mode & kPreloadAtEnd) && test(d_->current()->mediaStatus(), MediaStatus::End)) {
    next->prepare(positionMs, std::move(prepared), flags);
    return;
  }
  std::lock_guard<std::mutex> lock(d_->mutex_);
  d_->pending_prepare_.emplace(url, std::move(prepared));  // an entry already there keeps its callback
}

int64_t MediaPlayer::nextPosition() const { return d_->next_position_.load(); }

std::string MediaPlayer::nextUrl() const { return d_->nextUrl(); }

void MediaPlayer::Private::dropPending(const std::string& keep) {
  std::vector<Control::PrepareCallback> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pending_prepare_.begin(); it != pending_prepare_.end();) {
      if (it->first == keep) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(it->second));
      it = pending_prepare_.erase(it);
    }
  }
  for (const Control::PrepareCallback& callback : dropped)
    if (callback) callback(-1, nullptr);
}

bool MediaPlayer::Private::preloadOnStatus(MediaStatus newStatus) {
  const int64_t position = next_position_.load();
  Control* n = next();
  if (position < 0 || !n) return true;
  const std::string url = nextUrl();
  if (url.empty()) return true;
  const int mode = preload_mode_;
  if (!(mode & (kPreloadAtEnd | kPreloadOnUnload))) return true;
  const bool unloaded = newStatus == MediaStatus::Unloaded;
  if (!unloaded && !test(newStatus, MediaStatus::End)) return true;
  const SeekFlag flags = next_seek_flags_;
  if (test(newStatus, MediaStatus::Loaded)) {
    std::clog << LogLevel::Debug << "preload next media at current media eof without unload current. from "
              << position << "ms, seek flags: " << static_cast<uint32_t>(flags) << std::endl;
  } else if (unloaded && (mode & kPreloadOnUnload)) {
    std::clog << LogLevel::Debug << "preload next media on current media unloaded. from " << position
              << "ms, seek flags: " << static_cast<uint32_t>(flags) << std::endl;
  } else {
    return true;
  }
  Control::PrepareCallback pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pending_prepare_.find(url);
    if (found != pending_prepare_.end()) {
      pending = std::move(found->second);
      pending_prepare_.erase(found);
    }
  }
  n->prepare(position, std::move(pending), flags);
  return true;
}

void MediaPlayer::Private::switchOnState(State newState) {
  if (newState != State::Stopped || next_position_.load() < 0) return;
  Control* incoming = next();
  if (!incoming) return;
  const std::string incomingUrl = nextUrl();
  if (incomingUrl.empty()) return;
  // This report claims the switch: a second Stopped report finds no next media.
  if (next_position_.exchange(-1) < 0) return;
  std::shared_ptr<Activity> active = enter();
  if (!active) return;
  // The engine swaps at once, so that every operation from here on sees the new current controller.
  Control* outgoing = nullptr;
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (controls_.size() < 2 || controls_[1].get() != incoming) return;
    std::swap(controls_[0], controls_[1]);
    current_ = controls_[0].get();
    outgoing = controls_[1].get();
    url_ = incomingUrl;
    next_url_.clear();  // the old media is released
    changed = media_changed_cb_;
  }
  {
    std::lock_guard<std::mutex> lock(release_mutex_);
    ++releases_;
  }
  // The controllers are told on a thread of their own: this report comes on a thread of the old
  // controller's reader, which releasing its media stops.
  // The changed callback runs while the swap still counts as active: once the destructor has returned, no
  // callback of the engine runs any more.
  runOnOwnThread("media switch", [this, active, outgoing, incoming, changed]() mutable {
    finishSwap(outgoing, incoming, changed);
    if (changed) changed();
    active.reset();
  });
}

void MediaPlayer::Private::finishSwap(Control* outgoing, Control* incoming, const std::function<void()>& changed) {
  dropPending(std::string());  // the new media plays without the preparation still deferred
  outgoing->setMedia(std::string());
  {
    std::lock_guard<std::mutex> lock(release_mutex_);
    --releases_;
  }
  released_.notify_all();
  incoming->setState(State::Running);
  if (changed)
    std::clog << LogLevel::Debug << this << " " << __PRETTY_FUNCTION__ << "@" << __LINE__ << " start media_change_cb"
              << std::endl;
}

bool MediaPlayer::Private::waitForReleases() {
  std::unique_lock<std::mutex> lock(release_mutex_);
  if (released_.wait_for(lock, kReleaseWait, [this] { return releases_ == 0; })) return true;
  std::clog << LogLevel::Warning << "media player: the previous media is still being released; going on" << std::endl;
  return false;
}

}  // namespace zel::abi
