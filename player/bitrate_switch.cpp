// Bitrate switches: the switch delay, the gapless switch and its position poller, the single-connection
// switch and its watcher, the answers of both (exactly one each) and their cancelling.
//
// The callbacks given to setNext run on the thread on which the next controller reports the end of its
// preparation, one of its readers' threads. They never take the engine there (its last release would
// destroy that reader's controller on the reader's own thread): the waiting threads they start lock the
// engine's weak reference themselves.
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "player/media_player_private.h"
#include "core/own_thread.h"
#include "core/time_units.h"
#include "zel/log.h"

namespace zel::abi {

namespace {

// Sets roughly how long after the target position, or after a cancel, a waiting thread notices it.
constexpr std::chrono::milliseconds kPollInterval(10);
constexpr SeekFlag kSingleConnectionFlags = SeekFlag::FromStart | SeekFlag::Fast | SeekFlag::BufferedFirst;

using Answer = std::shared_ptr<zel::SwitchAnswer>;

// The callback a switch gives setNext: a failed preparation ends the switch with false; otherwise wait
// runs with the position reached, on a thread of its own.
MediaPlayer::NextCallback whenPrepared(Answer answer, const char* what, std::function<void(int64_t)> wait) {
  // This runs on a reader's thread and must not wait there: a failure is answered in place, while
  // the polling loop moves to a thread of its own.
  return [answer = std::move(answer), what, wait = std::move(wait)](int64_t target) {
    if (target < 0) {
      std::clog << LogLevel::Debug << __PRETTY_FUNCTION__ << " failed" << std::endl;
      answer->give(false);
      return;
    }
    runOnOwnThread(what, [wait, target] { wait(target); });
  };
}

}  // namespace

// Half of what is buffered, or 2000 from 10000 upwards. The unsigned cast turns a negative buffer
// into a huge number, which also gets 2000: 6000 gives 3000, 9999 gives 4999, -1 gives 2000.
int64_t MediaPlayer::switchDelay(int64_t bufferedMs) {
  return static_cast<uint64_t>(bufferedMs) > 9999 ? 2000 : bufferedMs / 2;
}

// The list is changed under mutex_, but superseded switches are answered after its release and on
// other threads, since their callbacks belong to the application and might call back into the
// player. With replacing false a running switch goes on undisturbed.
std::shared_ptr<zel::SwitchAnswer> MediaPlayer::Private::addSwitch(SwitchCallback callback, bool replacing) {
  auto answer = std::make_shared<zel::SwitchAnswer>(std::move(callback));
  std::vector<Answer> superseded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(switches_, [](const Answer& a) { return a->over(); });
    if (replacing)
      for (const Answer& a : switches_)
        if (a->pending()) {
          a->supersede();
          superseded.push_back(a);
        }
    switches_.push_back(answer);
  }
  for (Answer& a : superseded) answerLater(std::move(a));
  return answer;
}

// The entries stay in the list; the next addSwitch removes those that are over.
void MediaPlayer::Private::supersedeSwitches() {
  std::vector<Answer> superseded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Answer& a : switches_)
      if (a->pending()) {
        a->supersede();
        superseded.push_back(a);
      }
  }
  for (Answer& a : superseded) answerLater(std::move(a));
}

void MediaPlayer::Private::answerLater(std::shared_ptr<zel::SwitchAnswer> answer) {
  runOnOwnThread("bitrate switch answer", [answer = std::move(answer)] { answer->give(false); });
}

// The list is taken out under the lock and answered outside it, on the calling thread, so a
// callback that starts another switch does not meet a locked mutex.
void MediaPlayer::cancelSwitches() {
  std::vector<Answer> all;
  {
    std::lock_guard<std::mutex> lock(d_->mutex_);
    all.swap(d_->switches_);
  }
  for (const Answer& a : all) a->give(false);
}

void MediaPlayer::gaplessSwitch(const std::string& url, int64_t delayMs, SwitchCallback callback, SeekFlag flags) {
  if (url.empty()) {
    std::clog << LogLevel::Warning << "bitrate switch: no url, nothing to switch to" << std::endl;
    Private::answerLater(d_->addSwitch(std::move(callback), false));
    return;
  }
  const int64_t buffer = buffered(nullptr);
  // Only a negative delay asks for the derived one; 0 switches as soon as the new media is ready.
  if (delayMs < 0) delayMs = switchDelay(buffer);
  std::clog << LogLevel::Debug << "zel::abi::MediaPlayer::Private::getSwitchBitrateDelay: " << delayMs
            << ", buffered: " << buffer << "ms" << std::endl;
  std::weak_ptr<MediaPlayer> self = weak_from_this();
  if (self.expired())
    std::clog << LogLevel::Warning << "bitrate switch: the engine is not shared, the switch cannot complete"
              << std::endl;
  // Earlier switches are superseded before replaceNext queues the new media, so that an older
  // waiting thread finds its answer no longer pending and stops.
  Answer answer = d_->addSwitch(std::move(callback), true);

  // The engine is locked afresh for each check and let go before the sleep and before the answer,
  // so this thread does not keep it alive while it waits. The pending test comes before the
  // position test because a superseded switch must not unload the media.
  auto poll = [self, answer](int64_t target) {
    for (bool first = true;; first = false) {
      std::shared_ptr<MediaPlayer> engine = self.lock();
      if (!engine) {
        std::clog << LogLevel::Debug << "bitrate switch: player was destroyed" << std::endl;
        answer->give(false);
        return;
      }
      if (!answer->pending()) {
        std::clog << LogLevel::Debug << "bitrate switch: cancelled or superseded" << std::endl;
        engine.reset();
        answer->give(false);
        return;
      }
      const int64_t now = engine->position();
      if (first)
        std::clog << LogLevel::Debug << "new bit rate media is loaded @" << target << "ms (now: " << now << "ms)"
                  << std::endl;
      if (now >= target) {
        engine->unload();
        engine.reset();
        answer->give(true);
        return;
      }
      engine.reset();
      std::this_thread::sleep_for(kPollInterval);
    }
  };
  // At position 30000 with 6000 buffered the derived delay is 3000 and the switch falls at 33000;
  // the saturated sum keeps a huge delay from wrapping round to an early position.
  replaceNext(url, zel::addSaturated(position(), delayMs), whenPrepared(answer, "bitrate switch", poll), flags);
}

