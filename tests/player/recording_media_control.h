// A MediaControl that records the calls it gets as text lines ("setProperty(reader, video.decoder, cc=1)")
// in a journal shared by the controllers of one engine, each line prefixed with the controller's number.
// Queries answer from settable fields. Player tests give it to the engine through the controller factory.
//
// Threads: any; the journal and the fields have one mutex. Callbacks are stored and never called by the
// double itself (tests call them through the accessors).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "player/media_control.h"

namespace zel::test {

// Gives player tests a controller whose calls can be read back as text and whose answers they can
// choose. Calls that are logged go through the controller's log into the shared journal, where a
// test reads them with take, has or count. State, status, rate and position are answered from the
// journal, so controllers sharing it give the same answers. The prepare and present callbacks stay
// in the controller until a test fetches or fires them. The journal's mutex and a controller's own
// mutex are never held together, which rules out a lock-order deadlock between them.
struct ControlJournal {
  std::mutex mutex;
  std::vector<std::string> lines;
  // Hands out controller numbers from 0. It is atomic because a constructor takes its number
  // before it locks the mutex.
  std::atomic<int> made{0};
  // Answers of the controllers' queries.
  abi::State state = abi::State::Stopped;
  abi::MediaStatus status = abi::MediaStatus::NoMedia;
  float acceptedRate = -1;  // negative: accept every rate
  int64_t position = 0;
  // Called by each controller's destructor.
  std::function<void()> onDestroy;
  // The controllers made, in order (owned by their engine).
  std::vector<class RecordingMediaControl*> controls;

  void add(int id, const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::to_string(id) + " " + line);
  }
  // Empties the journal as it reads, so the next take returns only later lines; has and count
  // leave the lines in place.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  // Compares the whole line with its number: "0 setLoop(3)" matches, "setLoop(3)" alone does not.
  bool has(const std::string& line) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  // Matches a part of the line, so leaving out the number counts over all controllers. A line
  // counts once however often the part occurs in it.
  size_t count(const std::string& part) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
};

class RecordingMediaControl final : public MediaControl {
 public:
  // The journal must not be null, since taking the number already dereferences it.
  explicit RecordingMediaControl(std::shared_ptr<ControlJournal> journal)
      : journal_(std::move(journal)), id_(journal_->made++) {
    std::lock_guard lock(journal_->mutex);
    // The journal only borrows this pointer and keeps it after the controller is destroyed, so use
    // an entry only while its engine still owns the controller.
    journal_->controls.push_back(this);
  }
  ~RecordingMediaControl() override {
    // The journal's mutex is not held here, so the hook may itself call add, take or has.
    if (journal_->onDestroy) journal_->onDestroy();
  }

