// Subtitle input into the renderer state (ASS events into the libass track, bitmap subtitles into their
// list), closed captions decoded into ASS events, flushing after a seek, and the text shown at a time.
#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <string>

#include "core/ass_text.h"
#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "subtitle/libass_renderer_state.h"
#include "subtitle/libass_runtime.h"
#include "zel/log.h"
#include "zel/packet.h"

namespace zel {
namespace {

using abi::LogLevel;
using abi::SubtitleFrame;
namespace ass = libass;

// A frame's start and duration as libass ms; false when a time has no defined conversion.
bool frameTimesMs(const SubtitleFrame& frame, long long* start, long long* duration) {
  const double startMs = frame.timestamp() * 1000.0;
  if (!msInRange(startMs)) return false;
  *start = static_cast<long long>(startMs);
  if (frame.duration() == SubtitleFrame::kOpenEnded) {
    *duration = LibassRendererState::kOpenEndMs;
    return true;
  }
  const double durationMs = frame.duration() * 1000.0;
  if (!msInRange(durationMs)) return false;
  *duration = static_cast<long long>(durationMs);
  return true;
}

bool bitmapTimesUsable(const SubtitleFrame& frame) {
  return msInRange(frame.timestamp() * 1000.0) &&
         (frame.duration() == SubtitleFrame::kOpenEnded || msInRange(frame.duration() * 1000.0));
}

void logUnusableTimes(const char* what, const SubtitleFrame& frame) {
  std::clog << LogLevel::Warning << what << " subtitle frame with unusable time " << frame.timestamp() << " (duration "
            << frame.duration() << ") dropped" << std::endl;
}

// "H:MM:SS.CC" of an ASS time in ms.
struct AssClock {
  long long h, m, s, cs;
  explicit AssClock(long long n)
      : h(n / 3600000), m(n / 60000 - h * 60), s(n / 1000 - (n / 60000) * 60), cs(n / 10 - (n / 1000) * 100) {}
};

std::string dialogueLine(const ASS_Track& track, const ASS_Event& e) {
  const AssClock start(e.Start);
  const AssClock end(e.Start + e.Duration);
  const char* style = "";
  if (e.Style >= 0 && e.Style < track.n_styles && track.styles[e.Style].Name) style = track.styles[e.Style].Name;
  return formatString("Dialogue: %d,%lld:%02lld:%02lld.%02lld,%lld:%02lld:%02lld.%02lld,%s,%s,%04d,%04d,%04d,%s,%s",
                      e.Layer, start.h, start.m, start.s, start.cs, end.h, end.m, end.s, end.cs, style,
                      e.Name ? e.Name : "", e.MarginL, e.MarginR, e.MarginV, e.Effect ? e.Effect : "", e.Text);
}

bool hasVisibleCharacter(const std::string& line) {
  return line.find_first_not_of(" \t") != std::string::npos;
}

}  // namespace

void LibassRendererState::addFrame(const SubtitleFrame& frame) {
  switch (frame.format()) {
    case SubtitleFrame::Bitmaps:
      addBitmapFrame(frame);
      break;
    case SubtitleFrame::ASS:
      addAssFrame(frame);
      break;
    default:
      break;
  }
}

void LibassRendererState::addBitmapFrame(const SubtitleFrame& frame) {
  // Bitmaps need no libass: the render thread ends (an ASS frame later starts a new one).
  {
    std::lock_guard requests(requestMutex_);
    stopRequested_ = true;
  }
  requestCond_.notify_all();
  bitmapMode_ = true;
  if (!bitmapTimesUsable(frame)) {  // a NaN would break the ordering the list is kept in
    logUnusableTimes("bitmap", frame);
    return;
  }
  std::lock_guard bitmaps(bitmapMutex_);
  if (!bitmapFrames_.empty() && bitmapFrames_.back().duration() == SubtitleFrame::kOpenEnded) {
    bitmapFrames_.back().setDuration(frame.timestamp() - bitmapFrames_.back().timestamp());
  }
  if (frame.bitmap().empty()) {
    std::clog << LogLevel::All << formatString("empty bitmap @%f", frame.timestamp()) << std::endl;
    return;
  }
  const bool unordered = !bitmapFrames_.empty() && frame.timestamp() < bitmapFrames_.back().timestamp();
  bitmapFrames_.push_back(frame);
  if (unordered) {
    std::clog << LogLevel::All << formatString("unordered bitmap frames @%f", frame.timestamp()) << std::endl;
    std::sort(bitmapFrames_.begin(), bitmapFrames_.end(),
              [](const SubtitleFrame& a, const SubtitleFrame& b) { return a.timestamp() < b.timestamp(); });
  }
}

void LibassRendererState::addAssFrame(const SubtitleFrame& frame) {
  if (bitmapMode_.exchange(false) && rendersAss()) {
    // Back from bitmap subtitles (a track switch): the thread the bitmaps ended is replaced.
    stopThread();
    bool usable;
    {
      std::lock_guard geometry(geometryMutex_);
      usable = frameWidth_ > 0 && frameHeight_ > 0;
    }
    if (usable) startThread();
  }
  if (!rendersAss()) return;
  if (!frame.isValid()) {
    std::lock_guard results(resultMutex_);
    header_.reset();  // the next header is processed again
  }
  long long start = 0, duration = 0;
  if (!frameTimesMs(frame, &start, &duration)) {
    logUnusableTimes("ASS", frame);
    return;
  }
  std::lock_guard results(resultMutex_);
  if (frame.position() >= 0 && !rememberPosition(frame.position())) return;
  bool flag = false;
  frame.format(&flag);
  nativeAss_ = flag;
  const std::shared_ptr<abi::Buffer>& header = frame.header();
  if (!header_ && header && header->size() <= INT_MAX) {
    // libass copies the bytes; its interface only lacks the const.
    ass::ass_process_codec_private(track_, reinterpret_cast<char*>(const_cast<uint8_t*>(header->constData())),
                                   static_cast<int>(header->size()));
    header_ = header;
  }
  for (const std::string& line : frame.text()) {
    if (line.size() > INT_MAX) continue;
    ass::ass_process_chunk(track_, const_cast<char*>(line.data()), static_cast<int>(line.size()), start, duration);
  }
  if (captionMode_ || duration == kOpenEndMs) {
    // Open-ended events end where the next one begins, unless both begin together.
    for (int i = track_->n_events - 2; i >= 0; --i) {
      ASS_Event& e = track_->events[i];
      const ASS_Event& next = track_->events[i + 1];
      if (e.Duration == kOpenEndMs && next.Start != e.Start) e.Duration = next.Start - e.Start;
    }
  }
}

bool LibassRendererState::rememberPosition(int64_t position) {
  // Positions mostly grow: appending keeps the list sorted without a search.
  if (eventPositions_.empty() || position > eventPositions_.back()) {
    eventPositions_.push_back(position);
    return true;
  }
  auto at = std::lower_bound(eventPositions_.begin(), eventPositions_.end(), position);
  if (at != eventPositions_.end() && *at == position) return false;
  eventPositions_.insert(at, position);
  return true;
}

void LibassRendererState::decodeClosedCaptions(const uint8_t* data, size_t size, double seconds) {
  if (!captionsEnabled_) return;
  const double us = seconds * 1e6;
  if (!msInRange(us) || !data || size == 0) {
    std::clog << LogLevel::Warning << "a53cc with unusable time " << seconds << " or no bytes dropped" << std::endl;
    return;
  }
  if (!captionDecoder_) {
    captionDecoder_ = abi::SubtitleDecoder::create();
    bool opened = false;
    if (captionDecoder_) {
      abi::SubtitleCodecParameters parameters;
      parameters.codec = "eia_608";
      captionDecoder_->set(parameters);
      opened = captionDecoder_->open();
    }
    if (!opened) {
      std::clog << LogLevel::Debug << "closed caption decoder did not open: captions off" << std::endl;
      captionDecoder_.reset();
      captionsEnabled_ = false;
      return;
    }
  }
  abi::Packet packet;
  packet.type = abi::MediaType::Subtitle;
  packet.hasKeyFrame = true;
  packet.buffer = MemBuffer::create(static_cast<int64_t>(size), data);
  packet.pts = seconds;
  packet.dts = seconds;
  packet.duration = 0;
  packet.position = static_cast<int64_t>(std::llround(us));
  if (captionDecoder_->decode(packet) < 0) {
    std::clog << LogLevel::Debug << formatString("decode a53cc failed @%f", seconds) << std::endl;
    return;
  }
  SubtitleFrame decoded;
  if (captionDecoder_->take(&decoded) > 0) {
    if (decoded.duration() == SubtitleFrame::kOpenEnded) {
      // A caption without end time shows from its packet on. FFmpeg stamps the one that an erase makes with
      // the start of an older screen (0 when there was none), which would cut the text shown before it to
      // a negative length.
      if (decoded.timestamp() < seconds) decoded.setTimestamp(seconds);
      std::lock_guard results(resultMutex_);
      if (!captionMode_) {
        std::clog << LogLevel::Debug << "a53cc invalid subtitle duration" << std::endl;
        captionMode_ = true;
      }
    }
    addFrame(decoded);
  }
}

void LibassRendererState::flush() {
  if (!rendersAss()) return;
  {
    std::lock_guard requests(requestMutex_);
    requests_.clear();
  }
  std::unique_lock results(resultMutex_);
  resultCond_.wait(results, [this] { return renderingTime_.load() < 0; });
  results_.clear();
  if (captionMode_) {
    ass::ass_flush_events(track_);
    eventPositions_.clear();
  }
}

std::string LibassRendererState::text(double seconds, int mode, double* start, double* end) {
  *start = 0;
  *end = 0;
  if (seconds == DBL_MAX) return {};
  std::lock_guard results(resultMutex_);
  if (seconds < 0) {
    if (!current_) return {};
    seconds = current_->timestamp;
  }
  const double msValue = seconds * 1000.0;
  if (!msInRange(msValue) || !track_) return {};
  const long long ms = std::llround(msValue);
  std::string shown;
  bool any = false;
  for (int i = 0; i < track_->n_events; ++i) {
    const ASS_Event& e = track_->events[i];
    if (!e.Text || ms < e.Start || ms > e.Start + e.Duration) continue;
    std::string line;
    if (mode == 0) {
      line = assToPlainText(e.Text);
    } else if (mode == 2) {
      line = dialogueLine(*track_, e);
    } else {
      line = e.Text;
    }
    if (!hasVisibleCharacter(line)) continue;
    if (!shown.empty()) shown += '\n';
    shown += line;
    const double eventStart = e.Start / 1000.0;
    const double eventEnd = (e.Start + e.Duration) / 1000.0;
    *start = any ? std::min(*start, eventStart) : eventStart;
    *end = any ? std::max(*end, eventEnd) : eventEnd;
    any = true;
  }
  return shown;
}

}  // namespace zel
