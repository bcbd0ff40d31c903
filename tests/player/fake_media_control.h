// FakeMediaControl: a MediaControl that records the calls it receives and answers from fields the test sets,
// for testing what the media player engine sends to its controllers and how it reacts to their reports.
//
// Reports: reportState and reportStatus call the registered state and status callbacks on the calling
// thread, as a reader thread would; setState and unload report their change the same way (unload: status
// Unloaded, then state Stopped). prepare records its call; completePrepare answers the last one.
// Threads: every member may be used from any thread; one mutex guards the records and the callback lists,
// never held while a callback runs.
// Ownership: the fake owns the audio renderers given to it (deleted with it).
#pragma once

#include <algorithm>
#include <functional>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "player/media_control.h"
#include "zel/callback_list.h"

namespace zel::test {

class FakeMediaControl : public MediaControl {
 public:
  struct Prepare {
    int64_t startMs = 0;
    PrepareCallback callback;
    abi::SeekFlag flags = abi::SeekFlag::Default;
  };

  explicit FakeMediaControl(std::string name = "fake") : name_(std::move(name)) {}
  ~FakeMediaControl() override {
    if (onDestroy) onDestroy(*this);
    for (abi::AudioRenderer* r : renderers_) delete r;
  }

  // Called first thing in the destructor (the records are still there).
  std::function<void(const FakeMediaControl&)> onDestroy;