  bool setMedia(abi::PacketIO*) override { return log("setMedia(PacketIO)"), true; }
  bool setMedia(abi::MediaIO* io) override { return log(io ? "setMedia(MediaIO)" : "setMedia(null MediaIO)"), true; }
  bool setMedia(abi::MediaType type, const std::string& url) override {
    return log("setMedia(" + std::string(abi::mediaTypeName(type)) + ", " + url + ")"), true;
  }
  // Only this overload changes what url() returns; the others just leave a line.
  bool setMedia(const std::string& url) override {
    {
      std::lock_guard lock(mutex_);
      url_ = url;
    }
    return log("setMedia(" + url + ")"), true;
  }
  std::string url() const override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  void get(abi::MediaInfo*) const override {}
  // Stays at what the test put in the journal; setMedia, prepare and unload do not move it.
  abi::MediaStatus mediaStatus() const override {
    std::lock_guard lock(journal_->mutex);
    return journal_->status;
  }
  void onMediaStatusChanged(StatusCallback, uint64_t*) override {}
  void setActiveTracks(abi::MediaType type, const std::set<int>& tracks) override {
    std::string text;
    // A std::set iterates in ascending order, so tracks 3 and 1 always print as {1,3}, and an
    // empty set prints as {}.
    for (int t : tracks) text += (text.empty() ? "" : ",") + std::to_string(t);
    log("setActiveTracks(" + std::string(abi::mediaTypeName(type)) + ", {" + text + "})");
  }
  void setAudioDevice(const std::string& name) override { log("setAudioDevice(" + name + ")"); }
  // Takes ownership and deletes at once, so the caller must not touch the renderer afterwards.
  void addAudioRenderer(abi::AudioRenderer* renderer) override { delete renderer; }
  void removeAudioRenderer(abi::AudioRenderer*) override {}
  abi::AudioRenderer* audioRenderer(int) const override { return nullptr; }
  void setDecoders(abi::MediaType type, const std::vector<std::string>& names) override {
    std::string text;
    for (const auto& n : names) text += (text.empty() ? "" : ",") + n;
    log("setDecoders(" + std::string(abi::mediaTypeName(type)) + ", " + text + ")");
  }
  void setTimeout(int64_t ms, TimeoutCallback) override { log("setTimeout(" + std::to_string(ms) + ")"); }
  void setWaitAtEnd(bool on) override { log("setWaitAtEnd(" + std::to_string(on) + ")"); }
  // std::to_string writes a float with six decimals: 25 is logged as setFrameRate(25.000000).
  void setFrameRate(float fps) override { log("setFrameRate(" + std::to_string(fps) + ")"); }
  // Keeps only the latest callback; a later prepare without one clears it. The seek flag is not in
  // the line.
  void prepare(int64_t startMs, PrepareCallback callback, abi::SeekFlag) override {
    {
      std::lock_guard lock(mutex_);
      prepared_ = std::move(callback);
    }
    log("prepare(" + std::to_string(startMs) + ")");
  }
  // Answers the last prepare with the position reached, on the calling thread; false when it had no callback.
  bool completePrepare(int64_t position) {
    PrepareCallback callback;
    {
      std::lock_guard lock(mutex_);
      // Copied, not moved, so the same prepare can be answered more than once. The call happens
      // after the lock is released, so the callback may call prepare again without deadlock.
      callback = prepared_;
    }
    if (!callback) return false;
    bool keep = true;
    callback(position, &keep);
    return true;
  }
  bool unload() override { return log("unload()"), true; }
  void setState(abi::State state) override {
    {
      std::lock_guard lock(journal_->mutex);
      // Stored before the line is logged, so a thread that has seen the line also reads the new
      // state.
      journal_->state = state;
    }
    log("setState(" + std::to_string(static_cast<int>(state)) + ")");
  }
  abi::State state() const override {
    std::lock_guard lock(journal_->mutex);
    return journal_->state;
  }
  void onStateChanged(StateCallback) override {}
  // Returns at once without comparing the state, so a test does not block here.
  bool waitFor(abi::State, int) override { return true; }
  int64_t position() const override {
    std::lock_guard lock(journal_->mutex);
    return journal_->position;
  }
  // Logs the request but leaves position() alone and does not keep the callback.
  bool seek(int64_t ms, abi::SeekFlag flags, SeekCallback) override {
    return log("seek(" + std::to_string(ms) + ", " + std::to_string(static_cast<uint32_t>(flags)) + ")"), true;
  }
  float setPlaybackRate(float rate) override {
    // Must come before the lock below, because add takes the same non-recursive mutex. The line
    // holds the requested rate, the return value the accepted one: with acceptedRate 2, asking for
    // 4 logs 4.000000 and returns 2.
    log("setPlaybackRate(" + std::to_string(rate) + ")");
    std::lock_guard lock(journal_->mutex);
    return journal_->acceptedRate < 0 ? rate : journal_->acceptedRate;
  }
  std::vector<abi::TimeRange> bufferedTimeRanges() override { return {}; }
  int64_t buffered(int64_t* bytes) override {
    if (bytes) *bytes = 0;
    return 0;
  }
  void setBufferRange(int64_t minMs, int64_t maxMs, bool drop) override {
    log("setBufferRange(" + std::to_string(minMs) + ", " + std::to_string(maxMs) + ", " + std::to_string(drop) + ")");
  }
  bool onEvent(EventCallback, uint64_t*) override { return true; }
  void record(const std::string& url, const std::string& format) override { log("record(" + url + ", " + format + ")"); }
  void setLoop(int count) override { log("setLoop(" + std::to_string(count) + ")"); }
  void onLoop(LoopCallback, uint64_t*) override {}
  void setRange(int64_t a, int64_t b) override { log("setRange(" + std::to_string(a) + ", " + std::to_string(b) + ")"); }
  void setFilter(abi::MediaType type, const std::string& graph) override {
    log("setFilter(" + std::string(abi::mediaTypeName(type)) + ", " + graph + ")");
  }
  void setFilterDevice(abi::MediaType type, const std::string& device) override {
    log("setFilterDevice(" + std::string(abi::mediaTypeName(type)) + ", " + device + ")");
  }
  void onFrame(SubtitleFrameCallback) override {}
  void onFrame(VideoFrameCallback) override {}
  void onFrame(AudioFrameCallback) override {}
  void onPresent(PresentCallback callback) override {
    std::lock_guard lock(mutex_);
    present_ = std::move(callback);
  }
  SubtitleRenderer::Text subtitleText(double, int) override { return {}; }
  bool getSubtitleImages(abi::SubImageSet*, double) override { return false; }
  void outputSizeChanged(int width, int height) override {
    log("outputSizeChanged(" + std::to_string(width) + ", " + std::to_string(height) + ")");
  }
  void onSync(SyncCallback, int) override {}
  void setProperty(const std::string& target, const std::string& key, const std::string& value) override {
    log("setProperty(" + target + ", " + key + ", " + value + ")");
  }
  bool dispatchEvent(const abi::MediaEvent&) override { return false; }

  // The presentation callback the player registered (empty once cleared).
  PresentCallback presentCallback() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the test calls it with no lock held.
    return present_;
  }

 private:
  void log(const std::string& line) { journal_->add(id_, line); }

  // Must stay declared before id_: members are initialised in declaration order, and id_ reads its
  // number through this pointer.
  std::shared_ptr<ControlJournal> journal_;
  const int id_;
  // Guards url_, present_ and prepared_; mutable so that the const url() can lock it.
  mutable std::mutex mutex_;
  std::string url_;
  PresentCallback present_;
  PrepareCallback prepared_;
};

}  // namespace zel::test
