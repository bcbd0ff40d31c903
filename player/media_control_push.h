// MediaControlPush: the media controller. It owns up to three frame readers (video, the main reader;
// audio; subtitle), takes their decoded frames through its sinks, filters them, paces video on the playback
// clock, hands audio to the current AudioRenderer and video to the presentation callback, and keeps a
// subtitle renderer fed.
//
// Threads: the application's threads call the MediaControl operations. Reader threads (read task, decode
// threads) run the sinks and the reader callbacks; they reach the controller only through callback_gate_,
// which the destructor closes first thing after the readers have stopped, so a reader outliving the
// controller never calls into it. media_mutex_ serialises the setMedia forms by url (two of them at once
// would each replace the slots and registrations the other is working on); reader_mutex_ guards readers_
// and reader_set_ (operations copy them and call readers outside it); ao_mutex_ guards the renderer list and current_ao_; each application callback
// has its own mutex, held while it runs. Scalars read by other threads are atomics.
// Ownership: the controller owns the attached audio renderers (deleted at destruction, or when
// addAudioRenderer(null) drops them) until removeAudioRenderer hands one back. Readers are shared handles;
// callbacks registered on a reader hold only weak references to readers and to the controller.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/moving_stats.h"
#include "io/blocking_queue.h"
#include "player/pacing/adaptive_sync.h"
#include "player/pacing/audio_wall_pacing.h"
#include "player/pacing/clock_base.h"
#include "player/callback_gate.h"
#include "player/filtered_frame_output.h"
#include "player/loop_barrier.h"
#include "player/media_control.h"
#include "player/pacing/playback_clock.h"
#include "player/property_targets.h"
#include "player/status_line.h"
#include "player/pacing/video_pacing.h"
#include "zel/callback_list.h"
#include "zel/frame_reader.h"

namespace zel {

// Final: reader threads may call the hooks until the destructor has stopped the readers, so no derived
// part may be destroyed before that.
class MediaControlPush final : public MediaControl, public FilteredFrameOutput {
 public:
  using ReaderHandle = std::shared_ptr<abi::FrameReader>;
  using Gate = CallbackGate<MediaControlPush>;

  // A "default" reader in all three slots.
  MediaControlPush();
  // The given reader in all three slots (null: a "default" one).
  explicit MediaControlPush(ReaderHandle mainReader);
  ~MediaControlPush() override;
  MediaControlPush(const MediaControlPush&) = delete;
  MediaControlPush& operator=(const MediaControlPush&) = delete;

  // MediaControl, in its order.
  bool setMedia(abi::PacketIO* io) override;
  bool setMedia(abi::MediaIO* io) override;
  bool setMedia(abi::MediaType type, const std::string& url) override;
  bool setMedia(const std::string& url) override;
  std::string url() const override;
  void get(abi::MediaInfo* info) const override;
  abi::MediaStatus mediaStatus() const override;
  void onMediaStatusChanged(StatusCallback callback, uint64_t* token) override;
  void setActiveTracks(abi::MediaType type, const std::set<int>& tracks) override;
  void setAudioDevice(const std::string& name) override;
  void addAudioRenderer(abi::AudioRenderer* renderer) override;
  void removeAudioRenderer(abi::AudioRenderer* renderer) override;
  abi::AudioRenderer* audioRenderer(int index) const override;
  void setDecoders(abi::MediaType type, const std::vector<std::string>& names) override;
  void setTimeout(int64_t ms, TimeoutCallback callback) override;
  void setWaitAtEnd(bool on) override;
  void setFrameRate(float fps) override;
  void prepare(int64_t startMs, PrepareCallback callback, abi::SeekFlag flags) override;
  bool unload() override;
  void setState(abi::State state) override;
  abi::State state() const override;
  void onStateChanged(StateCallback callback) override;
  bool waitFor(abi::State state, int timeoutMs) override;
  int64_t position() const override;
  bool seek(int64_t ms, abi::SeekFlag flags, SeekCallback callback) override;
  float setPlaybackRate(float rate) override;
  std::vector<abi::TimeRange> bufferedTimeRanges() override;
  int64_t buffered(int64_t* bytes) override;
  void setBufferRange(int64_t minMs, int64_t maxMs, bool drop) override;
  bool onEvent(EventCallback callback, uint64_t* token) override;
  void record(const std::string& url, const std::string& format) override;
  void setLoop(int count) override;
  void onLoop(LoopCallback callback, uint64_t* token) override;
  void setRange(int64_t aMs, int64_t bMs) override;
  void setFilter(abi::MediaType type, const std::string& graph) override;
  void setFilterDevice(abi::MediaType type, const std::string& device) override;
  void onFrame(SubtitleFrameCallback callback) override;
  void onFrame(VideoFrameCallback callback) override;
  void onFrame(AudioFrameCallback callback) override;
  void onPresent(PresentCallback callback) override;
  SubtitleRenderer::Text subtitleText(double seconds, int flags) override;
  bool getSubtitleImages(abi::SubImageSet* images, double seconds) override;
  void outputSizeChanged(int width, int height) override;
  void onSync(SyncCallback callback, int intervalMs) override;
  void setProperty(const std::string& target, const std::string& key, const std::string& value) override;
  bool dispatchEvent(const abi::MediaEvent& event) override;

