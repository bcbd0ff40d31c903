// FrameReader::Private: the record every part of a reader shares (the interface's settings, states and
// status, callbacks, seek bookkeeping, frame queues and per-stream track records). The range loop is its
// base. Implementations reach it through FrameReader::priv().
//
// Threads: each field says what guards it. Atomics are read and written from any thread; the track
// container (tracks_, typeStreams_, activeTracks_) is guarded by tracksMutex_, and a TrackRecord, whose
// fields are atomics, is shared so a decode thread may keep using it while changed() rebuilds the list.
// url_ is written by the application's thread (setMedia) while an old read thread may still be opening:
// the read and decode threads take copies through mediaUrl().
// Ownership: the reader owns the record; MediaIO and PacketIO are borrowed.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/guarded_value.h"
#include "core/semaphore.h"
#include "engine/frame_times.h"
#include "engine/range_loop.h"
#include "io/blocking_queue.h"
#include "zel/callback_list.h"
#include "zel/frame_reader.h"

namespace zel::abi {

// One per stream of the loaded media, indexed by stream index.
struct TrackRecord {
  std::atomic<int32_t> track{-1};  // number of the stream within its media type
  std::atomic<bool> active{false};
  // Set when the stream becomes active and when a flush marker passes; the pause hold clears it.
  std::atomic<bool> changed{true};
  std::atomic<bool> sparse{false};      // takes no part in the range loop
  // An end marker is owed: none was handed on since the stream began, or since its last frame or flush.
  std::atomic<bool> endOwed{true};
  std::atomic<int64_t> switchTime{INT64_MIN};  // current time of the type at the last (de)activation
};

template <typename T>
using FrameQueue = zel::BlockingQueue<std::pair<T, int>>;

class FrameReader::Private : public zel::RangeLoop {
 public:
  explicit Private(FrameReader* owner);
  ~Private() override;

  // 0, 1, 2 for video, audio, subtitle; -1 for other types.
  static int typeIndex(MediaType type);
  // "NAME FrameReaderADDRESS ", the start of every log line of the reader.
  std::string prefix() const;
  // Broadcasts wakeCond_ (under pauseMutex_, so no waiter misses it).
  void wake() const;
  // Waits on wakeCond_ while shouldPause(type, track).
  void holdWhilePaused(MediaType type, int track) const;
  // The record of a track of a type and its stream index; null when the media has no such track.
  std::shared_ptr<TrackRecord> record(int type, int track, int* stream = nullptr) const;
  void clearFrameQueues();
  // Closed when stopped is requested: take then hands out what is queued and, once empty, an invalid
  // frame at once; a waiting take and a decode thread waiting for room are woken. Reopened by start (and
  // by a load, once the previous load has ended).
  void closeFrameQueues(bool close);
  // update(MediaStatus) with the status the change starts from given (the seek sets its bit first).
  bool changeStatus(MediaStatus old, MediaStatus s);
  // Clears, then sets bits of the current status in one step under statusMutex_, so what other threads
  // changed meanwhile is kept. reportedOld, when given, is the status the callbacks are told it starts from.
  bool changeStatusBits(MediaStatus clear, MediaStatus set, const MediaStatus* reportedOld = nullptr);
  // Stores s as the status; statusMutex_ held. True when the media is gone with it.
  bool storeStatus(MediaStatus s);
  // Tells the callbacks of a change stored before (no lock held); a gone media answers its pending seeks
  // first.
  bool reportStatus(MediaStatus old, MediaStatus now, bool gone);

  // A buffering progress applied to bufferingProgress_ and to the status together, under statusMutex_,
  // so that a progress and the status always agree; reported after the lock is released. Any thread.
  struct BufferingChange {
    bool changed = false;  // the progress moved: logged and dispatched as "reader.buffering"
    int progress = 0;
    int edge = 0;  // 1: buffering started, -1: buffering ended
    MediaStatus old = MediaStatus::NoMedia;
    MediaStatus now = MediaStatus::NoMedia;
    bool gone = false;
  };
  BufferingChange applyBufferingProgress(int p);
  void reportBufferingChange(const BufferingChange& change);
  // The read thread takes state s. With keepRequest the requested state stays as it is: a commit the read
  // thread owes for an older request (the start of a load) must not undo a pause or stop requested since,
  // whose own commit follows it.
  bool commitState(State s, bool keepRequest);
  // Number of tracks of a type in the current media information.
  int trackCount(int type) const;

