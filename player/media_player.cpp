// The engine record, its construction and destruction, and the forwarding of the media operations.
#include "player/media_player.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "player/media_control_push.h"
#include "player/media_player_private.h"
#include "zel/audio_renderer.h"
#include "zel/log.h"

namespace zel::abi {

namespace {

// Builds an engine around two controllers and forwards each media operation to the current one or
// to both. Forwarding copies controller pointers under mutex_ and calls them after releasing it,
// so a controller may report back into the engine without deadlock. Reports come in through
// wrappers that first take an Activity and, for state and status, check that the sender is still
// current. Destruction relies on that count: handlers are removed, switches cancelled, running
// reports waited for, and only then are the controllers stopped and deleted.
std::unique_ptr<MediaPlayer::Control> makePushControl() { return std::make_unique<MediaControlPush>(); }

}  // namespace

MediaPlayer::Private::Private(ControlFactory factory) : factory_(std::move(factory)) {
  pending_prepare_.rehash(8);
  pending_prepare_.max_load_factor(1.0f);
  controls_.reserve(2);
  // The first controller actually made becomes current_ and the second becomes the next one, so
  // the order of these two calls matters.
  addControl();
  addControl();
}

MediaPlayer::Private::~Private() {
  std::clog << LogLevel::Debug << this << " " << __PRETTY_FUNCTION__ << std::endl;
  // Moved out under the lock and deleted here, in the destructor's body. Left to member
  // destruction, controls_ would outlive activity_mutex_, which is declared later and which the
  // event handlers still lock through enter.
  std::vector<std::unique_ptr<Control>> controls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = nullptr;
    controls = std::move(controls_);
  }
  for (std::unique_ptr<Control>& c : controls) {
    // State reports set off by this stop are dropped, since enter returns null once close has run.
    c->setState(State::Stopped);
    c->onStateChanged(nullptr);
    c->onMediaStatusChanged(nullptr, nullptr);
    c.reset();
  }
}

// The count rises under the same lock that checks closing_, so close either sees this report in
// active_ or the report sees closing_ and gives up. Callers must keep the returned pointer for as
// long as they use the record.
std::shared_ptr<MediaPlayer::Private::Activity> MediaPlayer::Private::enter() {
  std::lock_guard<std::mutex> lock(activity_mutex_);
  if (closing_) return nullptr;
  ++active_;
  return std::make_shared<Activity>(this);
}

MediaPlayer::Private::Activity::~Activity() {
  std::lock_guard<std::mutex> lock(owner_->activity_mutex_);
  // Notified with the mutex still held, so close cannot return, and idle_ cannot be destroyed,
  // before notify_all has finished.
  if (--owner_->active_ == 0) owner_->idle_.notify_all();
}

void MediaPlayer::Private::close() {
  std::unique_lock<std::mutex> lock(activity_mutex_);
  // Set before waiting, so active_ can only fall from here on. A thread that holds an Activity
  // must not call close, because its own count would never reach 0.
  closing_ = true;
  idle_.wait(lock, [this] { return active_ == 0; });
}

MediaPlayer::Control* MediaPlayer::Private::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

MediaPlayer::Control* MediaPlayer::Private::next() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is no next controller when a factory call returned null and fewer than two were added.
  return controls_.size() > 1 ? controls_[1].get() : nullptr;
}

// The pointers stay usable after the lock is released because controllers are deleted only with
// the record; just their order may change meanwhile.
std::vector<MediaPlayer::Control*> MediaPlayer::Private::all() const {
  std::vector<Control*> out;
  std::lock_guard<std::mutex> lock(mutex_);
  out.reserve(controls_.size());
  for (const std::unique_ptr<Control>& c : controls_) out.push_back(c.get());
  return out;
}

std::string MediaPlayer::Private::nextUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_url_;
}

void MediaPlayer::Private::setNextUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_url_ = url;
}

bool MediaPlayer::Private::isCurrent(const Control* control) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_ == control;
}