  // FilteredFrameOutput hooks.
  void onVideoFrame(abi::VideoFrame& frame, int track) override;
  void onAudioFrame(abi::AudioFrame& frame, int track) override;

  // The reader of a slot (Video: the main reader); a shared handle, so it may outlive the controller.
  ReaderHandle reader(abi::MediaType type) const;
  // The distinct readers of the slots.
  std::vector<ReaderHandle> readerSet() const;
  // A reader's url is a setting of one thread at a time (its reference changes with setMedia): the
  // application threads of the controller give and read urls through these, under url_mutex_, which is
  // never held while anything else is waited for.
  void setReaderUrl(abi::FrameReader& reader, const std::string& url);
  std::string readerUrl(const abi::FrameReader& reader) const;
  // Registers the controller's callbacks and sinks on the readers of the slots; run whenever a slot
  // changed. Each kind has one registration on each reader afterwards.
  void installReaderCallbacks();
  // Stops every reader that runs or holds media and clears the picture; with flush also resumes and
  // flushes the current audio renderer and releases readers waiting at the loop point.
  void stopReaders(bool flush);
  // The clock and the sleep that pacing uses (tests install a clock of their own before playing).
  void setPacingTime(PacingTime time);
  // The subtitle renderer; a new one (with the fonts and the stored "subtitle" properties) when there is
  // none or force is set. Any thread; the handle stays usable when the renderer is replaced meanwhile.
  std::shared_ptr<SubtitleRenderer> subtitleRenderer(bool force);
  // The subtitle renderer in use, or null; never makes one.
  std::shared_ptr<SubtitleRenderer> currentSubtitleRenderer();
  // Gives a reader made after properties were set those of target "reader", then those of its name.
  void applyStoredProperties(abi::FrameReader& reader) const;

  // Playback clock and video pacing (media_control_clock.cpp); the frame paths and the state operations
  // call these on their threads.
  // The playback clock: the audio renderer's position when it is the master, else the wall clock since
  // its base, with that base (frame times less it are times on the clock).
  ClockReading readClock();
  // Its time alone, in s.
  double clockTime();
  // The wall clock restarts from the last video frame's time, now; before the first picture after a
  // reset it stays where it is (that picture starts it).
  void rebaseClock();
  // The clock smoother and the jitter tracker start afresh.
  void resetSmoothing();
  // Audio may take over the clock (not when it is short, nor when "avsync.audio" was set off, nor after
  // the renderer refused every format, nor while the current renderer plays on the "null" back-end).
  bool audioMayLead() const;
  // Audio is the clock now: the master flag is set and the current renderer is one that can lead (a
  // "null" back-end never blocks, so as the clock it would play the medium at decoding speed).
  bool audioClockActive();
  // The same for a renderer the caller holds (a lease of the current one).
  bool audioLeads(const abi::AudioRenderer& renderer) const;
  // Audio that goes to no renderer or to one that cannot lead ("null") is held to the wall clock, as a
  // device would hold it, with or without pictures: nothing else holds it. renderer may be null. The audio
  // decode thread calls it.
  void paceAudioWithoutClock(const abi::AudioRenderer* renderer, double ts);
  SyncTime waitSyncTime(double frameTime, double tolerance);
  double waitSyncCallback(const SyncCallback& callback, double target);
  double fixedRateClock(double fps);
  // Pacing of one video frame on the thread that hands it on: waits while it is early. target is its
  // time on the clock (not a number for a frame without a finite time, which goes at once).
  struct VideoPace {
    double syncTime = 0, tolerance = 0, target = 0;
    bool drop = false;  // too late: drop instead of presenting
  };
  VideoPace paceVideoFrame(const abi::VideoFrame& frame);
  // After presenting: the presentation callback's answer plus the renderer's draw and GPU time.
  void updateRenderDelay(double presentResult, const abi::RenderStatistics* statistics);
  // The first video frame after a reset: the wall clock and the fixed-rate clock start at it.
  void startVideoClock();
  // A new playback: drop counts, jitter and the fixed-rate carry start afresh.
  void resetPlaybackClock();
  // The video seek ended: clock rebased and smoothing reset, the drop ratio starts afresh.
  void videoSeekEndedClock();
  // The audio path, on the renderer's control thread after each setFormat: the device buffer that bounds
  // the pacing tolerance while audio is the clock.
  void audioOpened(const abi::AudioRenderer& renderer);
  float frameRate() const { return frame_rate_; }

