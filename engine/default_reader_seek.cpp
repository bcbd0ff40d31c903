// DefaultFrameReader: seek execution on the read thread (the seek job, served from the queued packets
// or by seeking the input) and frame stepping.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>
#include <vector>

#include "core/format_string.h"
#include "core/time_units.h"
#include "engine/default_frame_reader.h"
#include "zel/log.h"

namespace zel {

using abi::LogLevel;
using abi::MediaType;
using abi::Packet;
using abi::SeekFlag;

namespace {

const char* typeText(int type) { return abi::mediaTypeName(static_cast<MediaType>(type)); }

// A frame time of the recent ring in ms; the end marker's time is no position to step to.
bool recentFrameMs(const FrameTimes& times, int64_t n, int64_t* ms) {
  double t = 0;
  if (!times.newest(n, &t) || !(t < DBL_MAX)) return false;
  *ms = secondsToNearestMs(t);
  return true;
}

}  // namespace

// A sparse or still stream (subtitles, cover art) has no frame at most positions: it never completes a seek.
int8_t DefaultFrameReader::firstRunningType() const {
  for (int type = 0; type < 3; ++type) {
    const StreamMap& m = streams_[static_cast<size_t>(type)];
    std::lock_guard lock(m.mutex);
    for (const auto& [index, s] : m.states)
      if (s->running && !s->sparse) return static_cast<int8_t>(type);
  }
  return -1;
}

void DefaultFrameReader::answerOwedSeek(int id, MediaType type) {
  const int own = abi::FrameReader::Private::typeIndex(type);
  const int8_t waiting = seek_wait_frame_;
  if (waiting != -1 && waiting != own) return;  // another type's first frame completes it
  auto owes = [&](int k) {
    bool any = false;
    // A sparse stream never completes a seek (its next frame may be far off), so it is never named.
    forEachStream(
        [&](int t, int, DecodeState& s) { any = any || (t == k && s.running && !s.sparse && s.seeking == id); },
        true, false);
    return any;
  };
  // A running stream that still owes the seek completes it with its first frame. It is named first and
  // asked again after: one that passed its frame in between has seen the new name, or is answered here.
  for (int k = 0; k < 3; ++k) {
    if (!owes(k)) continue;
    if (k != 0) seek_drop_non_video_ = 0;
    seek_wait_frame_ = static_cast<int8_t>(k);
    if (!owes(k)) break;
    std::clog << prefix()
              << formatString("%s ended owing seek #%d: %s completes it", typeText(own), id, typeText(k))
              << std::endl;
    return;
  }
  // None is left to complete it: the input stands at the target, which another stream has passed (or
  // ended before); with no other stream the seek is abandoned.
  bool others = false;
  forEachStream([&](int t, int, DecodeState& s) { others = others || t != own || s.running; }, true, false);
  const int64_t answer = others ? seekTarget_.load() : -5;
  std::clog << prefix()
            << formatString("%s ended owing seek #%d: answered %lld", typeText(own), id, static_cast<long long>(answer))
            << std::endl;
  seek_wait_frame_ = -1;
  seek_drop_non_video_ = 0;
  seekComplete(answer, id);
}

bool DefaultFrameReader::seekTo(int64_t position, SeekFlag flags, int id) {
  const abi::FrameReader::Private& d = priv();
  std::clog << LogLevel::Debug
            << prefix() + formatString("seekTo(%lld, %#X #%d)", static_cast<long long>(position),
                                       static_cast<unsigned>(flags), id)
            << std::endl;
  if (unload_requested_) {
    std::clog << LogLevel::Info << "unload requested, skip seeking" << std::endl;
    return false;
  }
  bool hasVideo = false;
  double fps = 30.0;
  {
    std::lock_guard lock(d.infoMutex_);
    if (!d.info_.video.empty()) {
      hasVideo = true;
      const float rate = d.info_.video.front().codec.frameRate;
      if (rate > 0 && std::isfinite(rate)) fps = rate;
    }
  }
  if (!abi::test(flags, SeekFlag::FromNow | SeekFlag::NoRangeCheck)) {
    postTask([this, flags, id, position, fps] { seekJob(flags, id, position, fps); });
    return true;
  }
  if (abi::test(flags, SeekFlag::Fast) || !hasVideo) return false;
  if (position >= INT_MIN && position <= INT_MAX && frameStep(static_cast<int>(position), id)) return true;
  int64_t newest = 0;
  if (!recentFrameMs(d.frameTimes_, 0, &newest)) return false;
  return seekTo(secondsToMs(static_cast<double>(position) / fps + static_cast<double>(newest) / 1000.0),
                SeekFlag::From0, id);
}

bool DefaultFrameReader::frameStep(int steps, int id) {
  pause(true);
  if (steps == 0) {
    int64_t t = 0;
    recentFrameMs(priv().frameTimes_, 0, &t);
    seekComplete(t, id);
    return true;
  }
  if (steps > 0) {
    postTask([this, steps, id] {
      const int8_t wait = firstRunningType();
      seek_wait_frame_ = wait;
      if (wait < 0) {
        std::clog << formatString("no decode loop. seekComplete for stepping #%d", id) << std::endl;
        seekComplete(-7, id);
        return;
      }
      std::vector<MediaType> left;
      forEachStream(
          [&](int type, int, DecodeState& s) {
            // With the loop's check at its end: a loop that has left takes no step, which it owes then.
            std::lock_guard lock(s.mutex);
            if (s.leftAtEnd) {
              left.push_back(static_cast<MediaType>(type));
              return;
            }
            s.stepFrames = steps;
            s.seeking = id;
          },
          true, false);
      for (MediaType type : left) answerOwedSeek(id, type);
      priv().wake();
    });
    return true;
  }
  int64_t t = 0;
  if (!recentFrameMs(priv().frameTimes_, -static_cast<int64_t>(steps), &t)) return false;
  return seekTo(t, SeekFlag::From0, id);
}

void DefaultFrameReader::seekJob(SeekFlag flags, int id, int64_t position, double fps) {
  abi::FrameReader::Private& d = priv();
  // A seek that may be deferred gives way while the previous one still waits for its frame.
  if (!abi::test(flags, SeekFlag::NoDeferral) && seek_wait_frame_ != -1) {
    const int8_t waiting = seek_wait_frame_;
    if (waiting >= 0) {
      bool running = false;
      const StreamMap& m = streams_[static_cast<size_t>(waiting)];
      for (const auto& [index, s] : m.states) running = running || (s->running && !s->sparse);
      if (!running) seek_wait_frame_ = -1;
    }
    if (seek_wait_frame_ != -1) {
      SeekCallback cancelled;
      unsigned removed = 0;
      int pending = 0;
      {
        std::lock_guard lock(d.seekMutex_);
        for (auto it = d.seekCallbacks_.begin(); it != d.seekCallbacks_.end();) {
          if (it->first != id) {
            ++it;
            continue;
          }
          if (!cancelled) cancelled = std::move(it->second);
          it = d.seekCallbacks_.erase(it);
          --d.pendingSeeks_;
          ++removed;
        }
        pending = d.pendingSeeks_;
      }
      std::clog << prefix()
                << formatString("seek job seeking %d, seek_wait_frame_: %d. cancel #%d=%u", pending,
                                static_cast<int>(seek_wait_frame_.load()), id, removed)
                << std::endl;
      if (cancelled) cancelled(-2);
      return;
    }
  }

  // The drop target: frames before it are decoded but not delivered.
  int64_t startTime = 0;
  int64_t duration = 0;
  {
    std::lock_guard lock(d.infoMutex_);
    startTime = d.info_.startTime;
    duration = d.info_.duration;
  }
  int64_t dropTo = 0;
  if (!abi::test(flags, SeekFlag::Fast)) {
    const int64_t tenth = secondsToMs(0.1 / fps);
    dropTo = position < tenth ? position : position - tenth;
    if (abi::test(flags, SeekFlag::FromStart) && startTime >= 0) dropTo += startTime;
    // A source of unknown length (a live one) has no end to seek past.
    if (duration > 0 && dropTo > startTime + duration) dropTo = INT64_MAX;
  }
  const double dropSeconds = dropTo == INT64_MAX ? DBL_MAX : static_cast<double>(dropTo) / 1000.0;
  auto marker = [&](int type, int stream, int64_t kind) {
    Packet p;
    p.type = static_cast<MediaType>(type);
    p.streamIndex = stream;
    p.position = kind;
    p.pts = dropSeconds;
    p.dts = id;
    return p;
  };

  // A decode loop may finish this seek from kept packets while the job still runs: everything it reads
  // is set before a marker can reach it.
  forEachStream(
      [&](int, int, DecodeState& s) {
        {
          // With the loop's check at its end: the loop either takes this seek or has left for good.
          std::lock_guard lock(s.mutex);
          s.stepFrames = 0;
          s.seeking = id;
        }
        // An end reported before this seek is stale: the reader staying at the end must not pause on it.
        s.endReported = false;
      },
      true, false);
  pausedAtEnd_ = false;
  // Which type's first frame completes the seek: known before a marker can reach a loop.
  int8_t waitFor = -1;
  auto waitForFirstRunning = [&] {
    waitFor = firstRunningType();
    seek_drop_non_video_ = waitFor == 0 ? dropTo : 0;
    seek_wait_frame_ = waitFor;
  };
  waitForFirstRunning();
  forEachStream([](int, int, DecodeState& s) { s.packets.clear(); }, false, false);
  d.clearFrameQueues();
  // The range loop's participants register again with their frames of the new pass: cleared before a
  // marker can reach a loop and before the seek completes (a loop seek's stream re-registers the pass
  // when it wakes).
  d.clearTrack(-1);

  // Served from the queues when every one holds the target: the marker goes in front of the packets
  // from the key frame before it.
  int64_t r = -1;
  if (abi::test(flags, SeekFlag::BufferedFirst)) {
    r = INT64_MAX;
    forEachStream(
        [&](int type, int stream, DecodeState& s) {
          Packet head;
          const double oldest = s.packets.peek(head) ? head.pts : NAN;
          const int64_t buffered = s.packets.bufferedMs();
          bool key = false;
          const int64_t k = s.packets.skipToMarked(position, marker(type, stream, Packet::Flush), &key);
          if (!s.sparse) r = std::min(r, k);
          std::clog << formatString("seekTo(%lld) found %s stream#%d packet at %lld in [%f, %f] s",
                                    static_cast<long long>(position), typeText(type), stream,
                                    static_cast<long long>(k), oldest,
                                    oldest + static_cast<double>(buffered) / 1000.0)
                    << std::endl;
          // A sparse queue without the target starts over at the marker.
          if (k < 0 && s.sparse) {
            s.packets.clear();
            s.packets.push(marker(type, stream, Packet::Flush));
          }
        },
        true, false);
    if (r == INT64_MAX) r = -1;
  }
  const bool served = r >= 0;
  forEachStream(
      [&](int type, int, DecodeState& s) {
        if (!served) s.packets.clear();
        configureQueue(s.packets, static_cast<MediaType>(type), s.sparse);
      },
      true, false);
  publishBufferingProgress(100);
  seekTarget_ = position;

  if (!served) {
    // Routing a marker starts the loops of streams that had none; they cannot complete before the
    // job ends, as their queues hold nothing else yet. A loop that left at its end before this seek
    // starts again with it, so that its first picture answers the seek.
    forEachStream(
        [](int, int, DecodeState& s) {
          if (s.leftAtEnd) s.restart = true;
        },
        true, false);
    sendMarkers(Packet::Flush, dropTo, true, id);
    waitForFirstRunning();
  }
  // After the markers: routing them clears it.
  afterSeek_ = !served;

  int64_t e = r;
  if (!served) {
    e = io_ ? io_->seek(position, flags) : -1;
    if (e < 0) {
      std::clog << formatString("PacketIO seek error #%d", id) << std::endl;
      forEachStream([](int, int, DecodeState& s) { s.seeking = 0; }, true, false);
      seek_wait_frame_ = -1;
      seek_drop_non_video_ = 0;
      seekComplete(e, id);
      return;
    }
  }
  recordFlush();
  forEachStream([](int, int, DecodeState& s) { s.restart = !s.running || s.leftAtEnd; }, true, false);
  if (waitFor == -1 || abi::test(flags, SeekFlag::CompleteNow)) {
    std::clog << formatString("seekComplete#%d after PacketIO seek to %lld", id, static_cast<long long>(position))
              << std::endl;
    // With no stream to find the target beyond its end, a target past the media's end is out of range:
    // the demuxer's position at the end is no answer to it.
    seekComplete(waitFor == -1 && dropTo == INT64_MAX ? -4 : e, id);
  }
  std::clog << LogLevel::Debug
            << formatString("seek_drop_non_video_: %lld ms, seek_wait_frame_: %d...",
                            static_cast<long long>(seek_drop_non_video_.load()), static_cast<int>(waitFor))
            << std::endl;
  d.wake();
}

}  // namespace zel