MediaPlayer::Control::StateCallback MediaPlayer::Private::currentOnly(const Control* control,
                                                                      Control::StateCallback callback) {
  // An empty callback must stay empty: wrapped, it would reach the controller as one more callback
  // instead of clearing its list.
  if (!callback) return nullptr;
  return [this, control, callback = std::move(callback)](State s) {
    std::shared_ptr<Activity> active = enter();
    // Currency is checked at each report, not at registration, so after a swap the same wrappers
    // fall silent on the old controller and start passing reports from the new one. The Activity
    // lasts through the callback, which makes close wait for it.
    if (active && isCurrent(control)) callback(s);
  };
}

MediaPlayer::Control::StatusCallback MediaPlayer::Private::currentOnly(const Control* control,
                                                                       Control::StatusCallback callback) {
  if (!callback) return nullptr;
  return [this, control, callback = std::move(callback)](MediaStatus oldStatus, MediaStatus newStatus) {
    std::shared_ptr<Activity> active = enter();
    // A report from a controller that is not current, or one that comes during closing, is
    // answered true without calling the callback.
    return active && isCurrent(control) ? callback(oldStatus, newStatus) : true;
  };
}

void MediaPlayer::Private::addControl() {
  std::unique_ptr<Control> made = factory_ ? factory_() : makePushControl();
  if (!made) {
    std::clog << LogLevel::Error << "media player: no controller was made" << std::endl;
    return;
  }
  Control* c = made.get();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.push_back(std::move(made));
    // If the first factory call gave null, the second controller becomes current here and next()
    // answers null.
    if (!current_) current_ = c;
  }
  // The controller takes ownership of the renderer. It is added at once, so the audio setters find
  // at least one renderer on each controller.
  c->addAudioRenderer(new AudioRenderer());
  // Events from both controllers reach the list, without the current-only check used for state and
  // status. While closing, the answer is false.
  c->onEvent(
      [this](const MediaEvent& e) {
        std::shared_ptr<Activity> active = enter();
        return active && events_.invoke(e);
      },
      nullptr);
  // The engine's own handlers are registered during construction, so they are in place before any
  // callback the application adds.
  c->onStateChanged(currentOnly(c, Control::StateCallback([this](State s) { switchOnState(s); })));
  c->onMediaStatusChanged(
      currentOnly(c, Control::StatusCallback([this](MediaStatus, MediaStatus now) { return preloadOnStatus(now); })),
      nullptr);
}

MediaPlayer::MediaPlayer() : MediaPlayer(ControlFactory()) {}

MediaPlayer::MediaPlayer(ControlFactory factory) : d_(std::make_unique<Private>(std::move(factory))) {}

MediaPlayer::~MediaPlayer() {
  for (Control* c : d_->all()) {
    c->onStateChanged(nullptr);
    c->onMediaStatusChanged(nullptr, nullptr);
  }
  // Comes before close, while the record is still whole, because answering the switches uses its
  // list and runs their callbacks.
  cancelSwitches();
  // Reports under way on reader threads and a swap handed to its thread work on the record.
  d_->close();
  d_.reset();
}

MediaPlayer::Control* MediaPlayer::control(int index) const {
  std::lock_guard<std::mutex> lock(d_->mutex_);
  if (index < 0 || static_cast<size_t>(index) >= d_->controls_.size()) return nullptr;
  return d_->controls_[static_cast<size_t>(index)].get();
}

// audio

namespace {

template <typename Action>
void forEachRenderer(const std::vector<MediaPlayer::Control*>& controls, Action action) {
  for (MediaPlayer::Control* c : controls)
    for (int i = 0; AudioRenderer* r = c->audioRenderer(i); ++i) action(*r);
}

}  // namespace

void MediaPlayer::setMute(bool mute) {
  // The next controller is set as well, so the media that follows starts with the same mute state
  // after a swap.
  forEachRenderer(d_->all(), [mute](AudioRenderer& r) { r.setMute(mute); });
}

void MediaPlayer::setVolume(float volume, int channel) {
  forEachRenderer(d_->all(), [volume, channel](AudioRenderer& r) { r.setVolume(volume, channel); });
}

void MediaPlayer::setAudioBackends(const std::vector<std::string>& names) {
  forEachRenderer(d_->all(), [&names](AudioRenderer& r) { r.setBackends(names); });
}

// current media

