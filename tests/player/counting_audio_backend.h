// A renderer over a back-end that plays nothing at once and counts the flushes and resumes the controller
// sends, for the controller tests.
//
// Threads: the counts are atomics; any thread.
// Ownership: openCountingRenderer hands a new renderer to the caller (usually given on to a controller).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "audio/audio_backend.h"
#include "tests/audio/audio_test_support.h"
#include "zel/audio_renderer.h"

namespace zel::test {

// A back-end that plays nothing and counts the controls the controller sends.
struct DeviceCounts {
  std::atomic<int> flushes{0};
  std::atomic<int> resumes{0};
};

inline DeviceCounts& deviceCounts() {
  static DeviceCounts counts;
  return counts;
}

class CountingBackend final : public audio::AudioBackend {
 public:
  CountingBackend() {
    freeBuffers.reset();
    supportedFeatures = 0;
  }
  const char* name() const override { return "ControllerCounting"; }
  bool isSupported(const abi::AudioFormat&) const override { return true; }
  using AudioBackend::isSupported;
  int waitForFreeBuffer(int, int) override { return 1; }
  void wakeWriter() override {}
  void resetFreeBuffers(bool) override {}
  bool flush() override {
    ++deviceCounts().flushes;
    return true;
  }
  void pause(bool paused) override {
    if (!paused) ++deviceCounts().resumes;
  }
};

// A renderer on the counting back-end, not yet opened (the first setFormat opens it).
inline abi::AudioRenderer* countingRenderer() {
  static std::once_flag once;
  std::call_once(once, [] {
    audio::registerAudioBackend("ControllerCounting", [] { return new CountingBackend; });
    // After the built-in processors: used only where none of them can be made (no FFmpeg beside the
    // Windows program).
    abi::FrameProcessor<abi::AudioFrame>::registerOnce("ControllerTest", [] { return new TestAudioProcessor; });
  });
  auto* r = new abi::AudioRenderer();
  r->setBackends({"ControllerCounting"});
  return r;
}

// A renderer opened on the counting back-end.
inline abi::AudioRenderer* openCountingRenderer() {
  abi::AudioRenderer* r = countingRenderer();
  abi::AudioFormat format;
  format.setSampleFormat(abi::AudioFormat::S16);
  format.setChannels(2);
  format.setSampleRate(48000);
  r->setFormat(format);
  EXPECT_TRUE(r->isReady());
  return r;
}

}  // namespace zel::test
