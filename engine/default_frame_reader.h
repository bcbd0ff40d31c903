// DefaultFrameReader: the reader behind "default" and "VideoReaderTest". One read thread per load opens
// the input through a PacketIO, routes every packet into the queue of its stream's DecodeState and starts
// that stream's decode thread on its first packet; each decode thread creates its decoder from the ordered
// list (falling back to the next entry on failure), decodes and delivers frames.
//
// Threads:
// - The application calls the virtual operations (load through start, unload through stop, pause,
//   waitFor, properties). Work that must happen on the read thread is posted with postTask.
// - The read thread ("zel.read@%zx") owns io_, inserts and removes DecodeStates (under the type's map
//   mutex) and is the only consumer of the task list. It looks states up without the map mutex; other
//   threads take it.
// - The recorder (recorder_, recording_) is shared by the application (record), the read thread (deferred
//   start, seek marker, packets of a reader that decodes nothing, closeIO) and the decode threads (the
//   packets they take); recorderMutex_ guards both, so a stop never overlaps a write in progress. Record
//   events are dispatched after the mutex is released. The reader's properties "record.KEY" (and
//   "recorder.KEY") reach the recorder as KEY; "recorder" names its PacketIO back-end (default "FFmpeg").
// - A decode thread ("zel.%cdec%d@%zx") per active stream owns its decoder (between its loops, a decoder a
//   switch-off kept lies in the stream's DecodeState), pops its stream's queue and
//   polls the DecodeState flags (atomics) between packets and frames.
// - Lock order: bufferingDecisionMutex_, bufferingMutex_, a map mutex, a DecodeState mutex; timeoutMutex_ before ioMutex_; the
//   property mutex before recorderMutex_, which comes before infoMutex_ and tracksMutex_.
// Ownership: the reader owns its DecodeStates, their threads (joined before a state is destroyed), the
// PacketIO it created (a caller's PacketIO and MediaIO are borrowed) and the queued tasks.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "codec/mpsc_queue.h"
#include "core/semaphore.h"
#include "engine/frame_reader_private.h"
#include "io/packet_queue.h"
#include "zel/frame_reader.h"
#include "zel/packet_io.h"

namespace zel::abi {
class MediaIO;
class VideoDecoder;
}  // namespace zel::abi

namespace zel {

// One per stream that received a packet.
struct DecodeState {
  std::atomic<bool> sparse{false};
  std::atomic<bool> restart{true};  // start or restart the stream's decode loop
  std::atomic<bool> running{false};
  std::mutex mutex;  // the ending thread clears running, aot and recoveryPackets under it; see leftAtEnd
  std::atomic<int32_t> seeking{0};
  std::atomic<int32_t> stepFrames{0};
  std::atomic<bool> aot{false};
  std::atomic<bool> end{false};
  std::atomic<bool> endReported{false};
  // The loop ended at the end of its stream with no seek owed (set under mutex with that check, cleared
  // when a thread starts): a seek given to the stream after that (under mutex too) starts a new thread.
  std::atomic<bool> leftAtEnd{false};
  PacketQueue packets{4000};
  std::list<abi::Packet> recoveryPackets;  // decode thread only, except at its end (under mutex)
  // The decoder a switch-off kept, flushed, for the stream's next loop: opening a new one (its threads
  // and codec) costs more than the flush of a seek. Only a decode thread of the stream touches it (a
  // later one after joining the one before); it goes with the state when the input closes.
  struct KeptDecoder {
    std::string entry;  // its entry of the decoder list: another list makes a new decoder
    uint64_t codecOptions = 0;  // the codec options' change count it was made with: a change makes a new one
    std::unique_ptr<void, std::function<void(void*)>> decoder;
  } kept;
  std::thread thread;
  std::atomic<int32_t> taskTokens{0};
  Semaphore endSemaphore;
  // False from startDecodeThread until the loop has set up its decoder or ended: the read loop's end waits
  // for that. A stream whose thread never started (its packets came while it was switched off) has no
  // loop to wait for; its pending start is a task the read loop runs after that wait.
  bool started = true;
  std::mutex startedMutex;
  std::condition_variable startedCond;
};

class DefaultFrameReader final : public abi::FrameReader {
 public:
  explicit DefaultFrameReader(const char* name);
  ~DefaultFrameReader() override;

