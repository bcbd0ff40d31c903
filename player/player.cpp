// Player: the stand-in bodies of every operation until the playback engine is connected.
#include "zel/player.h"

#include <iostream>

#include "player/not_yet_built.h"

namespace zel::abi {

class Player::Private {};

namespace {
const MediaInfo& emptyInfo() {
  static const MediaInfo* info = new MediaInfo();
  return *info;
}
}  // namespace

Player::Player() : d_(std::make_unique<Private>()) {}
Player::~Player() = default;

void Player::setMute(bool) { logNotYetBuilt(this, "setMute"); }
void Player::setVolume(float, int) { logNotYetBuilt(this, "setVolume"); }
void Player::setAudioMix(const float*, int, int) { logNotYetBuilt(this, "setAudioMix"); }
void Player::setFrameRate(float) { logNotYetBuilt(this, "setFrameRate"); }
void Player::setMedia(const char*) { logNotYetBuilt(this, "setMedia"); }
void Player::setMedia(const char*, MediaType) { logNotYetBuilt(this, "setMedia"); }
void Player::setNextMedia(const char*, int64_t, SeekFlag) { logNotYetBuilt(this, "setNextMedia"); }
bool Player::appendBuffer(const uint8_t*, size_t, int) { return false; }
void Player::setPreloadImmediately(bool) { logNotYetBuilt(this, "setPreloadImmediately"); }
void Player::currentMediaChanged(std::function<void()>) { logNotYetBuilt(this, "currentMediaChanged"); }
void Player::setActiveTracks(MediaType, const std::set<int>&) { logNotYetBuilt(this, "setActiveTracks"); }
void Player::setAudioDevice(const std::string&) { logNotYetBuilt(this, "setAudioDevice"); }
void Player::setAudioBackends(const std::vector<std::string>&) { logNotYetBuilt(this, "setAudioBackends"); }
void Player::setDecoders(MediaType, const std::vector<std::string>&) { logNotYetBuilt(this, "setDecoders"); }
void Player::setTimeout(int64_t, TimeoutCallback) { logNotYetBuilt(this, "setTimeout"); }
const char* Player::url() const { return nullptr; }
void Player::prepare(int64_t, PrepareCallback, SeekFlag) { logNotYetBuilt(this, "prepare"); }
const MediaInfo& Player::mediaInfo() const { return emptyInfo(); }
Player& Player::set(State) { return *this; }
State Player::state() const { return State::Stopped; }
Player& Player::onStateChanged(StateCallback) { return *this; }
bool Player::waitFor(State, long) { return false; }
MediaStatus Player::mediaStatus() const { return MediaStatus::NoMedia; }
Player& Player::onMediaStatus(StatusCallback, uint64_t*) { return *this; }
Player& Player::onMediaStatusChanged(StatusChangedCallback, uint64_t*) { return *this; }
double Player::renderVideo(void* surface) { return VideoPresenter::renderVideo(surface); }
Player& Player::onFrame(AudioFrameCallback) { return *this; }
Player& Player::onFrame(VideoFrameCallback) { return *this; }
Player& Player::onFrame(SubtitleFrameCallback) { return *this; }
int64_t Player::position() const { return 0; }
bool Player::seek(int64_t, SeekFlag, SeekCallback) { return false; }
bool Player::seek(int64_t, SeekCallback) { return false; }
void Player::setPlaybackRate(float) { logNotYetBuilt(this, "setPlaybackRate"); }
float Player::playbackRate() const { return 1.0f; }
std::vector<TimeRange> Player::bufferedTimeRanges() const { return {}; }
int64_t Player::buffered(int64_t* bytes) const {
  if (bytes) *bytes = 0;
  return 0;
}
void Player::setBufferRange(int64_t, int64_t, bool) { logNotYetBuilt(this, "setBufferRange"); }
void Player::switchBitrate(const char*, int64_t, SwitchCallback, SeekFlag) { logNotYetBuilt(this, "switchBitrate"); }
bool Player::switchBitrateSingleConnection(const char*, SwitchCallback) { return false; }
Player& Player::onEvent(EventCallback, uint64_t*) { return *this; }
void Player::record(const char*, const char*) { logNotYetBuilt(this, "record"); }
void Player::setLoop(int) { logNotYetBuilt(this, "setLoop"); }
Player& Player::onLoop(LoopCallback, uint64_t*) { return *this; }
void Player::setRange(int64_t, int64_t) { logNotYetBuilt(this, "setRange"); }
Player& Player::onSync(SyncCallback, int) { return *this; }
std::string Player::subtitleText(double, int) const { return {}; }
Player& Player::onSubtitleText(SubtitleTextCallback, bool) { return *this; }
void Player::onPropertyChanged(const std::string&, const std::string&) {}
bool Player::getSubtitleImages(SubImageSet*, double) const { return false; }
void Player::outputSizeChanged(int, int, int, int) {}

}  // namespace zel::abi
