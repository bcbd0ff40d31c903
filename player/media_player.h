// MediaPlayer: the playback engine behind a Player. It owns two media controllers: the current one, which
// plays, and the next one, which opens and prepares the following media while the current one still plays,
// so that playback goes on without a gap when the current media stops. Every Player operation that reaches
// the media is carried out here, forwarded by one of four rules:
//   current            the current controller only;
//   all                the first controller, then the second;
//   all, current only  every controller, wrapped so that only the current controller's reports reach the
//                      caller (onStateChanged, onMediaStatus);
//   audio              every AudioRenderer of every controller (audioRenderer(0), (1), ... until null).
//
// Threads: any application thread calls the operations. The switch handler and the preload handler run on
// the threads on which the current controller reports state and status changes (reader and decode
// threads). The switch handler swaps the engine's controllers at once (every later operation sees the new
// current one) and releases the old media and starts the new one on a thread of its own, so that the old
// controller's readers are never stopped from one of their own threads; setNext waits (at most 2 s) for
// that release, as the old controller is the next one by then. One engine mutex guards controls_,
// current_, url_ and pending_prepare_; it is never held while a controller is called, so never while
// waiting for a reader.
// Event callbacks run under the event list's own rules (zel/callback_list.h).
// Lifetime: the Player holds the engine through a shared handle (make it with std::make_shared: the
// bitrate switches reach it through weak references). The destructor waits for the controller reports
// under way and for a swap in progress (its current-media-changed callback included: no callback of the
// engine runs once the destructor has returned), then stops and deletes both controllers; so it must not be
// destroyed from one of its own callbacks (the switch threads only ever release it from threads of
// their own). Switch threads that hold the engine end when cancelSwitches or a
// prepare with a negative position cancels them; their callback has then received false.
// Ownership: the engine owns its controllers, and each controller owns its audio renderers. Controllers
// live from construction to destruction (control(i) pointers stay valid until then; which one is current
// changes at a swap).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "player/media_control.h"
#include "zel/media_info.h"
#include "zel/media_types.h"
#include "zel/packet_io.h"

namespace zel::abi {

class MediaIO;

class MediaPlayer : public std::enable_shared_from_this<MediaPlayer> {
 public:
  using Control = zel::MediaControl;
  // Makes one controller; the engine owns what it returns (null: the controller is not added).
  using ControlFactory = std::function<std::unique_ptr<Control>()>;
  // The next media's preparation ended at this position (negative: it failed).
  using NextCallback = std::function<void(int64_t position)>;
  // A bitrate switch is over: true when done, false when it failed or was cancelled.
  using SwitchCallback = std::function<void(bool done)>;
  using EventCallback = Control::EventCallback;

  // Two MediaControlPush controllers.
  MediaPlayer();
  // Two controllers made by factory (tests give doubles).
  explicit MediaPlayer(ControlFactory factory);
  ~MediaPlayer();
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  // audio
  void setMute(bool mute);
  void setVolume(float volume, int channel);
  void setAudioBackends(const std::vector<std::string>& names);

  // current; setMedia(url) does nothing for the url already set, else calls the current-media-changed
  // callback on the calling thread.
  void setMedia(const std::string& url);
  void setMedia(const std::string& url, MediaType type);
  void setMedia(MediaIO* io);
  // The url last set (by setMedia or by a swap to the next media).
  std::string url() const;
  // true: the next media is prepared as soon as it is set; false: at the end of the current media or
  // when it is unloaded.
  void setPreloadImmediately(bool on);
  // Called after the current media changed: inside setMedia(url), or on a thread of its own after a swap.
  void currentMediaChanged(std::function<void()> callback);

  // all
  void setFrameRate(float fps);
  void setActiveTracks(MediaType type, const std::set<int>& tracks);
  void setAudioDevice(const std::string& name);
  void setDecoders(MediaType type, const std::vector<std::string>& names);
  void setTimeout(int64_t ms, Control::TimeoutCallback callback);
  void setWaitAtEnd(bool on);
  // The first controller, then the second, stopping at the first answer that is not rate; that answer.
  float setPlaybackRate(float rate);
  void onLoop(Control::LoopCallback callback, uint64_t* token);
  void setFilter(MediaType type, const std::string& graph);
  void setFilterDevice(const std::string& device);
  void onFrame(Control::AudioFrameCallback callback);
  void onFrame(Control::VideoFrameCallback callback);
  void onFrame(Control::SubtitleFrameCallback callback);
  void onPresent(Control::PresentCallback callback);
  void onSync(Control::SyncCallback callback, int intervalMs);
  void setProperty(const std::string& target, const std::string& key, const std::string& value);