 private:
  // Tests reach the record through this (defined in the tests only).
  friend struct MediaControlPushProbe;

  // The frame sinks registered on the readers; each consumes the frame (true).
  bool readVideoFrame(const abi::VideoFrame& frame, int track);
  bool readAudioFrame(const abi::AudioFrame& frame, int track);
  bool readSubtitleFrame(const abi::SubtitleFrame& frame, int track);
  // Reader callbacks.
  void onReaderLoop(const std::weak_ptr<abi::FrameReader>& reader, int count);
  // A buffering edge pauses or resumes the audio renderer by the reader's status as it is now, under
  // audio_pause_mutex_: edges of several reader threads may arrive out of order, and the last one to
  // run sees the last change. setState and prepare pause and resume under it too.
  bool onAudioReaderStatus(const abi::FrameReader* audioReader, abi::MediaStatus oldValue,
                           abi::MediaStatus newValue);
  bool onAudioReaderEvent(const abi::MediaEvent& event);

  // A paused main reader shows a filter change at once: its last video frame goes through the sink again.
  void showLastVideoFrameAgain();

  // Media loading and tracks (media_control_loading.cpp).
  // The program selection's first video and audio streams become the active tracks of their slots.
  void applyProgram();
  // What the controller keeps of a loaded reader's media information: sizes, fonts, duration, whether
  // audio is short, the program. Start callbacks, under info_mutex_.
  void takeMediaInfo(const abi::MediaInfo& info);
  // An external subtitle reader's status: at its end the picture is drawn again with the new subtitles.
  bool onSubtitleReaderStatus(const std::weak_ptr<SubtitleRenderer>& renderer, abi::MediaStatus oldValue,
                              abi::MediaStatus newValue);
  // Removes what the controller registered on r: its three sinks and the event, status, loop and drop
  // callbacks made on it. Application thread.
  void releaseReaderCallbacks(const ReaderHandle& r);
  // The subtitle renderer goes (a frame path using it keeps its copy until it is done).
  void releaseSubtitleRenderer();
  // A reader of the registered name (null: chosen by url) for the slot of type, with the stored
  // properties, old's parameters, tracks (when given), url and the loop count; null when none is made.
  ReaderHandle makeSlotReader(const char* name, const std::string& url, const ReaderHandle& old,
                              abi::MediaType type, const std::set<int>* tracks);
  // to takes from's parameters (all: also its state callbacks, which then leave from).
  void copyReaderParameters(abi::FrameReader& to, const ReaderHandle& from, bool all);
  // Loop barrier membership follows each reader: a member while it is in a slot, not stopped, and its
  // media neither ended, failed nor went away. Run by the readers' status and state callbacks (their
  // threads) and by installReaderCallbacks; takes loop_member_mutex_, then reader_mutex_.
  void updateLoopMember(const std::weak_ptr<abi::FrameReader>& reader);
  // Registers on the distinct readers of slots the callbacks that run updateLoopMember, then runs it.
  void watchLoopMembers(const std::array<ReaderHandle, 3>& slots);
  // r no longer carries its state callback (copyParameters moved it to another reader).
  void forgetLoopWatch(const ReaderHandle& r);

