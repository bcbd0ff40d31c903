// FrameReader: demultiplexes and decodes one media source without rendering it and hands the application
// packets, video, audio and subtitle frames, through sinks (onRead) or per-type frame queues (take). This
// class is the interface every reader implementation shares: the registry of named readers with their
// file-extension lists, the settings that outlive a load, states and media status, seeking, the A-B range
// loop, start and the delivery of decoded frames. The work itself (read thread, decode threads, seek
// execution) is the implementation's: load, unload, seekTo and the other virtual operations.
//
// Threads:
// - The application calls the setters, start, stop, pause, seek, take and the registrations. Settings
//   (media, decoders, options, buffer settings, track sets, sinks) may be changed from any thread; they are
//   meant to be set before start or between loads.
// - The implementation calls changed and update on its read thread, frameAvailable on the decode thread
//   of the frame's stream, seekComplete on whichever thread finished the seek.
// - Callbacks (status, state, event, loop, drop, seek completions, the start callback) run on the thread
//   that made the change, with no lock of the reader held, so they may register callbacks, seek or change
//   settings. Sinks run on the decode threads; a frame queue that is full blocks the delivering thread.
// - take blocks until its queue holds a frame.
// Ownership: create's pointer owns the reader (its deleter destroys it: stops it and joins its threads).
// Destroying the pointer inside one of the reader's own callbacks or sinks is safe: the deleter returns at
// once and the reader is destroyed on a thread of its own after that callback has returned (its callbacks
// and sinks are destroyed with it; a borrowed MediaIO or PacketIO must last until then). MediaIO and
// PacketIO given to setMedia are borrowed and must outlive their use by the reader. mediaInfo() points
// into the reader; the record is replaced only by changed on the read thread, so read it with get() while
// a load may run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zel/audio_frame.h"
#include "zel/export.h"
#include "zel/media_info.h"
#include "zel/media_types.h"
#include "zel/packet.h"
#include "zel/packet_io.h"
#include "zel/property.h"
#include "zel/subtitle_frame.h"
#include "zel/video_frame.h"

namespace zel::abi {

class MediaIO;

class ZEL_API FrameReader : public Property {
 public:
  // Bit set of reader options; Default = HoldAudioOnly | Reserved.
  enum class Options : uint32_t {
    None = 0,
    // While paused, the first frame after a (re)activation or a flush is held only for audio; video and
    // subtitle frames pass.
    HoldAudioOnly = 0x2,
    Reserved = 0x4,
    // The implementation keeps reading and decoding alive at the end of the input (set by players).
    StayAtEnd = 0x8,
    KeyFramesOnly = 0x20,
    Default = 0x6,
  };

  using Factory = std::function<FrameReader*()>;
  using Ptr = std::unique_ptr<FrameReader, std::function<void(FrameReader*)>>;
  // (media information or null, position reached or -1, keep): keep set to false clears HoldAudioOnly;
  // returning false unloads the reader.
  using StartCallback = std::function<bool(const MediaInfo* info, int64_t position, bool* keep)>;
  // The position reached in ms, or a negative code: -1 refused, -2 superseded, -3 unloaded, -4 out of
  // range, -5 abandoned, -6 not loaded or stop requested, -7 no decode loop for a frame step, -8 end of
  // stream while seeking, other negative values from the demuxer.
  using SeekCallback = std::function<void(int64_t result)>;
  using EventCallback = std::function<bool(const MediaEvent&)>;
  using StatusCallback = std::function<bool(MediaStatus oldValue, MediaStatus newValue)>;
  using StateCallback = std::function<void(State)>;
  using LoopCallback = std::function<void(int loopCount)>;
  using DropCallback = std::function<void(double time, int track)>;
  template <typename T>
  using Sink = std::function<bool(const T&, int track)>;
  // The private record every part of a reader shares; defined inside the library.
  class Private;

