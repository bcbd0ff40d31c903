// Audio renderer figures:
//   timestamp() jitter: the standard deviation of (timestamp - wall clock), the constant offset removed, over
//   a 10 s stream played on a simulated device that finishes buffers at the format's rate, per filter kind
//   (the five streams play at once, one device each);
//   play() cost per second of 48 kHz stereo audio on the null device (which never waits, so the time is the
//   calling thread's work), with the default processor when one can be made and with a copying one.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/audio_test_support.h"
#include "zel/audio_renderer.h"
#include "zel/global_option.h"

namespace {

using zel::abi::AudioFormat;
using zel::abi::AudioRenderer;
using Clock = std::chrono::steady_clock;

const AudioFormat kStereo(AudioFormat::S16, 2, 48000);

double playCostUsPerSecond(const char* label) {
  AudioRenderer renderer;
  renderer.setBackends({"null"});
  if (renderer.setFormat(kStereo) != kStereo) {
    std::printf("play cost (%s): the renderer does not open\n", label);
    return 0;
  }
  constexpr int kSeconds = 60;
  constexpr int kFrame = 480;  // 10 ms
  zel::abi::AudioFrame frame = zel::test::makeFrame(kStereo, kFrame, 0.0);
  const auto start = Clock::now();
  for (int i = 0; i < kSeconds * 100; ++i) {
    frame.setTimestamp(i * 0.01);
    renderer.play(frame);
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSeconds;
  std::printf("play cost (%s): %.1f us per second of 48 kHz stereo s16 (10 ms frames)\n", label, us);
  return us;
}

struct JitterRun {
  std::string filter;
  std::unique_ptr<AudioRenderer> renderer;
  std::vector<double> differenceMs;
};

}  // namespace

int main() {
  if (auto probe = zel::abi::FrameProcessor<zel::abi::AudioFrame>::create(nullptr);
      dynamic_cast<zel::abi::AudioProcessor*>(probe.get())) {
    probe.reset();
    playCostUsPerSecond("default processor");
  }
  zel::test::registerTestBackends();
  playCostUsPerSecond("copying test processor");

  std::vector<JitterRun> runs;
  for (const char* filter : {"none", "slew", "ewma", "pll", "kalman"}) {
    zel::abi::SetGlobalOption("audio.clock_smooth", std::string(filter));
    // A device of its own for each stream.
    const std::string device = std::string("sim-") + filter;
    auto state = std::make_shared<zel::test::SimState>();
    zel::audio::registerAudioBackend(device, [state] { return new zel::test::SimulatedDevice(state); });
    JitterRun run{filter, std::make_unique<AudioRenderer>(), {}};
    run.renderer->setBackends({device});
    if (run.renderer->setFormat(kStereo) != kStereo) return 1;
    runs.push_back(std::move(run));
  }
  std::vector<std::thread> threads;
  for (JitterRun& run : runs) {
    threads.emplace_back([&run] {
      std::atomic<bool> done{false};
      std::thread clock([&] {
        const auto start = Clock::now();
        while (!done) {
          const int64_t ts = run.renderer->timestamp();
          const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          if (ts > 200) run.differenceMs.push_back(static_cast<double>(ts) - wall);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
      for (int i = 0; i < 1000; ++i) run.renderer->play(zel::test::makeFrame(kStereo, 480, i * 0.01));
      done = true;
      clock.join();
    });
  }
  for (auto& t : threads) t.join();
  for (const JitterRun& run : runs) {
    double mean = 0;
    for (double d : run.differenceMs) mean += d;
    mean /= static_cast<double>(std::max<size_t>(1, run.differenceMs.size()));
    double var = 0;
    for (double d : run.differenceMs) var += (d - mean) * (d - mean);
    var /= static_cast<double>(std::max<size_t>(1, run.differenceMs.size()));
    std::printf("timestamp jitter, filter %-6s: %.2f ms standard deviation over %zu samples of a 10 s stream\n",
                run.filter.c_str(), std::sqrt(var), run.differenceMs.size());
  }
  return 0;
}