void MediaPlayer::setMedia(const std::string& url) {
  Control* c = nullptr;
  std::function<void()> changed;
  {
    std::lock_guard<std::mutex> lock(d_->mutex_);
    // Comparing and storing under one lock means that of two threads setting the same new url,
    // only one goes on to the controller and the callback.
    if (url == d_->url_) return;
    d_->url_ = url;
    c = d_->current_;
    // Copied so that it can run unlocked: it may call url() or currentMediaChanged, which take the
    // same mutex, and another thread may replace it meanwhile.
    changed = d_->media_changed_cb_;
  }
  if (c) c->setMedia(url);
  if (changed) changed();
}

// Neither this overload nor the MediaIO one changes url_ or runs the media-changed callback. Like
// the other direct forwards, they need at least one controller to exist.
void MediaPlayer::setMedia(const std::string& url, MediaType type) { d_->current()->setMedia(type, url); }

void MediaPlayer::setMedia(MediaIO* io) { d_->current()->setMedia(io); }

std::string MediaPlayer::url() const {
  std::lock_guard<std::mutex> lock(d_->mutex_);
  return d_->url_;
}

// The conditional binds more loosely than the bit-or, so off stores 0x2 | 0x4 = 0x6 and on stores
// 0.
void MediaPlayer::setPreloadImmediately(bool on) { d_->preload_mode_ = on ? 0 : kPreloadAtEnd | kPreloadOnUnload; }

void MediaPlayer::currentMediaChanged(std::function<void()> callback) {
  std::function<void()> previous;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(d_->mutex_);
  previous = std::exchange(d_->media_changed_cb_, std::move(callback));
}

// all

void MediaPlayer::setFrameRate(float fps) {
  for (Control* c : d_->all()) c->setFrameRate(fps);
}

void MediaPlayer::setActiveTracks(MediaType type, const std::set<int>& tracks) {
  for (Control* c : d_->all()) c->setActiveTracks(type, tracks);
}

void MediaPlayer::setAudioDevice(const std::string& name) {
  for (Control* c : d_->all()) c->setAudioDevice(name);
}

void MediaPlayer::setDecoders(MediaType type, const std::vector<std::string>& names) {
  for (Control* c : d_->all()) c->setDecoders(type, names);
}

void MediaPlayer::setTimeout(int64_t ms, Control::TimeoutCallback callback) {
  // Passed as a copy, not moved, because the second controller needs the callback too.
  for (Control* c : d_->all()) c->setTimeout(ms, callback);
}

void MediaPlayer::setWaitAtEnd(bool on) {
  for (Control* c : d_->all()) c->setWaitAtEnd(on);
}

float MediaPlayer::setPlaybackRate(float rate) {
  float answer = rate;
  for (Control* c : d_->all()) {
    // For a rate of 2.0 answered with 1.0 by the first controller, the second is not asked and the
    // caller gets 1.0. With no controllers, the rate itself comes back.
    answer = c->setPlaybackRate(rate);
    if (!(answer == rate)) break;  // a NaN answer stops too
  }
  return answer;
}

void MediaPlayer::onLoop(Control::LoopCallback callback, uint64_t* token) {
  for (Control* c : d_->all()) c->onLoop(callback, token);
}

void MediaPlayer::setFilter(MediaType type, const std::string& graph) {
  for (Control* c : d_->all()) c->setFilter(type, graph);
}

void MediaPlayer::setFilterDevice(const std::string& device) {
  for (Control* c : d_->all()) c->setFilterDevice(MediaType::Video, device);
}

void MediaPlayer::onFrame(Control::AudioFrameCallback callback) {
  for (Control* c : d_->all()) c->onFrame(callback);
}

void MediaPlayer::onFrame(Control::VideoFrameCallback callback) {
  for (Control* c : d_->all()) c->onFrame(callback);
}

void MediaPlayer::onFrame(Control::SubtitleFrameCallback callback) {
  for (Control* c : d_->all()) c->onFrame(callback);
}

void MediaPlayer::onPresent(Control::PresentCallback callback) {
  for (Control* c : d_->all()) c->onPresent(callback);
}

