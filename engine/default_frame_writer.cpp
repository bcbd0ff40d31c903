// The default writer: one encoder slot per track, a muxer opened at set(Running) when the tracks are fully
// described and otherwise at the first frame, which fills in what the description lacks.
#include "engine/default_frame_writer.h"

#include <algorithm>
#include <cfloat>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/format_string.h"
#include "core/url_text.h"
#include "engine/container_codec.h"
#include "zel/encoder.h"
#include "zel/frame_writer.h"
#include "zel/log.h"
#include "zel/packet_io.h"

namespace zel {
namespace {

using namespace abi;

int32_t largestIndex(const MediaInfo& info) {
  int32_t largest = -1;
  for (const auto& s : info.video) largest = std::max(largest, s.index);
  for (const auto& s : info.audio) largest = std::max(largest, s.index);
  for (const auto& s : info.subtitle) largest = std::max(largest, s.index);
  return largest;
}

// The highest sample rate a written file may carry: beyond the rates of studio audio, FFmpeg's muxers
// store the rate in fields that overflow or that its demuxers refuse, and the file reads back as nothing.
constexpr int kMaxSampleRate = 768000;

bool complete(const VideoCodecParameters& p) {
  return p.width > 0 && p.height > 0 && p.format != PixelFormat::unknown;
}
bool complete(const AudioCodecParameters& p) {
  return p.channels > 0 && p.sampleRate > 0 && p.sampleFormat != AudioFormat::Unknown;
}
template <typename Streams>
bool allComplete(const Streams& streams) {
  if (streams.empty()) return false;
  for (const auto& s : streams)
    if (!complete(s.codec)) return false;
  return true;
}

// What differs between the two kinds of track.
struct VideoKind {
  using Encoder = VideoEncoder;
  using Frame = VideoFrame;
  using Parameters = VideoCodecParameters;
  static constexpr MediaType type = MediaType::Video;
  static constexpr const char* name = "video";
  static constexpr bool forceMux = false;
  static constexpr const char* encodeError = "encode video frame error";
  static auto& streams(MediaInfo& info) { return info.video; }
  static const auto& streams(const MediaInfo& info) { return info.video; }
  static void fillFrom(const VideoFrame& frame, bool fresh, Parameters& p) {
    if (fresh || p.width < 1) p.width = frame.width();
    if (p.height < 1) p.height = frame.height();
    if (p.format == PixelFormat::unknown) p.format = frame.format().format();
  }
  // Nothing a video track describes is refused before its encoder sees it.
  static bool refused(const Parameters&, size_t, std::string*) { return false; }
  static Frame endOfStream() {
    VideoFrame f;
    f.setTimestamp(DBL_MAX);
    return f;
  }
};

struct AudioKind {
  using Encoder = AudioEncoder;
  using Frame = AudioFrame;
  using Parameters = AudioCodecParameters;
  static constexpr MediaType type = MediaType::Audio;
  static constexpr const char* name = "audio";
  static constexpr bool forceMux = true;
  static constexpr const char* encodeError = "encode audio frame error";
  static auto& streams(MediaInfo& info) { return info.audio; }
  static const auto& streams(const MediaInfo& info) { return info.audio; }
  static void fillFrom(const AudioFrame& frame, bool, Parameters& p) {
    const AudioFormat& f = frame.format();
    if (p.sampleRate <= 0) p.sampleRate = f.sampleRate();
    if (p.channels <= 0) p.channels = f.channels();
    if (p.channelMap.mask() == 0) p.channelMap = f.channelMap();
    if (p.sampleFormat == AudioFormat::Unknown) p.sampleFormat = f.sampleFormat();
  }
  // A sample rate no file can hold; 0 (unknown) is filled in later from the first frame.
  static bool refused(const Parameters& p, size_t track, std::string* why) {
    if (p.sampleRate >= 0 && p.sampleRate <= kMaxSampleRate) return false;
    *why = formatString("audio track %u: sample rate %d Hz is outside 1 to %d Hz", static_cast<unsigned>(track),
                        p.sampleRate, kMaxSampleRate);
    return true;
  }
  static Frame endOfStream() {
    AudioFrame f;
    f.setTimestamp(DBL_MAX);
    return f;
  }
};

class DefaultFrameWriter final : public FrameWriter {
 public:
  ~DefaultFrameWriter() override {
    std::lock_guard lock(mutex_);
    if (owned_) owned_->close();
  }

  const char* name() const override { return "default"; }

  bool set(State state) override {
    switch (state) {
      case State::Running: return open();
      case State::Stopped: return close();
      default: return false;
    }
  }

  bool write(const VideoFrame& frame, int track) override { return writeFrame<VideoKind>(frame, track, video_); }
  bool write(const AudioFrame& frame, int track) override { return writeFrame<AudioKind>(frame, track, audio_); }

