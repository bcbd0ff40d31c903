// Test doubles of the audio renderer's surroundings:
//   TestAudioProcessor  the renderer's processor in these tests: frames already in the output format pass,
//                       tempo drops or repeats sample frames (nearest neighbour), settings are recorded.
//   SimulatedDevice     a back-end whose thread finishes written buffers at the format's rate, like a sound
//                       card; it records every write and checks that no more than bufferCount are in flight.
//   RestrictedBackend   a back-end with a chosen set of sample formats, channel limit and volume range.
//
// Threads: the device thread touches only SimState (its mutex) and freeBuffers; tests read SimState.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_backend.h"
#include "tests/support/fresh_registries.h"
#include "zel/audio_frame.h"
#include "zel/audio_renderer.h"

namespace zel::test {

using abi::AudioFormat;
using abi::AudioFrame;

class TestAudioProcessor final : public abi::AudioProcessor {
 public:
  static inline std::atomic<TestAudioProcessor*> last{nullptr};
  TestAudioProcessor() { last = this; }
  ~TestAudioProcessor() override {
    TestAudioProcessor* self = this;
    last.compare_exchange_strong(self, nullptr);
  }

 protected:
  bool push(const AudioFrame& in, int) override {
    if (!(in.format() == outFormat())) return false;
    const int frameBytes = in.format().bytesPerFrame();
    const int inFrames = in.samplesPerChannel();
    const double step = tempo();
    const int outFrames = static_cast<int>(inFrames / step);
    AudioFrame out(in.format(), outFrames);
    if (outFrames <= 0 || !out.buffer(0)) return false;
    const uint8_t* src = in.buffer(0)->constData();
    uint8_t* dst = out.buffer(0)->data();
    for (int i = 0; i < outFrames; ++i) {
      const int from = std::min(inFrames - 1, static_cast<int>(i * step));
      std::memcpy(dst + i * frameBytes, src + from * frameBytes, static_cast<size_t>(frameBytes));
    }
    out.setTimestamp(in.timestamp());
    pending_ = out;
    return true;
  }
  bool pull(AudioFrame& out) override {
    if (!pending_.isValid()) return false;
    out = pending_;
    pending_ = AudioFrame();
    return true;
  }

 private:
  AudioFrame pending_;
};

// Makes TestAudioProcessor the default audio processor of this test program (the built-in ones keep their
// names but make nothing). Tests of the built-in processors run in child processes.
inline void useTestAudioProcessor() {
  static std::once_flag once;
  std::call_once(once, [] {
    withoutRegisteredFactories<AudioFrame>();
    abi::FrameProcessor<AudioFrame>::registerOnce("RendererTest", [] { return new TestAudioProcessor; });
  });
}

// An interleaved frame: every sample byte is fill (0 would look like the pre-fill's silence).
inline AudioFrame makeFrame(const AudioFormat& f, int samplesPerChannel, double timestamp, uint8_t fill = 0x11) {
  AudioFrame frame(f, samplesPerChannel);
  if (frame.buffer(0)) std::memset(frame.buffer(0)->data(), fill, static_cast<size_t>(frame.validSize()));
  frame.setTimestamp(timestamp);
  return frame;
}

struct SimWrite {
  size_t bytes = 0;
  bool silent = false;  // every byte is the format's silence
};

struct SimState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SimWrite> writes;
  // Finish time of each finished buffer, in write order.
  std::vector<std::chrono::steady_clock::time_point> finishedAt;
  size_t finished = 0;
  size_t dropped = 0;  // taken back by flush unplayed
  int maxInFlight = 0;
  int overruns = 0;     // writes while bufferCount buffers were in flight
  int waiters = 0;      // writers inside waitForFreeBuffer
  int opens = 0;
  std::string device;  // of the last open
  bool paused = false;
  bool playing = false;
  bool dropOnFlush = false;  // flush drops what is in flight (and reports it finished), as XAudio2 does
  float volume = 1.0f;

  size_t inFlight() const { return writes.size() - finished - dropped; }
};

class SimulatedDevice final : public audio::AudioBackend {
 public:
  explicit SimulatedDevice(std::shared_ptr<SimState> state) : state_(std::move(state)) {}
  ~SimulatedDevice() override { close(); }

  const char* name() const override { return "sim"; }
  bool isSupported(const AudioFormat& f) const override { return !f.isPlanar(); }
  using AudioBackend::isSupported;

