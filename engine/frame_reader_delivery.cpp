// FrameReader start, the media information handover and the delivery of decoded frames to sinks and
// frame queues, with the range-loop check and the pause hold on the way.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>

#include "core/format_string.h"
#include "core/time_units.h"
#include "engine/frame_reader_private.h"
#include "zel/frame_reader.h"
#include "zel/log.h"

namespace zel::abi {

namespace {

// Compared exactly because the sender puts in this very constant. On an invalid frame it marks the
// end of the stream; an invalid frame with another timestamp is a flush marker.
bool isEndMarker(double t) { return t == DBL_MAX; }

// What differs between the frame types on the way to the application.
template <typename T>
struct Route;
template <>
struct Route<VideoFrame> {
  static constexpr MediaType type = MediaType::Video;
  static std::shared_ptr<const FrameReader::Sink<VideoFrame>> sink(const FrameReader::Private& d) { return d.videoSink_.get(); }
  // The queues are mutable members of Private: the const delivery path can push into them through
  // this reference.
  static FrameQueue<VideoFrame>& queue(const FrameReader::Private& d) { return d.videoFrames_; }
};
template <>
struct Route<AudioFrame> {
  static constexpr MediaType type = MediaType::Audio;
  static std::shared_ptr<const FrameReader::Sink<AudioFrame>> sink(const FrameReader::Private& d) { return d.audioSink_.get(); }
  static FrameQueue<AudioFrame>& queue(const FrameReader::Private& d) { return d.audioFrames_; }
};
template <>
struct Route<SubtitleFrame> {
  static constexpr MediaType type = MediaType::Subtitle;
  static std::shared_ptr<const FrameReader::Sink<SubtitleFrame>> sink(const FrameReader::Private& d) {
    return d.subtitleSink_.get();
  }
  static FrameQueue<SubtitleFrame>& queue(const FrameReader::Private& d) { return d.subtitleFrames_; }
};

// With equal sizes and unique keys, finding each entry of a in b is enough; b cannot hold an extra
// one.
bool sameMetadata(const MetadataMap& a, const MetadataMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    auto it = b.find(key);
    if (it == b.end() || it->second != value) return false;
  }
  return true;
}

// Counts the streams that have a description. This can differ from info.streams, so callers look
// at both.
int32_t describedStreams(const MediaInfo& info) {
  return static_cast<int32_t>(info.video.size() + info.audio.size() + info.subtitle.size());
}

}  // namespace

// The range-loop check and the pause hold of one frame (step 3 of the delivery); whether to hand it on.
template <typename T>
static bool passesRange(const FrameReader::Private& d, const FrameReader& reader, TrackRecord& r, int stream,
                        int track, const T& frame, const std::function<void(bool)>& loopCall) {
  constexpr MediaType k = Route<T>::type;
  auto& loop = const_cast<FrameReader::Private&>(d);
  const double s = frame.timestamp();
  const bool end = isEndMarker(s);
  // An end marker gets a time beyond any real frame but one below INT64_MAX. That leaves INT64_MAX
  // free for the second check below, which is made only when the first returned the time
  // unchanged.
  const int64_t t = end ? INT64_MAX - 1 : zel::secondsToMs(s);
  // The duration is stretched by a tenth of a frame: at 25 frames per second, a frame of 0.04 s is
  // checked as 0.044 s.
  const int64_t duration = zel::secondsToMs(frame.duration() + d.tenthFrame_.load());
  const bool takesPart = !r.sparse;
  int64_t e = loop.check(t, duration, stream, takesPart);
  if (end && e == INT64_MAX - 1) e = loop.check(INT64_MAX, duration, stream, takesPart);
  // An unchanged time means that the frame lies outside any loop decision. A result equal to A
  // announces another pass, a negative one the end of looping.
  if (e != t) {
    if (e == d.loopA_) {
      std::clog << LogLevel::Debug
                << d.prefix() + zel::formatString("%s stream#%d range loop begin", mediaTypeName(k), stream)
                << std::endl;
      loopCall(true);
      // The frame that triggers the next pass is not handed on.
      return false;
    }
    if (e < 0) {
      std::clog << LogLevel::Debug
                << d.prefix() + zel::formatString("%s stream#%d range loop end", mediaTypeName(k), stream) << std::endl;
      loopCall(false);
      // The last frame of the loop is still handed on. It returns ahead of the pause hold, so a
      // set changed flag waits for the next frame.
      return true;
    }
  }
  // The pause hold: the first frame after a (re)activation or a flush.
  if (!r.changed.exchange(false)) return true;
  const bool holdAudioOnly = test(reader.options(), FrameReader::Options::HoldAudioOnly);
  if ((holdAudioOnly && k != MediaType::Audio) || d.requestedState_ != State::Paused) return true;
  d.holdWhilePaused(k, track);
  // If the reader is still paused after the hold, an audio or subtitle frame is dropped while a
  // video frame goes through, so a picture can appear during a pause.
  return !(d.requestedState_ == State::Paused && k != MediaType::Video);
}

