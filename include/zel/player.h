// Player: plays one media (and prepares the next one for a gapless switch) into the application's audio
// device and video surfaces. It is configured with string properties (Property) and draws video through the
// presenter's operations (VideoPresenter); everything that reaches the media is carried out by the playback
// engine the player owns.
//
// Threads: every operation may be called from any application thread; the player adds no lock of its own
// (the property store and the engine lock themselves). renderVideo runs on the thread of the surface's
// graphics context. Callbacks given here run on the engine's reader and decode threads, or on the thread
// that made the change (currentMediaChanged after a gapless switch: a thread of its own), never under a
// lock the caller could take again except where a callback list says so. The callbacks of switchBitrate and
// switchBitrateSingleConnection may run on a thread of their own, or on the thread that cancels them
// (prepare with a negative start, the destructor). The destructor waits until every such
// switch thread has let go of the engine; operations called from those threads meanwhile log
// "null player" and return neutral values.
// Destruction: delete answers every switch not answered yet (false), waits for the callbacks under way on
// other threads, and returns once the player is stopped; no callback given here runs after it has
// returned. The player may also be deleted inside any callback given here (also those of the C table,
// zelPlayerAPI_delete): that delete returns at once as well, no callback reaches the application
// afterwards, and a thread of its own ("zel.destroy") stops and destroys the player once the callback has
// returned. A call of the player that the callback runs inside returns without using the player again.
// The presenter's own render and snapshot callbacks must not delete it.
// Ownership: the player owns its engine, its controllers and their audio renderers; urls and buffers given
// here are copied before the call returns; url() points into the player (valid until the url changes).
//
// Property keys (set with Property::set; a key not listed here is split at its first "." into a target and
// a key and handed to the controllers, e.g. "avformat.probesize" reaches the readers' "default" settings):
//   "video.decoder", "audio.decoder"        reader decoder options (also "video.decoder.scale": "vo" sets
//                                           "video.decoder" to scale=WxH of the largest output)
//   "avsync.audio"                          audio as master clock
//   "subtitle", "cc"                        subtitles shown, closed captions ("cc" also sets cc=N on decoders)
//   "audio.avfilter", "video.avfilter"      filter graphs; "video.avfilter.hwdevice" the video filter device
//   "decoder", "demux.buffer"               further reader settings, forwarded under the key itself
//   "video.fps", "fps"                      setFrameRate
//   "playback.rate", "rate"                 setPlaybackRate
//   "audio.volume"                          setVolume (all channels)
//   "audio.mute"                            setMute (0 or 1)
//   "loop"                                  setLoop
//   "timeout"                               setTimeout (ms)
//   "buffer.range", "buffer"                setBufferRange: "min[+max][-]" (a trailing "-" drops)
//   "video.tracks", "audio.tracks", "subtitle.tracks"        setActiveTracks: "0,2"
//   "video.decoders", "audio.decoders", "subtitle.decoders"  setDecoders: "FFmpeg,dav1d"
//   "audio.device"                          setAudioDevice
//   "audio.backends"                        setAudioBackends: "XAudio2,null"
//   "continue_at_end", "wait_at_end"        setWaitAtEnd (0 or 1)
//   "stream.socket"                         read by setMedia("stream:..."): non-zero feeds through a pipe
// A numeric key whose value is not a number of its type is logged and changes nothing. Every set of a key
// listed here applies, also when the text equals the stored one (a typed setter may have changed the state
// since); other keys apply only when their text changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zel/audio_frame.h"
#include "zel/export.h"
#include "zel/media_info.h"
#include "zel/media_types.h"
#include "zel/packet_io.h"
#include "zel/property.h"
#include "zel/sub_image_set.h"
#include "zel/subtitle_frame.h"
#include "zel/video_frame.h"
#include "zel/video_presenter.h"

namespace zel::abi {

class ZEL_API Player : public Property, public VideoPresenter {
 public:
  // (position reached ms, keep): returning false unloads the media.
  using PrepareCallback = std::function<bool(int64_t position, bool* keep)>;
  using StateCallback = std::function<void(State)>;
  using StatusCallback = std::function<bool(MediaStatus oldValue, MediaStatus newValue)>;
  using StatusChangedCallback = std::function<bool(MediaStatus value)>;
  using EventCallback = std::function<bool(const MediaEvent&)>;
  using TimeoutCallback = std::function<bool(int64_t elapsedMs)>;
  using SeekCallback = std::function<void(int64_t result)>;
  using LoopCallback = std::function<void(int count)>;
  using SyncCallback = std::function<double()>;
  using SwitchCallback = std::function<void(bool done)>;
  // A positive result hands the frame on and asks again with an empty frame.
  using AudioFrameCallback = std::function<int(AudioFrame&, int track)>;
  using VideoFrameCallback = std::function<int(VideoFrame&, int track)>;
  using SubtitleFrameCallback = std::function<int(SubtitleFrame&, int track)>;
  using SubtitleTextCallback = std::function<void(double start, double end, const std::vector<std::string>& lines)>;

  Player();
  ~Player() override;

  // Audio: every audio renderer of both controllers. channel < 0: all channels.
  void setMute(bool value = true);
  void setVolume(float value, int channel = -1);
  // A channel-mix matrix of outputs rows and inputs columns becomes the "audio.avfilter" graph.
  void setAudioMix(const float* matrix, int outputs, int inputs);
  void setFrameRate(float fps);

