// The controller record: construction, destruction, the callbacks it installs on its readers, stopping,
// and the attached audio renderers.
#include "player/media_control_push.h"

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <iostream>

#include "zel/log.h"

namespace zel {

using abi::FrameReader;
using abi::LogLevel;
using abi::MediaType;
using abi::State;

namespace {

// Weight of one presented frame in the moving rate: the average halves over 16 frames.
const float kPresentedWeight = static_cast<float>(std::pow(0.5, 1.0 / 16.0));

MediaControlPush::ReaderHandle makeDefaultReader() {
  FrameReader::Ptr made = FrameReader::create(nullptr, nullptr);
  if (!made) std::clog << LogLevel::Error << "media controller: no \"default\" frame reader" << std::endl;
  return MediaControlPush::ReaderHandle(std::move(made));
}

// Whether a reader still runs or holds something to let go of.
bool readerBusy(const FrameReader& reader) {
  // get() reads the media information under the reader's lock: its read thread may be replacing it.
  return reader.state() != State::Stopped || reader.get(nullptr) || reader.hasMedia();
}

}  // namespace

MediaControlPush::MediaControlPush() : MediaControlPush(nullptr) {}

MediaControlPush::MediaControlPush(ReaderHandle mainReader)
    : presented_(kPresentedWeight, MovingStats::KeepRate), callback_gate_(std::make_shared<Gate>(this)) {
  if (!mainReader) mainReader = makeDefaultReader();
  readers_ = {mainReader, mainReader, mainReader};
  frame_queue_.setCapacity(0);
  frame_queue_.setReadyThreshold(0);
  installReaderCallbacks();
}

MediaControlPush::~MediaControlPush() {
  // Stop the video thread's loop: the stop item goes in at once whatever the queue holds.
  state_ = State::Stopped;
  frame_queue_.setBlocked(false);
  if (video_thread_.joinable()) {
    pushVideoStop();
  } else {
    QueuedVideoFrame stop;
    frame_queue_.pushFor(stop, std::chrono::milliseconds(0));
  }
  frame_queue_.setReadyThreshold(0);
  frame_queue_.setCapacity(0);
  // No application callback is called from here on.
  clearFrameCallbacks();
  {
    SubtitleFrameCallback old;
    std::lock_guard lock(subtitle_cb_mutex_);
    old = std::move(subtitle_cb_);
    subtitle_cb_ = nullptr;
  }
  {
    PresentCallback old;
    std::lock_guard lock(present_cb_mutex_);
    old = std::move(present_cb_);
    present_cb_ = nullptr;
  }
  // The end of the video stream, for a video thread that outlives the stop item's consumer.
  if (!frame_queue_.full()) {
    abi::VideoFrame end;
    end.setTimestamp(DBL_MAX);
    QueuedVideoFrame item{0, end, video_epoch_};
    frame_queue_.pushFor(item, std::chrono::milliseconds(0));
  }
  // The readers' events no longer reach the controller.
  for (Registration& r : event_tokens_) {
    if (ReaderHandle reader = r.reader.lock(); reader && r.token) reader->onEvent({}, &r.token);
    r = {};
  }
  // Let every reader go and wait until each has stopped.
  const std::vector<ReaderHandle> readers = readerSet();
  for (const ReaderHandle& reader : readers) {
    if (!readerBusy(*reader)) continue;
    setReaderUrl(*reader, std::string());
    // An input given as MediaIO or PacketIO outlasts the empty url: stop such a reader too.
    reader->stop();
  }
  loop_barrier_.reset();
  for (const ReaderHandle& reader : readers) reader->waitFor(State::Stopped, -1);
  // Sinks and callbacks still registered on readers that outlive the controller find the gate closed.
  callback_gate_->close();
  // The attached renderers belong to the controller.
  std::vector<abi::AudioRenderer*> renderers;
  {
    std::unique_lock lock(ao_mutex_);
    current_ao_ = nullptr;
    waitForLeases(lock, nullptr);
    renderers.swap(audio_renderers_);
  }
  for (abi::AudioRenderer* renderer : renderers) delete renderer;
  // A seek-end marker may have cleared the stop item away: closed, the loop ends once the queue is empty.
  frame_queue_.close();
  if (video_thread_.joinable()) video_thread_.join();
}

MediaControlPush::ReaderHandle MediaControlPush::reader(MediaType type) const {
  const int slot = static_cast<int>(type);
  if (slot < 0 || slot > 2) return nullptr;
  std::lock_guard lock(reader_mutex_);
  return readers_[slot];
}

std::vector<MediaControlPush::ReaderHandle> MediaControlPush::readerSet() const {
  std::lock_guard lock(reader_mutex_);
  return {reader_set_.begin(), reader_set_.end()};
}

void MediaControlPush::setPacingTime(PacingTime time) {
  audio_wall_pacing_.setTime(time);
  pacing_.setTime(std::move(time));
}

void MediaControlPush::installReaderCallbacks() {
  const std::weak_ptr<Gate> gate = callback_gate_;
  // Each kind is first removed where the previous install put it, so reinstalling never doubles a
  // registration (the event and loop registrations too, which a plain re-registration would repeat).
  auto release = [](Registration& r, auto&& remove) {
    if (ReaderHandle reader = r.reader.lock(); reader && r.token) remove(*reader, &r.token);
    r = {};
  };
  auto releaseLoop = [](FrameReader& reader, uint64_t* token) { reader.onLoop({}, token); };
  auto releaseEvent = [](FrameReader& reader, uint64_t* token) { reader.onEvent({}, token); };

  // The distinct readers, each with the loop callback of the first slot it fills. A reader that leaves the
  // set may go with it: destroyed after the lock, as its destructor joins a read thread whose callbacks
  // take reader_mutex_.
  std::array<ReaderHandle, 3> slots;
  std::set<ReaderHandle> previous;
  {
    std::lock_guard lock(reader_mutex_);
    previous.swap(reader_set_);
    loop_barrier_.reset();
    for (int slot = 0; slot < 3; ++slot) {
      const ReaderHandle& r = readers_[slot];
      slots[slot] = r;
      release(loop_tokens_[slot], releaseLoop);
      if (!r) continue;
      loop_barrier_.add(r.get());
      if (!reader_set_.insert(r).second) continue;
      const std::weak_ptr<FrameReader> weak = r;
      r->onLoop(
          [gate, weak](int count) {
            if (auto self = Gate::enter(gate)) self->onReaderLoop(weak, count);
          },
          &loop_tokens_[slot].token);
      loop_tokens_[slot].reader = r;
    }
  }
  const ReaderHandle& main = slots[0];
  const ReaderHandle& audio = slots[1];
  const ReaderHandle& subtitle = slots[2];
  // The audio reader's status and frames.
  release(status_token_, [](FrameReader& reader, uint64_t* token) { reader.onMediaStatusChanged({}, token); });
  if (audio) {
    const std::weak_ptr<FrameReader> weakAudio = audio;
    audio->onMediaStatusChanged(
        [gate, weakAudio](abi::MediaStatus oldValue, abi::MediaStatus newValue) {
          auto self = Gate::enter(gate);
          if (!self) return true;
          self->updateLoopMember(weakAudio);
          return self->onAudioReaderStatus(weakAudio.lock().get(), oldValue, newValue);
        },
        &status_token_.token);
    status_token_.reader = audio;
    audio->onRead<abi::AudioFrame>([gate](const abi::AudioFrame& frame, int track) {
      if (auto self = Gate::enter(gate)) return self->readAudioFrame(frame, track);
      return true;
    });
  }
  // The main reader's video frames.
  if (main) {
    main->onRead<abi::VideoFrame>([gate](const abi::VideoFrame& frame, int track) {
      if (auto self = Gate::enter(gate)) return self->readVideoFrame(frame, track);
      return true;
    });
  }
  // The subtitle reader's frames.
  if (subtitle) {
    subtitle->onRead<abi::SubtitleFrame>([gate](const abi::SubtitleFrame& frame, int track) {
      if (auto self = Gate::enter(gate)) return self->readSubtitleFrame(frame, track);
      return true;
    });
  }
  // Events: the audio reader's for the controller itself, the main reader's passed on to the application.
  auto registerEvents = [&](Registration& slot, const ReaderHandle& r,
                            bool (MediaControlPush::*handler)(const abi::MediaEvent&)) {
    release(slot, releaseEvent);
    if (!r) return;
    r->onEvent(
        [gate, handler](const abi::MediaEvent& event) {
          if (auto self = Gate::enter(gate)) return ((*self).*handler)(event);
          return false;
        },
        &slot.token);
    slot.reader = r;
  };
  registerEvents(event_tokens_[0], audio, &MediaControlPush::onAudioReaderEvent);
  registerEvents(event_tokens_[1], main, &MediaControlPush::dispatchEvent);
  // The main reader's decoder drops.
  release(drop_token_, [](FrameReader& reader, uint64_t* token) { reader.onDrop({}, token); });
  if (main) {
    main->onDrop(
        [gate](double, int) {
          if (auto self = Gate::enter(gate)) ++self->decoder_drops_;
        },
        &drop_token_.token);
    drop_token_.reader = main;
  }
  // A reader that ends, fails, stops or unloads leaves the loop barrier; one that plays again rejoins.
  watchLoopMembers(slots);
}

double MediaControlPush::present(const abi::VideoFrame& frame, abi::RenderStatistics* statistics) {
  std::lock_guard lock(present_cb_mutex_);
  return present_cb_ ? present_cb_(frame, statistics) : -1;
}

void MediaControlPush::stopReaders(bool flush) {
  state_ = State::Stopped;
  // Nothing decoded before the stop is presented any more, and the picture is cleared. The queued frames
  // go; a pause blocked the video queue: a decode thread waiting there to hand on a frame must see the stop.
  beginVideoEpoch(VideoEpochStart::Stop, 0);
  frame_queue_.setBlocked(false);
  frame_queue_.clear();
  for (const ReaderHandle& reader : readerSet())
    if (readerBusy(*reader)) reader->stop();
  if (!flush) return;
  if (AudioLease ao = currentAudio()) {
    ao->pause(false);
    ao->flush();
  }
  present(abi::VideoFrame(), nullptr);
  loop_barrier_.reset();
}

void MediaControlPush::onReaderLoop(const std::weak_ptr<FrameReader>& reader, int) {
  if (ReaderHandle r = reader.lock()) loop_barrier_.arrive(r.get());
}

// Audio renderers.

MediaControlPush::AudioLease::AudioLease(AudioLease&& other) noexcept
    : owner_(other.owner_), renderer_(other.renderer_) {
  other.owner_ = nullptr;
  other.renderer_ = nullptr;
}

MediaControlPush::AudioLease::~AudioLease() {
  if (owner_ && renderer_) owner_->endLease(renderer_);
}

MediaControlPush::AudioLease MediaControlPush::currentAudio() {
  std::lock_guard lock(ao_mutex_);
  if (!current_ao_) return {};
  ao_leases_.push_back(current_ao_);
  return AudioLease(this, current_ao_);
}

void MediaControlPush::endLease(abi::AudioRenderer* renderer) {
  std::lock_guard lock(ao_mutex_);
  auto it = std::find(ao_leases_.begin(), ao_leases_.end(), renderer);
  if (it != ao_leases_.end()) ao_leases_.erase(it);
  ao_released_.notify_all();
}

void MediaControlPush::waitForLeases(std::unique_lock<std::mutex>& lock, abi::AudioRenderer* renderer) {
  const auto released = [&] {
    return renderer ? std::find(ao_leases_.begin(), ao_leases_.end(), renderer) == ao_leases_.end()
                    : ao_leases_.empty();
  };
  // A lease holder may be blocked in play() on a paused or stalled device, which would keep it for good:
  // the renderers that go are flushed, which makes play() return, until their leases end.
  constexpr auto kFlushInterval = std::chrono::milliseconds(20);
  while (!ao_released_.wait_for(lock, kFlushInterval, released)) {
    std::vector<abi::AudioRenderer*> going;
    if (renderer) {
      going.push_back(renderer);
    } else {
      for (abi::AudioRenderer* r : ao_leases_)
        if (std::find(going.begin(), going.end(), r) == going.end()) going.push_back(r);
    }
    lock.unlock();
    for (abi::AudioRenderer* r : going) r->flush();
    lock.lock();
  }
}

void MediaControlPush::addAudioRenderer(abi::AudioRenderer* renderer) {
  std::vector<abi::AudioRenderer*> dropped;
  {
    std::unique_lock lock(ao_mutex_);
    if (renderer) {
      // Attached once: a second entry would be deleted twice.
      if (std::find(audio_renderers_.begin(), audio_renderers_.end(), renderer) == audio_renderers_.end())
        audio_renderers_.push_back(renderer);
      current_ao_ = renderer;
      return;
    }
    // The controller owns what it drops: delete it once no frame path uses it.
    current_ao_ = nullptr;
    waitForLeases(lock, nullptr);
    dropped.swap(audio_renderers_);
  }
  for (abi::AudioRenderer* r : dropped) delete r;
}

void MediaControlPush::removeAudioRenderer(abi::AudioRenderer* renderer) {
  if (!renderer) return;
  std::unique_lock lock(ao_mutex_);
  auto it = std::find(audio_renderers_.begin(), audio_renderers_.end(), renderer);
  if (it == audio_renderers_.end()) return;
  audio_renderers_.erase(it);
  // The caller may destroy it as soon as this returns: another renderer takes over.
  if (current_ao_ == renderer) current_ao_ = audio_renderers_.empty() ? nullptr : audio_renderers_.front();
  waitForLeases(lock, renderer);
}

abi::AudioRenderer* MediaControlPush::audioRenderer(int index) const {
  std::lock_guard lock(ao_mutex_);
  if (index < 0 || index >= static_cast<int>(audio_renderers_.size())) return nullptr;
  return audio_renderers_[index];
}

void MediaControlPush::setAudioDevice(const std::string& name) {
  {
    // Under the lock: a renderer handed back meanwhile may be destroyed by its caller.
    std::lock_guard lock(ao_mutex_);
    for (abi::AudioRenderer* r : audio_renderers_) r->setDevice(name);
  }
  ao_open_pending_ = true;
}

}  // namespace zel