 private:
  template <typename Kind>
  using Slots = std::vector<typename Kind::Encoder::Ptr>;

  bool open() {
    std::lock_guard lock(mutex_);
    failed_ = false;
    // Refused before anything is made: a muxer would write a header no reader can take.
    if (refused<VideoKind>(mediaInfo()) || refused<AudioKind>(mediaInfo())) return false;
    muxer_ = packetIO();
    if (!muxer_) {
      if (!owned_) owned_ = PacketIO::create("FFmpeg");
      muxer_ = owned_.get();
    }
    if (!muxer_) {
      setError(-2, "create muxer error");
      return false;
    }
    muxer_->setAccessMode(PacketIO::AccessMode::Write);
    muxer_->setMedia(url());
    const MediaInfo& info = mediaInfo();
    video_.resize(info.video.size());
    audio_.resize(info.audio.size());
    if (!allComplete(info.video) && (!info.video.empty() || !allComplete(info.audio))) {
      std::clog << LogLevel::Info << "open muxer later" << std::endl;
      return true;
    }
    MediaInfo copy = info;
    openEncoders<VideoKind>(copy, video_, "create video encoder error", "open video encoder error");
    openEncoders<AudioKind>(copy, audio_, "create audio encoder error", "open audio encoder error");
    return openMuxer(copy);
  }

  bool close() {
    std::lock_guard lock(mutex_);
    if (!muxer_) return false;
    bool ok = drain<VideoKind>(video_);
    ok = drain<AudioKind>(audio_) && ok;
    // Ended encoders take no more frames and a new file needs their headers again: the next open
    // starts with new ones.
    video_.clear();
    audio_.clear();
    if (owned_) {
      // False when a packet, the trailer or the last bytes could not be written.
      if (!owned_->close()) failed_ = true;
      owned_.reset();
    }
    if (failed_) {
      setError(-2, "write muxer error");
      ok = false;
    }
    muxer_ = nullptr;
    failed_ = false;
    return ok;
  }

  // The first track of the description whose format no file can hold, reported as the last error.
  template <typename Kind>
  bool refused(const MediaInfo& info) {
    const auto& streams = Kind::streams(info);
    for (size_t i = 0; i < streams.size(); ++i) {
      std::string why;
      if (!Kind::refused(streams[i].codec, i, &why)) continue;
      setError(-2, why);
      return true;
    }
    return false;
  }

  bool openMuxer(const MediaInfo& copy) {
    muxer_->setMediaInfo(&copy);
    if (!muxer_->open()) {
      setError(-2, "open muxer error");
      return false;
    }
    return true;
  }

  // A new encoder by the first name that creates and opens with p; p becomes the encoder's parameters.
  template <typename Kind>
  typename Kind::Encoder::Ptr createEncoder(typename Kind::Parameters& p, int createCode, const char* createError,
                                            const char* openError) {
    if (p.codec.empty()) chooseCodec<Kind>(p);
    for (const std::string& n : encoders(Kind::type)) {
      typename Kind::Encoder::Ptr e = Kind::Encoder::create(n.c_str());
      if (!e) {
        setError(createCode, createError);
        continue;
      }
      e->set(p);
      if (!e->open()) {
        setError(-2, openError);
        continue;
      }
      p = e->parameters();
      return e;
    }
    return {};
  }

  // A track without a codec name gets the container's common codec of its kind, as a user of a plain
  // "out.mp4" expects; without one the encoder fails with its own line.
  template <typename Kind>
  void chooseCodec(typename Kind::Parameters& p) {
    p.codec = containerDefaultCodec(*muxer_, mediaInfo().format, url(), Kind::type);
    if (p.codec.empty()) return;
    std::clog << LogLevel::Info
              << formatString("FrameWriter: no %s codec named, %s chosen for %s",
                              Kind::type == MediaType::Video ? "video" : "audio", p.codec.c_str(),
                              mediaInfo().format.empty() ? zel::urlForLog(url()).c_str() : mediaInfo().format.c_str())
              << std::endl;
  }

  template <typename Kind>
  void openEncoders(MediaInfo& copy, Slots<Kind>& slots, const char* createError, const char* openError) {
    auto& streams = Kind::streams(copy);
    for (size_t i = 0; i < streams.size(); ++i) {
      if (slots[i]) continue;  // reused from an earlier open
      typename Kind::Parameters p = streams[i].codec;
      slots[i] = createEncoder<Kind>(p, -2, createError, openError);
      if (slots[i]) streams[i].codec = p;
    }
  }

  // The container index of a track's packets: the writer's record when it has one, else the record the
  // muxer was opened with (a track the first frame added), else 0.
  template <typename Kind>
  int32_t streamIndex(size_t track) const {
    const auto& own = Kind::streams(mediaInfo());
    if (track < own.size()) return own[track].index;
    const auto& muxed = Kind::streams(*muxer_->mediaInfo());
    return track < muxed.size() && muxed[track].index >= 0 ? muxed[track].index : 0;
  }

