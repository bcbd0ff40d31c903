// FrameReader states, media status, buffering progress and the callback registrations.
#include <iostream>

#include "core/format_string.h"
#include "core/platform/platform.h"
#include "engine/frame_reader_private.h"
#include "zel/frame_reader.h"
#include "zel/log.h"

namespace zel::abi {

namespace {

uint32_t bits(MediaStatus s) { return static_cast<uint32_t>(s); }

// These four bits can live in status_mask as well as in status_. mediaStatus() merges the two, so
// a status stored without Buffered still reads as buffered while the mask holds that bit.
constexpr uint32_t kSeeking = static_cast<uint32_t>(MediaStatus::Seeking);
constexpr uint32_t kBuffering = static_cast<uint32_t>(MediaStatus::Buffering);
constexpr uint32_t kBuffered = static_cast<uint32_t>(MediaStatus::Buffered);
constexpr uint32_t kPrepared = static_cast<uint32_t>(MediaStatus::Prepared);

}  // namespace

void FrameReader::Private::wake() const {
  { std::lock_guard lock(pauseMutex_); }
  wakeCond_.notify_all();
}

void FrameReader::Private::holdWhilePaused(MediaType type, int track) const {
  std::unique_lock lock(pauseMutex_);
  // The condition is tested before the first sleep, so a reader that is not paused passes straight
  // through. Whatever ends a pause has to be followed by wake(), since nothing else makes a
  // sleeping thread test again.
  wakeCond_.wait(lock, [&] { return !owner_->shouldPause(type, track); });
}

FrameReader& FrameReader::onEvent(EventCallback callback, uint64_t* token) {
  d_->eventCallbacks_.set(std::move(callback), token);
  return *this;
}
FrameReader& FrameReader::onMediaStatusChanged(StatusCallback callback, uint64_t* token) {
  d_->statusCallbacks_.set(std::move(callback), token);
  return *this;
}
FrameReader& FrameReader::onDrop(DropCallback&& callback, uint64_t* token) {
  d_->dropCallbacks_.set(std::move(callback), token);
  return *this;
}
FrameReader& FrameReader::onLoop(LoopCallback callback, uint64_t* token) {
  d_->loopCallbacks_.set(std::move(callback), token);
  return *this;
}

void FrameReader::onStateChanged(StateCallback callback) {
  std::vector<std::shared_ptr<StateCallback>> removed;  // destroyed after the lock
  std::lock_guard lock(d_->stateCallbackMutex_);
  // There is no token here, so a single callback cannot be taken back: an empty one removes them
  // all. The old list is swapped out because destroying a callback may run code of its owner,
  // which must not happen under the mutex.
  if (callback)
    d_->stateCallbacks_.push_back(std::make_shared<StateCallback>(std::move(callback)));
  else
    removed.swap(d_->stateCallbacks_);
}

bool FrameReader::dispatchEvent(const MediaEvent& event) const { return d_->eventCallbacks_.invoke(event); }

State FrameReader::state() const { return d_->state_; }

// A bit counts as set when either word holds it, so clearing one means clearing it in both.
// Without statusMutex_ the two loads may fall on either side of another thread's store.
MediaStatus FrameReader::mediaStatus() const { return static_cast<MediaStatus>(d_->status_mask | d_->status_); }

bool FrameReader::update(State s, bool commit) {
  Private& d = *d_;
  std::clog << LogLevel::Debug
            << d.prefix() + zel::formatString("state: %d=>%d=>%d, %d", static_cast<int>(d.state_.load()),
                                              static_cast<int>(d.requestedState_.load()),
                                              static_cast<int>(s), commit ? 1 : 0)
            << std::endl;
  // Repeating a request returns false and neither wakes nor closes anything; stop() relies on this
  // result to unload only once per request.
  if (!commit && s == d.requestedState_) return false;
  if (!commit) {
    d.requestedState_ = s;
    // The queues close on the request itself, so threads blocked in them are released before the
    // stop is committed.
    if (s == State::Stopped) d.closeFrameQueues(true);
    if (s != State::Paused) d.wake();
    return true;
  }
  return d.commitState(s, false);
}

bool FrameReader::Private::commitState(State s, bool keepRequest) {
  Private& d = *this;
  // Stopped overrides keepRequest. Otherwise, if a stop is requested during a load, committing
  // Running with keepRequest leaves requestedState_ at Stopped while state_ becomes Running.
  if (!keepRequest || s == State::Stopped) d.requestedState_ = s;
  if (s == State::Stopped) d.closeFrameQueues(true);
  if (s != State::Paused) d.wake();
  // The exchange yields the previous state in the same step, so of two threads committing the same
  // state only one goes on to the semaphores and callbacks.
  const State old = d.state_.exchange(s);
  if (old == s) {
    std::clog << LogLevel::Error << "state not changed!" << std::endl;
    return false;
  }
  std::clog << LogLevel::Debug
            << d.prefix() + zel::formatString("update state: %d=>%d", static_cast<int>(old),
                                              static_cast<int>(s))
            << std::endl;
  zel::Semaphore& now = d.stateSem_[static_cast<size_t>(s)];
  const int32_t available = now.available();
  // Tops the new state's semaphore up to one permit: with 0 available it releases 1, with 1 it
  // releases none. The old state's permit is then taken without blocking, so later waitFor() calls
  // for that state have to wait.
  if (available < 1) now.release(1 - available);
  d.stateSem_[static_cast<size_t>(old)].tryAcquire(0);
  if (s == State::Stopped) {
    std::lock_guard lock(d.tracksMutex_);
    // Only the mapping from track number to stream index is dropped; activeTracks_ and tracks_ are
    // left as they are.
    for (auto& streams : d.typeStreams_) streams.clear();
  }
  // A snapshot, called outside the mutex: a callback may register state callbacks or change the state.
  std::vector<std::shared_ptr<StateCallback>> callbacks;
  {
    std::lock_guard lock(d.stateCallbackMutex_);
    callbacks = d.stateCallbacks_;
  }
  // The shared pointers keep each callback alive during the call, so one removed meanwhile by
  // onStateChanged() may still run once more.
  for (const auto& cb : callbacks) (*cb)(s);
  return true;
}

bool FrameReader::update(MediaStatus s) { return d_->changeStatus(mediaStatus(), s); }

bool FrameReader::Private::changeStatus(MediaStatus old, MediaStatus s) {
  MediaStatus now;
  bool gone;
  {
    std::lock_guard lock(statusMutex_);
    gone = storeStatus(s);
    now = owner_->mediaStatus();
  }
  return reportStatus(old, now, gone);
}

bool FrameReader::Private::changeStatusBits(MediaStatus clear, MediaStatus set, const MediaStatus* reportedOld) {
  MediaStatus old;
  MediaStatus now;
  bool gone;
  {
    std::lock_guard lock(statusMutex_);
    old = owner_->mediaStatus();
    // Clearing comes first, so a bit named in both arguments ends up set.
    gone = storeStatus((old & ~clear) | set);
    now = owner_->mediaStatus();
  }
  return reportStatus(reportedOld ? *reportedOld : old, now, gone);
}

bool FrameReader::Private::storeStatus(MediaStatus s) {
  status_ = bits(s);
  const bool gone = !test(s, MediaStatus::Loading | MediaStatus::Loaded) || test(s, MediaStatus::Invalid);
  if (gone) status_mask = 0;
  // A status stored without Seeking ends the seek in the mask too; otherwise mediaStatus() would
  // go on reporting it.
  if (!test(s, MediaStatus::Seeking)) status_mask &= ~kSeeking;
  if (test(s, MediaStatus::Buffering)) {
    status_mask &= ~kBuffered;
    status_mask |= kBuffering;
  }
  if (test(s, MediaStatus::Buffered)) {
    status_mask &= ~kBuffering;
    // Prepared stays in the mask when buffering starts again; it is dropped only when the media is
    // gone.
    status_mask |= kBuffered | kPrepared;
  }
  return gone;
}

bool FrameReader::Private::reportStatus(MediaStatus old, MediaStatus now, bool gone) {
  Private& d = *this;
  if (gone) {
    std::clog << LogLevel::Debug
              << zel::formatString("thread: %llx ", static_cast<unsigned long long>(zel::platform::currentThreadId())) +
                     d.prefix() +
                     zel::formatString("%s @%d: reset status_mask. status: %X", "zel::abi::FrameReader::update",
                                       __LINE__, bits(now))
              << std::endl;
    // shouldPause() needs Loaded, so threads held by a pause must test again now that it may be
    // missing.
    d.wake();
    // Pending seeks are answered outside the seek mutex, so their callbacks may seek again.
    std::vector<std::pair<int32_t, SeekCallback>> unfinished;
    SeekCallback deferredCallback;
    {
      std::lock_guard lock(d.seekMutex_);
      unfinished.swap(d.seekCallbacks_);
      // The deferred request never got an id and is not in seekCallbacks_, so its callback is
      // answered separately.
      deferredCallback = std::move(d.deferredSeekCallback_);
      d.deferredSeekCallback_ = nullptr;
      // A deferred seek belongs to the media that is gone: it must not start on the next completion.
      d.deferredSeek_ = nullptr;
      d.pendingSeeks_ = 0;
    }
    for (auto& [id, callback] : unfinished) {
      std::clog << LogLevel::Debug << d.prefix() + zel::formatString("unfinished seek id: #%d", id) << std::endl;
      if (callback) callback(-3);
    }
    if (deferredCallback) {
      std::clog << LogLevel::Debug << "invoking pending seek callback when unloaded" << std::endl;
      deferredCallback(-3);
    }
  }
  std::clog << LogLevel::Debug
            << d.prefix() + zel::formatString("update MediaStatus %#X=>%#X", bits(old), bits(now)) << std::endl;
  if (now == old) return true;
  return d.statusCallbacks_.invoke(old, now);
}

FrameReader::Private::BufferingChange FrameReader::Private::applyBufferingProgress(int p) {
  BufferingChange change;
  std::lock_guard lock(statusMutex_);
  const int32_t c = bufferingProgress_;
  // Progress may not fall while buffering is under way: after 50, a 30 is ignored. From 100 a
  // lower value is accepted, as it starts a new round.
  if (p == c || (p < c && c < 100)) return change;
  bufferingProgress_ = p;
  change.changed = true;
  change.progress = p;
  MediaStatus target;
  change.old = owner_->mediaStatus();
  // Going from 100 to 0 is a start, 0 to 50 only moves the progress, and 50 to 100 is the end. A
  // negative stored value also counts as not yet started.
  if ((c < 0 || c == 100) && p < 100) {
    change.edge = 1;
    target = (change.old & ~MediaStatus::Buffered) | MediaStatus::Buffering;
  } else if (p == 100) {
    change.edge = -1;
    target = (change.old & ~MediaStatus::Buffering) | MediaStatus::Buffered | MediaStatus::Prepared;
  } else {
    change.now = change.old;
    return change;
  }
  change.gone = storeStatus(target);
  change.now = owner_->mediaStatus();
  return change;
}

void FrameReader::Private::reportBufferingChange(const BufferingChange& change) {
  if (!change.changed) return;
  std::clog << LogLevel::Info << prefix() + zel::formatString("***buffering progress %d%%***", change.progress)
            << std::endl;
  // Steps between start and end leave the status alone but still send the event below, which
  // carries the percentage in its error field.
  if (change.edge != 0) {
    reportStatus(change.old, change.now, change.gone);
    std::clog << LogLevel::Info
              << (change.edge > 0 ? "++++++++++++BUFFERING START++++++++++++" : "++++++++++++BUFFERING END++++++++++++")
              << std::endl;
  }
  MediaEvent event;
  event.error = change.progress;
  event.category = "reader.buffering";
  owner_->dispatchEvent(event);
}

void FrameReader::updateBufferingProgress(int p) { d_->reportBufferingChange(d_->applyBufferingProgress(p)); }

void FrameReader::stop() {
  Private& d = *d_;
  const bool changed = update(State::Stopped, false);
  std::clog << LogLevel::Info
            << d.prefix() + zel::formatString("%s, current state: %d, requested: %d", "zel::abi::FrameReader::stop",
                                              static_cast<int>(state()), changed ? 0 : 1)
            << std::endl;
  if (state() == State::Stopped && !hasMedia()) return;
  d.wake();
  if (changed) {
    // Only the call that changed the request unloads; a repeated stop just wakes the waiting
    // threads.
    unload();
    d.wake();
  }
}

bool FrameReader::pause(bool p) { return update(p ? State::Paused : State::Running, true); }

bool FrameReader::waitFor(State s, long timeoutMs) {
  if (state() == s) return true;
  const int si = static_cast<int>(s);
  if (si < 0 || si > 2) return false;
  zel::Semaphore& sem = d_->stateSem_[static_cast<size_t>(si)];
  // tryAcquire takes an int, so a longer wait is cut: 3000000000 ms becomes 2147483647.
  const int timeout = timeoutMs < 0 ? -1 : timeoutMs > INT32_MAX ? INT32_MAX : static_cast<int>(timeoutMs);
  if (!sem.tryAcquire(timeout)) return false;
  // The permit is only borrowed. Giving it back lets other waiters for the same state through as
  // well; the state may have moved on by the time this returns.
  sem.release(1);
  return true;
}

bool FrameReader::shouldPause(MediaType, int) const {
  const Private& d = *d_;
  // A pending seek lifts the pause for every type and track, so the threads can work on it until
  // its entry is answered.
  if (d.pendingSeeks_ != 0) return false;
  // Both states must be Paused, so a request to run or stop ends the hold before it is committed.
  return d.state_ == State::Paused && d.requestedState_ == State::Paused && test(mediaStatus(), MediaStatus::Loaded);
}

}  // namespace zel::abi
