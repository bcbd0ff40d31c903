// A FrameReader without a read thread for tests: load and unload act at once, seekTo records its calls
// (and completes them at once when asked to), and the protected members the implementation uses are
// reachable, so a test plays the read thread and the decode threads itself.
//
// Threads: as the tests drive it; the recorded calls are guarded by one mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/frame_reader_private.h"
#include "zel/frame_reader.h"

namespace zel::test {

struct SeekCall {
  int64_t position = 0;
  abi::SeekFlag flags = abi::SeekFlag::Default;
  int id = 0;
};

class TestFrameReader : public abi::FrameReader {
 public:
  explicit TestFrameReader(std::string name = "TestReader") : name_(std::move(name)) {}
  ~TestFrameReader() override = default;

  const char* name() const override { return name_.c_str(); }
  bool setTimeout(int64_t, std::function<bool(int64_t)>) override { return true; }
  bool load() override {
    ++loads;
    return loadResult;
  }
  // The media goes away at once: pending seeks are answered and the stopped state is committed.
  void unload() override {
    ++unloads;
    update(abi::MediaStatus::NoMedia);
    if (state() != abi::State::Stopped) update(abi::State::Stopped, true);
  }
  int64_t bufferedDuration(int64_t*, float*) override { return 0; }
  bool seekTo(int64_t position, abi::SeekFlag flags, int id) override {
    {
      std::lock_guard lock(mutex_);
      seeks_.push_back({position, flags, id});
    }
    if (!seekToResult) return false;
    if (completeAtOnce) seekComplete(position, id);
    return true;
  }

  // What the read thread does once the media is open.
  void open(const abi::MediaInfo& info) {
    update(abi::State::Running, true);
    changed(info);
    update((mediaStatus() & ~abi::MediaStatus::Loading) | abi::MediaStatus::Loaded);
  }

  std::vector<SeekCall> seeks() const {
    std::lock_guard lock(mutex_);
    return seeks_;
  }
  SeekCall lastSeek() const {
    std::lock_guard lock(mutex_);
    return seeks_.empty() ? SeekCall{} : seeks_.back();
  }

  using abi::FrameReader::changed;
  using abi::FrameReader::dispatchEvent;
  using abi::FrameReader::frameAvailable;
  using abi::FrameReader::priv;
  using abi::FrameReader::seekComplete;
  using abi::FrameReader::shouldPause;
  using abi::FrameReader::update;
  using abi::FrameReader::updateBufferingProgress;

  std::atomic<int> loads{0};
  std::atomic<int> unloads{0};
  std::atomic<int> decoderUpdates{0};
  std::atomic<int> loopBegins{0};
  std::atomic<int> loopEnds{0};
  bool loadResult = true;
  bool seekToResult = true;
  std::atomic<bool> completeAtOnce{false};
  std::vector<std::pair<int, bool>> switches;  // (track, activated), from the calling thread
  std::function<void(abi::MediaType, int)> onLoopBegin;
  std::atomic<int> loopBeginsByType[3] = {};
  std::atomic<int> loopEndsByType[3] = {};

 protected:
  void activate(abi::MediaType, int track) override { switches.emplace_back(track, true); }
  void deactivate(abi::MediaType, int track) override { switches.emplace_back(track, false); }
  void loopBegin(abi::MediaType type, int track) override {
    ++loopBegins;
    const int k = static_cast<int>(type);
    if (k >= 0 && k < 3) ++loopBeginsByType[k];
    if (onLoopBegin) onLoopBegin(type, track);
  }
  void loopEnd(abi::MediaType type, int) override {
    ++loopEnds;
    const int k = static_cast<int>(type);
    if (k >= 0 && k < 3) ++loopEndsByType[k];
  }

 private:
  void updateDecoder(abi::MediaType) override { ++decoderUpdates; }

  std::string name_;
  mutable std::mutex mutex_;
  std::vector<SeekCall> seeks_;
};

// Media with the given numbers of video, audio and subtitle streams, indexed in that order, at 25 fps.
inline abi::MediaInfo makeMediaInfo(int video, int audio, int subtitle, int64_t durationMs = 10000) {
  abi::MediaInfo info;
  info.duration = durationMs;
  int index = 0;
  for (int i = 0; i < video; ++i) {
    abi::VideoStreamInfo v;
    v.index = index++;
    v.codec.frameRate = 25;
    v.codec.width = 16;
    v.codec.height = 16;
    info.video.push_back(v);
  }
  for (int i = 0; i < audio; ++i) {
    abi::AudioStreamInfo a;
    a.index = index++;
    info.audio.push_back(a);
  }
  for (int i = 0; i < subtitle; ++i) {
    abi::SubtitleStreamInfo s;
    s.index = index++;
    info.subtitle.push_back(s);
  }
  info.streams = index;
  return info;
}

}  // namespace zel::test
