// Player: the operations that forward to the engine, each with its Debug call line.
#include <iostream>
#include <limits>

#include "core/clock.h"
#include "core/format_string.h"
#include "player/player_keys.h"
#include "player/player_private.h"
#include "player/player_values.h"
#include "zel/log.h"
#include "zel/player.h"

namespace zel::abi {

using zel::formatString;

namespace {

// The caller formats the text before this runs, and std::endl flushes the stream with each call.
void callLine(const std::string& text) { std::clog << LogLevel::Debug << text << std::endl; }

// Stands in for the engine's info when there is no engine, as mediaInfo() has to return a
// reference to something that lasts.
const MediaInfo& emptyInfo() {
  // Allocated once and never deleted, so a reference to it stays valid even while static objects
  // are being destroyed at exit.
  static const MediaInfo* info = new MediaInfo();
  return *info;
}

// int64_t is long on some platforms and long long on others; the cast makes it fit %lld on both.
long long ll(int64_t v) { return static_cast<long long>(v); }
int flagBits(SeekFlag flags) { return static_cast<int>(flags); }

}  // namespace

void Player::setMute(bool value) {
  // The pattern of most operations here: engine() returns a shared handle, or null after logging
  // the operation's name. The local copy keeps the engine alive until the call returns, even if
  // the player's own handle is reset meanwhile.
  auto e = d_->engine(this, "setMute");
  if (!e) return;
  callLine(formatString("%p player.%s(%d)", static_cast<void*>(this), "setMute", value));
  e->setMute(value);
}

void Player::setVolume(float value, int channel) {
  auto e = d_->engine(this, "setVolume");
  if (!e) return;
  callLine(formatString("%p player.%s(%f, %d)", static_cast<void*>(this), "setVolume", static_cast<double>(value), channel));
  e->setVolume(value, channel);
}

// The matrix becomes a filter text set under "audio.avfilter", so a mix takes the route of that
// property and has no engine call of its own.
void Player::setAudioMix(const float* matrix, int outputs, int inputs) {
  if (!d_->engine(this, "setAudioMix")) return;
  set(std::string(zel::key::kAudioAvfilter.text), zel::panFilterText(matrix, outputs, inputs));
}

void Player::setFrameRate(float fps) {
  auto e = d_->engine(this, "setFrameRate");
  if (!e) return;
  callLine(formatString("%p player.%s(%f)", static_cast<void*>(this), "setFrameRate", static_cast<double>(fps)));
  e->setFrameRate(fps);
}

// A null url reaches the engine as an empty string, as in the other operations here that take a
// url.
void Player::setNextMedia(const char* url, int64_t startMs, SeekFlag flags) {
  auto e = d_->engine(this, "setNextMedia");
  if (!e) return;
  callLine(formatString("%p player.%s(%s, %lld, %d)", static_cast<void*>(this), "setNextMedia", url ? url : "",
                        ll(startMs), flagBits(flags)));
  e->setNext(url ? url : "", startMs, nullptr, flags);
}

void Player::setPreloadImmediately(bool value) {
  auto e = d_->engine(this, "setPreloadImmediately");
  if (!e) return;
  callLine(formatString("%p player.%s(%d)", static_cast<void*>(this), "setPreloadImmediately", value));
  e->setPreloadImmediately(value);
}

void Player::currentMediaChanged(std::function<void()> callback) {
  auto e = d_->engine(this, "currentMediaChanged");
  if (!e) return;
  // The line is written before the callback is moved from, otherwise it could report 0 for a
  // callback that was given. An empty callback stays empty through guard.
  callLine(formatString("%p player.%s(%d)", static_cast<void*>(this), "currentMediaChanged", !!callback));
  e->currentMediaChanged(d_->guard(std::move(callback)));
}

void Player::setActiveTracks(MediaType type, const std::set<int>& tracks) {
  auto e = d_->engine(this, "setActiveTracks");
  if (!e) return;
  callLine(formatString("%p player.%s(%s, {%s})", static_cast<void*>(this), "setActiveTracks", mediaTypeName(type),
                        zel::joinTracks(tracks).c_str()));
  e->setActiveTracks(type, tracks);
}

void Player::setAudioDevice(const std::string& name) {
  auto e = d_->engine(this, "setAudioDevice");
  if (!e) return;
  callLine(formatString("%p player.%s(%s)", static_cast<void*>(this), "setAudioDevice", name.c_str()));
  e->setAudioDevice(name);
}

void Player::setAudioBackends(const std::vector<std::string>& names) {
  auto e = d_->engine(this, "setAudioBackends");
  if (!e) return;
  callLine(formatString("%p player.%s([%s])", static_cast<void*>(this), "setAudioBackends", zel::joinNames(names).c_str()));
  e->setAudioBackends(names);
}

void Player::setTimeout(int64_t ms, TimeoutCallback callback) {
  auto e = d_->engine(this, "setTimeout");
  if (!e) return;
  // The pointer is the address of the local parameter, so it tells only whether a callback was
  // given. It must be taken before the move below.
  callLine(formatString("%p player.%s(%lld, %p)", static_cast<void*>(this), "setTimeout", ll(ms),
                        callback ? static_cast<void*>(&callback) : nullptr));
  // The last argument of guard is the answer the engine gets once the gate is closed, here true.
  e->setTimeout(ms, d_->guard(std::move(callback), true));
}

// The returned pointer refers to the record's own copy, not to the temporary from the engine. It
// holds until a later url() call finds a different url, or the record is destroyed. An empty url
// is returned as null.
const char* Player::url() const {
  auto e = d_->engine(this, "url");
  if (!e) return nullptr;
  const std::string now = e->url();
  // Taken only after the engine has answered, so the engine is never called with url_mutex_ held.
  std::lock_guard lock(d_->url_mutex_);
  // Assigning only on a change keeps earlier pointers valid: two calls with the same url in
  // between return the same address.
  if (now != d_->url_) d_->url_ = now;
  return d_->url_.empty() ? nullptr : d_->url_.c_str();
}

void Player::prepare(int64_t startMs, PrepareCallback callback, SeekFlag flags) {
  auto e = d_->engine(this, "prepare");
  if (!e) return;
  callLine(formatString("%p player.%s(%lld, ..., %d)", static_cast<void*>(this), "prepare", ll(startMs), flagBits(flags)));
  // The bookkeeping comes before e->prepare, so whatever that call sets off already finds the new
  // values. Afterwards a callback may have deleted the player, and d_ could no longer be used.
  d_->open_ns_ = zel::nowNs();
  d_->new_picture_ = false;  // the picture on screen is from before
  // Neither armed (0) nor reported (1). setState arms it when it finds the engine Stopped; with
  // the engine in another state, set(Running) leaves -1 as it is.
  d_->first_frame_ = -1;
  e->prepare(startMs, d_->guard(std::move(callback), true), flags);
}

const MediaInfo& Player::mediaInfo() const {
  auto e = d_->engine(this, "mediaInfo");
  return e ? e->mediaInfo() : emptyInfo();
}

// Logs the call and leaves the work to Private::setState, which the single-connection switch uses
// too, so both treat the first frame and the pipe in the same order.
Player& Player::set(State value) {
  auto e = d_->engine(this, "set");
  if (!e) return *this;
  callLine(formatString("%p player.%s(%d)", static_cast<void*>(this), "set", static_cast<int>(value)));
  d_->setState(*e, value);
  return *this;
}

// Only the record from here: a state callback may delete the player (the engine held by the caller keeps
// the record alive).
void Player::Private::setState(MediaPlayer& e, State value) {
  // Read before the engine gets the new state: a call that finds it Stopped arms the first-frame
  // report, turning -1 or 1 into 0.
  if (e.state() == State::Stopped) first_frame_ = 0;
  // Running again after a report, with media that is not Loaded, arms the next one: 1 becomes 0.
  // The -1 left by prepare fails the > 0 test and stays.
  if (value == State::Running && first_frame_.load() > 0 && !test(e.mediaStatus(), MediaStatus::Loaded))
    first_frame_ = 0;
  // This branch may block: while a pipe end is held, releasePipeReadEnd waits up to 2000 ms for
  // the readers to stop. Without one it returns at once.
  if (value == State::Stopped) {
    // The readers see the end of the input before they are stopped; the read end goes once they are.
    pipe_.closeWriteEnd();
    e.setState(value);
    releasePipeReadEnd(e);
  } else {
    // Other states leave the pipe alone, so appendBuffer can go on feeding it.
    e.setState(value);
  }
}

// Without an engine the answer is Stopped, just as mediaStatus() gives NoMedia and position()
// gives 0.
State Player::state() const {
  auto e = d_->engine(this, "state");
  return e ? e->state() : State::Stopped;
}

Player& Player::onStateChanged(StateCallback callback) {
  auto e = d_->engine(this, "onStateChanged");
  if (!e) return *this;
  callLine(formatString("%p player.%s(%d)", static_cast<void*>(this), "onStateChanged", !!callback));
  e->onStateChanged(d_->guard(std::move(callback)));
  return *this;
}

bool Player::waitFor(State value, long timeoutMs) {
  auto e = d_->engine(this, "waitFor");
  if (!e) return false;
  callLine(formatString("%p player.%s(%d, %ld)", static_cast<void*>(this), "waitFor", static_cast<int>(value), timeoutMs));
  // The engine is held for the whole wait, and the player's destruction waits for such holders to
  // let go.
  return e->waitFor(value, timeoutMs);
}

MediaStatus Player::mediaStatus() const {
  auto e = d_->engine(this, "mediaStatus");
  return e ? e->mediaStatus() : MediaStatus::NoMedia;
}

Player& Player::onMediaStatus(StatusCallback callback, uint64_t* token) {
  auto e = d_->engine(this, "onMediaStatus");
  if (!e) return *this;
  callLine(formatString("%p player.%s(%d)", static_cast<void*>(this), "onMediaStatus", !!callback));
  e->onMediaStatus(d_->guard(std::move(callback), true), token);
  return *this;
}

Player& Player::onMediaStatusChanged(StatusChangedCallback callback, uint64_t* token) {
  // Checked here as well as in onMediaStatus, so that a missing engine is logged under this
  // operation's name.
  if (!d_->engine(this, "onMediaStatusChanged")) return *this;
  // An empty callback is passed on as empty. Wrapped in the lambda below it would look like a real
  // one and throw std::bad_function_call when called.
  if (!callback) return onMediaStatus(nullptr, token);
  // Drops the first status and passes on the second. onMediaStatus guards the wrapper, so the
  // callback inside needs no guard of its own.
  return onMediaStatus([cb = std::move(callback)](MediaStatus, MediaStatus value) { return cb(value); }, token);
}

Player& Player::onFrame(AudioFrameCallback callback) {
  auto e = d_->engine(this, "onFrame");
  if (!e) return *this;
  callLine(formatString("%p player.%s(%d)", static_cast<void*>(this), "onFrame", !!callback));
  // Once the gate is closed the engine gets 0 for each frame; the video and subtitle overloads
  // answer the same.
  e->onFrame(d_->guard(std::move(callback), 0));
  return *this;
}

Player& Player::onFrame(VideoFrameCallback callback) {
  auto e = d_->engine(this, "onFrame");
  if (!e) return *this;
  callLine(formatString("%p player.%s(%d)", static_cast<void*>(this), "onFrame", !!callback));
  e->onFrame(d_->guard(std::move(callback), 0));
  return *this;
}

// onSubtitleText registers through this overload too.
Player& Player::onFrame(SubtitleFrameCallback callback) {
  auto e = d_->engine(this, "onFrame");
  if (!e) return *this;
  e->onFrame(d_->guard(std::move(callback), 0));
  return *this;
}

int64_t Player::position() const {
  auto e = d_->engine(this, "position");
  return e ? e->position() : 0;
}

// Without an engine this returns false and the callback is dropped without being called.
bool Player::seek(int64_t ms, SeekFlag flags, SeekCallback callback) {
  auto e = d_->engine(this, "seek");
  if (!e) return false;
  callLine(formatString("%p player.%s(%lld, %d, ...)", static_cast<void*>(this), "seek", ll(ms), flagBits(flags)));
  return e->seek(ms, flags, d_->guard(std::move(callback)));
}

// Only supplies the flags; the engine check, the call line and the guard are in the overload
// above.
bool Player::seek(int64_t ms, SeekCallback callback) {
  return seek(ms, SeekFlag::FromStart | SeekFlag::Fast | SeekFlag::BufferedFirst, std::move(callback));
}

void Player::setPlaybackRate(float value) {
  auto e = d_->engine(this, "setPlaybackRate");
  if (!e) return;
  callLine(formatString("%p player.%s(%f)", static_cast<void*>(this), "setPlaybackRate", static_cast<double>(value)));
  Private& d = *d_;  // read before the call, as after every call that may reach a callback
  // Stores the engine's answer, not the requested value: if 4.0 were asked for and the engine
  // answered 2.0, playbackRate() would return 2.0.
  d.rate_ = e->setPlaybackRate(value);
}

// Reads the record's atomic, so it needs no engine and takes no lock. The value starts at 1.0.
float Player::playbackRate() const { return d_->rate_.load(); }

std::vector<TimeRange> Player::bufferedTimeRanges() const {
  auto e = d_->engine(this, "bufferedTimeRanges");
  return e ? e->bufferedTimeRanges() : std::vector<TimeRange>();
}

int64_t Player::buffered(int64_t* bytes) const {
  auto e = d_->engine(this, "buffered");
  if (!e) {
    // bytes is optional; when given, it is written here too, so the caller does not read an unset
    // value.
    if (bytes) *bytes = 0;
    return 0;
  }
  return e->buffered(bytes);
}

void Player::setBufferRange(int64_t minMs, int64_t maxMs, bool drop) {
  auto e = d_->engine(this, "setBufferRange");
  if (!e) return;
  callLine(formatString("%p player.%s(%lld, %lld, %d)", static_cast<void*>(this), "setBufferRange", ll(minMs), ll(maxMs),
                        drop));
  e->setBufferRange(minMs, maxMs, drop);
}

void Player::switchBitrate(const char* url, int64_t delayMs, SwitchCallback callback, SeekFlag flags) {
  auto e = d_->engine(this, "switchBitrate");
  if (!e) return;
  callLine(formatString("%p player.%s(%s, %lld)", static_cast<void*>(this), "switchBitrate", url ? url : "", ll(delayMs)));
  // guard gets no closed answer here, so after the gate closes a callback with a result yields a
  // value-initialised one.
  e->gaplessSwitch(url ? url : "", delayMs, d_->guard(std::move(callback)), flags);
}

bool Player::switchBitrateSingleConnection(const char* url, SwitchCallback callback) {
  // Logged before the engine is fetched, so the call line appears even when there is no engine.
  callLine(formatString("%p player.%s(%s)", static_cast<void*>(this), "switchBitrateSingleConnection", url ? url : ""));
  auto e = d_->engine(this, "switchBitrateSingleConnection");
  if (!e) return false;
  // The watcher holds the engine, so the record outlives the call (the player itself may be gone once it was
  // deleted inside a callback).
  Private* d = d_.get();
  // A plain address for the call line; the lambda must not use the player through it.
  const void* self = this;
  return e->switchSingleConnection(url ? url : "", d_->guard(std::move(callback)), [d, self] {
    // Fetched again when the lambda runs: if the handle has been reset by then, there is nothing
    // to stop. Capturing e instead would keep the engine alive for as long as the lambda exists.
    auto held = d->engine(self, "set");
    if (!held) return;
    callLine(formatString("%p player.%s(%d)", self, "set", static_cast<int>(State::Stopped)));
    // Goes to the record directly, as Player::set would need a Player that may already be deleted.
    d->setState(*held, State::Stopped);
  });
}

Player& Player::onEvent(EventCallback callback, uint64_t* token) {
  auto e = d_->engine(this, "onEvent");
  if (!e) return *this;
  callLine(formatString("%p player.%s(%d, %p)", static_cast<void*>(this), "onEvent", !!callback, static_cast<void*>(token)));
  // Here the answer after closing is false, unlike the true given for media status.
  e->onEvent(d_->guard(std::move(callback), false), token);
  return *this;
}

void Player::record(const char* url, const char* format) {
  auto e = d_->engine(this, "record");
  if (!e) return;
  // Null url and null format both become empty strings before the engine sees them.
  e->record(url ? url : "", format ? format : "");
}

void Player::setLoop(int count) {
  auto e = d_->engine(this, "setLoop");
  if (!e) return;
  callLine(formatString("%p player.%s(%d)", static_cast<void*>(this), "setLoop", count));
  e->setLoop(count);
}

Player& Player::onLoop(LoopCallback callback, uint64_t* token) {
  auto e = d_->engine(this, "onLoop");
  if (!e) return *this;
  callLine(formatString("%p player.%s(%d, %p)", static_cast<void*>(this), "onLoop", !!callback, static_cast<void*>(token)));
  e->onLoop(d_->guard(std::move(callback)), token);
  return *this;
}

void Player::setRange(int64_t aMs, int64_t bMs) {
  auto e = d_->engine(this, "setRange");
  if (!e) return;
  callLine(formatString("%p player.%s(%lld, %lld)", static_cast<void*>(this), "setRange", ll(aMs), ll(bMs)));
  e->setRange(aMs, bMs);
}

Player& Player::onSync(SyncCallback callback, int intervalMs) {
  auto e = d_->engine(this, "onSync");
  if (!e) return *this;
  callLine(formatString("%p player.%s(..., %d)", static_cast<void*>(this), "onSync", intervalMs));
  // A closed gate answers NaN, which cannot be mistaken for a time as 0.0 could.
  e->onSync(d_->guard(std::move(callback), std::numeric_limits<double>::quiet_NaN()), intervalMs);
  return *this;
}

std::string Player::subtitleText(double seconds, int flags) const {
  auto e = d_->engine(this, "subtitleText");
  // The text is returned by value, so it stays usable after the engine handle is let go.
  return e ? e->subtitleText(seconds, flags).text : std::string();
}

Player& Player::onSubtitleText(SubtitleTextCallback callback, bool plain) {
  if (!d_->engine(this, "onSubtitleText")) return *this;
  // The explicit type selects the subtitle overload of onFrame, and an empty callback stays empty
  // instead of being wrapped.
  if (!callback) return onFrame(SubtitleFrameCallback());
  return onFrame(SubtitleFrameCallback([cb = std::move(callback), plain](SubtitleFrame& frame, int) {
    // Passes start, end and text: a timestamp of 10.0 with a duration of 2.5 gives 10.0 and 12.5.
    // Frames that are not valid are skipped, and the engine gets 0 either way.
    if (frame.isValid()) cb(frame.timestamp(), frame.timestamp() + frame.duration(), frame.text(plain));
    return 0;
  }));
}

}  // namespace zel::abi