  FrameReader* const owner_;
  std::array<std::vector<std::string>, 4> extensions_;  // any type, video, audio, subtitle
  std::atomic<uint32_t> options_{static_cast<uint32_t>(Options::Default)};
  // Each may be read at any time; a read-modify-write of them holds statusMutex_, a leaf lock that is never
  // held while callbacks run.
  mutable std::mutex statusMutex_;
  std::atomic<uint32_t> status_{0};
  std::atomic<uint32_t> status_mask{0};  // seeking, buffering, buffered, prepared as the reader keeps them
  std::atomic<bool> keyFramesOnly_{false};
  std::atomic<int32_t> bufferingProgress_{100};

  std::mutex startMutex_;  // guards startTask_
  std::function<void()> startTask_;
  std::mutex loadMutex_;  // held for the whole of start

  std::atomic<State> requestedState_{State::Stopped};
  std::atomic<State> state_{State::Stopped};
  std::mutex stateCallbackMutex_;  // guards stateCallbacks_
  std::vector<std::shared_ptr<StateCallback>> stateCallbacks_;
  CallbackList<bool(MediaStatus, MediaStatus), CallbackStop::AtFirstFalse> statusCallbacks_;

  std::atomic<PacketIO*> packetIO_{nullptr};
  std::atomic<MediaIO*> mediaIO_{nullptr};
  mutable std::mutex urlMutex_;  // guards url_
  std::string url_;
  std::string mediaUrl() const {
    std::lock_guard lock(urlMutex_);
    return url_;
  }

  mutable std::mutex infoMutex_;  // guards info_
  MediaInfo info_;

  mutable std::mutex settingsMutex_;  // guards decoders_ and the buffer range
  std::array<std::vector<std::string>, 3> decoders_{
      {{"auto", "dav1d"}, {"auto"}, {"auto"}}};
  std::optional<bool> bufferDrop_;
  std::optional<int64_t> bufferMin_;
  std::optional<int64_t> bufferMax_;

  zel::GuardedValue<std::shared_ptr<const Sink<Packet>>> packetSink_;
  zel::GuardedValue<std::shared_ptr<const Sink<VideoFrame>>> videoSink_;
  zel::GuardedValue<std::shared_ptr<const Sink<AudioFrame>>> audioSink_;
  zel::GuardedValue<std::shared_ptr<const Sink<SubtitleFrame>>> subtitleSink_;
  mutable FrameQueue<VideoFrame> videoFrames_;
  mutable FrameQueue<AudioFrame> audioFrames_;
  mutable FrameQueue<SubtitleFrame> subtitleFrames_;
  std::array<std::atomic<int32_t>, 3> bufferFrames_{{INT32_MAX, INT32_MAX, INT32_MAX}};

  mutable zel::FrameTimes frameTimes_;
  mutable std::array<std::atomic<int64_t>, 3> currentTime_{};  // ms of the last frame delivered per type

  mutable std::mutex tracksMutex_;  // guards activeTracks_, typeStreams_ and tracks_
  std::array<std::set<int>, 3> activeTracks_;
  std::array<std::vector<int>, 3> typeStreams_;  // track number -> stream index
  std::vector<std::shared_ptr<TrackRecord>> tracks_;

  std::array<zel::Semaphore, 3> stateSem_;  // by State; the current state's holds one permit
  mutable std::mutex pauseMutex_;
  mutable std::condition_variable wakeCond_;

  CallbackList<bool(const MediaEvent&), CallbackStop::AtFirstTrue> eventCallbacks_;
  CallbackList<void(int), CallbackStop::Never> loopCallbacks_;
  CallbackList<void(double, int), CallbackStop::Never> dropCallbacks_;

  std::mutex seekMutex_;  // guards lastSeekId_, seekCallbacks_ and the deferred seek
  int32_t lastSeekId_ = 0;
  std::atomic<int32_t> pendingSeeks_{0};
  std::vector<std::pair<int32_t, SeekCallback>> seekCallbacks_;  // in the order the seeks were given ids
  std::function<void()> deferredSeek_;
  SeekCallback deferredSeekCallback_;

  std::atomic<double> tenthFrame_{0};  // a tenth of a video frame duration, seconds
};

}  // namespace zel::abi
