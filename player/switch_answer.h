// SwitchAnswer: the one answer of a bitrate switch. The switch's callback is called exactly once, with true
// (done) or false (impossible, failed, superseded or cancelled), by whichever part of the switch gives it
// first; later answers do nothing.
//
// Threads: give on any thread (reader threads, the switch's own threads, the thread that cancels). A switch
// stops being pending when it is answered or superseded (a later switch or next media took its place and
// its answer, false, is on the way); its threads read pending to end early. The callback runs under the
// record's own recursive mutex, so a give on another thread returns only once an answer under way has been
// given (cancelSwitches relies on it), and a callback that cancels switches itself does not wait for itself.
// Ownership: shared by the engine's list of unanswered switches and the switch's callbacks and threads; the
// callback is destroyed once it has been called.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace zel {

class SwitchAnswer {
 public:
  using Callback = std::function<void(bool done)>;

  explicit SwitchAnswer(Callback callback) : callback_(std::move(callback)) {}
  SwitchAnswer(const SwitchAnswer&) = delete;
  SwitchAnswer& operator=(const SwitchAnswer&) = delete;

  bool pending() const { return pending_.load(); }
  // The callback has been called and has returned (an answer under way is not over yet).
  bool over() const { return over_.load(); }
  // No longer pending; whoever answers later answers false.
  void supersede() { pending_ = false; }
  // The first call calls the callback (when there is one) with done; later calls do nothing.
  void give(bool done) {
    std::lock_guard lock(mutex_);
    pending_ = false;
    if (claimed_) return;
    claimed_ = true;
    Callback callback = std::move(callback_);
    if (callback) callback(done);
    over_ = true;
  }

 private:
  std::recursive_mutex mutex_;
  std::atomic<bool> pending_{true};
  bool claimed_ = false;  // under mutex_
  std::atomic<bool> over_{false};
  Callback callback_;
};

}  // namespace zel