template <typename T>
bool FrameReader::deliverCommon(T& frame, int track) const {
  const Private& d = *d_;
  constexpr MediaType k = Route<T>::type;
  const int ki = static_cast<int>(k);
  const double ts = frame.timestamp();
  const bool valid = frame.isValid();
  int stream = -1;
  const std::shared_ptr<TrackRecord> r = d.record(ki, track, &stream);
  if (!r) {
    std::clog << LogLevel::Debug
              << d.prefix() + zel::formatString("%s frameAvailable@%f on an invalid track %d", mediaTypeName(k), ts,
                                                track)
              << std::endl;
    return false;
  }
  bool result = true;
  bool handOver = true;
  // endOwed lets one end marker through for each run of frames: a frame or a flush sets it, an end
  // marker clears it below. In the order frame, end, end, the second end is refused.
  if (valid) {
    if (!r->endOwed) r->endOwed = true;  // the read thread reads the record at every packet
  } else if (!isEndMarker(ts)) {
    r->changed = true;  // a flush marker: always handed on, and the stream may end again after it
    r->endOwed = true;
  } else if (!r->endOwed) {
    result = false;  // an end marker with no frame or flush since the previous one
    handOver = false;
  }
  // Flush markers skip this block: they are handed on even while a stop is requested, and they
  // take no part in the range loop.
  if (handOver && (valid || isEndMarker(ts))) {
    // A stop drops frames and end markers before they reach the application.
    if (d.requestedState_ == State::Stopped) {
      result = false;
    } else {
      // The loop hooks are not const, while the delivery is, hence the cast.
      FrameReader* self = const_cast<FrameReader*>(this);
      result = passesRange(d, *this, *r, stream, track, frame,
                           [self, track](bool begin) { begin ? self->loopBegin(k, track) : self->loopEnd(k, track); });
    }
    handOver = result;
  }
  if (handOver) {
    // A sink that returns true has consumed the frame. Without a sink, or when it returns false,
    // the frame goes to the queue for take.
    const auto sink = Route<T>::sink(d);
    if (!sink || !(*sink)(frame, track)) Route<T>::queue(d).push({frame, track});
  }
  if (valid && result) {
    // Set after the hand-over, so the position never runs ahead of what the application was given.
    // A refused frame does not move it.
    d.currentTime_[static_cast<size_t>(ki)] = zel::secondsToMs(ts);
    // Catches a pause that was requested while the frame was being handed over: the thread holds
    // here, before it delivers another one.
    if (d.requestedState_ == State::Paused) d.holdWhilePaused(k, track);
  } else if (!valid && isEndMarker(ts)) {
    r->endOwed = false;
  }
  return result;
}

