// DefaultFrameReader: recording the packets it reads into a second container without decoding them again
// (a PacketIO opened for writing, fed through writeAsync), started at once or when the input opens.
#include <atomic>
#include <iostream>
#include <set>
#include <utility>
#include <vector>

#include "core/format_string.h"
#include "core/url_text.h"
#include "engine/default_frame_reader.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;
using abi::MediaEvent;
using abi::MediaInfo;
using abi::Packet;

namespace {

MediaEvent recordEvent(int64_t error, const char* detail) {
  MediaEvent e;
  e.error = error;
  e.category = "record";
  e.detail = detail;
  return e;
}

// "record.x" and "recorder.x" reach the recorder as "x".
void applyRecorderProperty(abi::PacketIO& recorder, const std::string& key, const std::string& value) {
  recorder.set(key.substr(key.find('.') + 1), value);
}

// The records at the positions of the active set, in its order; positions past the list are skipped.
template <typename Stream>
std::vector<Stream> activeOnly(const std::vector<Stream>& all, const std::set<int>& active) {
  std::vector<Stream> out;
  for (int t : active)
    if (t >= 0 && static_cast<size_t>(t) < all.size()) out.push_back(all[static_cast<size_t>(t)]);
  return out;
}

void stopRecorder(abi::PacketIO& recorder, std::atomic<bool>& recording) {
  std::clog << LogLevel::Debug << "stop recording " << urlForLog(recorder.url()) << std::endl;
  recording = false;
  recorder.close();
}

bool describesStreams(const MediaInfo& info) {
  return info.streams > 0 || !info.video.empty() || !info.audio.empty() || !info.subtitle.empty();
}

}  // namespace

void DefaultFrameReader::setRecorderProperty(const std::string& key, const std::string& value) {
  std::lock_guard lock(recorderMutex_);
  if (recorder_) applyRecorderProperty(*recorder_, key, value);
}

bool DefaultFrameReader::record(const char* url, const char* format) {
  abi::FrameReader::Private& d = priv();
  MediaEvent event;
  bool result = true;
  // Read before the recorder mutex: property routing takes it while the property mutex is held.
  // The back-end is chosen once, with the recorder; "recorder" names another one than FFmpeg's muxer.
  const std::string backend = url ? get_or("recorder", "FFmpeg") : std::string();
  std::vector<std::pair<std::string, std::string>> properties;
  if (url)
    forEach([&](const std::string& key, const std::string& value) {
      if (key.rfind("record", 0) == 0 && key.find('.') != std::string::npos) properties.emplace_back(key, value);
      return true;
    });
  {
    std::lock_guard lock(recorderMutex_);
    if (!recorder_ && url) {
      recorder_ = abi::PacketIO::create(backend.c_str());
      if (!recorder_) {
        std::clog << LogLevel::Warning
                  << prefix() + formatString("no packet IO \"%s\" to record %s with", backend.c_str(),
                                             urlForLog(url).c_str())
                  << std::endl;
        event = recordEvent(-1, "start");
        result = false;
      } else {
        // Properties set before the recorder existed reach it now.
        for (const auto& [key, value] : properties) applyRecorderProperty(*recorder_, key, value);
      }
    }
    if (recording_) stopRecorder(*recorder_, recording_);
    if (!recorder_) {
      // Nothing to stop, or nothing to record with (then the event says so).
    } else if (!url || recorder_->url() == url) {
      // The url being recorded given again stops the recording.
      recorder_->setMedia(std::string());
    } else {
      recorder_->setAccessMode(abi::PacketIO::AccessMode::Write);
      recorder_->setMedia(std::string(url));
      MediaInfo info;
      const bool loaded = abi::test(mediaStatus(), abi::MediaStatus::Loaded) && get(&info) && describesStreams(info);
      if (!loaded) info = MediaInfo();
      info.format = format ? format : "";
      {
        std::lock_guard tracks(d.tracksMutex_);
        info.video = activeOnly(info.video, d.activeTracks_[0]);
        info.audio = activeOnly(info.audio, d.activeTracks_[1]);
        info.subtitle = activeOnly(info.subtitle, d.activeTracks_[2]);
      }
      info.streams = static_cast<int32_t>(info.video.size() + info.audio.size() + info.subtitle.size());
      recorder_->setMediaInfo(&info);
      if (!loaded) {
        std::clog << LogLevel::Debug << "start to record later when media is loaded" << std::endl;
        return true;
      }
      std::clog << formatString("try to start to record to %s", urlForLog(url).c_str()) << std::endl;
      recording_ = recorder_->open();
      std::clog << LogLevel::Info << formatString("recorder started: %d", recording_ ? 1 : 0) << std::endl;
      event = recordEvent(recording_ ? 0 : -1, "start");
      result = recording_;
    }
  }
  if (!event.category.empty()) dispatchEvent(event);
  return result;
}

void DefaultFrameReader::startRecordingWhenLoaded() {
  MediaEvent event;
  {
    std::lock_guard lock(recorderMutex_);
    // Already started by a record call that came after the input opened.
    if (!recorder_ || recorder_->url().empty() || recording_) return;
    MediaInfo info;
    get(&info);
    info.format = recorder_->mediaInfo()->format;
    recorder_->setMediaInfo(&info);
    recording_ = recorder_->open();
    std::clog << LogLevel::Info << formatString("recorder started: %d", recording_ ? 1 : 0) << std::endl;
    event = recordEvent(recording_ ? 0 : -1, "start");
  }
  dispatchEvent(event);
}

void DefaultFrameReader::recordPacket(const Packet& packet, bool waitForKey) {
  if (!recording_) return;
  // A remux keeps the pictures and the sound: the muxer makes streams for those only, and a subtitle or
  // data packet it has no stream for would end the whole recording. Markers (type unknown) still go.
  if (packet.type != abi::MediaType::Video && packet.type != abi::MediaType::Audio &&
      packet.type != abi::MediaType::Unknown)
    return;
  {
    std::lock_guard lock(recorderMutex_);
    if (!recording_ || recorder_->writeAsync(packet, !waitForKey) >= 0) return;
    // A failed write fails every later one: stop, so that the same url can be given again.
    stopRecorder(*recorder_, recording_);
    recorder_->setMedia(std::string());
  }
  dispatchEvent(recordEvent(-1, "write"));
}

void DefaultFrameReader::recordFlush() {
  Packet flush = Packet::make(Packet::Flush);
  flush.type = abi::MediaType::Unknown;
  flush.streamIndex = -1;
  recordPacket(flush, true);
}

}  // namespace zel