void MediaPlayer::onSync(Control::SyncCallback callback, int intervalMs) {
  for (Control* c : d_->all()) c->onSync(callback, intervalMs);
}

void MediaPlayer::setProperty(const std::string& target, const std::string& key, const std::string& value) {
  for (Control* c : d_->all()) c->setProperty(target, key, value);
}

// current

void MediaPlayer::prepare(int64_t startMs, Control::PrepareCallback callback, SeekFlag flags) {
  if (startMs >= 0) {
    d_->current()->prepare(startMs, std::move(callback), flags);
    return;
  }
  // The next position, the switches and the deferred preparations are cleared before the
  // controllers stop, so reports set off by the stop find no pending start left over.
  d_->next_position_.exchange(-1);
  d_->next_seek_flags_ = flags;
  cancelSwitches();
  d_->dropPending(std::string());
  for (Control* c : d_->all()) c->setState(State::Stopped);
}

bool MediaPlayer::unload() { return d_->current()->unload(); }

State MediaPlayer::state() const { return d_->current()->state(); }

void MediaPlayer::setState(State state) { d_->current()->setState(state); }

// Waits on the controller that is current at the call; a swap during the wait does not redirect it
// to the new one.
bool MediaPlayer::waitFor(State state, int timeoutMs) { return d_->current()->waitFor(state, timeoutMs); }

MediaStatus MediaPlayer::mediaStatus() const { return d_->current()->mediaStatus(); }

const MediaInfo& MediaPlayer::mediaInfo() {
  Control* c = d_->current();
  // A lock separate from mutex_, so that filling the record does not hold up a swap or the other
  // operations. It covers only the filling, not the caller's later reading through the reference.
  std::lock_guard<std::mutex> lock(d_->info_mutex_);
  c->get(&d_->info_);
  return d_->info_;
}

int64_t MediaPlayer::position() const { return d_->current()->position(); }

bool MediaPlayer::seek(int64_t ms, SeekFlag flags, Control::SeekCallback callback) {
  return d_->current()->seek(ms, flags, std::move(callback));
}

std::vector<TimeRange> MediaPlayer::bufferedTimeRanges() { return d_->current()->bufferedTimeRanges(); }

int64_t MediaPlayer::buffered(int64_t* bytes) { return d_->current()->buffered(bytes); }

void MediaPlayer::setBufferRange(int64_t minMs, int64_t maxMs, bool drop) {
  d_->current()->setBufferRange(minMs, maxMs, drop);
}

void MediaPlayer::record(const std::string& url, const std::string& format) { d_->current()->record(url, format); }

void MediaPlayer::setLoop(int count) { d_->current()->setLoop(count); }

void MediaPlayer::setRange(int64_t aMs, int64_t bMs) { d_->current()->setRange(aMs, bMs); }

SubtitleRenderer::Text MediaPlayer::subtitleText(double seconds, int flags) {
  return d_->current()->subtitleText(seconds, flags);
}

bool MediaPlayer::getSubtitleImages(SubImageSet* images, double seconds) {
  return d_->current()->getSubtitleImages(images, seconds);
}

void MediaPlayer::outputSizeChanged(int width, int height) { d_->current()->outputSizeChanged(width, height); }

// all, current only

void MediaPlayer::onStateChanged(Control::StateCallback callback) {
  // Each controller gets its own wrapper bound to its pointer, since the wrapper has to know which
  // controller is reporting.
  for (Control* c : d_->all()) c->onStateChanged(d_->currentOnly(c, callback));
}

void MediaPlayer::onMediaStatus(Control::StatusCallback callback, uint64_t* token) {
  for (Control* c : d_->all()) c->onMediaStatusChanged(d_->currentOnly(c, callback), token);
}

// events

bool MediaPlayer::onEvent(EventCallback callback, uint64_t* token) {
  // Kept in the engine and not in a controller, so registered callbacks carry on across a swap.
  return d_->events_.set(std::move(callback), token);
}

// Runs the list on the calling thread without taking an Activity, so close does not wait for it;
// the caller must keep the engine alive until it returns.
bool MediaPlayer::dispatchEvent(const MediaEvent& event) { return d_->events_.invoke(event); }

}  // namespace zel::abi