  const char* name() const override { return name_.c_str(); }
  bool waitFor(abi::State state, long timeoutMs = -1) override;
  bool setTimeout(int64_t ms, std::function<bool(int64_t elapsedMs)> callback) override;
  bool load() override;
  void unload() override;
  bool pause(bool p) override;
  std::vector<abi::TimeRange> bufferedTimeRanges() override;
  int64_t bufferedDuration(int64_t* bytes = nullptr, float* fillRatio = nullptr) override;
  bool seekTo(int64_t position, abi::SeekFlag flags, int id) override;
  bool record(const char* url, const char* format = nullptr) override;

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override;
  void deactivate(abi::MediaType type, int track) override;
  void activate(abi::MediaType type, int track) override;
  bool shouldPause(abi::MediaType type, int track) const override;
  void loopBegin(abi::MediaType type, int track) override;
  void loopEnd(abi::MediaType type, int track) override;

 private:
  // The decode threads of this run are to end: a stop or an unload was requested since it began.
  bool runEnding() const;
  // The running read thread and its decode threads end as soon as they can (unload without the posted
  // task, which a thread that has ended would leave to the next run).
  void requestRunEnd();

  struct StreamMap {
    mutable std::mutex mutex;
    std::unordered_map<int, std::unique_ptr<DecodeState>> states;
  };
  using Task = std::function<void()>;

  void updateDecoder(abi::MediaType type) override;

  // Read thread.
  void readTask();
  void readLoop();
  bool openIO();
  void closeIO();
  void destroyStates();
  bool readStep();
  void routePacket(abi::Packet p, bool clearQueue);
  // Routes the packet that only starts a stream's decode thread when the stream waits for one.
  void routeWake(abi::MediaType type, int stream);
  void sendMarkers(int64_t position, int64_t targetMs, bool clearQueue, int seekId);
  void startDecodeThread(DecodeState& s, abi::MediaType type, int stream);
  void joinEndingDecodeThread(DecodeState& s);
  void configureQueue(PacketQueue& q, abi::MediaType type, bool sparse) const;
  bool allEndsReported();

  // Seeking (read thread, except seekTo and frameStep, which only post work or complete at once).
  bool frameStep(int steps, int id);
  void seekJob(abi::SeekFlag flags, int id, int64_t position, double fps);
  // The first of video, audio, subtitle with a running decode loop; -1 none.
  int8_t firstRunningType() const;
  // Read thread: the decode thread of a stream of `type` ended for good while the stream owed seek `id`.
  void answerOwedSeek(int id, abi::MediaType type);

  // Task list: postTask from any thread, runTask on the read thread only.
  void postTask(Task task);
  bool runTask(bool returnTokens);

  // fn(type index, stream index, state) for the states whose stream is (not) active.
  void forEachStream(const std::function<void(int, int, DecodeState&)>& fn, bool active, bool lock) const;
  // The state of a track, under the type's map mutex; null when the stream has none.
  DecodeState* stateOf(abi::MediaType type, int track, int* stream = nullptr) const;
  std::shared_ptr<abi::TrackRecord> trackRecord(int stream) const;
  // Read thread only: the record without the tracks mutex or a reference (that thread alone replaces the
  // records, when the input opens); valid until it does.
  const abi::TrackRecord* readThreadTrack(int stream) const;

  // Buffering (read thread and decode threads). A check decides from the streams and applies its progress
  // under bufferingDecisionMutex_, as publishBufferingProgress does, so a decision taken before a stream
  // ended cannot land after the progress its end set; both report after the mutex is released.
  bool bufferingCheck(PacketQueue& q, bool* seeking);
  void publishBufferingProgress(int percent);

