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

// What one decode call made of a packet.
enum class Fed {
  Whole,   // taken: the next packet follows
  Rest,    // the end of its payload is left: the packet now views that rest, to be offered again
  Again,   // a marker the decoder asks for again (End while it drains)
  End,     // the stream's end: every frame is handed out
  Failed,  // an error, or more bytes claimed left than the packet held
};

// The one decode step of the decode loop and of the recovery replay. *code: the decoder's result.
template <typename Decoder>
Fed feedDecoder(Decoder& decoder, Packet& packet, int* code) {
  const int r = decoder.decode(packet);
  *code = r;
  if (r == INT_MAX) return Fed::End;
  const size_t payload = packet.buffer ? packet.buffer->size() : 0;
  // A decoder claiming more bytes left than it was given is broken like one that failed.
  if (r < 0 || static_cast<size_t>(r) > payload) return Fed::Failed;
  if (r > 0) {
    packet.buffer =
        std::make_shared<OffsetBuffer>(packet.buffer, static_cast<int32_t>(payload - static_cast<size_t>(r)));
    return Fed::Rest;
  }
  // Any other packet without payload is done.
  return payload == 0 && packet.isEnd() ? Fed::Again : Fed::Whole;
}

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

// One decoder's run of a stream's decode loop: its set-up, the passes (each takes a packet, feeds it with
// feedDecoder and delivers what comes out) and, in the destructor, the stream left ready for a restart.
template <typename Frame>
class DefaultFrameReader::DecodeRun {
  using K = Kind<Frame>;
  using Decoder = typename K::Decoder;
  static constexpr int own = K::index;

 public:
  DecodeRun(DefaultFrameReader& reader, DecodeState& s, int stream, int decoderIndex)
      : r_(reader),
        d_(reader.priv()),
        s_(s),
        stream_(stream),
        decoderIndex_(decoderIndex),
        t_(abi::mediaTypeName(K::type)),
        record_(reader.trackRecord(stream)),
        track_(record_ ? record_->track.load() : -1) {}
  DecodeRun(const DecodeRun&) = delete;
  DecodeRun& operator=(const DecodeRun&) = delete;
  ~DecodeRun() { leave(); }

  // True: the decoder failed and the next entry of the list is to be tried.
  bool run() {
    std::clog << LogLevel::Debug
              << r_.prefix() + formatString("%s stream#%d starting decoding loop from decoder index %d...", t_,
                                            stream_, decoderIndex_)
              << std::endl;
    s_.aot = true;
    const std::vector<std::string> list = r_.decoders(K::type);
    if (list.empty()) {
      Frame none;
      r_.frameAvailable(none, track_);
      return false;
    }
    hasNext_ = decoderIndex_ >= 0 && decoderIndex_ < static_cast<int>(list.size()) - 1;
    if (decoderIndex_ < 0 || decoderIndex_ >= static_cast<int>(list.size())) return false;
    entry_ = list[static_cast<size_t>(decoderIndex_)];
    {
      // Read before the decoder is made: a change meanwhile at worst makes the next switch-on open a new one.
      std::lock_guard lock(r_.avcodecMutex_);
      codecOptions_ = r_.avcodecOptionsChanges_;
    }
    decoder_ = takeKeptDecoder();
    if (!decoder_) decoder_ = r_.createDecoder<Decoder>(stream_, entry_);
    if (!decoder_) return giveUp();
    {
      std::lock_guard lock(s_.startedMutex);
      s_.started = true;
    }
    s_.startedCond.notify_all();
    resumeAtSwitchTime();
    if constexpr (K::type == MediaType::Video) {
      if (!replayRecoveryPackets()) return giveUp();
    }
    startsWithKey_ = std::atoi(r_.get_or("starts_with_key", "1").c_str()) > 0;
    s_.end = false;
    abi::MediaInfo info;
    r_.get(&info);
    streamEndMs_ = K::end(info, track_);
    endMs_ = info.startTime + info.duration;
    for (;;) {
      if (leaving()) return false;
      if (!again_) waitForBuffering();
      s_.packets.setMaxDuration(K::type == MediaType::Subtitle ? INT64_MAX : r_.queueMaxDuration_.load());
      if (!again_) {
        const int taken = takePacket();
        if (taken < 0) return false;
        if (taken == 0) continue;
      }
      applyDecoderProperties();
      int code = 0;
      switch (feedDecoder(*decoder_, packet_, &code)) {
        case Fed::End: decodedEnd(); break;
        case Fed::Failed: return decodeFailed(code);
        case Fed::Rest:
        case Fed::Again: again_ = true; break;
        case Fed::Whole: again_ = false; break;
      }
      if (!deliverFrames()) return false;
      if (passEnd()) return giveUp();
    }
  }