  // Records.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // How many calls begin with the text.
  int count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
  // The thread of the last call that begins with the text (a default id when there was none).
  std::thread::id threadOf(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    for (size_t i = calls_.size(); i-- > 0;)
      if (calls_[i].rfind(prefix, 0) == 0) return threads_[i];
    return {};
  }
  std::vector<Prepare> prepares() const {
    std::lock_guard lock(mutex_);
    return prepares_;
  }
  int stateCallbacks() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(state_callbacks_.size());
  }
  int statusCallbacks() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(status_callbacks_.size());
  }
  const std::string& name() const { return name_; }

  // Reports, on the calling thread.
  void reportState(abi::State s) {
    stateNow = s;
    std::vector<StateCallback> callbacks;
    {
      std::lock_guard lock(mutex_);
      callbacks = state_callbacks_;
    }
    for (const StateCallback& c : callbacks) c(s);
  }
  void reportStatus(abi::MediaStatus s) {
    const abi::MediaStatus old = statusNow.exchange(s);
    std::vector<StatusCallback> callbacks;
    {
      std::lock_guard lock(mutex_);
      callbacks = status_callbacks_;
    }
    for (const StatusCallback& c : callbacks) c(old, s);
  }
  // Answers the last prepare with the position reached; false when there was none (or it had no callback).
  bool completePrepare(int64_t position) {
    PrepareCallback callback;
    {
      std::lock_guard lock(mutex_);
      if (prepares_.empty()) return false;
      callback = prepares_.back().callback;
    }
    if (!callback) return false;
    bool keep = true;
    callback(position, &keep);
    return true;
  }

  // Answers.
  std::atomic<abi::State> stateNow{abi::State::Stopped};
  std::atomic<abi::MediaStatus> statusNow{abi::MediaStatus::NoMedia};
  std::atomic<int64_t> positionMs{0};
  std::atomic<int64_t> bufferedMs{0};
  // The answer of setPlaybackRate; unset: the rate asked for.
  std::optional<float> rateAnswer;

  // MediaControl.
  bool setMedia(abi::PacketIO*) override { return note("setMedia(packetio)"), true; }
  bool setMedia(abi::MediaIO*) override { return note("setMedia(mediaio)"), true; }
  bool setMedia(abi::MediaType type, const std::string& url) override {
    return note("setMedia(" + std::to_string(static_cast<int>(type)) + ", " + url + ")"), true;
  }
  bool setMedia(const std::string& url) override {
    {
      std::lock_guard lock(mutex_);
      url_ = url;
    }
    return note("setMedia(" + url + ")"), true;
  }
  std::string url() const override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  void get(abi::MediaInfo* info) const override {
    if (info) info->duration = 4242;
  }
  abi::MediaStatus mediaStatus() const override { return statusNow; }
  void onMediaStatusChanged(StatusCallback callback, uint64_t* token) override {
    note(callback ? "onMediaStatusChanged(set)" : "onMediaStatusChanged(clear)");
    std::lock_guard lock(mutex_);
    if (callback) {
      status_callbacks_.push_back(std::move(callback));
      if (token) *token = status_callbacks_.size();
    } else if (!token) {
      status_callbacks_.clear();
    }
  }
  void setActiveTracks(abi::MediaType type, const std::set<int>& tracks) override {
    note("setActiveTracks(" + std::to_string(static_cast<int>(type)) + ", " + std::to_string(tracks.size()) + ")");
  }
  void setAudioDevice(const std::string& name) override { note("setAudioDevice(" + name + ")"); }
  void addAudioRenderer(abi::AudioRenderer* renderer) override {
    note("addAudioRenderer");
    std::lock_guard lock(mutex_);
    if (renderer) renderers_.push_back(renderer);
  }
  void removeAudioRenderer(abi::AudioRenderer* renderer) override {
    std::lock_guard lock(mutex_);
    renderers_.erase(std::remove(renderers_.begin(), renderers_.end(), renderer), renderers_.end());
  }
  abi::AudioRenderer* audioRenderer(int index) const override {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= renderers_.size()) return nullptr;
    return renderers_[static_cast<size_t>(index)];
  }
  void setDecoders(abi::MediaType, const std::vector<std::string>& names) override {
    note("setDecoders(" + std::to_string(names.size()) + ")");
  }
  void setTimeout(int64_t ms, TimeoutCallback) override { note("setTimeout(" + std::to_string(ms) + ")"); }
  void setWaitAtEnd(bool on) override { note(std::string("setWaitAtEnd(") + (on ? "1" : "0") + ")"); }
  void setFrameRate(float fps) override { note("setFrameRate(" + std::to_string(static_cast<int>(fps)) + ")"); }
  void prepare(int64_t startMs, PrepareCallback callback, abi::SeekFlag flags) override {
    note("prepare(" + std::to_string(startMs) + ")");
    std::lock_guard lock(mutex_);
    prepares_.push_back({startMs, std::move(callback), flags});
  }
  bool unload() override {
    note("unload");
    reportStatus(abi::MediaStatus::Unloaded);
    if (stateNow != abi::State::Stopped) reportState(abi::State::Stopped);
    return true;
  }
  void setState(abi::State s) override {
    // Noted once its report has been delivered: a test seeing the call sees its effects.
    if (stateNow != s) reportState(s);
    note("setState(" + std::to_string(static_cast<int>(s)) + ")");
  }
  abi::State state() const override { return stateNow; }
  void onStateChanged(StateCallback callback) override {
    note(callback ? "onStateChanged(set)" : "onStateChanged(clear)");
    std::lock_guard lock(mutex_);
    if (callback)
      state_callbacks_.push_back(std::move(callback));
    else
      state_callbacks_.clear();
  }
  bool waitFor(abi::State s, int timeoutMs) override {
    note("waitFor(" + std::to_string(static_cast<int>(s)) + ", " + std::to_string(timeoutMs) + ")");
    return stateNow == s;
  }
  int64_t position() const override { return positionMs; }
  bool seek(int64_t ms, abi::SeekFlag, SeekCallback) override { return note("seek(" + std::to_string(ms) + ")"), true; }
  float setPlaybackRate(float rate) override {
    note("setPlaybackRate");
    return rateAnswer ? *rateAnswer : rate;
  }
  std::vector<abi::TimeRange> bufferedTimeRanges() override {
    note("bufferedTimeRanges");
    return {{0, bufferedMs}};
  }
  int64_t buffered(int64_t* bytes) override {
    if (bytes) *bytes = 7;
    return bufferedMs;
  }
  void setBufferRange(int64_t minMs, int64_t maxMs, bool drop) override {
    note("setBufferRange(" + std::to_string(minMs) + ", " + std::to_string(maxMs) + ", " + (drop ? "1" : "0") + ")");
  }
  bool onEvent(EventCallback callback, uint64_t* token) override {
    note("onEvent");
    return events_.set(std::move(callback), token);
  }
  void record(const std::string& url, const std::string& format) override {
    note("record(" + url + ", " + format + ")");
  }
  void setLoop(int count) override { note("setLoop(" + std::to_string(count) + ")"); }
  void onLoop(LoopCallback, uint64_t*) override { note("onLoop"); }
  void setRange(int64_t aMs, int64_t bMs) override {
    note("setRange(" + std::to_string(aMs) + ", " + std::to_string(bMs) + ")");
  }
  void setFilter(abi::MediaType type, const std::string& graph) override {
    note("setFilter(" + std::to_string(static_cast<int>(type)) + ", " + graph + ")");
  }
  void setFilterDevice(abi::MediaType type, const std::string& device) override {
    note("setFilterDevice(" + std::to_string(static_cast<int>(type)) + ", " + device + ")");
  }
  void onFrame(SubtitleFrameCallback) override { note("onFrame(subtitle)"); }
  void onFrame(VideoFrameCallback) override { note("onFrame(video)"); }
  void onFrame(AudioFrameCallback) override { note("onFrame(audio)"); }
  void onPresent(PresentCallback) override { note("onPresent"); }
  SubtitleRenderer::Text subtitleText(double, int) override {
    note("subtitleText");
    return {};
  }
  bool getSubtitleImages(abi::SubImageSet*, double) override { return note("getSubtitleImages"), true; }
  void outputSizeChanged(int width, int height) override {
    note("outputSizeChanged(" + std::to_string(width) + ", " + std::to_string(height) + ")");
  }
  void onSync(SyncCallback, int intervalMs) override { note("onSync(" + std::to_string(intervalMs) + ")"); }
  void setProperty(const std::string& target, const std::string& key, const std::string& value) override {
    note("setProperty(" + target + ", " + key + ", " + value + ")");
  }
  bool dispatchEvent(const abi::MediaEvent& event) override { return events_.invoke(event); }

 private:
  void note(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    threads_.push_back(std::this_thread::get_id());
  }

  const std::string name_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::vector<std::thread::id> threads_;
  std::vector<Prepare> prepares_;
  std::string url_;
  std::vector<StateCallback> state_callbacks_;
  std::vector<StatusCallback> status_callbacks_;
  std::vector<abi::AudioRenderer*> renderers_;
  abi::CallbackList<bool(const abi::MediaEvent&)> events_;
};

}  // namespace zel::test