  bool open() override {
    close();
    {
      std::lock_guard l(state_->mutex);
      ++state_->opens;
      state_->device = device;
      stop_ = false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }
  bool close() override {
    {
      std::lock_guard l(state_->mutex);
      stop_ = true;
      state_->playing = false;
    }
    state_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
    return true;
  }
  bool write(const uint8_t* data, size_t bytes) override {
    const uint8_t silence = format.isUnsigned() ? 0x80 : 0;
    const bool silent = std::all_of(data, data + bytes, [&](uint8_t b) { return b == silence; });
    {
      std::lock_guard l(state_->mutex);
      if (static_cast<int>(state_->inFlight()) >= bufferCount) ++state_->overruns;
      state_->writes.push_back({bytes, silent});
      state_->maxInFlight = std::max(state_->maxInFlight, static_cast<int>(state_->inFlight()));
    }
    state_->changed.notify_all();
    return true;
  }
  bool play() override {
    {
      std::lock_guard l(state_->mutex);
      state_->playing = true;
    }
    state_->changed.notify_all();
    return true;
  }
  void pause(bool p) override {
    {
      std::lock_guard l(state_->mutex);
      state_->paused = p;
    }
    state_->changed.notify_all();
  }
  bool flush() override {
    std::unique_lock l(state_->mutex);
    if (!state_->dropOnFlush) return true;
    const size_t n = state_->inFlight();
    state_->dropped += n;
    l.unlock();
    if (n) freeBuffers->release(static_cast<int>(n));
    return true;
  }
  int waitForFreeBuffer(int headBytes, int timeoutMs) override {
    {
      std::lock_guard l(state_->mutex);
      ++state_->waiters;
    }
    state_->changed.notify_all();
    const int n = AudioBackend::waitForFreeBuffer(headBytes, timeoutMs);
    {
      std::lock_guard l(state_->mutex);
      --state_->waiters;
    }
    return n;
  }
  bool setVolume(float v) override {
    std::lock_guard l(state_->mutex);
    state_->volume = v;
    return true;
  }

 private:
  // Finishes the oldest written buffer once its samples have played, on an absolute schedule.
  void run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock l(state_->mutex);
    Clock::time_point playhead = Clock::now();
    for (;;) {
      const auto ready = [&] { return stop_ || (state_->playing && !state_->paused && state_->inFlight() > 0); };
      if (!ready()) {
        state_->changed.wait(l, ready);
        // Idle until now: the next buffer starts now. Otherwise it starts where the last one ended, so a late
        // wake-up does not slow the device down.
        playhead = Clock::now();
      }
      if (stop_) return;
      const size_t index = state_->finished + state_->dropped;
      const double seconds = format.durationForBytes(state_->writes[index].bytes);
      const Clock::time_point due = playhead + std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
      if (state_->changed.wait_until(l, due, [&] { return stop_ || state_->paused; })) {
        if (stop_) return;
        continue;  // paused mid-buffer: it plays again from the start when resumed
      }
      if (state_->finished + state_->dropped != index) continue;  // a flush took it meanwhile
      playhead = due;
      ++state_->finished;
      state_->finishedAt.push_back(due);
      l.unlock();
      freeBuffers->release(1);
      state_->changed.notify_all();
      l.lock();
    }
  }

  std::shared_ptr<SimState> state_;
  std::thread thread_;
  bool stop_ = false;  // state_->mutex
};

// What RestrictedBackend accepts; read by its factory when the renderer creates one.
struct Restriction {
  std::set<uint16_t> sampleFormats;
  int maxChannels = 2;
  bool deviceVolume = true;  // supports DeviceFeature::Volume, accepting volumes up to 1.0
};

class RestrictedBackend final : public audio::AudioBackend {
 public:
  static inline Restriction next;
  static inline std::atomic<float> deviceVolume{1.0f};
  RestrictedBackend() : rules_(next) { supportedFeatures = rules_.deviceVolume ? audio::kDeviceFeatureVolume : 0; }
  const char* name() const override { return "restricted"; }
  bool isSupported(const AudioFormat::ChannelMap& map) const override { return map.count() <= rules_.maxChannels; }
  bool isSupported(AudioFormat::SampleFormat f) const override { return rules_.sampleFormats.count(f) != 0; }
  bool isSupported(const AudioFormat& f) const override {
    return isSupported(f.sampleFormat()) && isSupported(f.channelMap());
  }
  int waitForFreeBuffer(int, int) override { return 1; }
  bool setVolume(float v) override {
    if (v > 1.0f) return false;
    deviceVolume = v;
    return true;
  }

 private:
  Restriction rules_;
};

// Registers "sim" (a device reporting to the returned state) and "restricted"; the state is the one every
// "sim" made from now on reports to. testProcessor: TestAudioProcessor becomes the default processor.
inline std::shared_ptr<SimState> registerTestBackends(bool testProcessor = true) {
  if (testProcessor) useTestAudioProcessor();
  abi::AudioRenderer::backendsAvailable();
  auto state = std::make_shared<SimState>();
  audio::registerAudioBackend("sim", [state] { return new SimulatedDevice(state); });
  audio::registerAudioBackend("restricted", [] { return new RestrictedBackend; });
  return state;
}

}  // namespace zel::test