bool FrameReader::deliver(VideoFrame& frame, int track) const {
  const Private& d = *d_;
  const double ts = frame.timestamp();
  // Records frames and end markers but not flushes, and does so before it is known whether the
  // track exists.
  if (frame.isValid() || isEndMarker(ts)) d.frameTimes_.append(ts);
  if (frame.isValid() && track >= 0) {
    // Filled under infoMutex_ but sent after its release, since a handler that calls get() takes
    // the same mutex.
    MediaEvent sizeEvent;
    bool sizeChanged = false;
    {
      std::lock_guard lock(d.infoMutex_);
      auto& videos = const_cast<Private&>(d).info_.video;
      if (static_cast<size_t>(track) < videos.size()) {
        VideoStreamInfo& v = videos[static_cast<size_t>(track)];
        // A frame without a duration gets one from the stream's rate, for example 1 / 25 = 0.04 s.
        // With no known rate it stays as it came.
        if (frame.duration() <= 0 && v.codec.frameRate > 0) frame.setDuration(1.0 / v.codec.frameRate);
        // The stream's rotation is applied with its sign reversed, 90 becoming -90, and only to a
        // frame that has none of its own.
        if (v.rotation != 0 && frame.rotation() == 0) frame.setRotation(-v.rotation);
        if ((v.hdr.contentLight.MaxCLL != 0 || v.hdr.contentLight.MaxFALL != 0) && !frame.contentLightMetadata(nullptr))
          frame.setContentLightMetadata(v.hdr.contentLight);
        // Here the stream's values replace those of the frame, unlike the content light data
        // above, which only fills a gap.
        if (v.hdr.mastering.maxLuminance > 0 || v.hdr.mastering.wx > 0) frame.setMasteringMetadata(v.hdr.mastering);
        frame.setColorSpace(v.codec.colorSpace);
        // The stream information follows the decoded size, so one change from 1920x1080 to
        // 1280x720 sends one event, and later frames of that size send none.
        if (frame.width() != v.codec.width || frame.height() != v.codec.height) {
          v.codec.width = frame.width();
          v.codec.height = frame.height();
          sizeChanged = true;
          // For this event the error field carries the track number, and the two values carry
          // width and height.
          sizeEvent.error = track;
          sizeEvent.category = zel::formatString("decoder.%s", "video");
          sizeEvent.detail = "size";
          sizeEvent.value1 = v.codec.width;
          sizeEvent.value2 = v.codec.height;
        }
      }
    }
    if (sizeChanged) dispatchEvent(sizeEvent);
  }
  return deliverCommon(frame, track);
}

bool FrameReader::deliver(AudioFrame& frame, int track) const { return deliverCommon(frame, track); }
bool FrameReader::deliver(SubtitleFrame& frame, int track) const { return deliverCommon(frame, track); }

// out null: the count at once; else waits for the oldest frame. The queues of a stopped reader are
// closed: once empty they give 0 at once, handed out as an invalid frame of track -1.
template <typename T>
static int takeFrom(FrameQueue<T>& q, T* out, int* track) {
  if (!out) return static_cast<int>(q.count());
  std::pair<T, int> item{T(), -1};
  const int n = static_cast<int>(q.pop(item));
  *out = item.first;
  if (track) *track = item.second;
  return n;
}

int FrameReader::take(VideoFrame* out, int* track) { return takeFrom(d_->videoFrames_, out, track); }
int FrameReader::take(AudioFrame* out, int* track) { return takeFrom(d_->audioFrames_, out, track); }

// Points at the reader's own information, which changed() and the video delivery rewrite. get()
// hands out a copy made under the lock.
const MediaInfo* FrameReader::mediaInfo() const {
  std::lock_guard lock(d_->infoMutex_);
  return &d_->info_;
}

// With a null out this only asks whether any stream is known.
bool FrameReader::get(MediaInfo* out) const {
  std::lock_guard lock(d_->infoMutex_);
  if (out) *out = d_->info_;
  return d_->info_.streams != 0 || describedStreams(d_->info_) != 0;
}

bool FrameReader::start(float position, const StartCallback& callback, SeekFlag flags) {
  // NaN starts at the beginning, and values outside 0 to 1 are clamped. The fraction travels as
  // ten-thousandths, 0.5 as 5000, and FractionStart tells the other start how to read it.
  const float p = std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
  return start(static_cast<int64_t>(p * 10000.0f), callback, flags | SeekFlag::FractionStart);
}