  // Frame paths and the video thread (media_control_frames.cpp).
  // One video frame of the given video epoch on the decode thread or the video thread; false after the
  // end of the stream.
  bool processVideoFrame(abi::VideoFrame& frame, int track, uint64_t epoch);
  // A seek, a playback reset or a stop begins a new video epoch: no frame decoded before is presented
  // any more. A seek or reset also takes from the presenter the pictures it queued (the one on screen
  // stays until a newer one comes), a stop clears the picture. The reader's frames belong to the new
  // epoch once its seek's flush or seek-end marker passed or the seek completed (Seek), at once (Reset:
  // the readers start afresh), or from the next reset on (Stop). at: the media time in s of the flush
  // marker the presenter is given. Application threads.
  enum class VideoEpochStart { Seek, Reset, Stop };
  void beginVideoEpoch(VideoEpochStart why, double at);
  // The reader's frames belong to the newest epoch from now on.
  void videoEpochArrived();
  // Body of the video thread: pops frame_queue_ until the stop item or the end of the stream.
  void renderVideoLoop();
  // Stops the running video thread (the queue is closed until it has ended), clears the queue, and starts
  // a new thread when frame_queue_capacity_ > 0. Application thread (resetPlayback).
  void restartVideoThread();
  // After each presented frame: the decoder drop level and the audio speed (adaptive_).
  void updateDecoderDrop(double lead, double tolerance);
  // The readers' decoders stop dropping frames ("drop=auto") when a level was sent; adaptive_ restarts at
  // rate. resetPlayback and setPlaybackRate.
  void restoreDecoderDrop(float rate);
  // The status line after each presented video frame (tolerance > 0) and played audio frame (zeros).
  void updateStats(double mediaTime, double lead, double tolerance, const abi::RenderStatistics* statistics);
  // Frame paths: audio goes off (a renderer refused every format): the wall clock takes over and every
  // reader gets an empty audio track set. The audio decode thread; reader_mutex_ only to copy the set.
  void switchAudioOff();
  // Puts the video thread's stop item in the queue, waiting for room only while the thread still runs (a
  // thread that ended at the end of the stream never makes room). The destructor.
  void pushVideoStop();

  // Playback state, prepare and seek (media_control_state.cpp).
  // The per-playback bookkeeping starts afresh; restarts the video thread.
  void resetPlayback();
  // Start callbacks of readers started by setState and by prepare.
  bool onStarted(const std::weak_ptr<abi::FrameReader>& reader, const abi::MediaInfo* info);
  // owed: whether the prepare that registered callback still owes it its call (exchanged here, once);
  // generation: that prepare's number (prepare_generation_ when it was asked for).
  bool onPrepared(const std::weak_ptr<abi::FrameReader>& reader, const PrepareCallback& callback,
                  std::atomic<bool>& owed, uint64_t generation, const abi::MediaInfo* info, int64_t position,
                  bool* boost);
  // The readers by role, copied under reader_mutex_ (they are called outside it).
  struct ReaderRoles {
    ReaderHandle main, audio, subtitle;
    std::vector<ReaderHandle> all;  // the distinct ones
  };
  ReaderRoles readerRoles() const;
  // Whether the main reader's media lists streams; its start time (not below 0) into *startMs.
  bool mainMediaLoaded(int64_t* startMs) const;
  // Seek completions on reader threads: of an absolute seek (main: of the main reader), and of a relative
  // one, which then brings the other readers to the position the main reader reached.
  void onSeekDone(int64_t result, bool main, const SeekCallback& callback);
  void onRelativeSeekDone(int64_t result, int64_t target, const std::vector<std::weak_ptr<abi::FrameReader>>& others,
                          const SeekCallback& callback);

  // Calls the presentation callback under its mutex; -1 without one.
  double present(const abi::VideoFrame& frame, abi::RenderStatistics* statistics);

  // A use of the current audio renderer: the renderer stays attached (removeAudioRenderer and
  // addAudioRenderer(null) wait for the uses of what they drop) until the lease ends.
  class AudioLease {
   public:
    AudioLease() = default;
    AudioLease(AudioLease&& other) noexcept;
    AudioLease& operator=(AudioLease&&) = delete;
    ~AudioLease();
    abi::AudioRenderer* operator->() const { return renderer_; }
    abi::AudioRenderer* get() const { return renderer_; }
    explicit operator bool() const { return renderer_ != nullptr; }

   private:
    friend class MediaControlPush;
    AudioLease(MediaControlPush* owner, abi::AudioRenderer* renderer) : owner_(owner), renderer_(renderer) {}
    MediaControlPush* owner_ = nullptr;
    abi::AudioRenderer* renderer_ = nullptr;
  };
  AudioLease currentAudio();