 private:
  bool giveUp() {
    failed_ = true;
    s_.restart = hasNext_;
    return hasNext_;
  }

  // A restart or an exit asked of the loop (logged with `when`).
  bool leaveRequested(const char* when) const {
    if (!s_.restart && s_.running) return false;
    std::clog << LogLevel::Debug
              << r_.prefix() + formatString("%s stream#%d %s decoding loop is requested%s", t_, stream_,
                                            s_.restart ? "restart" : "exit", when)
              << std::endl;
    return true;
  }

  // Checked at the start of each pass.
  bool leaving() {
    if (r_.runEnding()) return true;
    if (s_.end && lastTake_ <= 1) {
      // A seek given to the stream since it decoded its end supersedes that end: the loop takes the seek's
      // marker next. The check and the seek's own (under the same mutex) leave no moment between them.
      std::lock_guard lock(s_.mutex);
      if (s_.seeking == 0) {
        s_.leftAtEnd = true;
        return true;
      }
    }
    return leaveRequested("");
  }

  // A stream switched on or off during playback resumes at the picture on screen at the switch, as a seek
  // there would.
  void resumeAtSwitchTime() {
    if (!record_ || record_->switchTime <= 0) return;
    const int64_t at = record_->switchTime;
    std::clog << r_.prefix()
              << formatString("%s stream#%d dropFramesUntil: %f. packets: %u pts: [%f, %f]", t_, stream_,
                              static_cast<double>(at) / 1000.0, static_cast<unsigned>(s_.packets.count()),
                              ptsOf(s_.packets, false), ptsOf(s_.packets, true))
              << std::endl;
    s_.packets.skipTo(at, nullptr);
    decoder_->dropFramesUntil(seekDropTime<K::type>(static_cast<double>(at) / 1000.0, d_.tenthFrame_));
  }

  // A replacement or restarted video decoder resumes from the last key frame instead of waiting for the
  // next: the stored packets are decoded again (kept for a further replacement), their pictures not
  // delivered but the last one, which a paused reader shows again. False when they cannot be decoded.
  bool replayRecoveryPackets() {
    const std::list<Packet> stored = s_.recoveryPackets;
    std::clog << r_.prefix()
              << formatString("decode stored recovery packets: %u", static_cast<unsigned>(stored.size())) << std::endl;
    firstPacket_ = stored.empty();
    bool first = true;
    abi::VideoFrame last;
    for (Packet p : stored) {
      if (isSeekMarker(p)) {
        // A marker kept from a seek that has completed since names no seek to wait for.
        const int id = static_cast<int>(p.dts);
        if (id == s_.seeking) localSeekId_ = id;
        decoder_->dropFramesUntil(seekDropTime<K::type>(p.pts, d_.tenthFrame_));
        continue;
      }
      if (first && !p.hasKeyFrame)
        std::clog << LogLevel::Warning
                  << r_.prefix() + formatString("%s stream#%d WARNING: 1st packet@%f to be decoded has no key frame !!!!!!!!!!!!!!!!",
                                                t_, stream_, p.pts)
                  << std::endl;
      first = false;
      // Bounded: a decoder that never takes the rest of a payload must not hold the replay for ever.
      for (int passes = 0; passes < 64; ++passes) {
        int code = 0;
        const Fed fed = feedDecoder(*decoder_, p, &code);
        if (fed == Fed::Failed) {
          std::clog << LogLevel::Warning
                    << r_.prefix() + formatString("%s stream#%d failed to decode recovery packets", t_, stream_)
                    << std::endl;
          return false;
        }
        abi::VideoFrame f;
        while (decoder_->take(&f) > 0)
          if (f.isValid()) last = f;
        if (fed != Fed::Rest) break;
      }
    }
    if (last.isValid() && localSeekId_ == 0) r_.frameAvailable(last, track_);
    return true;
  }

