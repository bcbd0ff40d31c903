// MediaPlayer::Private: the engine's record, shared by media_player.cpp (construction and forwarding),
// next_media.cpp (the next-media protocol and the swap) and bitrate_switch.cpp (the switches).
//
// Threads and locks: mutex_ guards controls_, current_, url_, next_url_, media_changed_cb_,
// pending_prepare_ and switches_, and is only ever held to read or change them: controllers are called on copies of the
// pointers, after the mutex is released. next_position_, next_seek_flags_, and preload_mode_ are atomics.
// release_mutex_ guards releases_, the swaps still releasing the old media (setNext waits for them: that
// controller is the next one already). activity_mutex_ guards active_ and closing_: every report the
// engine receives from a controller and every swap counts as active while it runs, and the destructor
// closes the engine and waits for active_ to be 0 before it touches the controllers (removing a
// controller's callback does not wait for a call of it already under way on a reader thread).
// Ownership: controls_ owns the controllers; current_ points into it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "player/media_player.h"
#include "player/switch_answer.h"
#include "zel/callback_list.h"

namespace zel::abi {

class MediaPlayer::Private {
 public:
  explicit Private(ControlFactory factory);
  ~Private();

  // Copies taken under mutex_: the current controller, the next one (null when there is none), all.
  Control* current() const;
  Control* next() const;
  std::vector<Control*> all() const;
  bool isCurrent(const Control* control) const;
  // The url the next controller was given, under mutex_.
  std::string nextUrl() const;
  void setNextUrl(const std::string& url);

  // A new controller with its audio renderer, event forwarding, switch and preload handlers.
  void addControl();
  // Removes the deferred preparations of every url but keep (the empty url: all) and tells their callbacks
  // that the preparation failed (position -1), on the calling thread.
  void dropPending(const std::string& keep);
  // The preload handler (current controller's status reports); always true.
  bool preloadOnStatus(MediaStatus newStatus);
  // The switch handler (current controller's state reports): swaps the controllers at once and hands
  // releasing the old media and starting the new one to a thread of its own.
  void switchOnState(State newState);
  // On the swap thread.
  void finishSwap(Control* outgoing, Control* incoming, const std::function<void()>& changed);
  // Waits (a bounded time) until no swap is releasing the old media, whose controller is now the next one.
  bool waitForReleases();

  // A report or swap under way; empty when the engine is closing. Shared so that a swap thread can take
  // it over from the handler that started it.
  class Activity;
  std::shared_ptr<Activity> enter();
  // No report or swap starts from here on; returns when those under way have ended.
  void close();

  // Current-only wrappers of the caller's callbacks for one controller (empty stays empty).
  Control::StateCallback currentOnly(const Control* control, Control::StateCallback callback);
  Control::StatusCallback currentOnly(const Control* control, Control::StatusCallback callback);

  mutable std::mutex mutex_;
  Control* current_ = nullptr;
  std::vector<std::unique_ptr<Control>> controls_;
  std::atomic<int> preload_mode_{0};
  std::atomic<int64_t> next_position_{-1};
  std::atomic<SeekFlag> next_seek_flags_{SeekFlag::FromStart};
  std::string url_;
  // The next controller's url as the engine set it: the handlers read it on reader threads, where asking
  // the controller would race with the engine setting its media.
  std::string next_url_;
  std::function<void()> media_changed_cb_;
  std::unordered_map<std::string, Control::PrepareCallback> pending_prepare_;
  CallbackList<bool(const MediaEvent&)> events_;
  std::mutex info_mutex_;  // guards info_ while it is filled
  MediaInfo info_;

  // A new bitrate switch's answer, listed until it is over. replacing: the switch takes the next media,
  // so the switches still pending are superseded.
  std::shared_ptr<zel::SwitchAnswer> addSwitch(SwitchCallback callback, bool replacing);
  // Every pending switch is superseded: each is answered false on a thread of its own.
  void supersedeSwitches();
  // Answers false on a thread of its own (not inside the caller's call to the engine).
  static void answerLater(std::shared_ptr<zel::SwitchAnswer> answer);

  ControlFactory factory_;
  // The switches not over yet; cancelSwitches answers them.
  std::vector<std::shared_ptr<zel::SwitchAnswer>> switches_;

  std::mutex release_mutex_;  // guards releases_
  std::condition_variable released_;
  int releases_ = 0;  // swaps whose old media is not released yet

  std::mutex activity_mutex_;
  std::condition_variable idle_;
  int active_ = 0;
  bool closing_ = false;
};

class MediaPlayer::Private::Activity {
 public:
  explicit Activity(Private* owner) : owner_(owner) {}
  ~Activity();
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

 private:
  Private* owner_;
};

// The preload_mode_ values: 0 prepares the next media as soon as it is set; setPreloadImmediately(false)
// sets both bits.
inline constexpr int kPreloadAtEnd = 0x2;     // when the current media reaches its end
inline constexpr int kPreloadOnUnload = 0x4;  // when the current media is unloaded

// How long setNext waits for the old media of a swap to be released. Bounded: setNext may come from a
// thread that releasing waits for.
inline constexpr std::chrono::seconds kReleaseWait(2);

}  // namespace zel::abi