  // The media to play. Null or "" closes the media. "stream:..." is fed by appendBuffer (the property
  // "stream.socket" non-zero: through a pipe); "fd:N" (slashes may precede N) reads an open file descriptor;
  // anything else is opened by the readers.
  void setMedia(const char* url);
  // A separate media for one type (an external audio or subtitle file); null removes it.
  void setMedia(const char* url, MediaType type);
  // The media to switch to without a gap when the current one ends, from startMs. Null clears it.
  void setNextMedia(const char* url, int64_t startMs = 0, SeekFlag flags = SeekFlag::FromStart);
  // Feeds a "stream:" media (on a feeding thread, while the readers read); false without an open stream or
  // pipe, or when a pipe write fails. end non-zero: no bytes follow, the readers see the end of the stream
  // once they have read these.
  bool appendBuffer(const uint8_t* data, size_t size, int end = 0);
  // true (default): the next media is prepared when it is set; false: at the current media's end.
  void setPreloadImmediately(bool value = true);
  // Called when the current media changes (on the calling thread for setMedia, on a thread of its own
  // after a gapless switch). Empty removes it.
  void currentMediaChanged(std::function<void()> callback);
  void setActiveTracks(MediaType type, const std::set<int>& tracks);
  void setAudioDevice(const std::string& name);
  void setAudioBackends(const std::vector<std::string>& names);
  // Names, each optionally followed by ":options"; a name no reader or decoder registers is looked for as
  // the plug-in "zel-" + the name in lower case.
  void setDecoders(MediaType type, const std::vector<std::string>& names);
  void setTimeout(int64_t ms, TimeoutCallback callback = nullptr);
  // The current url, null when there is none.
  const char* url() const;

  // Opens and prepares the media to start at startMs; a negative startMs stops both controllers and
  // cancels the next media.
  void prepare(int64_t startMs = 0, PrepareCallback callback = nullptr, SeekFlag flags = SeekFlag::FromStart);
  // A copy owned by the player, valid until the next call.
  const MediaInfo& mediaInfo() const;
  Player& set(State value);
  // The property and presenter setters stay reachable beside set(State).
  using Property::set;
  using VideoPresenter::set;
  State state() const;
  Player& onStateChanged(StateCallback callback);
  bool waitFor(State value, long timeoutMs = -1);
  MediaStatus mediaStatus() const;
  // Token registrations: a non-empty callback is stored under the next token (written to *token); an empty
  // one removes the entry of *token, or every entry without a token.
  Player& onMediaStatus(StatusCallback callback, uint64_t* token = nullptr);
  Player& onMediaStatusChanged(StatusChangedCallback callback, uint64_t* token = nullptr);
  // Draws the surface and raises the event "render.video"/"1st_frame" for the first frame of each start.
  double renderVideo(void* surface = nullptr) override;
  Player& onFrame(AudioFrameCallback callback);
  Player& onFrame(VideoFrameCallback callback);
  Player& onFrame(SubtitleFrameCallback callback);
  int64_t position() const;
  bool seek(int64_t ms, SeekFlag flags, SeekCallback callback = nullptr);
  // FromStart, Fast and BufferedFirst.
  bool seek(int64_t ms, SeekCallback callback = nullptr);
  void setPlaybackRate(float value);
  // The rate the controllers accepted last.
  float playbackRate() const;
  // The time ranges (ms, most recently used first) held by the current reader's packet cache. There is a
  // cache only when the reader's "demux.buffer.ranges" is positive and the url's scheme is listed in
  // "demux.buffer.protocols" (default "http,https"); without one (a local file by default) the list is
  // empty, even while buffered() reports queued packets.
  std::vector<TimeRange> bufferedTimeRanges() const;
  // The time (ms) the current reader's packet queues hold ahead of the decoders; bytes: their size.
  int64_t buffered(int64_t* bytes = nullptr) const;
  // maxMs < 0: no upper bound; drop: discard what exceeds it.
  void setBufferRange(int64_t minMs, int64_t maxMs = -1, bool drop = false);
  // Switches to the same content at another bit rate; delayMs < 0 picks a delay from the buffered time
  // (a switch position beyond the int64 range is INT64_MAX). The callback is called exactly once: true when
  // the switch was done; false for a null or empty url, a failed preparation, a switch superseded by a
  // later switch or next media before it was done, or one cancelled by prepare(-1) or the destructor.
  // Called while the player is being destroyed (from a switch thread), nothing is done or called.
  void switchBitrate(const char* url, int64_t delayMs = -1, SwitchCallback callback = nullptr,
                     SeekFlag flags = SeekFlag::FromStart);
  // Like switchBitrate, with only one connection open: the current media is unloaded at once; its callback
  // is answered the same way. false (nothing done) for a null or empty url, whose callback hears false,
  // and while the player is being destroyed (no callback then).
  bool switchBitrateSingleConnection(const char* url, SwitchCallback callback = nullptr);
  Player& onEvent(EventCallback callback, uint64_t* token = nullptr);
  void record(const char* url = nullptr, const char* format = nullptr);
  void setLoop(int count);
  Player& onLoop(LoopCallback callback, uint64_t* token = nullptr);
  void setRange(int64_t aMs, int64_t bMs = INT64_MAX);
  // The application's clock in seconds, read every intervalMs.
  Player& onSync(SyncCallback callback, int intervalMs = 10);
  std::string subtitleText(double seconds = -1, int flags = 0) const;
  // The text of each valid subtitle frame (plain: without markup). Takes the subtitle frame callback.
  Player& onSubtitleText(SubtitleTextCallback callback, bool plain = true);

  class Private;

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override;

 private:
  bool getSubtitleImages(SubImageSet* images, double timestamp) const override;
  void outputSizeChanged(int width, int height, int maxWidth, int maxHeight) override;

  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