  // The buffering wait before a new packet: while the stream's queue refills, unless the stream has a
  // frame to announce, a seek to serve or is asked to leave.
  void waitForBuffering() {
    while (!r_.unload_requested_) {
      bool seeking = false;
      const bool b = r_.bufferingCheck(s_.packets, &seeking);
      if (!b && !seeking) break;
      if (s_.aot || s_.seeking != 0 || !s_.running || s_.restart) break;
      std::unique_lock lock(d_.pauseMutex_);
      d_.wakeCond_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  // Pops the next packet: 1 to decode it, 0 for the next pass (a seek marker, a leading packet without key
  // frame), -1 when the queue was closed.
  int takePacket() {
    if (s_.packets.pop(packet_) <= 0) return -1;
    if (isSeekMarker(packet_)) {
      takeSeekMarker();
      return 0;
    }
    if constexpr (K::type == MediaType::Video) {
      if (firstPacket_ && !packet_.hasKeyFrame && !packet_.isEnd()) {
        std::clog << LogLevel::Debug
                  << r_.prefix() + formatString("%s stream#%d 1st packet@%f without key frame will be %s!!!!!!!!!!!!!!!!!!!",
                                                t_, stream_, packet_.pts, startsWithKey_ ? "dropped" : "decoded")
                  << std::endl;
        if (startsWithKey_) return 0;
      }
      if (packet_.hasKeyFrame && !s_.recoveryPackets.empty()) {
        const bool keepFirst = isSeekMarker(s_.recoveryPackets.front());
        Packet marker = keepFirst ? s_.recoveryPackets.front() : Packet();
        s_.recoveryPackets.clear();
        if (keepFirst) s_.recoveryPackets.push_back(std::move(marker));
      }
      firstPacket_ = false;
      if (packet_.buffer) s_.recoveryPackets.push_back(packet_);
    }
    if (packet_.isValid()) r_.recordPacket(packet_, startsWithKey_);
    return 1;
  }

  // A seek's marker: the decoder flushes and drops what ends before the target; a target past the stream's
  // end is answered -4 at once.
  void takeSeekMarker() {
    const int id = static_cast<int>(packet_.dts);
    d_.seekMarkerTaken(stream_);
    std::clog << LogLevel::Debug
              << r_.prefix() + formatString("%s stream#%d is seeking #%d... %s drop frames until seek target %.4fs...",
                                            t_, stream_, id,
                                            packet_.isFlush() ? "got flush pkt. flush decoder and " : " ", packet_.pts)
              << std::endl;
    Frame flush = markerFrame<Frame>(-1.0);
    r_.frameAvailable(flush, track_);
    decoder_->flush(packet_.isFlush());
    decoder_->dropFramesUntil(seekDropTime<K::type>(packet_.pts, d_.tenthFrame_));
    s_.aot = true;
    s_.end = false;
    localSeekId_ = id;
    if constexpr (K::type == MediaType::Video) d_.frameTimes_.drain();
    if (streamEndMs_ > 0 && packet_.pts * 1000 > static_cast<double>(streamEndMs_) &&
        mayAnswer(r_.seek_wait_frame_, own, s_.sparse)) {
      DefaultFrameReader* reader = &r_;
      const char* t = t_;
      const int stream = stream_;
      const int64_t streamEndMs = streamEndMs_;
      const double target = packet_.pts;
      r_.postTask([reader, t, stream, streamEndMs, id, target] {
        std::clog << LogLevel::Debug
                  << formatString("%s stream#%d end %lldms < seeking #%d target %fs", t, stream,
                                  static_cast<long long>(streamEndMs), id, target)
                  << std::endl;
        reader->seek_wait_frame_ = -1;
        reader->seekComplete(-4, id);
      });
    } else {
      s_.recoveryPackets.push_back(packet_);
    }
  }

  // Texts set for the type's decoders while this one decodes reach it between packets.
  void applyDecoderProperties() {
    if (!r_.decoderPropsChanged_[own].load() || !r_.decoderPropsChanged_[own].exchange(false)) return;
    std::lock_guard lock(r_.decoderPropsMutex_[own]);
    decoder_->parse(r_.decoderProps_[own].c_str(), ':');
    r_.decoderProps_[own].clear();
  }

  // The decoder reached the stream's end. A seek beyond the media's end is announced by an AOT frame of
  // the last frame.
  void decodedEnd() {
    if (!packet_.isEnd()) std::clog << "Bad packet!!!" << std::endl;
    decoder_->dropFramesUntil(0);
    s_.end = true;
    std::clog << LogLevel::Info
              << r_.prefix() + formatString("%s stream#%d EOF/EOS decoded. end: %d", t_, stream_, s_.end ? 1 : 0)
              << std::endl;
    again_ = false;
    s_.aot = s_.seeking != 0 && r_.seekTarget_ >= endMs_;
  }

  bool decodeFailed(int code) {
    std::clog << LogLevel::Error << r_.prefix() + formatString("%s stream#%d decode error", t_, stream_) << std::endl;
    const bool next = giveUp();
    abi::MediaEvent event;
    event.error = code < 0 ? code : -1;
    event.category = formatString("decoder.%s", t_);
    event.detail = "decode error";
    event.value1 = stream_;
    r_.dispatchEvent(event);
    return next;
  }

  // The first frame at a seek's target (or the last of a frame step) completes that seek.
  void completeSeekAt(const Frame& frame) {
    std::clog << r_.prefix()
              << formatString("#%d/%d %s seek_done: %d, seek_wait_frame_: %d/%d", localSeekId_, s_.seeking.load(),
                              t_, 1, static_cast<int>(r_.seek_wait_frame_.load()), own)
              << std::endl;
    s_.seeking = 0;
    if (mayComplete(r_.seek_wait_frame_, own, s_.sparse)) {
      r_.seek_wait_frame_ = -1;
      const int id = localSeekId_;
      const int64_t ms = secondsToNearestMs(frame.timestamp());
      DefaultFrameReader* reader = &r_;
      r_.postTask([reader, ms, id] { reader->seekComplete(ms, id); });
    }
    localSeekId_ = 0;
  }

  // Takes the decoder's frames and delivers them. False: the loop is asked to leave.
  bool deliverFrames() {
    Frame frame;
    int n = decoder_->take(&frame);
    while (n > 0) {
      bool done = false;
      if (!frame.isValid()) {
        std::clog << LogLevel::Error << r_.prefix() << "bad frame from decoder!" << std::endl;
        n = decoder_->take(&frame);
        continue;
      }
      if (s_.stepFrames > 0) {
        if (--s_.stepFrames > 0) {
          // Passed, not shown: still a picture a later step back can return to.
          if constexpr (K::type == MediaType::Video) d_.frameTimes_.append(frame.timestamp());
          n = decoder_->take(&frame);
          continue;
        }
        localSeekId_ = s_.seeking;
        done = true;
      } else {
        done = localSeekId_ == s_.seeking && localSeekId_ > 0;
      }
      if (done) completeSeekAt(frame);
      if (s_.aot) {
        s_.packets.setWakeOnReadyOnly(true);
        s_.packets.setUnderrun(!s_.packets.ready() && s_.packets.readyThreshold() != 0);
        std::clog << LogLevel::Debug
                  << r_.prefix() + formatString("%s stream#%d sending 1 invalid AOT frame @%fs. seeking: %d", t_,
                                                stream_, frame.timestamp(), s_.seeking.load())
                  << std::endl;
        Frame a = K::aot(frame);
        r_.frameAvailable(a, track_);
      }
      if (leaveRequested(" before sending frame")) return false;
      const bool withheld =
          K::type == MediaType::Video ? (s_.seeking != 0 && !s_.aot && !s_.end) : s_.seeking != 0;
      if (withheld) {
        std::clog << formatString("%s continue without sending frame", t_) << std::endl;
        n = decoder_->take(&frame);
        continue;
      }
      if (r_.runEnding()) {
        std::clog << LogLevel::Debug
                  << r_.prefix() + formatString("%s stream#%d about to stop before sending a frame", t_, stream_)
                  << std::endl;
        break;
      }
      r_.frameAvailable(frame, track_);
      const bool wasAot = s_.aot;
      const bool cut = s_.aot && !s_.end;
      // The state's flags are read by the read thread at every packet: written only when they change.
      if (wasAot) {
        s_.aot = false;
        std::clog << LogLevel::Debug << r_.prefix() + formatString("%s stream#%d AOT frame is sent", t_, stream_)
                  << std::endl;
      }
      if (leaveRequested(" after sending frame")) return false;
      if (s_.end) s_.end = s_.seeking == 0;
      if (cut && !s_.end) break;  // the first frame after an AOT frame ends this pass
      n = decoder_->take(&frame);
    }
    lastTake_ = n;
    return true;
  }

  // The end of a pass once the decoder has handed out its frames: an end decoded is reported (and answers
  // the seek it ran into). True: the decoder ended without any frame, the next entry is to be tried.
  bool passEnd() {
    const int count = decoder_->decoded();
    if (s_.end && lastTake_ <= 1 && !r_.runEnding()) {
      reportEnd(count);
    } else if (s_.endReported != s_.end) {
      s_.endReported = s_.end.load();
    }
    if (s_.endReported) {
      std::lock_guard lock(r_.idleMutex_);
      r_.idleCond_.notify_one();
    }
    if (!s_.end) return false;
    s_.end = !abi::test(r_.options(), Options::StayAtEnd);
    return count == 0;
  }

  void reportEnd(int count) {
    r_.seek_drop_non_video_ = 0;
    std::clog << LogLevel::Debug
              << r_.prefix() + formatString("%s stream#%d check loop range for EOS. dec_state.seeking: %d. end: %d, nb_decoded:%u",
                                            t_, stream_, s_.seeking.load(), s_.end ? 1 : 0, static_cast<unsigned>(count))
              << std::endl;
    // A seek whose marker has not reached this loop yet is not answered by an end decoded before it.
    if (s_.seeking != 0 && (localSeekId_ != 0 || s_.stepFrames > 0)) {
      std::clog << LogLevel::Debug
                << r_.prefix() + formatString("%s stream#%d got EOS while seeking #%d, may have seek error, assume out of range. seek_wait_frame_:%d",
                                              t_, stream_, localSeekId_, static_cast<int>(r_.seek_wait_frame_.load()))
                << std::endl;
      const int id = s_.stepFrames > 0 ? s_.seeking.load() : localSeekId_;
      // A later seek may already be under way (this loop answered its own seek out of range at its marker
      // and decoded on to the end): its state is not this seek's to clear.
      int32_t expected = id;
      if (s_.seeking.compare_exchange_strong(expected, 0)) s_.stepFrames = 0;
      localSeekId_ = 0;
      if (mayAnswer(r_.seek_wait_frame_, own, s_.sparse)) {
        DefaultFrameReader* reader = &r_;
        const char* t = t_;
        const int stream = stream_;
        r_.postTask([reader, t, stream, id] {
          std::clog << LogLevel::Debug
                    << reader->prefix() + formatString("%s stream#%d got EOS while seeking #%d", t, stream, id)
                    << std::endl;
          reader->seek_wait_frame_ = -1;
          reader->seekComplete(-8, id);
        });
      }
    }
    // An end that a seek given since supersedes is no end of the stream.
    if (count != 0 && s_.seeking == 0) {
      Frame end = markerFrame<Frame>(DBL_MAX);
      r_.frameAvailable(end, track_);
    }
    s_.endReported = true;
  }

  // The decoder the stream kept at its switch-off, when it was made from this run's entry with the codec
  // options of now; null otherwise (such a kept one is destroyed).
  typename Decoder::Ptr takeKeptDecoder() {
    DecodeState::KeptDecoder& k = s_.kept;
    if (!k.decoder) return nullptr;
    auto* d = static_cast<Decoder*>(k.decoder.release());
    typename Decoder::Ptr p(d, [del = std::move(k.decoder.get_deleter())](Decoder* x) { del(x); });
    if (k.entry != entry_ || k.codecOptions != codecOptions_) return nullptr;
    std::clog << LogLevel::Debug
              << r_.prefix() + formatString("%s stream#%d decodes again with its kept decoder %s", t_, stream_, d->name())
              << std::endl;
    if constexpr (K::type != MediaType::Video) {
      abi::MediaEvent event;
      event.category = formatString("decoder.%s", t_);
      event.value1 = stream_;
      event.detail = d->name();
      r_.dispatchEvent(event);
    }
    return p;
  }

  // A loop ended by its track's switch-off keeps a working decoder, flushed, for the switch-on.
  void keepDecoder() {
    if (!decoder_ || failed_ || r_.runEnding() || s_.restart || !record_ || record_->active) return;
    decoder_->flush(true);
    decoder_->dropFramesUntil(0);
    Decoder* d = decoder_.release();
    s_.kept.entry = entry_;
    s_.kept.codecOptions = codecOptions_;
    s_.kept.decoder = std::unique_ptr<void, std::function<void(void*)>>(
        d, [del = std::move(decoder_.get_deleter())](void* x) { del(static_cast<Decoder*>(x)); });
  }

  // Whatever way the loop ends, the stream is left ready for a later restart.
  void leave() {
    keepDecoder();
    decoder_.reset();
    // Only the seek the stream still owes is abandoned here: an older id (answered already, or a marker
    // kept among the recovery packets) must not clear the state of a newer seek, which then nobody answers.
    int32_t owed = localSeekId_;
    if (localSeekId_ > 0 && mayAnswer(r_.seek_wait_frame_, own, s_.sparse) && !s_.restart &&
        s_.seeking.compare_exchange_strong(owed, 0)) {
      r_.seek_wait_frame_ = -1;
      const int id = localSeekId_;
      DefaultFrameReader* reader = &r_;
      r_.postTask([reader, id] { reader->seekComplete(-5, id); });
    }
    if (s_.restart) {
      Frame flush = markerFrame<Frame>(-1.0);
      r_.frameAvailable(flush, track_);
      return;
    }
    d_.clearTrack(stream_);
    s_.aot = false;
    // Dropping first: turning it on trims the queue to its newest groups of pictures, which must not cost
    // the group put back below.
    s_.packets.setDropping(true);
    if (record_ && !record_->active) {
      // Switched off: the packets since the last key frame go back to the queue, so a later switch-on
      // resumes at the picture it left rather than at the next key frame.
      std::list<Packet> kept;
      {
        std::lock_guard lock(s_.mutex);
        kept.swap(s_.recoveryPackets);
      }
      s_.packets.putBack(std::move(kept));
    }
    if (record_ && record_->active) {
      Frame end = markerFrame<Frame>(DBL_MAX);
      r_.frameAvailable(end, track_);
    }
    std::clog << r_.prefix()
              << formatString("%s stream#%d decoding loop is finished. packets: %u, pts: [%f, %f]", t_, stream_,
                              static_cast<unsigned>(s_.packets.count()), ptsOf(s_.packets, false),
                              ptsOf(s_.packets, true))
              << std::endl;
  }

  DefaultFrameReader& r_;
  abi::FrameReader::Private& d_;
  DecodeState& s_;
  const int stream_;
  const int decoderIndex_;
  const char* const t_;
  const std::shared_ptr<abi::TrackRecord> record_;
  const int track_;
  typename Decoder::Ptr decoder_;
  std::string entry_;    // the decoder list's entry decoder_ was made from
  uint64_t codecOptions_ = 0;  // the codec options' change count it was made with
  bool failed_ = false;  // decoder_ failed (or none could be made): it is not kept
  bool hasNext_ = false;
  // The last seek marker taken from the queue (or found among the recovery packets); 0 none.
  int localSeekId_ = 0;
  bool firstPacket_ = true;  // video: no packet taken yet (nor any stored to resume from)
  bool startsWithKey_ = true;
  Packet packet_;
  bool again_ = false;  // the current packet is offered again (the rest of its payload, or a drain)
  int lastTake_ = 0;    // the last take's result: above 1, frames are still queued in the decoder
  int64_t streamEndMs_ = 0;
  int64_t endMs_ = 0;
};

template <typename Frame>
bool DefaultFrameReader::decodeLoop(DecodeState& s, int stream, int decoderIndex) {
  DecodeRun<Frame> run(*this, s, stream, decoderIndex);
  return run.run();
}

}  // namespace zel
