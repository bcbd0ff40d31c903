// The controller operations that forward to its readers: the main reader's, or every distinct reader's.
#include <algorithm>
#include <climits>

#include "player/media_control_push.h"

namespace zel {

using abi::FrameReader;
using abi::MediaType;
using abi::State;

// The result is true even when there is no video reader; io is then handed to nobody.
bool MediaControlPush::setMedia(abi::PacketIO* io) {
  if (ReaderHandle main = reader(MediaType::Video)) main->setMedia(io);
  return true;
}

bool MediaControlPush::setMedia(abi::MediaIO* io) {
  if (ReaderHandle main = reader(MediaType::Video)) main->setMedia(io);
  return true;
}

// Shares url_mutex_ with readerUrl(), so a URL is never read through that method while this one is
// replacing it.
void MediaControlPush::setReaderUrl(FrameReader& reader, const std::string& url) {
  std::lock_guard lock(url_mutex_);
  reader.setMedia(url);
}

// The returned string is built before the lock is released, so the caller holds its own copy and
// needs no lock to use it.
std::string MediaControlPush::readerUrl(const FrameReader& reader) const {
  std::lock_guard lock(url_mutex_);
  return reader.url();
}

std::string MediaControlPush::url() const {
  ReaderHandle main = reader(MediaType::Video);
  return main ? readerUrl(*main) : std::string();
}

// Without a main reader *info is left as the caller passed it, so it should be initialised
// beforehand.
void MediaControlPush::get(abi::MediaInfo* info) const {
  if (!info) return;
  if (ReaderHandle main = reader(MediaType::Video)) main->get(info);
}

abi::MediaStatus MediaControlPush::mediaStatus() const {
  ReaderHandle main = reader(MediaType::Video);
  return main ? main->mediaStatus() : abi::MediaStatus::NoMedia;
}

// Without a main reader the callback is dropped and *token is not written.
void MediaControlPush::onMediaStatusChanged(StatusCallback callback, uint64_t* token) {
  if (ReaderHandle main = reader(MediaType::Video)) main->onMediaStatusChanged(std::move(callback), token);
}

abi::State MediaControlPush::state() const {
  ReaderHandle main = reader(MediaType::Video);
  return main ? main->state() : State::Stopped;
}

void MediaControlPush::onStateChanged(StateCallback callback) {
  if (ReaderHandle main = reader(MediaType::Video)) main->onStateChanged(std::move(callback));
}

// With no main reader there is nothing to wait for: the answer comes at once and agrees with
// state(), true for Stopped and false for the rest.
bool MediaControlPush::waitFor(abi::State state, int timeoutMs) {
  ReaderHandle main = reader(MediaType::Video);
  return main ? main->waitFor(state, timeoutMs) : state == State::Stopped;
}

std::vector<abi::TimeRange> MediaControlPush::bufferedTimeRanges() {
  ReaderHandle main = reader(MediaType::Video);
  return main ? main->bufferedTimeRanges() : std::vector<abi::TimeRange>{};
}

void MediaControlPush::onLoop(LoopCallback callback, uint64_t* token) {
  if (ReaderHandle main = reader(MediaType::Video)) main->onLoop(std::move(callback), token);
}

void MediaControlPush::setTimeout(int64_t ms, TimeoutCallback callback) {
  // The callback is copied rather than moved, because every reader in the set needs its own.
  for (const ReaderHandle& r : readerSet()) r->setTimeout(ms, callback);
}

void MediaControlPush::setBufferRange(int64_t minMs, int64_t maxMs, bool drop) {
  for (const ReaderHandle& r : readerSet()) r->setBufferRange(minMs, maxMs, drop);
}

void MediaControlPush::record(const std::string& url, const std::string& format) {
  // An empty format reaches the reader as a null pointer, not as an empty string.
  for (const ReaderHandle& r : readerSet()) r->record(url.c_str(), format.empty() ? nullptr : format.c_str());
}

void MediaControlPush::setRange(int64_t aMs, int64_t bMs) {
  for (const ReaderHandle& r : readerSet()) r->setRange(aMs, bMs);
}

void MediaControlPush::setLoop(int count) {
  loop_count_ = count;
  for (const ReaderHandle& r : readerSet()) r->setLoop(count);
}

void MediaControlPush::setWaitAtEnd(bool on) {
  for (const ReaderHandle& r : readerSet()) r->setOptions(FrameReader::Options::StayAtEnd, on);
}

void MediaControlPush::setDecoders(abi::MediaType type, const std::vector<std::string>& names) {
  if (type == MediaType::Audio && names.empty()) {
    // Without audio decoders the wall clock takes over from the video position.
    sync_ao_ = false;
    rebaseClock();
    resetSmoothing();
  }
  if (ReaderHandle r = reader(type)) r->setDecoders(type, names);
}

bool MediaControlPush::unload() {
  // -1 means no seek target; any other value would be returned by position() as long as the main
  // media counts as loaded.
  seek_pos_ = -1;
  // Our readers' unload reports nothing: each request counts as done, so the AND of them is true.
  bool all = true;
  for (const ReaderHandle& r : readerSet()) {
    r->unload();
    all = all && true;
  }
  return all;
}

// Durations are combined by minimum, bytes by sum: readers holding 800 and 500 with 10 and 20
// bytes give 500 and 30. With no readers the result is INT64_MAX and *bytes is 0.
int64_t MediaControlPush::buffered(int64_t* bytes) {
  if (bytes) *bytes = 0;
  int64_t shortest = INT64_MAX;
  for (const ReaderHandle& r : readerSet()) {
    int64_t readerBytes = 0;
    shortest = std::min(shortest, r->bufferedDuration(&readerBytes));
    if (bytes) *bytes += readerBytes;
  }
  return shortest;
}

bool MediaControlPush::onEvent(EventCallback callback, uint64_t* token) { return events_.set(std::move(callback), token); }

bool MediaControlPush::dispatchEvent(const abi::MediaEvent& event) { return events_.invoke(event); }

void MediaControlPush::onPresent(PresentCallback callback) {
  // Declared before the lock so that it is destroyed after the unlock: the replaced callback's
  // captured objects may run code that takes present_cb_mutex_ again, which would deadlock under
  // the lock.
  PresentCallback old;
  std::lock_guard lock(present_cb_mutex_);
  old = std::exchange(present_cb_, std::move(callback));
}

}  // namespace zel