bool FrameReader::start(int64_t position, const StartCallback& callback, SeekFlag flags) {
  Private& d = *d_;
  std::lock_guard loading(d.loadMutex_);
  std::clog << LogLevel::Debug
            << d.prefix() + zel::formatString("start(%lld, ...)", static_cast<long long>(position)) << std::endl;
  const MediaStatus status = mediaStatus();
  if (test(status, MediaStatus::Loading | MediaStatus::Loaded)) {
    // A reader that is running or paused is not started again: the callback gets the present
    // information with -1, and the result is false. With a stop already requested, the call goes
    // on to a new start.
    if (d.requestedState_ != State::Stopped) {
      if (callback) {
        MediaInfo info;
        get(&info);
        bool keep = false;
        callback(&info, -1, &keep);
      }
      return false;
    }
    std::clog << LogLevel::Debug
              << zel::formatString("already loading or loaded, status: %#X, state: %d/requested: %d, state:",
                                   static_cast<unsigned>(status), static_cast<int>(state()),
                                   static_cast<int>(d.requestedState_.load()))
              << std::endl;
  }
  update(MediaStatus::Loading);
  update(State::Running, false);
  d.clearFrameQueues();
  d.closeFrameQueues(false);
  d.frameTimes_.drain();
  // INT64_MIN stands for no frame delivered yet in this run, since 0 would be a real position.
  for (auto& t : d.currentTime_) t = INT64_MIN;
  d.reset();
  const bool fraction = test(flags, SeekFlag::FractionStart);
  const int64_t divisor = fraction ? 10000 : 1;
  const SeekFlag seekFlags = flags & ~SeekFlag::FractionStart;
  {
    std::lock_guard lock(d.startMutex_);
    // Stored before load() because changed(), called once the media is known, takes it from there.
    // The callback is captured by value, as the task can outlive this call.
    d.startTask_ = [this, callback, position, seekFlags, divisor] {
      Private& p = *d_;
      MediaInfo info;
      get(&info);
      if (info.streams == 0 && describedStreams(info) == 0) {
        // A failed open ends in Stopped. A medium that opened without streams is stopped first, while
        // the status still says loading (an invalid medium is not unloaded), so the read thread leaves
        // even when it would stay at the end; an input that did not open ends its load by itself.
        if (!test(mediaStatus(), MediaStatus::Invalid)) update(State::Stopped, false);
        unload();
        update(MediaStatus::Invalid);
        if (callback) {
          bool keep = true;
          callback(nullptr, -1, &keep);
        }
        return;
      }
      int64_t at = position;
      if (at <= 0) {
        // Without a position no seek is made. A callback that returns false unloads the media, and
        // what it leaves in keep becomes the HoldAudioOnly option.
        bool keep = true;
        if (callback && !callback(&info, 0, &keep)) unload();
        setOptions(Options::HoldAudioOnly, keep);
        return;
      }
      // For a position in milliseconds the divisor is 1, so this can never hold and the value
      // stays as it is. A fraction is scaled in two parts: with a duration of 90500 ms and 5000 of
      // 10000, 9 * 5000 = 45000 plus 500 * 5000 / 10000 = 250 gives 45250 ms.
      if (at > 1 && at <= divisor) {
        if (info.duration > 0) {
          // duration x at / divisor without overflow: at <= divisor.
          at = info.duration / divisor * at + info.duration % divisor * at / divisor;
        } else {
          std::clog << LogLevel::Warning
                    << zel::formatString("can not set initial position in percent %.3f for unknown duration media",
                                         static_cast<double>(at) / static_cast<double>(divisor))
                    << std::endl;
          // The start still goes through the seek, now to 0, so the callback is answered from
          // there.
          at = 0;
        }
      }
      std::clog << LogLevel::Debug
                << zel::formatString("initial position: %lldms duration: %lldms", static_cast<long long>(at),
                                     static_cast<long long>(info.duration))
                << std::endl;
      // The seek may answer after this task has returned, so the information moves into shared
      // ownership together with the callback.
      auto shared = std::make_shared<MediaInfo>(std::move(info));
      seek(at, seekFlags, [this, callback, shared](int64_t r) {
        bool keep = true;
        if (callback && !callback(shared.get(), r, &keep)) unload();
        setOptions(Options::HoldAudioOnly, keep);
      });
      (void)p;
    };
  }
  if (load()) return true;
  // Empty information makes the stored start task take its failure path, which is how the callback
  // learns that the load failed.
  changed(MediaInfo());
  return false;
}

