// DefaultFrameReader: the object, load, the read thread, opening and closing the input, unload and pause.
#include "engine/default_frame_reader.h"

#include <cinttypes>
#include <iostream>
#include <system_error>

#include "core/format_string.h"
#include "core/platform/platform.h"
#include "core/thread_name.h"
#include "engine/reader_thread_mark.h"
#include "zel/log.h"
#include "zel/media_io.h"

namespace zel {

using abi::LogLevel;
using abi::MediaStatus;
using abi::State;

namespace {

constexpr uint32_t kStayAtEnd = static_cast<uint32_t>(abi::FrameReader::Options::StayAtEnd);

bool has(MediaStatus s, MediaStatus bit) { return abi::test(s, bit); }

}  // namespace

abi::FrameReader* newDefaultFrameReader(const char* name) { return new DefaultFrameReader(name); }

DefaultFrameReader::DefaultFrameReader(const char* name) : name_(name ? name : "default") {
  for (StreamMap& m : streams_) {
    m.states.max_load_factor(1.0f);
    m.states.reserve(8);
  }
}

DefaultFrameReader::~DefaultFrameReader() {
  if (state() != State::Stopped || hasMedia()) {
    std::clog << prefix() << "stopping before destroy..." << std::endl;
    stop();
  }
  {
    std::lock_guard lock(readTaskMutex_);
    if (readTask_.joinable()) readTask_.join();
  }
  std::clog << prefix() << "deleting..." << std::endl;
  tasks_.clear();
  destroyStates();
}

// Joined outside the map mutex: an ending decode thread may still look its state up.
void DefaultFrameReader::destroyStates() {
  for (StreamMap& m : streams_) {
    std::unordered_map<int, std::unique_ptr<DecodeState>> old;
    {
      std::lock_guard lock(m.mutex);
      old.swap(m.states);
    }
    for (auto& [index, s] : old)
      if (s->thread.joinable()) s->thread.join();
  }
}

std::string DefaultFrameReader::prefix() const { return priv().prefix(); }

bool DefaultFrameReader::waitFor(State s, long timeoutMs) {
  if (s == State::Stopped && std::this_thread::get_id() != readThreadId_.load()) {
    uint64_t run = 0;
    {
      std::unique_lock lock(readDoneMutex_);
      auto done = [this] { return readDone_; };
      if (timeoutMs < 0)
        readDoneCond_.wait(lock, done);
      else if (!readDoneCond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
        return false;
      run = readRun_;
    }
    std::lock_guard lock(readTaskMutex_);
    // Only the run seen ending is joined: a run another thread started since then may read for ever, and
    // this wait is for a stop, not for that run.
    {
      std::lock_guard done(readDoneMutex_);
      if (readRun_ != run) return false;
    }
    if (readTask_.joinable()) readTask_.join();
  }
  return FrameReader::waitFor(s, timeoutMs);
}

bool DefaultFrameReader::setTimeout(int64_t ms, std::function<bool(int64_t)> callback) {
  std::lock_guard lock(timeoutMutex_);
  timeout_ = ms > 0 ? ms : INT64_MAX;
  timeoutCallback_ = std::move(callback);
  std::lock_guard io(ioMutex_);
  if (io_) io_->setTimeout(timeout_, timeoutCallback_);
  if (activeMediaIO_) activeMediaIO_->setTimeout(timeout_, timeoutCallback_);
  return true;
}

bool DefaultFrameReader::load() {
  abi::FrameReader::Private& d = priv();
  std::lock_guard lock(readTaskMutex_);
  if (readTask_.joinable()) {
    if (std::this_thread::get_id() == readTask_.get_id()) {
      std::clog << LogLevel::Error << prefix() << "load from its own read thread refused" << std::endl;
      return false;
    }
    // The run joined here ends first, whatever was requested of it: a stop that found no media loading
    // yet (its open had not begun) unloaded nothing, the restart then asked for Running again, and the
    // join waited until that run had played its whole media.
    requestRunEnd();
    readTask_.join();
  }
  // The previous load's end closed the frame queues again.
  d.closeFrameQueues(false);
  unload_requested_ = false;
  d.stateSem_[static_cast<size_t>(State::Running)].tryAcquire(0);
  d.stateSem_[static_cast<size_t>(State::Paused)].tryAcquire(0);
  update(State::Running, false);
  // A pause or stop requested before this runs keeps its request (its own commit follows).
  postTask([this] { priv().commitState(State::Running, true); });
  {
    std::lock_guard done(readDoneMutex_);
    readDone_ = false;
    ++readRun_;
  }
  try {
    readTask_ = std::thread([this] {
      const ReaderThreadMark mark(this);
      readTask();
    });
  } catch (const std::system_error& e) {
    {
      std::lock_guard done(readDoneMutex_);
      readDone_ = true;
    }
    std::clog << LogLevel::Error << prefix() << "can not start the read thread: " << e.what() << std::endl;
    tasks_.clear();
    update(State::Stopped, true);
    return false;
  }
  return true;
}

void DefaultFrameReader::readTask() {
  readThreadId_ = std::this_thread::get_id();
  const std::string threadName =
      formatString("zel.read@%" PRIx64, static_cast<uint64_t>(platform::currentThreadId()));
  setThreadName(threadName);
  readLoop();
  std::clog << "read thread finished: " << threadName << std::endl;
  readThreadId_ = std::thread::id();
  std::lock_guard lock(readDoneMutex_);
  readDone_ = true;
  readDoneCond_.notify_all();
}

// An end counts once its stream has taken everything queued after it and owes no seek: a decode loop
// that was still finishing an old end when a seek came may report it after the seek cleared it. A
// stream whose loop ended (no decoder could take it) reports nothing more and holds no one up.
bool DefaultFrameReader::allEndsReported() {
  bool all = true;
  forEachStream(
      [&](int, int, DecodeState& s) {
        all = all && (!s.running || (s.endReported && s.seeking == 0 && s.packets.empty()));
      },
      true, true);
  return all;
}

void DefaultFrameReader::readLoop() {
  abi::FrameReader::Private& d = priv();
  std::clog << LogLevel::Debug
            << prefix() + formatString("start frame reader thread: %" PRIx64,
                                       static_cast<uint64_t>(platform::currentThreadId()))
            << std::endl;
  {
    std::lock_guard lock(bufferingMutex_);
    bufferingCheckBusy_ = false;
  }
  liveDuration_ = liveBitRate_ = INT64_MIN;
  if (!openIO()) {
    if (has(mediaStatus(), MediaStatus::Loaded))
      std::clog << LogLevel::Info << "exit reader thread when loaded" << std::endl;
    else
      std::clog << LogLevel::Warning << prefix() << "reader open error" << std::endl;
    bool pending = false;
    {
      std::lock_guard lock(d.startMutex_);
      pending = static_cast<bool>(d.startTask_);
    }
    // A reused reader still holds the previous medium's record: the failure must not describe it, so the
    // record is emptied first (changed runs the start task when the status allows it).
    if (pending) changed(abi::MediaInfo());
    std::function<void()> task;
    {
      std::lock_guard lock(d.startMutex_);
      task = std::move(d.startTask_);
      d.startTask_ = nullptr;
    }
    if (task) task();
    d.videoFrames_.push({abi::VideoFrame(), -1});
    d.audioFrames_.push({abi::AudioFrame(), -1});
    d.subtitleFrames_.push({abi::SubtitleFrame(), -1});
  } else {
    buffering_ = true;
    publishBufferingProgress(0);
    startRecordingWhenLoaded();
    {
      std::lock_guard lock(d.settingsMutex_);
      packetsOnly_ = d.decoders_[0].empty() && d.decoders_[1].empty() && d.decoders_[2].empty();
    }
    bool errorLogged = false;
    pausedAtEnd_ = false;
    for (;;) {
      runTask(true);
      if (unload_requested_) {
        std::clog << prefix() << "unload requested, close io" << std::endl;
        io_->close();
      } else if (readStep()) {
        continue;
      }
      const std::string composed =
          prefix() + formatString("sending Packet::End to all packet queues. PacketIO@%p ->url: %s",
                                  static_cast<void*>(io_), d.mediaUrl().c_str());
      const bool byOwner = d.requestedState_ == State::Stopped || unload_requested_;
      const bool closedByCallback = !byOwner && (static_cast<uint32_t>(io_->mediaStatus()) & 0x1u) != 0;
      if (byOwner || closedByCallback) {
        std::clog << prefix() << "stop by user" << (closedByCallback ? " callback" : "")
                  << ". clear packets, send eof for each loop" << std::endl;
        std::clog << LogLevel::Debug << composed << std::endl;
        sendMarkers(abi::Packet::End, INT64_MAX, true, 0);
      }
      for (StreamMap& m : streams_)
        for (auto& [index, s] : m.states) {
          s->packets.setReadyThreshold(0);
          s->packets.setReadyDuration(0);
        }
      if (byOwner || closedByCallback) break;
      if (!errorLogged) std::clog << LogLevel::Debug << "read packet error. " << composed << std::endl;
      errorLogged = true;
      sendMarkers(abi::Packet::End, INT64_MAX, false, 0);
      if (afterSeek_) continue;
      if ((d.options_ & kStayAtEnd) != 0) {
        std::unique_lock lock(idleMutex_);
        while (!unload_requested_ && idle_) {
          idleCond_.wait_for(lock, std::chrono::milliseconds(100));
          // Posted tasks: idle_ stays cleared until runTask finds the list empty, so a second task posted
          // with the first is not slept over.
          if (!idle_) break;
          if (d.requestedState_ == State::Stopped) break;
          lock.unlock();
          if (!pausedAtEnd_ && state() != State::Paused && allEndsReported()) {
            pausedAtEnd_ = true;
            update(State::Paused, true);
          }
          lock.lock();
        }
        continue;
      }
      forEachStream(
          [&](int type, int stream, DecodeState& s) {
            const char* typeText = abi::mediaTypeName(static_cast<abi::MediaType>(type));
            {
              std::unique_lock lock(s.startedMutex);
              if (!s.started) {
                std::clog << LogLevel::Debug << formatString("#%s stream#%d wait for decode loop started", typeText, stream)
                          << std::endl;
                s.startedCond.wait(lock, [&] { return s.started; });
              }
            }
            std::clog << LogLevel::Debug << prefix() + formatString("#%s stream#%d end semaphore acquire", typeText, stream)
                      << std::endl;
            // The semaphore counts the loop's end and every posted task, so a permit left over from a
            // task run here says nothing of the end: only a loop that is no longer running has ended.
            // (Taking a leftover permit for an end stopped a reader in the middle of a range loop.)
            while (s.running) {
              s.endSemaphore.acquire(1);
              if (!tasks_.empty()) break;
            }
            std::clog << LogLevel::Debug
                      << prefix() + formatString("#%s stream#%d end semaphore done acquire", typeText, stream)
                      << std::endl;
          },
          true, false);
      if (runTask(false)) continue;
      break;
    }
    sendMarkers(abi::Packet::End, INT64_MAX, false, 0);
    std::clog << formatString("before changed() %X", static_cast<unsigned>(mediaStatus())) << std::endl;
    update(State::Stopped, false);
    unload();
    d.wake();
    // A decode thread may wait for room in a frame queue nobody takes from: the stop closed the queues,
    // which refuse the frame instead and still hand out what they hold (the next start reopens them).
    // A decode thread of a stream no longer active waits for a packet that no end marker brings: the
    // packet queues close too (what they hold is still taken first) and open again once all have ended.
    for (StreamMap& m : streams_)
      for (auto& [index, s] : m.states) s->packets.close();
    for (StreamMap& m : streams_)
      for (auto& [index, s] : m.states)
        if (s->thread.joinable()) s->thread.join();
    for (StreamMap& m : streams_)
      for (auto& [index, s] : m.states) s->packets.reopen();
    buffering_ = false;
    publishBufferingProgress(100);
    seek_wait_frame_ = -1;
  }
  for (zel::Semaphore& sem : d.stateSem_) {
    const int32_t n = sem.available();
    if (n < 1) sem.release(1 - n);
    while (sem.available() > 1) sem.tryAcquire(0);
  }
  closeIO();
}

bool DefaultFrameReader::openIO() {
  abi::FrameReader::Private& d = priv();
  auto requested = [&](int check) {
    if (!unload_requested_) return false;
    std::clog << LogLevel::Debug
              << formatString("unload(stop=%d) was requested %d", d.requestedState_ == State::Stopped ? 1 : 0, check)
              << std::endl;
    return true;
  };
  if (has(mediaStatus(), MediaStatus::Loaded)) return false;
  if (requested(1)) return false;
  {
    std::lock_guard lock(ioMutex_);
    io_ = d.packetIO_;
    ownsIO_ = io_ == nullptr;
  }
  if (requested(2)) return false;
  if (!io_) {
    abi::PacketIO::Ptr created = abi::PacketIO::create("FFmpeg");
    std::lock_guard lock(ioMutex_);
    if (!created) {
      std::clog << LogLevel::Warning << prefix() << "no packet IO \"FFmpeg\" in this build" << std::endl;
      return false;
    }
    io_ = created.release();
    activeMediaIO_ = d.mediaIO_;
  }
  forEach([this](const std::string& key, const std::string& value) {
    onPropertyChanged(key, value);
    return true;
  });
  {
    std::lock_guard tlock(timeoutMutex_);
    if (activeMediaIO_) {
      if (timeout_ > 0) activeMediaIO_->setTimeout(timeout_, timeoutCallback_);
      activeMediaIO_->setUrl(d.mediaUrl());
      std::lock_guard lock(ioMutex_);
      if (!activeMediaIO_->isOpen()) activeMediaIO_ = nullptr;
    }
    if (timeout_ > 0) io_->setTimeout(timeout_, timeoutCallback_);
    std::lock_guard lock(ioMutex_);
    // The url also goes with an application's byte IO: the packet IO opens that io with it.
    io_->setMedia(d.mediaUrl());
    if (activeMediaIO_) io_->setMedia(activeMediaIO_);
  }
  io_->onMediaStatusChanged([this](MediaStatus, MediaStatus now) {
    if (has(now, MediaStatus::Loaded) && !has(mediaStatus(), MediaStatus::Loaded)) changed(*io_->mediaInfo());
    return update(now);
  });
  io_->onEvent([this](const abi::MediaEvent& e) {
    if (e.category == "metadata") {
      std::lock_guard lock(priv().infoMutex_);
      priv().info_.metadata = io_->mediaInfo()->metadata;
    }
    dispatchEvent(e);
    return true;
  });
  // An end asked for before io_ existed found nothing to abort.
  if (requested(3) || unload_requested_) return false;
  return io_->open() && !unload_requested_;
}

void DefaultFrameReader::closeIO() {
  {
    std::lock_guard lock(ioMutex_);
    if (io_) {
      io_->close();
      io_->onMediaStatusChanged(nullptr);
      io_->onEvent(nullptr);
      if (ownsIO_) delete io_;
      io_ = nullptr;
    }
    if (activeMediaIO_) activeMediaIO_->setUrl("");
    activeMediaIO_ = nullptr;
  }
  destroyStates();
  tasks_.clear();
  buffering_ = false;
  publishBufferingProgress(100);
  unload_requested_ = false;
  // A load that never ran (its open failed) has nothing to commit.
  if (state() != State::Stopped)
    update(State::Stopped, true);
  else
    update(State::Stopped, false);
  record(nullptr, nullptr);
}

void DefaultFrameReader::unload() {
  const MediaStatus s = mediaStatus();
  const auto u = static_cast<unsigned>(s);
  std::clog << LogLevel::Debug
            << prefix() + formatString("current status %#x, invalid: %#x, loading: %d, loaded: %d, buffering: %d, "
                                       "seeking: %#x, prepared: %d, EOF: %d",
                                       u, u & 0x80000000u, (u & 0x2u) ? 1 : 0, (u & 0x4u) ? 1 : 0,
                                       (u & 0x10u) ? 1 : 0, u & 0x80u, (u & 0x100u) ? 1 : 0, (u & 0x40u) ? 1 : 0)
            << std::endl;
  // A run whose thread has started but whose status is not loading yet is ended too: left alone it would
  // open its input afterwards and read on (a pipe nobody writes to: for ever).
  bool running = false;
  {
    std::lock_guard done(readDoneMutex_);
    running = !readDone_;
  }
  if (!running && !has(s, MediaStatus::Loading | MediaStatus::Loaded)) return;
  requestRunEnd();
  postTask([this] { unload_requested_ = true; });
}

void DefaultFrameReader::requestRunEnd() {
  unload_requested_ = true;
  buffering_ = false;
  // A decode thread waiting at the range end for a stream that will never come must see the unload.
  priv().release();
  {
    std::lock_guard lock(ioMutex_);
    if (io_) io_->abort();
    if (activeMediaIO_) activeMediaIO_->abort();
  }
  priv().wake();
}

bool DefaultFrameReader::pause(bool p) {
  std::clog << LogLevel::Debug
            << prefix() + formatString("request to pause %d, loaded: %d.", p ? 1 : 0,
                                       has(mediaStatus(), MediaStatus::Loaded) ? 1 : 0)
            << std::endl;
  if (!update(p ? State::Paused : State::Running, false)) return false;
  const bool loaded = has(mediaStatus(), MediaStatus::Loaded);
  std::clog << LogLevel::Debug
            << prefix() + formatString("state requested: %d, current: %d", static_cast<int>(priv().requestedState_.load()),
                                       static_cast<int>(state()))
            << std::endl;
  postTask([this, p, loaded] {
    // A later request (the opposite pause, a stop) stays requested: its commit follows this one.
    if (!priv().commitState(p ? State::Paused : State::Running, true)) return;
    if (loaded && std::atoi(get_or("pause", "0").c_str()) != 0 && io_) io_->pause(p);
  });
  return true;
}

std::vector<abi::TimeRange> DefaultFrameReader::bufferedTimeRanges() {
  std::lock_guard lock(ioMutex_);
  return io_ ? io_->bufferedTimeRanges() : std::vector<abi::TimeRange>{};
}

}  // namespace zel