  // Registry. extensions: [0] any media type, [1] video, [2] audio, [3] subtitle, stored lower-cased, with
  // or without a leading "."; empty: list 0 is the name lower-cased. A new name gives true; a known name
  // gets the new factory and lists and gives false.
  static bool registerOnce(const char* name, Factory&& factory,
                           const std::vector<std::vector<const char*>>& extensions = {});
  static const std::vector<std::string>& registered();
  // The last registered reader whose lists match the extension of url (the text after its last "."); null
  // when none does or url has no ".". The pointer is into registered().
  static const char* supportedBy(const std::string& url, MediaType type = MediaType::Unknown);
  // name null or beginning with "auto": the reader supportedBy names for url, else "default". A ':' in the
  // name hands the text from it on to Property::parse. Empty for an unknown name.
  static Ptr create(const char* name = nullptr, const char* url = nullptr);

  ~FrameReader() override;

  // Extension match of url against the lists this reader was registered with.
  virtual bool isSupported(const char* url, MediaType type = MediaType::Unknown) const;
  virtual const char* name() const = 0;
  // True at once in that state; else waits up to timeoutMs (negative: without limit, 0: only tries) for
  // the state to be committed.
  virtual bool waitFor(State state, long timeoutMs = -1);
  virtual bool setTimeout(int64_t ms, std::function<bool(int64_t elapsedMs)> callback) = 0;
  // Starts the read task (called by start).
  virtual bool load() = 0;
  // Stops the read task; the implementation later commits the stopped state.
  virtual void unload() = 0;
  virtual void stop();
  virtual bool pause(bool p);
  // out null: the number of queued frames, at once. Otherwise waits for a frame, moves the oldest into
  // *out and its track into *track (when not null) and returns the count before the pop. On a stopped
  // reader (or once stop is called) the frames still queued are handed out, then an invalid frame with
  // track -1 and 0, at once.
  virtual int take(VideoFrame* out, int* track = nullptr);
  virtual int take(AudioFrame* out, int* track = nullptr);
  // The packet cache's ranges (see Player::bufferedTimeRanges); empty without a cache, and in the base.
  virtual std::vector<TimeRange> bufferedTimeRanges();
  // The buffered playing time in ms; the queued bytes and the fill ratio when asked.
  virtual int64_t bufferedDuration(int64_t* bytes = nullptr, float* fillRatio = nullptr) = 0;
  virtual bool record(const char* url, const char* format = nullptr);

 protected:
  virtual void deactivate(MediaType type, int track);
  virtual void activate(MediaType type, int track);
  // Whether a decode thread of a paused reader must wait: never while seeks are pending; else when the
  // state and the requested state are paused and the media is loaded.
  virtual bool shouldPause(MediaType type, int track) const;

 public:
  // The implementation's seek; it completes the seek with seekComplete(result, id).
  virtual bool seekTo(int64_t position, SeekFlag flags, int id) = 0;

 protected:
  // Called by the range loop when a stream returns to A (its frame is dropped) or leaves the range for
  // good.
  virtual void loopBegin(MediaType type, int track);
  virtual void loopEnd(MediaType type, int track);

 private:
  // Called after setDecoders changed a list.
  virtual void updateDecoder(MediaType type);

 public:
  // Media. A different value stops the reader first; each form keeps the other two. Called on the
  // application's thread; url() returns a reference valid until the next setMedia on that thread (the
  // reader's own threads work on copies).
  void setMedia(const std::string& url);
  void setMedia(MediaIO* io);
  void setMedia(PacketIO* io);
  const std::string& url() const;
  MediaIO* mediaIO() const;
  PacketIO* packetIO() const;
  bool hasMedia() const;

  // Active tracks by track number (the position of a stream within its media type).
  void setActiveTracks(MediaType type, const std::set<int>& tracks);
  // False (logged) for a track number the loaded media does not have.
  bool setActiveTrack(MediaType type, int track, bool active = true);
  std::set<int> activeTracks(MediaType type) const;

  // Ordered decoder entries ("name" or "name:key=value:..."); "auto" picks by codec.
  void setDecoders(MediaType type, const std::vector<std::string>& names);
  // The entries whose name is registered for the type, is this reader's name or is "auto".
  std::vector<std::string> decoders(MediaType type) const;

  void setOptions(Options bits, bool on = true);
  Options options() const;

  // The sink of packets or of one frame type; a sink returns true when it consumed the frame. An empty
  // callable removes it.
  template <typename T>
  FrameReader& onRead(Sink<T>&& sink) {
    setSink(std::move(sink));
    return *this;
  }

