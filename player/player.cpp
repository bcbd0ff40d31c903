// Player: construction, destruction, the property keys and the presenter hooks.
#include "zel/player.h"

#include <cfloat>
#include <chrono>
#include <optional>
#include <cmath>
#include <iostream>
#include <system_error>
#include <thread>

#include "core/clock.h"
#include "core/format_string.h"
#include "core/own_thread.h"
#include "core/thread_name.h"
#include "player/player_keys.h"
#include "player/player_private.h"
#include "player/player_values.h"
#include "zel/log.h"

namespace zel::abi {

using zel::formatString;

namespace {

std::mutex& factoryMutex() {
  static auto* m = new std::mutex;
  return *m;
}
MediaPlayer::ControlFactory& controlFactory() {
  static auto* f = new MediaPlayer::ControlFactory;
  return *f;
}

std::shared_ptr<MediaPlayer> makeEngine() {
  MediaPlayer::ControlFactory factory;
  {
    std::lock_guard lock(factoryMutex());
    factory = controlFactory();
  }
  return factory ? std::make_shared<MediaPlayer>(std::move(factory)) : std::make_shared<MediaPlayer>();
}

}  // namespace

void setPlayerControlFactory(MediaPlayer::ControlFactory factory) {
  std::lock_guard lock(factoryMutex());
  controlFactory() = std::move(factory);
}

Player::Private::Private(const void* player) : player_(player), media_player_(makeEngine()) {}

std::shared_ptr<MediaPlayer> Player::Private::engine(const void* player, const char* operation) const {
  auto e = media_player_.load();
  if (!e) std::clog << LogLevel::Error << formatString("%p null player.%s", player, operation) << std::endl;
  return e;
}

Player::Player() : d_(std::make_unique<Private>(this)) {
  // The typed setters (setPlaybackRate, setVolume ...) do not store the text of their keys, so a key the
  // Player acts on itself applies on every set, also of the text stored before.
  applyEqualValues([](const std::string& key) { return zel::playerKeyOf(key) != zel::PlayerKey::None; });
  auto e = d_->media_player_.load();
  for (const MediaType type : {MediaType::Video, MediaType::Audio, MediaType::Subtitle}) e->setActiveTracks(type, {0});
  std::clog << LogLevel::Debug << formatString("%p player.%s()", static_cast<void*>(this), "Player") << std::endl;
  // Through the gate: once the destructor has closed it, no presentation reaches this object any more.
  const std::weak_ptr<Private::Gate> gate = d_->gate_;
  e->onPresent([this, gate](const VideoFrame& frame, RenderStatistics* statistics) {
    const Private::Gate::Pass pass = Private::Gate::enter(gate);
    if (!pass) return -1.0;
    // A frame without a picture and with a time (a stop, a seek's flush) empties the presenter's queue.
    const double t = frame.timestamp();
    if (!frame.isValid() && t >= 0 && t < DBL_MAX) pass->new_picture_ = false;
    const double delay = present(frame, statistics);
    if (frame.isValid()) pass->new_picture_ = true;  // queued by now: the next draw takes it
    return delay;
  });
  VideoPresenter::onEvent([gate](const MediaEvent& event) {
    const Private::Gate::Pass pass = Private::Gate::enter(gate);
    if (!pass) return;
    if (auto engine = pass->media_player_.load()) engine->dispatchEvent(event);
  });
}

Player::~Player() {
  std::clog << LogLevel::Debug << formatString("%p player.%s", static_cast<void*>(this), "~Player") << std::endl;
  resizeSurface(-1, -1);
  VideoPresenter::onEvent(nullptr);
  // Every switch still unanswered hears false while the application's callbacks still run; then the gate
  // closes (callbacks under way on other threads are waited for) and none reaches the application again.
  if (auto e = d_->media_player_.load()) e->cancelSwitches();
  const bool insideCallback = d_->gate_->enteredHere();
  d_->gate_->close();
  if (!insideCallback) {
    d_->shutDown();
    d_.reset();
    std::clog << LogLevel::Debug << "player is destroyed " << std::endl;
    return;
  }
  // Deleted inside one of its own callbacks: stopping the readers here would wait for the thread this runs
  // on. The record is shut down on a thread of its own once the callback has returned.
  const void* self = this;
  std::clog << LogLevel::Info
            << formatString("%p player deleted inside its own callback: destroyed on another thread", self)
            << std::endl;
  Private* record = d_.release();
  try {
    zel::startDetachedThread([record] {
      zel::setThreadName("zel.destroy");
      record->gate_->close();  // the callback that deleted the player has returned
      record->shutDown();
      delete record;
      std::clog << LogLevel::Debug << "player is destroyed " << std::endl;
    });
  } catch (const std::system_error& error) {
    std::clog << LogLevel::Error
              << formatString("%p player: can not start the thread that destroys it, left undestroyed: %s", self,
                              error.what())
              << std::endl;
  }
}

void Player::Private::shutDown() {
  if (auto e = media_player_.load()) {
    e->onPresent(nullptr);
    e->setNext(std::string(), -1, nullptr, SeekFlag::FromStart);
    e->currentMediaChanged(nullptr);
    closeMedia(*e);
    e->onEvent(nullptr, nullptr);
  }
  // Switch threads that still hold the engine are told to end, then waited for.
  std::weak_ptr<MediaPlayer> weak = media_player_.reset();
  if (!weak.expired()) {
    std::clog << LogLevel::Info << "waiting for switchBitrate..." << std::endl;
    if (auto e = weak.lock()) {
      std::clog << LogLevel::Info << "stopping all..." << std::endl;
      e->cancelSwitches();
      e->prepare(-1, nullptr, SeekFlag::FromStart);
    }
    bool said = false;
    while (!weak.expired()) {
      if (!said) std::clog << LogLevel::Info << "still waiting for switchBitrate..." << std::endl;
      said = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::clog << LogLevel::Info << "switchBitrate finished..." << std::endl;
  }
  pipe_.closeWriteEnd();
  pipe_.closeReadEnds();
}

namespace {

// Calls act with the parsed value; a value that does not parse is logged and nothing is called.
template <typename Parse, typename Act>
void withValue(const void* player, const std::string& key, const std::string& value, Parse parse, const char* what,
               Act act) {
  const auto v = parse(value);
  if (v) {
    act(*v);
    return;
  }
  std::clog << LogLevel::Warning
            << formatString("%p player property %s: '%s' is not %s; ignored", player, key.c_str(), value.c_str(), what)
            << std::endl;
}

}  // namespace

void Player::onPropertyChanged(const std::string& key, const std::string& value) {
  auto e = d_->engine(this, "onPropertyChanged");
  if (!e) return;
  const void* self = this;
  std::clog << LogLevel::Debug << formatString("%p player property: %s = %s", self, key.c_str(), value.c_str())
            << std::endl;
  using zel::PlayerKey;
  const PlayerKey action = zel::playerKeyOf(key);
  switch (action) {
    case PlayerKey::None: {
      const auto dot = key.find('.');
      if (dot == std::string::npos) return;
      const std::string target = key.substr(0, dot);
      e->setProperty(target, key.substr(dot + 1), value);
      if (target == "subtitle") update();
      return;
    }
    case PlayerKey::VideoDecoder:
    case PlayerKey::AudioDecoder:
    case PlayerKey::ReaderKey:
      e->setProperty("reader", key, value);
      return;
    case PlayerKey::AvsyncAudio:
      e->setProperty("control", key, value);
      return;
    case PlayerKey::Subtitle:
      e->setProperty("video", key, value);
      update();
      return;
    case PlayerKey::ClosedCaptions:
      e->setProperty("video", key, value);
      e->setProperty("reader", std::string(zel::key::kVideoDecoder.text), "cc=" + value);
      update();
      return;
    case PlayerKey::AudioFilter:
      e->setFilter(MediaType::Audio, value);
      return;
    case PlayerKey::VideoFilter:
      e->setFilter(MediaType::Video, value);
      return;
    case PlayerKey::VideoFilterDevice:
      e->setFilterDevice(value);
      return;
    case PlayerKey::FrameRate:
      withValue(self, key, value, zel::parseFloatValue, "a float", [&](const auto& v) { setFrameRate(v); });
      return;
    case PlayerKey::PlaybackRate:
      withValue(self, key, value, zel::parseFloatValue, "a float", [&](const auto& v) { setPlaybackRate(v); });
      return;
    case PlayerKey::Volume:
      withValue(self, key, value, zel::parseFloatValue, "a float", [&](const auto& v) { setVolume(v, -1); });
      return;
    case PlayerKey::Mute:
      withValue(self, key, value, zel::parseBoolValue, "an integer", [&](const auto& v) { setMute(v); });
      return;
    case PlayerKey::Loop:
      withValue(self, key, value, zel::parseIntValue, "an integer", [&](const auto& v) { setLoop(v); });
      return;
    case PlayerKey::Timeout:
      withValue(self, key, value, zel::parseInt64Value, "a 64-bit integer",
                [&](const auto& v) { setTimeout(v, nullptr); });
      return;
    case PlayerKey::BufferRange:
      withValue(self, key, value, zel::parseBufferRange, "min[+max][-]",
                [&](const auto& v) { setBufferRange(v.minMs, v.maxMs, v.drop); });
      return;
    case PlayerKey::VideoTracks:
    case PlayerKey::AudioTracks:
    case PlayerKey::SubtitleTracks: {
      const MediaType type = action == PlayerKey::VideoTracks   ? MediaType::Video
                             : action == PlayerKey::AudioTracks ? MediaType::Audio
                                                                : MediaType::Subtitle;
      withValue(self, key, value, zel::parseTrackSet, "a list of integers",
                [&](const std::set<int>& v) { setActiveTracks(type, v); });
      return;
    }
    case PlayerKey::VideoDecoders:
      setDecoders(MediaType::Video, zel::parseNameList(value));
      return;
    case PlayerKey::AudioDecoders:
      setDecoders(MediaType::Audio, zel::parseNameList(value));
      return;
    case PlayerKey::SubtitleDecoders:
      setDecoders(MediaType::Subtitle, zel::parseNameList(value));
      return;
    case PlayerKey::AudioDevice:
      setAudioDevice(value);
      return;
    case PlayerKey::AudioBackends:
      setAudioBackends(zel::parseNameList(value));
      return;
    case PlayerKey::WaitAtEnd:
      withValue(self, key, value, zel::parseBoolValue, "an integer", [&](const auto& v) { e->setWaitAtEnd(v); });
      return;
  }
}

bool Player::getSubtitleImages(SubImageSet* images, double timestamp) const {
  auto e = d_->engine(this, "getSubtitleImages");
  return e && e->getSubtitleImages(images, timestamp);
}

void Player::outputSizeChanged(int width, int height, int maxWidth, int maxHeight) {
  auto e = d_->engine(this, "outputSizeChanged");
  if (!e) return;
  if (get_or(std::string(zel::key::kVideoDecoderScale.text), "vo") == "vo")
    set(std::string(zel::key::kVideoDecoder.text), formatString("scale=%dx%d", maxWidth, maxHeight));
  e->outputSizeChanged(width, height);
}

double Player::renderVideo(void* surface) {
  // Read before drawing: a picture presented by then is the one drawn (or one after it).
  const bool newPicture = d_->new_picture_.load();
  const double t = VideoPresenter::renderVideo(surface);
  if (!newPicture || d_->first_frame_.load() > 0 || !(t >= 0)) return t;
  // One report a start, also when two surfaces draw their first frame at once.
  if (d_->first_frame_.exchange(1) > 0) return t;
  auto e = d_->media_player_.load();
  if (!e) return t;
  const int64_t elapsedMs = (zel::nowNs() - d_->open_ns_.load()) / 1000000;
  std::clog << LogLevel::Info
            << formatString("%p player 1st video frame rendered @%fms, position: %lldms. elapsed: %lldms",
                            static_cast<void*>(this), t * 1000.0, static_cast<long long>(e->position()),
                            static_cast<long long>(elapsedMs))
            << std::endl;
  MediaEvent event;
  event.error = static_cast<int64_t>(t * 1000.0);
  event.category = "render.video";
  event.detail = "1st_frame";
  e->dispatchEvent(event);
  return t;
}

}  // namespace zel::abi
