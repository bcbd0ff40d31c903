// A FrameReader whose "read thread" plays a script: the test posts steps (open the media, deliver frames and
// the stream markers, send events, drop and loop notifications) and the reader's own thread runs them in
// order, as a real reader's threads would call its sinks and callbacks. load and unload act at once, and
// seeks are answered at once with their target.
//
// Threads: post and the setters on the test thread; the steps on the script thread. waitIdle waits (on a
// condition) until every posted step has run.
// Ownership: the test owns the reader through a shared handle it may also give a controller.
#pragma once

#include <atomic>
#include <cfloat>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "engine/frame_reader_private.h"
#include "support/scripted_codecs.h"
#include "tests/engine/test_frame_reader.h"
#include "zel/frame_reader.h"

namespace zel::test {

class ScriptedFrameReader : public TestFrameReader {
 public:
  using Step = std::function<void(ScriptedFrameReader&)>;

  explicit ScriptedFrameReader(std::string name = "Scripted") : TestFrameReader(std::move(name)) {
    completeAtOnce = true;
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedFrameReader() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  bool setTimeout(int64_t ms, std::function<bool(int64_t)>) override {
    timeoutMs = ms;
    return true;
  }
  int64_t bufferedDuration(int64_t* bytes, float*) override {
    if (bytes) *bytes = bufferedBytes;
    return bufferedMs;
  }

  // Runs on the script thread after every step posted before it.
  void post(Step step) {
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    changed_.notify_all();
  }
  // Whether every posted step has run within the time.
  bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return steps_.empty() && !running_; });
  }

  // Steps.
  // Starts on a url of its own and opens the media.
  void postStart(const abi::MediaInfo& info) {
    setMedia("scripted.mp4");
    start(0);
    postOpen(info);
  }
  // What the read thread does once the media is open.
  void postOpen(const abi::MediaInfo& info) {
    post([info](ScriptedFrameReader& r) { r.open(info); });
  }
  void postVideo(double t, int track = 0) {
    post([t, track](ScriptedFrameReader& r) {
      abi::VideoFrame f = makeVideoFrame(t);
      r.frameAvailable(f, track);
    });
  }
  void postAudio(double t, int track = 0) {
    post([t, track](ScriptedFrameReader& r) {
      abi::AudioFrame f = makeAudioFrame(t);
      r.frameAvailable(f, track);
    });
  }
  void postSubtitle(double t, double duration, int track = 0) {
    post([t, duration, track](ScriptedFrameReader& r) {
      abi::SubtitleFrame f = makeSubtitleFrame(t, duration);
      r.frameAvailable(f, track);
    });
  }
  // The end of a video stream (an invalid frame at DBL_MAX), or with t >= 0 the end of a seek.
  void postVideoMarker(double t = DBL_MAX, int track = 0) {
    post([t, track](ScriptedFrameReader& r) {
      abi::VideoFrame f;
      f.setTimestamp(t);
      r.frameAvailable(f, track);
    });
  }
  void postEvent(abi::MediaEvent event) {
    post([event](ScriptedFrameReader& r) { r.dispatchEvent(event); });
  }
  void postDrop(double t, int track = 0) {
    post([t, track](ScriptedFrameReader& r) { r.priv().dropCallbacks_.invoke(t, track); });
  }
  // The loop point of an A-B range: blocks the script thread while a loop callback waits.
  void postLoopPoint(int count) {
    post([count](ScriptedFrameReader& r) {
      r.priv().loopCallbacks_.invoke(count);
      ++r.loopPointsPassed;
    });
  }
  void postStatus(abi::MediaStatus status) {
    post([status](ScriptedFrameReader& r) { r.update(status); });
  }

  std::atomic<int> loopPointsPassed{0};
  std::atomic<int64_t> bufferedMs{0};
  std::atomic<int64_t> bufferedBytes{0};
  std::atomic<int64_t> timeoutMs{-1};

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || !steps_.empty(); });
      if (quit_) return;
      Step step = std::move(steps_.front());
      steps_.pop_front();
      running_ = true;
      lock.unlock();
      step(*this);
      step = nullptr;
      lock.lock();
      running_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;  // guards steps_, running_ and quit_
  std::condition_variable changed_;
  std::deque<Step> steps_;
  bool running_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace zel::test
