// Player: the url forms of setMedia, the feeding of "stream:" media, and the decoder lists.
#include <cctype>
#include <cstdlib>
#include <iostream>

#include "core/clock.h"
#include "core/format_string.h"
#include "core/log.h"
#include "core/plugin.h"
#include "io/stream_io.h"
#include "player/player_keys.h"
#include "player/player_private.h"
#include "player/player_values.h"
#include "zel/frame_reader.h"
#include "zel/log.h"
#include "zel/player.h"
#include "zel/video_decoder.h"

namespace zel::abi {

using zel::formatString;

namespace {

constexpr size_t kStreamPipeBytes = size_t{64} << 20;
constexpr int kPipeReleaseMs = 2000;

bool startsWith(const char* text, const char* head) {
  const size_t n = std::char_traits<char>::length(head);
  return std::char_traits<char>::length(text) >= n && std::char_traits<char>::compare(text, head, n) == 0;
}

bool isRegistered(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

void Player::Private::closeMedia(MediaPlayer& e) {
  // The readers see the end of their input first (a blocked read returns); the stream IO is closed and the
  // pipe's read end released only once the controllers have let go of them.
  {
    std::lock_guard lock(stream_mutex_);
    if (stream_io_) stream_io_->abort();
  }
  pipe_.closeWriteEnd();
  e.setMedia(std::string());
  std::lock_guard lock(stream_mutex_);
  if (stream_io_) retireStreamIO(e);
  if (pipe_.readEnd() >= 0) {
    e.setState(State::Stopped);
    releasePipeReadEnd(e);
  }
}

void Player::Private::retireStreamIO(MediaPlayer& e) {
  stream_io_->abort();
  e.setMedia(static_cast<MediaIO*>(nullptr));
  retired_stream_ios_.push_back(std::move(stream_io_));
}

void Player::Private::releasePipeReadEnd(MediaPlayer& e) {
  // A stop only asks the readers to end: the read end is retired once they have (the closed write end has
  // ended their reads). It is closed only after a later pipe has taken its place and the readers have
  // stopped again, never under a read, whose descriptor could by then be another file's: a concurrent
  // set(Running) may restart a reader on it until "avio.fd" names the next pipe. Bounded, as a reader's
  // own callback may be the caller.
  if (pipe_.readEnd() < 0 && !pipe_.holdsUnreachable()) return;
  if (!e.waitFor(State::Stopped, kPipeReleaseMs))
    std::clog << LogLevel::Warning
              << formatString("%p player: the readers did not stop within %d ms; the stream pipe is released anyway",
                              player_, kPipeReleaseMs)
              << std::endl;
  pipe_.closeUnreachable();
  pipe_.retireReadEnd();
}

void Player::setMedia(const char* url) {
  auto e = d_->engine(this, "setMedia");
  if (!e) return;
  std::clog << LogLevel::Debug << formatString("%p player.%s(%s)", static_cast<void*>(this), "setMedia", url ? url : "")
            << std::endl;
  if (!url || !*url) {
    d_->closeMedia(*e);
    return;
  }
  if (startsWith(url, "stream:")) {
    const auto socket = zel::parseIntValue(get_or(std::string(zel::key::kStreamSocket.text), "0"));
    if (socket && *socket != 0) {
      {
        std::lock_guard lock(d_->stream_mutex_);
        if (d_->stream_io_) d_->retireStreamIO(*e);
      }
      if (d_->pipe_.readEnd() >= 0) {
        // An earlier pipe: closed in the same order as by a stop.
        d_->pipe_.closeWriteEnd();
        e->setState(State::Stopped);
        d_->releasePipeReadEnd(*e);
      }
      e->setMedia(std::string("fd:"));
      int error = 0;
      std::string message;
      if (!d_->pipe_.open(kStreamPipeBytes, &error, &message)) {
        std::clog << LogLevel::Error << ZEL_FAILURE_TEXT("pipe for stream media", error, message) << std::endl;
        return;
      }
      set(std::string(zel::key::kAvioFd.text), std::to_string(d_->pipe_.readEnd()));
      return;
    }
    // Handed over under the lock: a concurrent pipe-mode setMedia or close takes it back only afterwards.
    std::lock_guard lock(d_->stream_mutex_);
    if (!d_->stream_io_) d_->stream_io_.reset(MediaIO::createForUrl(url, MediaIO::AccessMode::Read));
    e->setMedia(std::string(url));
    e->setMedia(d_->stream_io_.get());
    return;
  }
  if (startsWith(url, "fd:")) {
    const char* rest = url + 3;
    while (*rest == '/') ++rest;
    if (*rest) {
      e->setMedia(std::string("fd:"));
      set(std::string(zel::key::kAvioFd.text), std::to_string(std::atoi(rest)));
      return;
    }
  }
  // The current-media-changed callback may delete the player: its record is used through d, which the
  // engine held here keeps alive (its destruction waits for the engine to be let go of).
  Private& d = *d_;
  e->setMedia(std::string(url));
  d.open_ns_ = zel::nowNs();
}

void Player::setMedia(const char* url, MediaType type) {
  auto e = d_->engine(this, "setMedia");
  if (!e) return;
  std::clog << LogLevel::Debug
            << formatString("%p player.%s(%s, %s)", static_cast<void*>(this), "setMedia", url ? url : "",
                            mediaTypeName(type))
            << std::endl;
  if (url) e->setActiveTracks(type, {});
  e->setMedia(url ? url : "", type);
  e->setActiveTracks(type, {0});
}

bool Player::appendBuffer(const uint8_t* data, size_t size, int end) {
  if (!d_->engine(this, "appendBuffer")) return false;
  if (size > 0 && !data) return false;
  {
    std::lock_guard lock(d_->stream_mutex_);
    if (d_->stream_io_) {
      if (size > 0) d_->stream_io_->write(data, static_cast<int64_t>(size));
      if (end)
        if (auto* stream = dynamic_cast<zel::StreamIO*>(d_->stream_io_.get())) stream->endOfStream();
      return true;
    }
  }
  if (!d_->pipe_.writable()) return false;
  int error = 0;
  std::string message;
  if (!d_->pipe_.write(data, size, &error, &message)) {
    if (error != 0) std::clog << LogLevel::Error << ZEL_FAILURE_TEXT("write to stream pipe", error, message) << std::endl;
    return false;
  }
  if (end) d_->pipe_.closeWriteEnd();
  return true;
}

void Player::setDecoders(MediaType type, const std::vector<std::string>& names) {
  auto e = d_->engine(this, "setDecoders");
  if (!e) return;
  std::clog << LogLevel::Debug
            << formatString("%p player.%s(%s, [%s])", static_cast<void*>(this), "setDecoders", mediaTypeName(type),
                            zel::joinNames(names).c_str())
            << std::endl;
  for (const auto& entry : names) {
    const std::string name = entry.substr(0, entry.find(':'));
    if (name.empty() || isRegistered(FrameReader::registered(), name) || isRegistered(VideoDecoder::registered(), name))
      continue;
    std::string plugin = "zel-";
    for (const char c : name) plugin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // loadPlugin refuses names with path characters; a failed load is logged there and changes nothing here.
    loadPlugin(plugin.c_str());
  }
  e->setDecoders(type, names);
}

}  // namespace zel::abi
