// The default writer: one encoder slot per track, a muxer opened at set(Running) when the tracks are fully
// described and otherwise at the first frame, which fills in what the description lacks.
#include "engine/default_frame_writer.h"

#include <algorithm>
#include <cfloat>
#include <iostream>
#include <mutex>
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
  static constexpr bool forceMux = false;
  static constexpr const char* encodeError = "encode video frame error";
  static auto& streams(MediaInfo& info) { return info.video; }
  static const auto& streams(const MediaInfo& info) { return info.video; }
  static void fillFrom(const VideoFrame& frame, bool fresh, Parameters& p) {
    if (fresh || p.width < 1) p.width = frame.width();
    if (p.height < 1) p.height = frame.height();
    if (p.format == PixelFormat::unknown) p.format = frame.format().format();
  }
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
    drain<VideoKind>(video_);
    drain<AudioKind>(audio_);
    bool ok = true;
    if (owned_) {
      ok = owned_->close();  // false when a packet could not be written
      if (!ok) setError(-2, "write muxer error");
      owned_.reset();
    }
    muxer_ = nullptr;
    return ok;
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

  template <typename Kind>
  void writePackets(typename Kind::Encoder& encoder, size_t track) {
    const int32_t index = streamIndex<Kind>(track);
    Packet packet;
    while (encoder.take(&packet) > 0) {
      packet.streamIndex = index;
      muxer_->writeAsync(packet, Kind::forceMux);
    }
  }

  template <typename Kind>
  bool writeFrame(const typename Kind::Frame& frame, int track, Slots<Kind>& slots) {
    std::lock_guard lock(mutex_);
    if (!muxer_) return false;
    if (track < 0) {
      std::clog << LogLevel::Warning << formatString("FrameWriter: no track %d", track) << std::endl;
      return false;
    }
    const size_t t = static_cast<size_t>(track);
    if (!test(muxer_->mediaStatus(), MediaStatus::Loaded) && !openFromFrame<Kind>(frame, t, slots)) return false;
    if (t >= slots.size()) slots.resize(t + 1);
    if (!slots[t]) {
      const auto& muxed = Kind::streams(*muxer_->mediaInfo());
      typename Kind::Parameters p = t < muxed.size() ? muxed[t].codec : typename Kind::Parameters();
      if (t >= muxed.size()) Kind::fillFrom(frame, true, p);
      slots[t] = createEncoder<Kind>(p, -2, Kind::type == MediaType::Video ? "create encoder error"
                                                                          : "create audio encoder error",
                                     "open encoder error");
      if (!slots[t]) return false;
    }
    if (!slots[t]->encode(frame)) setError(-2, Kind::encodeError);
    writePackets<Kind>(*slots[t], t);
    return true;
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
  void drain(Slots<Kind>& slots) {
    const bool own = !Kind::streams(mediaInfo()).empty();
    const size_t count = own ? Kind::streams(mediaInfo()).size() : Kind::streams(*muxer_->mediaInfo()).size();
    for (size_t i = 0; i < count && i < slots.size(); ++i) {
      if (!slots[i]) continue;
      slots[i]->encode(Kind::endOfStream());
      writePackets<Kind>(*slots[i], i);
    }
  }

  std::mutex mutex_;
  PacketIO::Ptr owned_;
  PacketIO* muxer_ = nullptr;
  Slots<VideoKind> video_;
  Slots<AudioKind> audio_;
};

}  // namespace

void registerDefaultFrameWriter() {
  FrameWriter::registerOnce("default", [] { return new DefaultFrameWriter(); });
}

}  // namespace zel