void FrameReader::changed(const MediaInfo& info) {
  Private& d = *d_;
  bool sameMeta = true;
  {
    std::lock_guard lock(d.infoMutex_);
    // Compared before the old information is overwritten; the result is needed at the very end.
    sameMeta = sameMetadata(d.info_.metadata, info.metadata);
    d.info_ = info;
    // The program lists are positions derived from the stream lists: rebuilt, never appended twice.
    for (ProgramInfo& program : d.info_.programs) {
      program.audio.clear();
      program.video.clear();
      program.subtitle.clear();
    }
    fillProgramStreams(d.info_);
    // The first video stream sets the tolerance that passesRange adds: 25 frames per second give
    // 0.004 s.
    const float rate = d.info_.video.empty() ? 0.0f : d.info_.video.front().codec.frameRate;
    // A stream without a known rate counts as 30 frames per second, as media without video does.
    d.tenthFrame_ = 0.1 / (rate > 0 && std::isfinite(rate) ? static_cast<double>(rate) : 30.0);
  }
  if (test(mediaStatus(), MediaStatus::Loading | MediaStatus::Loaded | MediaStatus::Invalid)) {
    std::function<void()> task;
    {
      std::lock_guard lock(d.startMutex_);
      task = std::move(d.startTask_);
      // A moved-from function may still hold something, so it is cleared explicitly: the task runs
      // once, not again at the next change of information.
      d.startTask_ = nullptr;
    }
    // Run outside the mutex: the start callback may start, seek or stop the reader.
    if (task) task();
  }
  {
    std::lock_guard lock(d.tracksMutex_);
    // Either number can be the larger one. A medium with 3 streams of which 2 are described gets 3
    // records, so the stream indexes still fit.
    const int32_t count = std::max(info.streams, describedStreams(info));
    // Records are replaced, not reset: a delivery that still holds an old one keeps working on it
    // without touching the new media.
    d.tracks_.clear();
    d.tracks_.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) d.tracks_.push_back(std::make_shared<TrackRecord>());
    auto fill = [&](size_t type, const auto& streams, auto sparse) {
      std::vector<int>& list = d.typeStreams_[type];
      // Each track begins without a stream. A skipped index leaves the -1 in place, and the later
      // tracks keep their numbers.
      list.assign(streams.size(), -1);
      for (size_t j = 0; j < streams.size(); ++j) {
        const int s = streams[j].index;
        if (s < 0) continue;
        if (s >= count) {
          std::clog << LogLevel::Warning
                    << d.prefix() + zel::formatString("%s stream index %d beyond the %d streams of the media, ignored",
                                                      mediaTypeName(static_cast<MediaType>(type)), s, count)
                    << std::endl;
          continue;
        }
        list[j] = s;
        TrackRecord& r = *d.tracks_[static_cast<size_t>(s)];
        r.track = static_cast<int32_t>(j);
        // Owed from the beginning, so a stream that ends without a single frame still hands on its
        // end marker.
        r.endOwed = true;
        r.changed = true;
        r.sparse = sparse(streams[j]);
      }
      // Applies the choice made before the load. Numbers that the new media does not have are
      // passed over but stay in the set.
      for (int t : d.activeTracks_[type])
        if (t >= 0 && static_cast<size_t>(t) < list.size() && list[static_cast<size_t>(t)] >= 0)
          d.tracks_[static_cast<size_t>(list[static_cast<size_t>(t)])]->active = true;
    };
    // Attached pictures and subtitles count as sparse, which passesRange reports to the loop check
    // as not taking part.
    fill(0, info.video, [](const VideoStreamInfo& v) { return v.attachedPicture; });
    fill(1, info.audio, [](const AudioStreamInfo&) { return false; });
    fill(2, info.subtitle, [](const SubtitleStreamInfo&) { return true; });
  }
  // Sent last and with no lock held, so a handler finds the new information and the new tracks in
  // place.
  if (!sameMeta) {
    MediaEvent event;
    event.category = "metadata";
    dispatchEvent(event);
  }
}

}  // namespace zel::abi