  // Readers (readers_ and reader_set_ under reader_mutex_). media_mutex_ serialises the operations that
  // put readers into slots and register the controller's callbacks on them (the setMedia forms by url); it
  // is taken first and held while they wait for readers to stop (a setMedia from an application callback
  // on a reader thread waits for the one under way).
  std::mutex media_mutex_;
  mutable std::mutex reader_mutex_;
  mutable std::mutex url_mutex_;  // readers' urls, see setReaderUrl
  std::array<ReaderHandle, 3> readers_;
  std::set<ReaderHandle> reader_set_;
  LoopBarrier loop_barrier_;
  // A registration on a reader: the reader it was made on and its token (0: none). The registrations
  // change under media_mutex_ (and in the constructor and destructor).
  struct Registration {
    std::weak_ptr<abi::FrameReader> reader;
    uint64_t token = 0;
  };
  std::array<Registration, 2> event_tokens_;  // audio reader, main reader
  std::array<Registration, 3> loop_tokens_;   // by slot
  Registration status_token_;
  Registration drop_token_;
  // Media loading: the loop barrier membership watch (media_control_loading.cpp). One status callback
  // per distinct reader, by the first slot it fills; the readers carrying the state callback (a reader
  // keeps it for its life), guarded by loop_member_mutex_, which is taken before reader_mutex_.
  std::array<Registration, 3> loop_status_tokens_;
  std::mutex loop_member_mutex_;
  std::vector<std::weak_ptr<abi::FrameReader>> loop_state_watched_;

  // Audio output (audio_renderers_, current_ao_ and the leases under ao_mutex_).
  mutable std::mutex ao_mutex_;
  std::condition_variable ao_released_;
  std::vector<abi::AudioRenderer*> audio_renderers_;
  abi::AudioRenderer* current_ao_ = nullptr;
  std::vector<abi::AudioRenderer*> ao_leases_;  // one entry per lease in use
  std::atomic<bool> ao_open_pending_{true};
  std::atomic<bool> bad_ao_{false};
  std::atomic<bool> ao_reopened_{true};
  std::atomic<bool> audio_started_{false};
  std::atomic<int> audio_threads_{0};
  // Orders the calls that pause or resume the audio renderer with what they decide from (paused_, the
  // audio reader's buffering); taken before ao_mutex_.
  std::mutex audio_pause_mutex_;

  // State.
  std::atomic<abi::State> state_{abi::State::Stopped};
  std::atomic<bool> paused_{true};
  std::atomic<bool> prepare_pending_{false};
  uint64_t prepare_generation_ = 0;  // under info_mutex_: the number of the latest prepare
  std::atomic<int64_t> start_ns_{0};
  std::atomic<int64_t> seek_pos_{-1};  // pending seek target in ms from the media start; -1 none
  std::atomic<int> pending_seeks_{0};
  std::atomic<int> loop_count_{0};

  // Clock and synchronisation.
  std::atomic<bool> sync_ao_{false};  // the audio renderer is the master clock
  std::atomic<bool> audio_short_{false};
  std::atomic<bool> avsync_audio_{false};
  std::atomic<bool> avsync_audio_set_{false};
  std::atomic<float> rate_{1.0f};
  ClockBase clock_base_;  // where the wall clock counts from (a media time and when it stood there)
  // What pacing reads of this controller (media_control_clock.cpp).
  class PacingView final : public PacingHost {
   public:
    explicit PacingView(MediaControlPush& controller) : c_(controller) {}
    ClockReading readClock() override;
    bool stopped() override;
    double audioTime() override;
    bool videoStarted() override;
    bool seekPending() override;
    double renderDelay() override;
    double playbackRate() override;
    int syncIntervalMs() override;

   private:
    MediaControlPush& c_;
  };
  PacingView pacing_view_{*this};
  // The clock smoother, jitter tracker, drop limiter and fixed-rate clock, with the pacing time source.
  VideoPacing pacing_{pacing_view_, this};
  // Audio on no renderer or on one that cannot lead, held to the wall clock.
  AudioWallPacing audio_wall_pacing_{pacing_view_};
  std::atomic<double> ao_buffer_seconds_{0};  // one device buffer of the current renderer
  std::atomic<bool> video_started_{false};
  std::atomic<double> render_delay_{0};  // s
  std::atomic<float> frame_rate_{0};
  std::atomic<int> decoder_drop_{0};
  std::atomic<int> decoder_drops_{0};  // drop notifications of the main reader
  std::atomic<int> printed_vo_drops_{0};

  // Frame times: seconds of the last frame of each kind; -1 none.
  std::atomic<double> audio_time_{-1.0};
  std::atomic<double> video_time_{-1.0};
  std::atomic<double> subtitle_time_{-1.0};

  // Tracks.
  std::atomic<int> audio_track_{-1};
  std::atomic<int> video_track_{-1};
  std::atomic<int> subtitle_track_{-1};
  std::atomic<int> program_{-1};