  // Decode threads.
  void decodeThread(DecodeState& s, abi::MediaType type, int stream);
  template <typename Frame>
  bool decodeLoop(DecodeState& s, int stream, int decoderIndex);
  // One decoder's run of a decode loop, in its named steps (default_reader_decode.cpp).
  template <typename Frame>
  class DecodeRun;
  template <typename Decoder>
  typename Decoder::Ptr createDecoder(int stream, const std::string& entry);
  std::string prefix() const;

  // Recording. recordPacket: read and decode threads; recordFlush: the seek job (read thread), once the
  // queues are reset and the input moved, so the recording starts a new segment; startRecordingWhenLoaded:
  // the read thread once the input is open; setRecorderProperty: property routing.
  void recordPacket(const abi::Packet& packet, bool waitForKey);
  void recordFlush();
  void startRecordingWhenLoaded();
  void setRecorderProperty(const std::string& key, const std::string& value);

  std::string name_;
  std::atomic<bool> afterSeek_{false};
  bool ownsIO_ = true;
  abi::PacketIO* io_ = nullptr;
  abi::MediaIO* activeMediaIO_ = nullptr;
  mutable std::mutex ioMutex_;
  bool bufferingCheckBusy_ = false;
  std::atomic<bool> buffering_{false};
  std::mutex bufferingMutex_;
  std::mutex bufferingDecisionMutex_;  // see bufferingCheck
  std::atomic<int64_t> queueMaxDuration_{INT64_MAX};
  // Set by a stop or unload and cleared only once the read thread that saw it has ended (or by the next
  // load): the decode threads of that run end by it, also when a restart requests Running again before
  // they have seen the stop.
  std::atomic<bool> unload_requested_{false};
  std::thread readTask_;
  std::atomic<std::thread::id> readThreadId_{};
  std::mutex readTaskMutex_;
  // The read task has returned (waitFor with a time limit waits on this rather than on the join).
  bool readDone_ = true;
  uint64_t readRun_ = 0;  // under readDoneMutex_: the number of the latest run load started
  std::mutex readDoneMutex_;
  std::condition_variable readDoneCond_;
  std::mutex timeoutMutex_;
  int64_t timeout_ = -1;
  std::function<bool(int64_t)> timeoutCallback_;
  std::atomic<bool> idle_{true};  // written under idleMutex_; runTask reads it first without
  std::mutex idleMutex_;
  std::condition_variable idleCond_;
  std::array<StreamMap, 3> streams_;
  MpscQueue<Task> tasks_;
  std::atomic<int64_t> seek_drop_non_video_{0};
  std::atomic<int8_t> seek_wait_frame_{-1};
  std::atomic<int64_t> seekTarget_{0};
  bool packetsOnly_ = false;
  // Read thread: the reader staying at the end paused itself there; it does so again only after a seek
  // or new input, so a resume at the end is not overridden by the same ends.
  bool pausedAtEnd_ = false;
  // Read thread: the input's duration and bit rate last copied into the MediaInfo (INT64_MIN: none yet).
  int64_t liveDuration_ = INT64_MIN;
  int64_t liveBitRate_ = INT64_MIN;
  std::mutex avcodecMutex_;  // guards avcodecOptions_: decoders are created on decode threads
  std::map<std::string, std::string> avcodecOptions_;
  uint64_t avcodecOptionsChanges_ = 0;  // under avcodecMutex_
  std::array<std::atomic<bool>, 3> decoderPropsChanged_{};
  std::array<std::string, 3> decoderProps_;
  std::array<std::mutex, 3> decoderPropsMutex_;
  std::mutex recorderMutex_;  // guards recorder_; recording_ is written under it, and read first without it
  abi::PacketIO::Ptr recorder_;
  std::atomic<bool> recording_{false};
};

// The factory of both registered names.
abi::FrameReader* newDefaultFrameReader(const char* name);

}  // namespace zel
