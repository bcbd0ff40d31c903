// Player::Private: the engine handle and the player's own bookkeeping of start, rate and feeding mode.
//
// Threads: media_player_ is read by every operation and by bitrate-switch threads, and reset only by the
// destructor; it is a handle whose copies are taken under its own mutex, so a reader gets the engine or
// nothing, never a handle half reset. first_frame_, new_picture_ and rate_ are atomics (renderVideo reads
// them on the graphics thread, presenting threads set new_picture_). The stream IO and the pipe are used by appendBuffer on a feeding thread while the
// application sets or stops the media: the stream IO under stream_mutex_, the pipe by its own rules.
// Callbacks: every callback of the application passes through gate_ (guard): while one runs, its thread
// is inside the gate, which is how the destructor tells that it was called from inside a callback of this
// player; once the destructor has closed the gate, no callback reaches the application any more.
// Ownership: the player owns this record; the engine is shared with the switch threads. A player deleted
// inside one of its callbacks hands this record to a thread of its own ("zel.destroy"), which shuts it
// down and deletes it: so nothing here may reach the Player itself (player_ is an address for log lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/callback_gate.h"
#include "player/media_player.h"
#include "player/stream_pipe.h"
#include "zel/media_io.h"
#include "zel/player.h"

namespace zel {

// A shared handle read and reset from several threads.
template <typename T>
class SharedHandle {
 public:
  explicit SharedHandle(std::shared_ptr<T> value) : value_(std::move(value)) {}
  std::shared_ptr<T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Empties the handle and gives a weak reference to what it held; when the handle held the last strong
  // reference, the object is destroyed before this returns (outside the mutex).
  std::weak_ptr<T> reset() {
    std::shared_ptr<T> old;
    {
      std::lock_guard lock(mutex_);
      old.swap(value_);
    }
    return old;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace zel

namespace zel::abi {

class Player::Private {
 public:
  using Gate = zel::CallbackGate<Private>;

  // The engine with two controllers from the factory set for tests, else two MediaControlPush.
  explicit Private(const void* player);

  // The application's callback as the player hands it on (empty stays empty): it runs only while the gate
  // is open, its thread counting as inside meanwhile; once closed, closed... is the answer instead.
  template <typename Result, typename... Args, typename... Closed>
  std::function<Result(Args...)> guard(std::function<Result(Args...)> callback, Closed... closed) const {
    if (!callback) return nullptr;
    return [gate = std::weak_ptr<Gate>(gate_), callback = std::move(callback), closed...](Args... args) -> Result {
      const Gate::Pass pass = Gate::enter(gate);
      if (!pass) {
        if constexpr (std::is_void_v<Result>) return;
        else return Result{closed...};
      }
      return callback(std::forward<Args>(args)...);
    };
  }

  // setMedia(null): the readers see the end of their input, the stream IO is closed and the pipe released
  // once the controllers have let go of them.
  void closeMedia(MediaPlayer& e);
  // Once the readers have stopped (waited for at most 2 s): the pipe's read end retired, the ends no reader
  // can be given any more closed.
  void releasePipeReadEnd(MediaPlayer& e);
  // stream_mutex_ held: the controllers let go of the stream IO, which is retired.
  void retireStreamIO(MediaPlayer& e);
  // set(state) after its call line: the first-frame report and, for Stopped, the pipe.
  void setState(MediaPlayer& e, State value);
  // The destruction once the gate is closed: the engine's callbacks and media cleared, the engine let go
  // of and waited for while switch threads hold it, the pipe closed.
  void shutDown();

  // The engine, or null after logging "null player" with the operation's name (while or after the player
  // is destroyed).
  std::shared_ptr<MediaPlayer> engine(const void* player, const char* operation) const;

  const void* const player_;  // the Player's address, for log lines only: never dereferenced
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>(this);
  zel::SharedHandle<MediaPlayer> media_player_;
  std::atomic<float> rate_{1.0f};
  // -1 after prepare, 0 armed, 1 reported.
  std::atomic<int> first_frame_{0};
  // A picture reached the presenter since it was last cleared or flushed (or the last prepare): only then
  // is what renderVideo draws a first frame, not the picture left on screen from before.
  std::atomic<bool> new_picture_{false};
  // Pipe mode of "stream:" urls.
  zel::StreamPipe pipe_;
  // Stream mode of "stream:" urls: the stream IO fed now (null without stream media), kept across urls until
  // setMedia(null) or a pipe takes over. A stream IO once handed to the controllers is never deleted or
  // given a new url under them (a reader's run may still hold it after they were told to let go, and the
  // reader sets its url itself): it is aborted and retired, kept as long as the record, and the next
  // stream media gets a new one. setMedia hands it over and takes it back under stream_mutex_.
  std::mutex stream_mutex_;
  std::unique_ptr<MediaIO> stream_io_;
  std::vector<std::unique_ptr<MediaIO>> retired_stream_ios_;
  // Monotonic ns of the last setMedia or prepare.
  std::atomic<int64_t> open_ns_{0};
  // The text url() points into.
  mutable std::mutex url_mutex_;
  mutable std::string url_;
};

// Controllers for the players made from now on (tests give doubles); empty restores MediaControlPush.
void setPlayerControlFactory(MediaPlayer::ControlFactory factory);

}  // namespace zel::abi
