// DefaultFrameReader: decoder creation with fallback along the ordered list, the decode threads and the
// per-type decode loops (seek markers, partial payloads, end of stream, restarts).
#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>

#include "core/format_string.h"
#include "core/platform/platform.h"
#include "core/thread_name.h"
#include "core/time_units.h"
#include "engine/default_frame_reader.h"
#include "engine/offset_buffer.h"
#include "zel/audio_decoder.h"
#include "zel/log.h"
#include "zel/subtitle_decoder.h"
#include "zel/video_decoder.h"

namespace zel {

using abi::LogLevel;
using abi::MediaType;
using abi::Packet;
using abi::State;

namespace {

// The stream record of a track in one of the MediaInfo's stream lists; null when there is none.
template <typename Stream>
const Stream* streamOf(const std::vector<Stream>& streams, int track) {
  return track >= 0 && static_cast<size_t>(track) < streams.size() ? &streams[static_cast<size_t>(track)] : nullptr;
}

// What differs between the three loops' types.
template <typename Frame, typename DecoderT, MediaType T, int I, auto List>
struct KindOf {
  using Decoder = DecoderT;
  static constexpr MediaType type = T;
  static constexpr int index = I;
  static auto parameters(const abi::MediaInfo& m, int track) {
    const auto* s = streamOf(m.*List, track);
    return s ? &s->codec : nullptr;
  }
  // Where the stream's times end (0: unknown). Its duration counts from its own start, or the media's when
  // the stream has none: a transport stream's times start at 1.4 s, or wherever its muxer put them.
  static int64_t end(const abi::MediaInfo& m, int track) {
    const auto* s = streamOf(m.*List, track);
    if (!s || s->duration <= 0) return 0;
    const int64_t start = std::max<int64_t>(s->startTime > 0 ? s->startTime : m.startTime, 0);
    return s->duration > INT64_MAX - start ? INT64_MAX : start + s->duration;
  }
  // Only the format and the time of the frame it announces.
  static Frame aot(const Frame& f) {
    Frame a(f.format());
    a.setTimestamp(f.timestamp());
    return a;
  }
};

template <typename Frame>
struct Kind;
template <>
struct Kind<abi::VideoFrame>
    : KindOf<abi::VideoFrame, abi::VideoDecoder, MediaType::Video, 0, &abi::MediaInfo::video> {};
template <>
struct Kind<abi::AudioFrame>
    : KindOf<abi::AudioFrame, abi::AudioDecoder, MediaType::Audio, 1, &abi::MediaInfo::audio> {};
template <>
struct Kind<abi::SubtitleFrame>
    : KindOf<abi::SubtitleFrame, abi::SubtitleDecoder, MediaType::Subtitle, 2, &abi::MediaInfo::subtitle> {};

template <typename Frame>
Frame markerFrame(double t) {
  Frame f;
  f.setTimestamp(t);
  return f;
}

template <typename Decoder>
struct FrameOf;
template <>
struct FrameOf<abi::VideoDecoder> {
  using type = abi::VideoFrame;
};
template <>
struct FrameOf<abi::AudioDecoder> {
  using type = abi::AudioFrame;
};
template <>
struct FrameOf<abi::SubtitleDecoder> {
  using type = abi::SubtitleFrame;
};

bool isSeekMarker(const Packet& p) { return p.isFlush() || p.isDrain(); }

// The pts of the oldest or newest queued packet, NaN when there is none; a copy taken under the queue's
// lock, since the read thread may drop packets from the front at any time.
double ptsOf(PacketQueue& q, bool newest) {
  Packet p;
  return (newest ? q.peekBack(p) : q.peek(p)) ? p.pts : std::nan("");
}

// A decoder drops the frames that end before the time it is given. A video seek shows the picture on
// screen at its position: the marker's drop target lies a tenth of a frame before the position, so the
// decoder gets a tenth of a frame after it, and a position at a picture's own time (rounded to
// milliseconds) lands on that picture rather than on the one ending there.
template <MediaType T>
double seekDropTime(double target, double tenthFrame) {
  if (T != MediaType::Video || !(target > 0) || !(target < DBL_MAX)) return target;
  return target + 2 * tenthFrame;
}

// The seek_wait_frame_ values that let a stream of a type complete or answer a seek. A sparse or still
// stream (cover art) neither completes nor bounds one: its one frame and its own duration say nothing
// of the target.
bool mayComplete(int8_t waitFor, int type, bool sparse) {
  return !sparse && (waitFor == type || (waitFor == -1 && type != 2));
}
bool mayAnswer(int8_t waitFor, int type, bool sparse) { return !sparse && (waitFor == -1 || waitFor == type); }

}  // namespace

template <typename Decoder>
typename Decoder::Ptr DefaultFrameReader::createDecoder(int stream, const std::string& entry) {
  using Frame = typename FrameOf<Decoder>::type;
  using K = Kind<Frame>;
  const char* t = abi::mediaTypeName(K::type);
  const auto r = trackRecord(stream);
  const int track = r ? r->track.load() : -1;
  abi::MediaInfo info;
  get(&info);
  abi::MediaEvent event;
  event.category = formatString("decoder.%s", t);
  event.value1 = stream;
  std::clog << LogLevel::Debug << prefix() + formatString("creating %s decoder: %s...", t, entry.c_str()) << std::endl;
  typename Decoder::Ptr decoder = Decoder::create(entry.c_str(), K::parameters(info, track));
  if (decoder) {
    if constexpr (K::type == MediaType::Video) {
      if (const abi::VideoStreamInfo* v = streamOf(info.video, track); v && v->dolbyVision.versionMajor != 0)
        decoder->set(".dovi", std::string(reinterpret_cast<const char*>(&v->dolbyVision), sizeof(v->dolbyVision)));
    }
    {
      // The texts set so far are the stored properties read below in their order of precedence: applied
      // again at the first pass, they would undo that order.
      std::lock_guard lock(decoderPropsMutex_[K::index]);
      decoderProps_[K::index].clear();
      decoderPropsChanged_[K::index] = false;
    }
    for (const std::string& key : {std::string("decoder"), formatString("%s.decoder", t),
                                   formatString("decoder.%s", decoder->name())}) {
      const std::string v = get_or(key, "");
      if (!v.empty()) decoder->parse(v.c_str(), ':');
    }
    std::clog << LogLevel::Info << prefix() + formatString("opening %s decoder: %s...", t, decoder->name())
              << std::endl;
    if constexpr (K::type == MediaType::Video) {
      decoder->onDecoderChange([this, event](const char* name) {
        abi::MediaEvent e = event;
        e.error = 0;
        e.detail = name ? name : "";
        dispatchEvent(e);
      });
    }
    const std::string n = decoder->name();
    if (n == "FFmpeg" || n == "AVCodec" || !decoder->get_or("hwcontext", "").empty() ||
        !decoder->get_or("hwaccel", "").empty()) {
      std::lock_guard lock(avcodecMutex_);
      for (const auto& [key, value] : avcodecOptions_) decoder->set(key, value);
    }
    if (!decoder->open()) decoder.reset();
  }
  if (decoder) {
    if constexpr (K::type == MediaType::Video) {
      decoder->onDrop([this, track](double time) { priv().dropCallbacks_.invoke(time, track); });
    } else {
      event.detail = decoder->name();
      dispatchEvent(event);
    }
  } else {
    std::clog << LogLevel::Warning << formatString("ERROR! failed to setup %s decoder", t) << std::endl;
    event.error = -1;
    event.detail = "open";
    dispatchEvent(event);
  }
  return decoder;
}

void DefaultFrameReader::decodeThread(DecodeState& s, MediaType type, int stream) {
  char letter = 'u';
  switch (type) {
    case MediaType::Video: letter = 'v'; break;
    case MediaType::Audio: letter = 'a'; break;
    case MediaType::Subtitle: letter = 's'; break;
    case MediaType::Data: letter = 'd'; break;
    case MediaType::Attachment: letter = 'a'; break;
    default: break;
  }
  const std::string name =
      formatString("zel.%cdec%d@%" PRIx64, letter, stream, static_cast<uint64_t>(platform::currentThreadId()));
  std::clog << "starting decode loop thread " << name << std::endl;
  setThreadName(name);
  abi::MediaEvent event;
  event.error = 1;
  event.category = formatString("thread.%s", abi::mediaTypeName(type));
  event.value1 = stream;
  dispatchEvent(event);
  int i = 0;
  do {
    s.restart = false;
    bool next = false;
    switch (type) {
      case MediaType::Video: next = decodeLoop<abi::VideoFrame>(s, stream, i); break;
      case MediaType::Audio: next = decodeLoop<abi::AudioFrame>(s, stream, i); break;
      case MediaType::Subtitle: next = decodeLoop<abi::SubtitleFrame>(s, stream, i); break;
      default: break;
    }
    if (next) {
      std::clog << "try the next decoder if available" << std::endl;
      s.restart = true;
      ++i;
    } else {
      i = 0;
    }
  } while (s.restart && !s.leftAtEnd);  // a loop that left at its end is done: a later seek starts a thread
  {
    std::lock_guard lock(s.startedMutex);
    s.started = true;
  }
  s.startedCond.notify_all();
  int owed = 0;
  {
    std::lock_guard lock(s.mutex);
    s.running = false;
    s.aot = false;
    s.recoveryPackets.clear();
    // A loop that never took its seek marker (no decoder could be set up) still owes that seek.
    if (!s.leftAtEnd) owed = s.seeking.exchange(0);
  }
  if (owed > 0) postTask([this, owed, type] { answerOwedSeek(owed, type); });
  // A seek marker at the front is where the next loop starts.
  Packet head;
  while (s.packets.peek(head) && !head.hasKeyFrame && !isSeekMarker(head)) s.packets.pop(head);
  s.packets.setDropping(true);
  event.error = 0;
  dispatchEvent(event);
  s.endSemaphore.release(1);
  publishBufferingProgress(100);
}

template <typename Frame>
bool DefaultFrameReader::decodeLoop(DecodeState& s, int stream, int decoderIndex) {
  using K = Kind<Frame>;
  using Decoder = typename K::Decoder;
  constexpr int own = K::index;
  abi::FrameReader::Private& d = priv();
  const char* t = abi::mediaTypeName(K::type);
  const auto record = trackRecord(stream);
  const int track = record ? record->track.load() : -1;
  std::clog << LogLevel::Debug
            << prefix() + formatString("%s stream#%d starting decoding loop from decoder index %d...", t, stream,
                                       decoderIndex)
            << std::endl;
  int localSeekId = 0;
  typename Decoder::Ptr decoder;
  // Whatever way the loop ends, the stream is left ready for a later restart.
  struct ExitGuard {
    DefaultFrameReader* self;
    DecodeState& s;
    int stream;
    int track;
    int& localSeekId;
    typename Decoder::Ptr& decoder;
    const std::shared_ptr<abi::TrackRecord>& record;
    ~ExitGuard() {
      decoder.reset();
      // Only the seek the stream still owes is abandoned here: an older id (answered already, or a marker
      // kept among the recovery packets) must not clear the state of a newer seek, which then nobody answers.
      int32_t owed = localSeekId;
      if (localSeekId > 0 && mayAnswer(self->seek_wait_frame_, own, s.sparse) && !s.restart &&
          s.seeking.compare_exchange_strong(owed, 0)) {
        self->seek_wait_frame_ = -1;
        const int id = localSeekId;
        self->postTask([r = self, id] { r->seekComplete(-5, id); });
      }
      if (s.restart) {
        Frame flush = markerFrame<Frame>(-1.0);
        self->frameAvailable(flush, track);
        return;
      }
      self->priv().clearTrack(stream);
      s.aot = false;
      // Dropping first: turning it on trims the queue to its newest groups of pictures, which must not
      // cost the group put back below.
      s.packets.setDropping(true);
      if (record && !record->active) {
        // Switched off: the packets since the last key frame go back to the queue, so a later switch-on
        // resumes at the picture it left rather than at the next key frame.
        std::list<Packet> kept;
        {
          std::lock_guard lock(s.mutex);
          kept.swap(s.recoveryPackets);
        }
        s.packets.putBack(std::move(kept));
      }
      if (record && record->active) {
        Frame end = markerFrame<Frame>(DBL_MAX);
        self->frameAvailable(end, track);
      }
      std::clog << self->prefix()
                << formatString("%s stream#%d decoding loop is finished. packets: %u, pts: [%f, %f]",
                                abi::mediaTypeName(K::type), stream, static_cast<unsigned>(s.packets.count()),
                                ptsOf(s.packets, false), ptsOf(s.packets, true))
                << std::endl;
    }
  } guard{this, s, stream, track, localSeekId, decoder, record};
  s.aot = true;
  const std::vector<std::string> list = decoders(K::type);
  if (list.empty()) {
    Frame none;
    frameAvailable(none, track);
    return false;
  }
  const bool hasNext = decoderIndex >= 0 && decoderIndex < static_cast<int>(list.size()) - 1;
  if (decoderIndex < 0 || decoderIndex >= static_cast<int>(list.size())) return false;
  decoder = createDecoder<Decoder>(stream, list[static_cast<size_t>(decoderIndex)]);
  if (!decoder) {
    s.restart = hasNext;
    return hasNext;
  }
  {
    std::lock_guard lock(s.startedMutex);
    s.started = true;
  }
  s.startedCond.notify_all();
  if (record && record->switchTime > 0) {
    const int64_t at = record->switchTime;
    std::clog << prefix()
              << formatString("%s stream#%d dropFramesUntil: %f. packets: %u pts: [%f, %f]", t, stream,
                              static_cast<double>(at) / 1000.0, static_cast<unsigned>(s.packets.count()),
                              ptsOf(s.packets, false), ptsOf(s.packets, true))
              << std::endl;
    s.packets.skipTo(at, nullptr);
    // Resumes at the picture on screen at the switch, as a seek there would.
    decoder->dropFramesUntil(seekDropTime<K::type>(static_cast<double>(at) / 1000.0, d.tenthFrame_));
  }
  bool firstPacket = true;
  if constexpr (K::type == MediaType::Video) {
    // A replacement or restarted decoder resumes from the last key frame instead of waiting for the next.
    std::list<Packet> stored = s.recoveryPackets;
    std::clog << prefix() << formatString("decode stored recovery packets: %u", static_cast<unsigned>(stored.size()))
              << std::endl;
    firstPacket = stored.empty();
    bool first = true;
    abi::VideoFrame last;
    for (Packet p : stored) {
      if (isSeekMarker(p)) {
        // A marker kept from a seek that has completed since names no seek to wait for.
        const int id = static_cast<int>(p.dts);
        if (id == s.seeking) localSeekId = id;
        decoder->dropFramesUntil(seekDropTime<K::type>(p.pts, d.tenthFrame_));
        continue;
      }
      if (first && !p.hasKeyFrame)
        std::clog << LogLevel::Warning
                  << prefix() + formatString("%s stream#%d WARNING: 1st packet@%f to be decoded has no key frame !!!!!!!!!!!!!!!!", t,
                                             stream, p.pts)
                  << std::endl;
      first = false;
      for (int guardPasses = 0; guardPasses < 64; ++guardPasses) {
        const int r = decoder->decode(p);
        if (r < 0) {
          std::clog << LogLevel::Warning
                    << prefix() + formatString("%s stream#%d failed to decode recovery packets", t, stream) << std::endl;
          s.restart = hasNext;
          return hasNext;
        }
        abi::VideoFrame f;
        while (decoder->take(&f) > 0)
          if (f.isValid()) last = f;
        const size_t size = p.buffer ? p.buffer->size() : 0;
        if (r == 0 || r == INT_MAX || static_cast<size_t>(r) >= size) break;
        p.buffer = std::make_shared<OffsetBuffer>(p.buffer, static_cast<int32_t>(size - static_cast<size_t>(r)));
      }
    }
    // The picture the stream stood at: a paused reader shows it again from the new decoder.
    if (last.isValid() && localSeekId == 0) frameAvailable(last, track);
  }
  const bool startsWithKey = std::atoi(get_or("starts_with_key", "1").c_str()) > 0;
  s.end = false;
  Packet packet;
  int pending = 0;
  int lastTake = 0;
  abi::MediaInfo info;
  get(&info);
  const int64_t streamEndMs = K::end(info, track);
  const int64_t endMs = info.startTime + info.duration;
  for (;;) {
    if (runEnding()) return false;
    if (s.end && lastTake <= 1) {
      // A seek given to the stream since it decoded its end supersedes that end: the loop takes the seek's
      // marker next. The check and the seek's own (under the same mutex) leave no moment between them.
      std::lock_guard lock(s.mutex);
      if (s.seeking == 0) {
        s.leftAtEnd = true;
        return false;
      }
    }
    if (s.restart || !s.running) {
      std::clog << LogLevel::Debug
                << prefix() + formatString("%s stream#%d %s decoding loop is requested", t, stream,
                                           s.restart ? "restart" : "exit")
                << std::endl;
      return false;
    }
    if (!unload_requested_ && pending == 0) {
      while (!unload_requested_) {
        bool seeking = false;
        const bool b = bufferingCheck(s.packets, &seeking);
        if (!b && !seeking) break;
        if (s.aot || s.seeking != 0 || !s.running || s.restart) break;
        std::unique_lock lock(d.pauseMutex_);
        d.wakeCond_.wait_for(lock, std::chrono::milliseconds(10));
      }
    }
    s.packets.setMaxDuration(K::type == MediaType::Subtitle ? INT64_MAX : queueMaxDuration_.load());
    if (pending == 0) {
      if (s.packets.pop(packet) <= 0) return false;
      if (isSeekMarker(packet)) {
        const int id = static_cast<int>(packet.dts);
        d.seekMarkerTaken(stream);
        std::clog << LogLevel::Debug
                  << prefix() + formatString("%s stream#%d is seeking #%d... %s drop frames until seek target %.4fs...", t,
                                             stream, id, packet.isFlush() ? "got flush pkt. flush decoder and " : " ",
                                             packet.pts)
                  << std::endl;
        Frame flush = markerFrame<Frame>(-1.0);
        frameAvailable(flush, track);
        decoder->flush(packet.isFlush());
        decoder->dropFramesUntil(seekDropTime<K::type>(packet.pts, d.tenthFrame_));
        s.aot = true;
        s.end = false;
        localSeekId = id;
        if constexpr (K::type == MediaType::Video) d.frameTimes_.drain();
        if (streamEndMs > 0 && packet.pts * 1000 > static_cast<double>(streamEndMs) &&
            mayAnswer(seek_wait_frame_, own, s.sparse)) {
          const double target = packet.pts;
          postTask([this, t, stream, streamEndMs, id, target] {
            std::clog << LogLevel::Debug
                      << formatString("%s stream#%d end %lldms < seeking #%d target %fs", t, stream,
                                      static_cast<long long>(streamEndMs), id, target)
                      << std::endl;
            seek_wait_frame_ = -1;
            seekComplete(-4, id);
          });
        } else {
          s.recoveryPackets.push_back(packet);
        }
        continue;
      }
      if constexpr (K::type == MediaType::Video) {
        if (firstPacket && !packet.hasKeyFrame && !packet.isEnd()) {
          std::clog << LogLevel::Debug
                    << prefix() + formatString("%s stream#%d 1st packet@%f without key frame will be %s!!!!!!!!!!!!!!!!!!!",
                                               t, stream, packet.pts, startsWithKey ? "dropped" : "decoded")
                    << std::endl;
          if (startsWithKey) continue;
        }
        if (packet.hasKeyFrame && !s.recoveryPackets.empty()) {
          const bool keepFirst = isSeekMarker(s.recoveryPackets.front());
          Packet marker = keepFirst ? s.recoveryPackets.front() : Packet();
          s.recoveryPackets.clear();
          if (keepFirst) s.recoveryPackets.push_back(std::move(marker));
        }
        firstPacket = false;
        if (packet.buffer) s.recoveryPackets.push_back(packet);
      }
      if (packet.isValid()) recordPacket(packet, startsWithKey);
    }
    if (decoderPropsChanged_[own].exchange(false)) {
      std::lock_guard lock(decoderPropsMutex_[own]);
      decoder->parse(decoderProps_[own].c_str(), ':');
      decoderProps_[own].clear();
    }
    const int r = decoder->decode(packet);
    const size_t payload = packet.buffer ? packet.buffer->size() : 0;
    if (r == INT_MAX) {
      if (!packet.isEnd()) std::clog << "Bad packet!!!" << std::endl;
      decoder->dropFramesUntil(0);
      s.end = true;
      std::clog << LogLevel::Info
                << prefix() + formatString("%s stream#%d EOF/EOS decoded. end: %d", t, stream, s.end ? 1 : 0) << std::endl;
      pending = 0;
      s.aot = s.seeking != 0 && seekTarget_ >= endMs;
    } else if (r < 0 || static_cast<size_t>(r) > payload) {
      // A decoder claiming more bytes left than it was given is broken like one that failed.
      s.restart = hasNext;
      std::clog << LogLevel::Error << prefix() + formatString("%s stream#%d decode error", t, stream) << std::endl;
      abi::MediaEvent event;
      event.error = r < 0 ? r : -1;
      event.category = formatString("decoder.%s", t);
      event.detail = "decode error";
      event.value1 = stream;
      dispatchEvent(event);
      return hasNext;
    } else {
      const size_t consumed = payload - static_cast<size_t>(r);
      if (r > 0) {
        packet.buffer = std::make_shared<OffsetBuffer>(packet.buffer, static_cast<int32_t>(consumed));
        pending = r;
      } else {
        pending = consumed == 0 ? -1 : 0;
        // A marker the decoder keeps asking for (End while draining) is offered again; any other packet
        // without payload is done.
        if (pending != 0 && !packet.isEnd()) pending = 0;
      }
    }
    Frame frame;
    int n = decoder->take(&frame);
    while (n > 0) {
      bool done = false;
      if (!frame.isValid()) {
        std::clog << LogLevel::Error << prefix() << "bad frame from decoder!" << std::endl;
        n = decoder->take(&frame);
        continue;
      }
      if (s.stepFrames > 0) {
        if (--s.stepFrames > 0) {
          // Passed, not shown: still a picture a later step back can return to.
          if constexpr (K::type == MediaType::Video) d.frameTimes_.append(frame.timestamp());
          n = decoder->take(&frame);
          continue;
        }
        localSeekId = s.seeking;
        done = true;
      } else {
        done = localSeekId == s.seeking && localSeekId > 0;
      }
      if (done) {
        std::clog << prefix()
                  << formatString("#%d/%d %s seek_done: %d, seek_wait_frame_: %d/%d", localSeekId, s.seeking.load(), t,
                                  1, static_cast<int>(seek_wait_frame_.load()), own)
                  << std::endl;
        s.seeking = 0;
        if (mayComplete(seek_wait_frame_, own, s.sparse)) {
          seek_wait_frame_ = -1;
          const int id = localSeekId;
          const int64_t ms = secondsToNearestMs(frame.timestamp());
          postTask([this, ms, id] { seekComplete(ms, id); });
        }
        localSeekId = 0;
      }
      if (s.aot) {
        s.packets.setWakeOnReadyOnly(true);
        s.packets.setUnderrun(!s.packets.ready() && s.packets.readyThreshold() != 0);
        std::clog << LogLevel::Debug
                  << prefix() + formatString("%s stream#%d sending 1 invalid AOT frame @%fs. seeking: %d", t, stream,
                                             frame.timestamp(), s.seeking.load())
                  << std::endl;
        Frame a = K::aot(frame);
        frameAvailable(a, track);
      }
      if (s.restart || !s.running) {
        std::clog << LogLevel::Debug
                  << prefix() + formatString("%s stream#%d %s decoding loop is requested before sending frame", t, stream,
                                             s.restart ? "restart" : "exit")
                  << std::endl;
        return false;
      }
      const bool withheld = K::type == MediaType::Video ? (s.seeking != 0 && !s.aot && !s.end) : s.seeking != 0;
      if (withheld) {
        std::clog << formatString("%s continue without sending frame", t) << std::endl;
        n = decoder->take(&frame);
        continue;
      }
      if (runEnding()) {
        std::clog << LogLevel::Debug
                  << prefix() + formatString("%s stream#%d about to stop before sending a frame", t, stream) << std::endl;
        break;
      }
      frameAvailable(frame, track);
      const bool wasAot = s.aot;
      const bool cut = s.aot && !s.end;
      s.aot = false;
      if (wasAot)
        std::clog << LogLevel::Debug << prefix() + formatString("%s stream#%d AOT frame is sent", t, stream) << std::endl;
      if (s.restart || !s.running) {
        std::clog << LogLevel::Debug
                  << prefix() + formatString("%s stream#%d %s decoding loop is requested after sending frame", t, stream,
                                             s.restart ? "restart" : "exit")
                  << std::endl;
        return false;
      }
      if (s.end) s.end = s.seeking == 0;
      if (cut && !s.end) break;
      n = decoder->take(&frame);
    }
    lastTake = n;
    const int count = decoder->decoded();
    if (s.end && lastTake <= 1 && !runEnding()) {
      seek_drop_non_video_ = 0;
      std::clog << LogLevel::Debug
                << prefix() + formatString("%s stream#%d check loop range for EOS. dec_state.seeking: %d. end: %d, nb_decoded:%u",
                                           t, stream, s.seeking.load(), s.end ? 1 : 0, static_cast<unsigned>(count))
                << std::endl;
      // A seek whose marker has not reached this loop yet is not answered by an end decoded before it.
      if (s.seeking != 0 && (localSeekId != 0 || s.stepFrames > 0)) {
        std::clog << LogLevel::Debug
                  << prefix() + formatString("%s stream#%d got EOS while seeking #%d, may have seek error, assume out of range. seek_wait_frame_:%d",
                                             t, stream, localSeekId, static_cast<int>(seek_wait_frame_.load()))
                  << std::endl;
        const int id = s.stepFrames > 0 ? s.seeking.load() : localSeekId;
        // A later seek may already be under way (this loop answered its own seek out of range at its
        // marker and decoded on to the end): its state is not this seek's to clear.
        int32_t expected = id;
        if (s.seeking.compare_exchange_strong(expected, 0)) s.stepFrames = 0;
        localSeekId = 0;
        if (mayAnswer(seek_wait_frame_, own, s.sparse)) {
          postTask([this, t, stream, id] {
            std::clog << LogLevel::Debug << prefix() + formatString("%s stream#%d got EOS while seeking #%d", t, stream, id)
                      << std::endl;
            seek_wait_frame_ = -1;
            seekComplete(-8, id);
          });
        }
      }
      // An end that a seek given since supersedes is no end of the stream.
      if (count != 0 && s.seeking == 0) {
        Frame end = markerFrame<Frame>(DBL_MAX);
        frameAvailable(end, track);
      }
      s.endReported = true;
    } else {
      s.endReported = s.end.load();
    }
    if (s.endReported) {
      std::lock_guard lock(idleMutex_);
      idleCond_.notify_one();
    }
    if (s.end) {
      s.end = !abi::test(options(), Options::StayAtEnd);
      if (count == 0) {
        s.restart = hasNext;
        return hasNext;
      }
    }
  }
}

}  // namespace zel