  // Callbacks.
  abi::CallbackList<bool(const abi::MediaEvent&), abi::CallbackStop::AtFirstTrue> events_;
  std::mutex subtitle_cb_mutex_;
  SubtitleFrameCallback subtitle_cb_;
  // Recursive: the present hook runs the application's render callback, which may seek, pause or stop,
  // and so begin an epoch, on the presenting thread.
  std::recursive_mutex present_cb_mutex_;
  PresentCallback present_cb_;
  std::mutex sync_cb_mutex_;
  SyncCallback sync_cb_;
  int sync_interval_ms_ = 0;  // under sync_cb_mutex_

  // Video frames (last_video_frame_ and track_sizes_ under video_mutex_).
  std::mutex video_mutex_;
  abi::VideoFrame last_video_frame_;
  int last_video_track_ = -1;
  std::map<int, std::pair<int, int>> track_sizes_;
  MovingStats presented_;

  // Subtitles (the renderer handle and fonts under subtitle_mutex_; target_props_ has its own lock, taken
  // after subtitle_mutex_ where both are held).
  std::mutex subtitle_mutex_;
  std::shared_ptr<SubtitleRenderer> subtitle_renderer_;
  std::atomic<int> video_width_{0};
  std::atomic<int> video_height_{0};
  std::atomic<int> output_width_{0};
  std::atomic<int> output_height_{0};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> fonts_;
  std::atomic<bool> cc_seen_{false};
  std::atomic<bool> cc_enabled_{true};
  std::atomic<bool> subtitle_enabled_{true};
  TargetProperties target_props_;

  // Video epochs (see beginVideoEpoch). video_epoch_ changes under present_cb_mutex_, which presenting
  // holds, so a frame found current there is presented before any later seek flushes the presenter.
  std::atomic<uint64_t> video_epoch_{0};      // the epoch presented
  std::atomic<uint64_t> arrival_epoch_{0};    // the epoch of the frames the reader delivers now
  std::atomic<uint64_t> stop_epoch_{0};       // the last epoch a stop began (only a reset ends it)
  std::atomic<uint64_t> presenting_epoch_{0}; // of the frame on its way from processVideoFrame to onVideoFrame
  abi::VideoFormat presented_format_;         // under present_cb_mutex_: of the last picture presented,
                                              // none once the presenter was cleared
  // Video thread: items of a track (-1 stops the thread) and a frame, with the epoch it arrived in.
  struct QueuedVideoFrame {
    int track = -1;
    abi::VideoFrame frame;
    uint64_t epoch = 0;
  };
  BlockingQueue<QueuedVideoFrame> frame_queue_;
  std::atomic<int> frame_queue_capacity_{0};
  std::atomic<int> queued_at_pop_{0};
  std::thread video_thread_;
  // Frame paths: whether renderVideoLoop still takes items (cleared when it ends).
  std::atomic<bool> video_loop_running_{false};

  // Statistics.
  std::atomic<int64_t> duration_ms_{0};
  std::mutex info_mutex_;  // held by the start callbacks while they take the media information
  // Playback state (media_control_state.cpp): state_mutex_ makes state_ and the video queue's block
  // change together (never held while a reader is called); restart_mutex_ lets one application thread at a
  // time restart the video thread.
  std::mutex state_mutex_;
  std::mutex restart_mutex_;

  // Lateness control and the status line (the thread presenting video steps adaptive_, application
  // threads restore it; both under decoder_drop_mutex_).
  AdaptiveSync adaptive_;
  StatusLine status_line_;
  // Frame paths: the speed adaptive_ chose last, for the status line of the audio thread.
  std::atomic<float> adaptive_speed_{1.0f};
  // Frame paths: adaptive_ and decoder_drop_ with the text sent for them (the video thread steps them,
  // a reset or rate change on an application thread restores them). Held while the readers get the text.
  std::mutex decoder_drop_mutex_;

  void endLease(abi::AudioRenderer* renderer);
  // Waits until no lease of renderer (null: of any renderer) is in use; ao_mutex_ held by lock, released
  // while the renderers that go are flushed to free a play() blocked on their device. The renderers stay
  // alive meanwhile: the caller owns a removed one until this returns, dropped ones are deleted after it.
  void waitForLeases(std::unique_lock<std::mutex>& lock, abi::AudioRenderer* renderer);

  std::shared_ptr<Gate> callback_gate_;
};

}  // namespace zel