// Unlike the gapless switch, this one unloads the current media at once instead of when the target
// is reached. The return value says only that a switch was started; its outcome goes to the
// callback.
bool MediaPlayer::switchSingleConnection(const std::string& url, SwitchCallback callback,
                                         std::function<void()> stopCurrent) {
  if (url.empty()) {
    std::clog << LogLevel::Warning << "single connection bitrate switch: no url, nothing to switch to" << std::endl;
    Private::answerLater(d_->addSwitch(std::move(callback), false));
    return false;
  }
  int64_t start = position();
  std::clog << LogLevel::Debug << "zel::abi::Player::switchBitrateSingleConnection current position: " << start
            << std::endl;
  if (state() != State::Stopped) {
    const int64_t buffer = buffered(nullptr);
    const int64_t delay = switchDelay(buffer);
    std::clog << LogLevel::Debug << "zel::abi::Player::Private::getSwitchBitrateDelay: " << delay
              << ", buffered: " << buffer << "ms" << std::endl;
    start = zel::addSaturated(start, delay);
  } else {
    // An earlier single-connection switch unloaded the current media and its swap is still due.
    std::clog << LogLevel::Debug << "previous switchBitrate is not finished" << std::endl;
  }
  // Read before replaceNext overwrites them, so that watch can queue this entry again after the
  // switch.
  const int64_t previousPosition = nextPosition();
  const std::string previousUrl = nextUrl();
  std::weak_ptr<MediaPlayer> self = weak_from_this();
  Answer answer = d_->addSwitch(std::move(callback), true);

  auto watch = [self, answer, stopCurrent = std::move(stopCurrent), url, previousPosition,
                previousUrl](int64_t target) {
    std::shared_ptr<MediaPlayer> engine = self.lock();  // held for the whole watch
    if (!engine) {
      std::clog << LogLevel::Debug << __PRETTY_FUNCTION__ << " before waiting: player was destroyed" << std::endl;
      answer->give(false);
      return;
    }
    std::clog << LogLevel::Debug << "[single connection bit rate switch]: new bit rate media is loaded @" << target
              << "ms (now: " << engine->position() << "ms)" << std::endl;
    // Waiting goes on while the position is short of the target, and also while the player is
    // stopped with media loading or loaded. A negative position does not count as short of it.
    for (;;) {
      if (!answer->pending()) {
        std::clog << LogLevel::Debug << "switchBitrateSingleConnection cancelled or superseded" << std::endl;
        engine.reset();
        answer->give(false);
        return;
      }
      const int64_t now = engine->position();
      if (now < target && now >= 0) {
        std::clog << LogLevel::Debug << "waiting for position: " << target << " now: " << now << std::endl;
      } else if (engine->state() == State::Stopped &&
                 test(engine->mediaStatus(), MediaStatus::Loading | MediaStatus::Loaded)) {
        std::clog << LogLevel::Debug << "previus media is finished. waiting for new media from position: " << target
                  << " now: " << now << std::endl;
      } else {
        break;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    // A next url still queued and a current url other than the new one mean that the new media has
    // not taken over yet.
    if (!engine->nextUrl().empty() && engine->url() != url) {
      std::clog << LogLevel::Debug << "stop current bitrate media " << std::endl;
      if (stopCurrent) stopCurrent();
    }
    answer->give(true);
    // The displaced entry returns only if nothing else was queued in the meantime and there is a
    // current media for it to follow.
    if (previousPosition >= 0 && !previousUrl.empty() && engine->nextPosition() < 0 && !engine->url().empty())
      engine->replaceNext(previousUrl, previousPosition, nullptr, kSingleConnectionFlags);
    std::clog << LogLevel::Debug << "switchBitrateSingleConnection done" << std::endl;
  };
  // The new media is queued before the unload, so the player already has something to go on with
  // when the current media ends.
  replaceNext(url, start, whenPrepared(answer, "single connection bitrate switch", watch), kSingleConnectionFlags);
  unload();
  return true;
}

}  // namespace zel::abi
