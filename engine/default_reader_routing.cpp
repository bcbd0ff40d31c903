// DefaultFrameReader: the task list, packet routing into the per-stream queues, the track operations,
// property routing and the buffering measurement.
#include <cfloat>
#include <cinttypes>
#include <cstring>
#include <iostream>
#include <system_error>

#include "core/format_string.h"
#include "core/time_units.h"
#include "engine/default_frame_reader.h"
#include "engine/reader_thread_mark.h"
#include "zel/log.h"
#include "zel/media_io.h"

namespace zel {

using abi::LogLevel;
using abi::MediaType;
using abi::Packet;
using abi::State;

namespace {

const char* typeText(int type) { return abi::mediaTypeName(static_cast<MediaType>(type)); }

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

void DefaultFrameReader::postTask(Task task) {
  tasks_.push(std::move(task));
  for (StreamMap& m : streams_) {
    std::lock_guard lock(m.mutex);
    for (auto& [index, s] : m.states) {
      ++s->taskTokens;
      s->endSemaphore.release(1);
    }
  }
  std::lock_guard lock(idleMutex_);
  idle_ = false;
  idleCond_.notify_all();
}

bool DefaultFrameReader::runTask(bool returnTokens) {
  Task task;
  if (tasks_.pop(&task) > 0) {
    if (task) task();
    if (returnTokens)
      for (StreamMap& m : streams_)
        for (auto& [index, s] : m.states) {
          int32_t n = s->taskTokens.load();
          while (n > 0 && !s->taskTokens.compare_exchange_weak(n, n - 1)) {
          }
          if (n > 0) s->endSemaphore.tryAcquire(0);
        }
    return true;
  }
  if (idle_) return false;  // nothing to change: the lock is left to postTask
  std::lock_guard lock(idleMutex_);
  idle_ = true;
  return false;
}

const abi::TrackRecord* DefaultFrameReader::readThreadTrack(int stream) const {
  const abi::FrameReader::Private& d = priv();
  if (stream < 0 || static_cast<size_t>(stream) >= d.tracks_.size()) return nullptr;
  return d.tracks_[static_cast<size_t>(stream)].get();
}

std::shared_ptr<abi::TrackRecord> DefaultFrameReader::trackRecord(int stream) const {
  const abi::FrameReader::Private& d = priv();
  std::lock_guard lock(d.tracksMutex_);
  if (stream < 0 || static_cast<size_t>(stream) >= d.tracks_.size()) return nullptr;
  return d.tracks_[static_cast<size_t>(stream)];
}

void DefaultFrameReader::forEachStream(const std::function<void(int, int, DecodeState&)>& fn, bool active,
                                       bool lock) const {
  for (int type = 0; type < 3; ++type) {
    const StreamMap& m = streams_[static_cast<size_t>(type)];
    std::unique_lock guard(m.mutex, std::defer_lock);
    if (lock) guard.lock();
    for (const auto& [index, s] : m.states) {
      const auto r = trackRecord(index);
      if ((r && r->active) == active) fn(type, index, *s);
    }
  }
}

DecodeState* DefaultFrameReader::stateOf(MediaType type, int track, int* stream) const {
  const int k = abi::FrameReader::Private::typeIndex(type);
  if (k < 0) return nullptr;
  int s = -1;
  if (!priv().record(k, track, &s)) return nullptr;
  if (stream) *stream = s;
  const StreamMap& m = streams_[static_cast<size_t>(k)];
  std::lock_guard lock(m.mutex);
  auto it = m.states.find(s);
  return it == m.states.end() ? nullptr : it->second.get();
}

bool DefaultFrameReader::readStep() {
  abi::FrameReader::Private& d = priv();
  const bool ok = io_->read();
  bool moved = false;
  Packet p;
  while (io_->take(&p) > 0) {
    if (p.buffer) pausedAtEnd_ = false;  // more input: its end may pause the reader again
    // A live source's growing duration and bit rate, copied when they changed (the decode threads take
    // the info mutex for every frame).
    if (const abi::MediaInfo* live = io_->mediaInfo();
        live && (live->duration != liveDuration_ || live->bitRate != liveBitRate_)) {
      liveDuration_ = live->duration;
      liveBitRate_ = live->bitRate;
      std::lock_guard lock(d.infoMutex_);
      d.info_.duration = live->duration;
      d.info_.bitRate = live->bitRate;
    }
    // The flags below are written only when they change: the decode threads read lines beside them.
    if (afterSeek_) afterSeek_ = false;
    runTask(true);
    if (afterSeek_) {
      afterSeek_ = false;
      moved = true;
      continue;
    }
    if (const auto sink = d.packetSink_.get(); sink && *sink) {
      const auto r = trackRecord(p.streamIndex);
      (*sink)(p, r ? r->track.load() : -1);
    }
    if (p.type != MediaType::Video && p.type != MediaType::Audio && p.type != MediaType::Subtitle) continue;
    const int64_t drop = seek_drop_non_video_;
    if (drop > 0 && p.type != MediaType::Video && secondsToMs(p.pts) < drop) continue;
    if (drop != 0) seek_drop_non_video_ = 0;
    if (packetsOnly_ && p.buffer) recordPacket(p, false);
    routePacket(std::move(p), false);
    moved = moved || afterSeek_;  // a seek ran while the push waited for room
  }
  // A failed read from before a seek is no end: the input stands somewhere else now.
  return ok || moved;
}

void DefaultFrameReader::configureQueue(PacketQueue& q, MediaType type, bool sparse) const {
  const bool counted = (type == MediaType::Video || type == MediaType::Audio) && !sparse;
  q.setReadyThreshold(counted ? 50 : 0);
  q.setWakeOnReadyOnly(false);
  q.setUnderrun(!q.ready() && counted);
  bool drop = false;
  const auto [lo, hi] = bufferRange(&drop);
  q.setReadyDuration(lo);
  q.setMaxDuration(hi);
  q.setDropping(drop);
}

// The thread being replaced was told to end (running is false) but may wait in pop for a packet that only
// this thread, now joining, would push: closing the queue wakes it, and the queue takes packets again once
// the thread is gone. running stays false until then, so the old loop cannot take it for its own.
void DefaultFrameReader::joinEndingDecodeThread(DecodeState& s) {
  if (!s.thread.joinable()) return;
  const bool wasClosed = s.packets.closed();
  if (!wasClosed) s.packets.close();
  s.thread.join();
  if (!wasClosed) s.packets.reopen();
}

void DefaultFrameReader::startDecodeThread(DecodeState& s, MediaType type, int stream) {
  s.restart = false;
  {
    std::lock_guard lock(s.startedMutex);
    s.started = false;
  }
  joinEndingDecodeThread(s);
  s.leftAtEnd = false;
  s.running = true;
  const auto r = trackRecord(stream);
  configureQueue(s.packets, type, r && r->sparse);
  try {
    s.thread = std::thread([this, &s, type, stream] {
      const ReaderThreadMark mark(this);
      decodeThread(s, type, stream);
    });
  } catch (const std::system_error& e) {
    // Treated as a decoder that could not be set up: nothing waits for a loop that never runs.
    std::clog << LogLevel::Error
              << prefix() + formatString("can not start the %s stream#%d decode thread: %s",
                                         abi::mediaTypeName(type), stream, e.what())
              << std::endl;
    s.running = false;
    {
      std::lock_guard lock(s.startedMutex);
      s.started = true;
    }
    s.startedCond.notify_all();
    s.endSemaphore.release(1);
    abi::MediaEvent event;
    event.error = -1;
    event.category = formatString("decoder.%s", abi::mediaTypeName(type));
    event.detail = "open";
    event.value1 = stream;
    dispatchEvent(event);
  }
}

void DefaultFrameReader::routePacket(Packet p, bool clearQueue) {
  abi::FrameReader::Private& d = priv();
  const int k = abi::FrameReader::Private::typeIndex(p.type);
  const int s = p.streamIndex;
  const abi::TrackRecord* r = readThreadTrack(s);
  if (k < 0 || !r) {
    size_t count = 0;
    {
      std::lock_guard lock(d.tracksMutex_);
      count = d.tracks_.size();
    }
    std::clog << prefix()
              << formatString("ignore %s stream %d not found in MediaInfo, max: %lld", typeText(k), s,
                                 static_cast<long long>(count) - 1)
              << std::endl;
    return;
  }
  StreamMap& m = streams_[static_cast<size_t>(k)];
  auto it = m.states.find(s);
  if (it == m.states.end()) {
    if (p.isEnd()) return;
    auto state = std::make_unique<DecodeState>();
    state->sparse = r->sparse.load();
    state->packets.setName(formatString("%s.%d", typeText(k), r->track.load()));
    configureQueue(state->packets, p.type, state->sparse);
    state->packets.setDropping(true);
    state->packets.setReadyThreshold(0);
    state->packets.setReadyDuration(0);
    std::lock_guard lock(m.mutex);
    it = m.states.emplace(s, std::move(state)).first;
  }
  DecodeState& st = *it->second;
  PacketQueue& q = st.packets;
  if (!r->active) {
    q.setDropping(true);
    if (!p.isEnd()) {
      q.push(std::move(p));
      return;
    }
  } else if (st.restart && (!st.running || st.leftAtEnd)) {
    std::clog << prefix()
              << formatString("start to decode %s#%d packet @%f/%f pos: %lld", typeText(k), s, p.dts, p.pts,
                              static_cast<long long>(p.position))
              << std::endl;
    startDecodeThread(st, p.type, s);
  }
  if (clearQueue) {
    std::clog << LogLevel::Debug << prefix() + formatString("clear packet queue for stream %d", s) << std::endl;
    q.clear();
    // The seek marker went with the queue: an end after it is the last the stream takes.
    if (p.isEnd()) st.seeking = 0;
  }
  if (p.position == -2) return;
  if (d.keyFramesOnly_ && !p.hasKeyFrame && p.buffer && p.buffer->size() != 0) return;
  // The stream owes this seek a completion; set before the marker can reach its decode loop.
  // A seek also makes an earlier end stale: the reader staying at the end must not pause on it.
  if (p.isFlush() || p.isDrain()) {
    st.endReported = false;
    if (p.dts > 0) st.seeking = static_cast<int32_t>(p.dts);
  }
  if (afterSeek_) afterSeek_ = false;
  const MediaType type = p.type;
  for (;;) {
    // A full queue hands room over in batches: one wake-up of this thread for 16 packets the decode thread
    // took, not one a packet.
    const int pushed = q.pushFor(p, std::chrono::milliseconds(10), 16);
    if (pushed != 0) break;
    if (unload_requested_) {
      std::clog << LogLevel::Debug << prefix() << "unload_requested_. skip sending packet" << std::endl;
      break;
    }
    runTask(true);
    if (seek_wait_frame_ == 0 && type != MediaType::Video) q.setMaxDuration(INT64_MAX);
    if (afterSeek_) break;
  }
  q.setMaxDuration(queueMaxDuration_);
  bufferingCheck(q, nullptr);
}

void DefaultFrameReader::sendMarkers(int64_t position, int64_t targetMs, bool clearQueue, int seekId) {
  abi::FrameReader::Private& d = priv();
  std::vector<Packet> markers;
  {
    std::lock_guard lock(d.tracksMutex_);
    for (int k = 0; k < 3; ++k) {
      const std::vector<int>& streams = d.typeStreams_[static_cast<size_t>(k)];
      for (int t : d.activeTracks_[static_cast<size_t>(k)]) {
        if (t < 0 || static_cast<size_t>(t) >= streams.size() || streams[static_cast<size_t>(t)] < 0) continue;
        Packet p;
        p.type = static_cast<MediaType>(k);
        p.streamIndex = streams[static_cast<size_t>(t)];
        p.position = position;
        p.pts = targetMs == INT64_MAX ? DBL_MAX : static_cast<double>(targetMs) / 1000.0;
        p.dts = seekId;
        markers.push_back(std::move(p));
      }
    }
  }
  for (Packet& p : markers) {
    routePacket(std::move(p), clearQueue);
    // A seek run while an end marker waited for room moved the input: the ends still to send are those of
    // the input before it, and after the seek's markers they would end its streams.
    if (position == Packet::End && afterSeek_) break;
  }
}

void DefaultFrameReader::activate(MediaType type, int track) {
  if (DecodeState* s = stateOf(type, track)) s->restart = true;
  // The stream decodes again at once, also when no packet of it follows (an input read to its end, a
  // live source that waits).
  postTask([this, type, track] {
    int stream = -1;
    if (stateOf(type, track, &stream)) routeWake(type, stream);
  });
}

void DefaultFrameReader::routeWake(MediaType type, int stream) {
  Packet wake;
  wake.type = type;
  wake.streamIndex = stream;
  wake.position = -2;
  routePacket(std::move(wake), false);
}

void DefaultFrameReader::deactivate(MediaType type, int track) {
  std::clog << formatString("deactivate track %d of %s", track, abi::mediaTypeName(type)) << std::endl;
  postTask([this, type, track] {
    int stream = -1;
    DecodeState* s = stateOf(type, track, &stream);
    const auto r = stream >= 0 ? trackRecord(stream) : nullptr;
    // Switched on again before this ran: the activation's restart stands, and the loop must not end
    // under it (nothing would start it again).
    if (s && r && r->active) {
      s->restart = true;
      priv().wake();
      return;
    }
    if (s) {
      s->running = false;
      priv().wake();
    }
    if (r && r->sparse) {
      Packet end = Packet::make(Packet::End);
      end.type = type;
      end.streamIndex = stream;
      routePacket(std::move(end), true);
    }
  });
}

bool DefaultFrameReader::runEnding() const { return priv().requestedState_ == State::Stopped || unload_requested_; }

bool DefaultFrameReader::shouldPause(MediaType type, int track) const {
  // A run that is ending is never held: a pause requested over its stop would keep it for ever.
  if (priv().requestedState_ != State::Paused || unload_requested_) return false;
  const DecodeState* s = stateOf(type, track);
  return s && s->seeking == 0 && !s->restart && s->running;
}

void DefaultFrameReader::updateDecoder(MediaType type) {
  const int k = abi::FrameReader::Private::typeIndex(type);
  if (k < 0) return;
  postTask([this, k, type] {
    std::vector<int> streams;
    for (auto& [index, s] : streams_[static_cast<size_t>(k)].states) {
      s->restart = true;
      s->packets.setReadyThreshold(0);
      s->packets.setReadyDuration(0);
      streams.push_back(index);
    }
    for (int index : streams) routeWake(type, index);
    priv().wake();
  });
}

void DefaultFrameReader::loopBegin(MediaType type, int track) {
  if (DecodeState* s = stateOf(type, track)) s->end = false;
  seek_drop_non_video_ = 0;
  seek_wait_frame_ = -1;
}

void DefaultFrameReader::loopEnd(MediaType type, int track) {
  if (DecodeState* s = stateOf(type, track)) {
    s->aot = false;
    s->end = !abi::test(options(), Options::StayAtEnd);
  }
}

void DefaultFrameReader::onPropertyChanged(const std::string& key, const std::string& value) {
  auto decoderText = [this](int k, const std::string& v) {
    std::lock_guard lock(decoderPropsMutex_[static_cast<size_t>(k)]);
    decoderProps_[static_cast<size_t>(k)] += ":" + v;
    decoderPropsChanged_[static_cast<size_t>(k)] = true;
  };
  if (key.find('.') == std::string::npos) {
    if (key == "decoder") {
      decoderText(0, value);
      decoderText(1, value);
    }
    return;
  }
  if (startsWith(key, "avio.") || startsWith(key, "io.")) {
    std::lock_guard lock(ioMutex_);
    if (activeMediaIO_) activeMediaIO_->set(key, value);
    if (io_) io_->set(key, value);
  } else if (startsWith(key, "avformat.") || startsWith(key, "demux.")) {
    std::lock_guard lock(ioMutex_);
    if (io_) io_->set(startsWith(key, "demux.") ? key.substr(6) : key, value);
  } else if (startsWith(key, "avcodec.")) {
    std::lock_guard lock(avcodecMutex_);
    avcodecOptions_[key.substr(8)] = value;
    ++avcodecOptionsChanges_;
  } else if (startsWith(key, "record")) {
    setRecorderProperty(key, value);
  } else if (key == "video.decoder") {
    decoderText(0, value);
  } else if (key == "audio.decoder") {
    decoderText(1, value);
  }
}

int64_t DefaultFrameReader::bufferedDuration(int64_t* bytes, float* fillRatio) {
  if (bytes) *bytes = 0;
  if (fillRatio) *fillRatio = 1.0f;
  int64_t result = INT64_MAX;
  for (int k = 0; k < 3; ++k) {
    StreamMap& m = streams_[static_cast<size_t>(k)];
    std::lock_guard lock(m.mutex);
    for (auto& [index, s] : m.states) {
      if (!s->running || s->sparse) continue;
      const int64_t d = s->packets.bufferedMs();
      result = std::min(result, d);
      if (result <= 0 && !bytes && !fillRatio) return 0;
      if (bytes) *bytes += s->packets.bytes();
      if (fillRatio)
        *fillRatio = std::min(*fillRatio, static_cast<float>(d + 1) / static_cast<float>(s->packets.readyDuration() + 1));
    }
  }
  return result == INT64_MAX ? 0 : result;
}

bool DefaultFrameReader::bufferingCheck(PacketQueue& q, bool* seeking) {
  if (q.mustRefill()) buffering_ = true;
  if (!buffering_) return false;
  {
    // A second checker (another thread, or a callback of this check) returns at once.
    std::lock_guard lock(bufferingMutex_);
    if (bufferingCheckBusy_) return true;
    bufferingCheckBusy_ = true;
  }
  abi::FrameReader::Private::BufferingChange change;
  bool result = false;
  {
    std::lock_guard decision(bufferingDecisionMutex_);
    bool starving = false;
    bool seekPending = false;
    forEachStream(
        [&](int, int, DecodeState& s) {
          std::lock_guard slock(s.mutex);
          if (!s.running || s.sparse) return;
          starving = starving || !s.packets.ready();
          seekPending = seekPending || s.aot || s.seeking > 0;
        },
        true, true);
    if (seeking) *seeking = seekPending;
    buffering_ = starving;
    if (!starving) {
      queueMaxDuration_ = bufferRange().second;
      const int64_t maxMs = queueMaxDuration_;
      forEachStream([maxMs](int, int, DecodeState& s) { s.packets.setMaxDuration(maxMs); }, true, true);
      change = priv().applyBufferingProgress(100);
    } else {
      // While some stream is short of data the others may grow, up to a byte cap so memory stays bounded.
      constexpr int64_t kByteCap = int64_t{512} << 20;
      int64_t queued = 0;
      float ratio = 1.0f;
      bufferedDuration(&queued, &ratio);
      const int64_t maxMs = queued < kByteCap ? INT64_MAX - 1 : bufferRange().second;
      queueMaxDuration_ = maxMs;
      forEachStream([maxMs](int, int, DecodeState& s) { s.packets.setMaxDuration(maxMs); }, true, true);
      const int progress = std::min(seekPending ? 99 : 100, static_cast<int>(ratio * 100.0f));
      change = priv().applyBufferingProgress(progress);
      result = true;
    }
  }
  priv().reportBufferingChange(change);
  std::lock_guard lock(bufferingMutex_);
  bufferingCheckBusy_ = false;
  return result;
}

void DefaultFrameReader::publishBufferingProgress(int percent) {
  abi::FrameReader::Private::BufferingChange change;
  {
    std::lock_guard decision(bufferingDecisionMutex_);
    change = priv().applyBufferingProgress(percent);
  }
  priv().reportBufferingChange(change);
}

}  // namespace zel
