// FrameWriter: encodes video and audio frames and multiplexes the packets into a file or stream. A writer
// is created by name, given a destination (a url, or a muxer PacketIO of the application's own), optionally
// a MediaInfo describing the tracks and the encoder names to try per media type; set(Running) opens it,
// write hands it frames per track, set(Stopped) drains the encoders and closes what it opened.
//
// Threads: every operation may be called from any thread; an implementation serialises open, close and
// the writes on one mutex of its own, so frames of different tracks may come from different threads.
// Muxing runs on the muxer's "zel.mux" thread; write returns once the packets are queued. Callbacks run
// on the thread that dispatches them, with no lock of the writer held.
// Ownership: create's pointer owns the writer (its deleter stops it first). MediaIO and PacketIO given to
// setMedia are borrowed: they must outlive the writer's use of them, and a PacketIO given here is never
// closed by the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zel/audio_frame.h"
#include "zel/export.h"
#include "zel/media_info.h"
#include "zel/media_types.h"
#include "zel/video_frame.h"

namespace zel::abi {

class MediaIO;
class PacketIO;

class ZEL_API FrameWriter {
 public:
  // Bit set kept for implementations; the default writer does not look at it.
  using Options = uint32_t;
  using Factory = std::function<FrameWriter*()>;
  using Ptr = std::unique_ptr<FrameWriter, std::function<void(FrameWriter*)>>;
  using StateCallback = std::function<void(State)>;
  using StatusCallback = std::function<bool(MediaStatus)>;
  using EventCallback = std::function<bool(const MediaEvent&)>;

  // A new name goes to the end of registered() (true); a known name gets the new factory (false).
  static bool registerOnce(const char* name, Factory&& factory);
  static const std::vector<std::string>& registered();
  // null: "default". Text from the first ':' on is ignored. Empty for an unknown name.
  static Ptr create(const char* name = nullptr);

  virtual ~FrameWriter();
  virtual const char* name() const = 0;
  // Running opens, Stopped closes (false when the file lost data); Paused is refused (false).
  virtual bool set(State state) = 0;
  // True when the frame was encoded and its packets were taken; false, with the reason as the calling
  // thread's last error, for a frame that is not written and for every frame after the muxer failed.
  virtual bool write(const VideoFrame& frame, int track = 0) = 0;
  virtual bool write(const AudioFrame& frame, int track = 0) = 0;

  // Each stops the writer before storing a value that differs from the current one.
  void setMedia(const std::string& url);
  const std::string& url() const;
  void setMedia(MediaIO* io);
  MediaIO* io() const;
  void setMedia(PacketIO* muxer);
  PacketIO* packetIO() const;

  // Encoder names tried in order per media type (Video, Audio, Subtitle); ["FFmpeg"] each at first.
  void setEncoders(MediaType type, const std::vector<std::string>& names);
  std::vector<std::string> encoders(MediaType type) const;

  // null keeps the record. Stream records with a negative index are numbered on from the previous record,
  // video, then audio, then subtitle streams.
  void setMediaInfo(const MediaInfo* info);
  const MediaInfo& mediaInfo() const;

  void setOptions(Options options, bool on);
  Options options() const;
  State state() const;
  // The default writer has nothing to wait for: true at once.
  bool waitFor(State state, long timeoutMs);

  // A non-empty callback is appended; an empty one removes them all.
  FrameWriter& onStateChanged(StateCallback callback);
  // Token rules of CallbackList; tokens are unique across all writers of the process.
  FrameWriter& onMediaStatusChanged(StatusCallback callback, uint64_t* token = nullptr);
  FrameWriter& onEvent(EventCallback callback, uint64_t* token = nullptr);

 protected:
  FrameWriter();
  // The event callbacks in token order until one returns true.
  bool dispatchEvent(const MediaEvent& event) const;

 private:
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