  // Frame queue capacity of a type (n <= 0: no limit, reported as INT32_MAX).
  void setBufferFrames(MediaType type, int n);
  int bufferFrames(MediaType type) const;
  // min < 0: defaults. max == 0: no upper limit; max < 0: default max and no drop.
  void setBufferRange(int64_t minMs, int64_t maxMs = -1, bool drop = false);
  // (min, max) with the defaults of the url for unset values.
  std::pair<int64_t, int64_t> bufferRange(bool* drop = nullptr) const;

  // Copies options, callbacks, sinks and (with all) state and status callbacks, range, decoders, track
  // sets, buffer settings, queue capacities and the media from another reader.
  void copyParameters(FrameReader* from, bool all);

  // Token registrations: a non-empty callback is stored under the next token (written to *token); an empty
  // one removes the entry of *token, or every entry without a token.
  FrameReader& onEvent(EventCallback callback, uint64_t* token = nullptr);
  FrameReader& onMediaStatusChanged(StatusCallback callback, uint64_t* token = nullptr);
  FrameReader& onDrop(DropCallback&& callback, uint64_t* token = nullptr);
  FrameReader& onLoop(LoopCallback callback, uint64_t* token = nullptr);
  // Appends a callback; an empty one removes all.
  void onStateChanged(StateCallback callback);

  State state() const;
  MediaStatus mediaStatus() const;

  // false when refused, deferred (a seek is running) or refused by seekTo; the callback gets exactly one
  // result, possibly on another thread.
  bool seek(int64_t position, SeekFlag flags, SeekCallback callback = {});

  // A-B range in ms (b <= 0: to the end); also the range seeks must stay in. A range whose A is not
  // before B is refused (false, logged) and the range stays as it was. Frames below A bring the reader to
  // A only when A is not 0.
  bool setRange(int64_t a, int64_t b);
  std::pair<int64_t, int64_t> range() const;
  // Returns to A n times (n < 0: without limit, 0: no looping).
  void setLoop(int n);

  // Never null; see Ownership.
  const MediaInfo* mediaInfo() const;
  using Property::get;
  // Copies the media information into *out (when not null); whether the media has streams.
  bool get(MediaInfo* out) const;

  // Starts reading at position ms; the callback gets the media information once it is open and the
  // position reached.
  bool start(int64_t position, const StartCallback& callback = {}, SeekFlag flags = SeekFlag::Default);
  bool start(int position, const StartCallback& callback = {}, SeekFlag flags = SeekFlag::Default) {
    return start(static_cast<int64_t>(position), callback, flags);
  }
  // position: a fraction of the duration, clamped to [0, 1].
  bool start(float position, const StartCallback& callback = {}, SeekFlag flags = SeekFlag::Default);

 protected:
  FrameReader();

  Private& priv() const { return *d_; }

  // The media has been opened (or failed to: an empty record).
  void changed(const MediaInfo& info);
  // A decoded frame or a marker (invalid frame: timestamp DBL_MAX for the end, other for a flush) of the
  // given track; true when it was handed on.
  template <typename T>
  bool frameAvailable(T& frame, int track) const {
    return deliver(frame, track);
  }
  bool dispatchEvent(const MediaEvent& event) const;
  void seekComplete(int64_t result, int id);
  bool update(State state, bool commit);
  bool update(MediaStatus status);
  void updateBufferingProgress(int percent);

 private:
  void setSink(Sink<Packet>&& sink);
  void setSink(Sink<VideoFrame>&& sink);
  void setSink(Sink<AudioFrame>&& sink);
  void setSink(Sink<SubtitleFrame>&& sink);
  bool deliver(VideoFrame& frame, int track) const;
  bool deliver(AudioFrame& frame, int track) const;
  bool deliver(SubtitleFrame& frame, int track) const;
  template <typename T>
  bool deliverCommon(T& frame, int track) const;

  std::unique_ptr<Private> d_;
};

constexpr FrameReader::Options operator|(FrameReader::Options a, FrameReader::Options b) {
  return static_cast<FrameReader::Options>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr FrameReader::Options operator&(FrameReader::Options a, FrameReader::Options b) {
  return static_cast<FrameReader::Options>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr bool test(FrameReader::Options a, FrameReader::Options b) {
  return (static_cast<uint32_t>(a) & static_cast<uint32_t>(b)) != 0;
}

}  // namespace zel::abi