  // Every packet the encoder holds goes to the muxer; false once the muxer failed, on this call or before.
  template <typename Kind>
  bool writePackets(typename Kind::Encoder& encoder, size_t track) {
    const int32_t index = streamIndex<Kind>(track);
    Packet packet;
    while (encoder.take(&packet) > 0) {
      packet.streamIndex = index;
      if (muxer_->writeAsync(packet, Kind::forceMux) >= 0 || failed_) continue;
      failed_ = true;
      setError(-2, "write muxer error");
    }
    return !failed_;
  }

  // The open file has a stream for the track: a record with an index in what the muxer opened with.
  template <typename Kind>
  bool inFile(size_t track) const {
    const auto& muxed = Kind::streams(*muxer_->mediaInfo());
    return track < muxed.size() && muxed[track].index >= 0;
  }

  // A frame that is not written is a failure with its reason as the last error.
  bool refuse(const std::string& why) {
    setError(-2, why);
    return false;
  }

  template <typename Kind>
  bool writeFrame(const typename Kind::Frame& frame, int track, Slots<Kind>& slots) {
    std::lock_guard lock(mutex_);
    if (!muxer_) return refuse("the writer is not running");
    if (track < 0) return refuse(formatString("no %s track %d", Kind::name, track));
    if (!frame.isValid()) return refuse(formatString("empty %s frame", Kind::name));
    // A file the muxer failed to write is lost from that point: nothing later reaches it.
    if (failed_) return refuse("write muxer error");
    const size_t t = static_cast<size_t>(track);
    if (!test(muxer_->mediaStatus(), MediaStatus::Loaded) && !openFromFrame<Kind>(frame, t, slots)) return false;
    // The muxer would drop packets of a stream its file does not have.
    if (!inFile<Kind>(t)) return refuse(formatString("no %s track %d in the file", Kind::name, track));
    if (t >= slots.size()) slots.resize(t + 1);
    if (!slots[t]) {
      typename Kind::Parameters p = Kind::streams(*muxer_->mediaInfo())[t].codec;
      slots[t] = createEncoder<Kind>(p, -2, Kind::type == MediaType::Video ? "create encoder error"
                                                                          : "create audio encoder error",
                                     "open encoder error");
      if (!slots[t]) return false;
    }
    const bool encoded = slots[t]->encode(frame);
    if (!encoded) setError(-2, Kind::encodeError);
    // Packets made before a refused frame are still written.
    return writePackets<Kind>(*slots[t], t) && encoded;
  }

  // The muxer opens with the description completed from the first frame. A video encoder is made first,
  // so the muxer gets its parameters; audio encoders come from the opened muxer's description.
  template <typename Kind>
  bool openFromFrame(const typename Kind::Frame& frame, size_t track, Slots<Kind>& slots) {
    MediaInfo copy = mediaInfo();
    auto& streams = Kind::streams(copy);
    const bool fresh = track >= streams.size();
    typename Kind::Parameters p = fresh ? typename Kind::Parameters() : streams[track].codec;
    Kind::fillFrom(frame, fresh, p);
    std::string why;
    if (Kind::refused(p, track, &why)) return refuse(why);
    if (fresh) {
      // The added track continues after every index in use, so audio never takes a video stream's index.
      const int32_t next = largestIndex(copy) + 1;
      streams.resize(track + 1);
      streams[track].index = next;
    }
    if (slots.size() < streams.size()) slots.resize(streams.size());
    if constexpr (Kind::type == MediaType::Video) {
      if (!slots[track]) {
        slots[track] = createEncoder<Kind>(p, -1, "create encoder error", "open encoder error");
        if (!slots[track]) return false;
      }
    }
    streams[track].codec = p;
    return openMuxer(copy);
  }

  // Every stream of the description in use ends its encoder and gets all the packets it still holds.
  template <typename Kind>
  bool drain(Slots<Kind>& slots) {
    const bool own = !Kind::streams(mediaInfo()).empty();
    const size_t count = own ? Kind::streams(mediaInfo()).size() : Kind::streams(*muxer_->mediaInfo()).size();
    bool ok = true;
    for (size_t i = 0; i < count && i < slots.size(); ++i) {
      if (!slots[i]) continue;
      slots[i]->encode(Kind::endOfStream());
      ok = writePackets<Kind>(*slots[i], i) && ok;
    }
    return ok;
  }

  std::mutex mutex_;
  PacketIO::Ptr owned_;
  PacketIO* muxer_ = nullptr;
  Slots<VideoKind> video_;
  Slots<AudioKind> audio_;
  bool failed_ = false;  // the muxer refused a packet since the last open
};

}  // namespace

void registerDefaultFrameWriter() {
  FrameWriter::registerOnce("default", [] { return new DefaultFrameWriter(); });
}

}  // namespace zel
