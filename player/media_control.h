// MediaControl: what the player sees of a media controller, the object that plays one media: it loads the
// media through frame readers, keeps audio and video in step, feeds the audio renderers and hands video
// frames to the presentation callback. The player keeps two (the current media and the next one for a
// gapless switch) and drives them only through this interface. MediaControlPush implements it.
//
// Threads: the application's threads call every operation; callbacks given here run on the readers'
// threads (read and decode threads) or on the thread that made the change, never under a lock of the
// controller except the callback's own mutex where an operation says so.
// Ownership: audio renderers given to addAudioRenderer belong to the controller until removeAudioRenderer
// hands one back; inputs given to setMedia (PacketIO, MediaIO) are borrowed and must outlive their use.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "render/subtitle_renderer.h"
#include "zel/audio_frame.h"
#include "zel/audio_renderer.h"
#include "zel/media_info.h"
#include "zel/media_types.h"
#include "zel/packet_io.h"
#include "zel/sub_image_set.h"
#include "zel/subtitle_frame.h"
#include "zel/video_frame.h"
#include "zel/video_renderer.h"

namespace zel::abi {
class MediaIO;
}

namespace zel {

class MediaControl {
 public:
  using StatusCallback = std::function<bool(abi::MediaStatus oldValue, abi::MediaStatus newValue)>;
  using StateCallback = std::function<void(abi::State)>;
  using EventCallback = std::function<bool(const abi::MediaEvent&)>;
  using TimeoutCallback = std::function<bool(int64_t elapsedMs)>;
  // (position reached ms, keep): returning false unloads the media.
  using PrepareCallback = std::function<bool(int64_t position, bool* keep)>;
  using SeekCallback = std::function<void(int64_t result)>;
  using LoopCallback = std::function<void(int count)>;
  // A positive result hands the frame on and asks again with an empty frame.
  using SubtitleFrameCallback = std::function<int(abi::SubtitleFrame&, int track)>;
  using VideoFrameCallback = std::function<int(abi::VideoFrame&, int track)>;
  using AudioFrameCallback = std::function<int(abi::AudioFrame&, int track)>;
  // Shows a frame (an empty frame clears the picture); the time its presentation took in seconds.
  using PresentCallback = std::function<double(const abi::VideoFrame&, abi::RenderStatistics*)>;
  // The application's playback clock in seconds.
  using SyncCallback = std::function<double()>;

  virtual ~MediaControl() = default;

  // Inputs of the main reader; always true.
  virtual bool setMedia(abi::PacketIO* io) = 0;
  virtual bool setMedia(abi::MediaIO* io) = 0;
  // A separate url for the readers of one media type.
  virtual bool setMedia(abi::MediaType type, const std::string& url) = 0;
  virtual bool setMedia(const std::string& url) = 0;
  virtual std::string url() const = 0;
  virtual void get(abi::MediaInfo* info) const = 0;
  virtual abi::MediaStatus mediaStatus() const = 0;
  virtual void onMediaStatusChanged(StatusCallback callback, uint64_t* token) = 0;
  // type Unknown: every type.
  virtual void setActiveTracks(abi::MediaType type, const std::set<int>& tracks) = 0;
  virtual void setAudioDevice(const std::string& name) = 0;
  virtual void addAudioRenderer(abi::AudioRenderer* renderer) = 0;
  virtual void removeAudioRenderer(abi::AudioRenderer* renderer) = 0;
  // Null when index is negative or not below the number attached.
  virtual abi::AudioRenderer* audioRenderer(int index) const = 0;
  virtual void setDecoders(abi::MediaType type, const std::vector<std::string>& names) = 0;
  virtual void setTimeout(int64_t ms, TimeoutCallback callback) = 0;
  virtual void setWaitAtEnd(bool on) = 0;
  virtual void setFrameRate(float fps) = 0;
  virtual void prepare(int64_t startMs, PrepareCallback callback, abi::SeekFlag flags) = 0;
  virtual bool unload() = 0;
  virtual void setState(abi::State state) = 0;
  virtual abi::State state() const = 0;
  virtual void onStateChanged(StateCallback callback) = 0;
  virtual bool waitFor(abi::State state, int timeoutMs) = 0;
  virtual int64_t position() const = 0;
  virtual bool seek(int64_t ms, abi::SeekFlag flags, SeekCallback callback) = 0;
  // The rate in effect afterwards.
  virtual float setPlaybackRate(float rate) = 0;
  virtual std::vector<abi::TimeRange> bufferedTimeRanges() = 0;
  // The buffered playing time in ms; the buffered bytes into *bytes when not null.
  virtual int64_t buffered(int64_t* bytes) = 0;
  virtual void setBufferRange(int64_t minMs, int64_t maxMs, bool drop) = 0;
  virtual bool onEvent(EventCallback callback, uint64_t* token) = 0;
  virtual void record(const std::string& url, const std::string& format) = 0;
  virtual void setLoop(int count) = 0;
  virtual void onLoop(LoopCallback callback, uint64_t* token) = 0;
  virtual void setRange(int64_t aMs, int64_t bMs) = 0;
  virtual void setFilter(abi::MediaType type, const std::string& graph) = 0;
  virtual void setFilterDevice(abi::MediaType type, const std::string& device) = 0;
  virtual void onFrame(SubtitleFrameCallback callback) = 0;
  virtual void onFrame(VideoFrameCallback callback) = 0;
  virtual void onFrame(AudioFrameCallback callback) = 0;
  virtual void onPresent(PresentCallback callback) = 0;
  virtual SubtitleRenderer::Text subtitleText(double seconds, int flags) = 0;
  virtual bool getSubtitleImages(abi::SubImageSet* images, double seconds) = 0;
  virtual void outputSizeChanged(int width, int height) = 0;
  virtual void onSync(SyncCallback callback, int intervalMs) = 0;
  virtual void setProperty(const std::string& target, const std::string& key, const std::string& value) = 0;
  // Calls the event callbacks in token order until one returns true; whether one did.
  virtual bool dispatchEvent(const abi::MediaEvent& event) = 0;
};

}  // namespace zel