  // current; a negative start stops both controllers and cancels the next media and the bitrate switches
  // (the callback is not used).
  void prepare(int64_t startMs, Control::PrepareCallback callback, SeekFlag flags);
  bool unload();
  State state() const;
  void setState(State state);
  bool waitFor(State state, int timeoutMs);
  MediaStatus mediaStatus() const;
  // The current controller's information, copied into the engine's record (valid until the next call).
  const MediaInfo& mediaInfo();
  int64_t position() const;
  bool seek(int64_t ms, SeekFlag flags, Control::SeekCallback callback);
  std::vector<TimeRange> bufferedTimeRanges();
  int64_t buffered(int64_t* bytes);
  void setBufferRange(int64_t minMs, int64_t maxMs, bool drop);
  void record(const std::string& url, const std::string& format);
  void setLoop(int count);
  void setRange(int64_t aMs, int64_t bMs);
  SubtitleRenderer::Text subtitleText(double seconds, int flags);
  bool getSubtitleImages(SubImageSet* images, double seconds);
  void outputSizeChanged(int width, int height);

  // all, current only. Each call with a callback adds one; an empty callback clears the controllers'
  // lists, the engine's own switch handler (onStateChanged) or preload handler (onMediaStatus without a
  // token) included.
  void onStateChanged(Control::StateCallback callback);
  void onMediaStatus(Control::StatusCallback callback, uint64_t* token);

  // The player's event list.
  bool onEvent(EventCallback callback, uint64_t* token);
  bool dispatchEvent(const MediaEvent& event);

  // The media that follows the current one, starting at positionMs (an empty url clears it). The callback
  // receives the position the preparation reached; a url whose preparation is still deferred keeps the
  // callback it was first set with. A bitrate switch still pending can not complete any more: it is
  // answered false.
  void setNext(const std::string& url, int64_t positionMs, NextCallback callback, SeekFlag flags);
  // The next media's start position (negative: none) and url (empty: none).
  int64_t nextPosition() const;
  std::string nextUrl() const;

  // Bitrate switches. The delay before switching for a buffered duration: 2000 ms when bufferedMs, taken
  // as unsigned, is above 9999 (so also for a negative one), else half of it.
  static int64_t switchDelay(int64_t bufferedMs);
  // The new url becomes the next media at position + delay (a negative delay: switchDelay of the
  // buffered duration); once it is prepared and playback has reached that position, the current media is
  // unloaded and the swap starts the new one (a target beyond the int64 range is INT64_MAX). The callback
  // runs exactly once: true on a thread of the switch; false on the thread that reports a failed
  // preparation, on the thread of cancelSwitches, or on a thread of its own for an empty url and for a
  // switch superseded by a later switch or next media.
  void gaplessSwitch(const std::string& url, int64_t delayMs, SwitchCallback callback, SeekFlag flags);
  // The single-connection switch: the new url becomes the next media, the current one is unloaded at once,
  // and a watcher thread (holding the engine) waits for the new media to play, calls stopCurrent (the
  // Player's set(Stopped)) when the old one is still current, calls the callback and sets again a next
  // media that was set before the switch. The callback and stopCurrent run on the watcher thread; the
  // callback's false as for gaplessSwitch. false (nothing done, the callback answered false) for an empty
  // url, else true.
  bool switchSingleConnection(const std::string& url, SwitchCallback callback, std::function<void()> stopCurrent);
  // Answers every switch not answered yet with false, on the calling thread, and ends their threads; an
  // answer under way on another thread is waited for, so no switch callback runs once this has returned
  // unless a later switch starts. The Player's destructor calls it; a prepare with a negative start and
  // the engine's destructor do the same.
  void cancelSwitches();

  // Controller i (0 current, 1 next), null when there is none; the pointer stays valid until destruction.
  Control* control(int index) const;

 private:
  // setNext without superseding the switches (the switches' own next media).
  void replaceNext(const std::string& url, int64_t positionMs, NextCallback callback, SeekFlag flags);

  class Private;
  std::unique_ptr<Private> d_;
};

}  // namespace zel::abi
