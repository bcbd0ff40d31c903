// Playing a clip to its end through a MediaControlPush, for the playback benchmarks: the audio renderer on a
// named back-end, the caller's presentation callback, prepare(0) and running until the end of the video
// stream reaches the callback. Also the "--seconds N" option of those benchmarks. Linux (the tools).
//
// Threads: the calling thread drives the controller and runs the hooks; the callback runs on the
// controller's video path.
#pragma once

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "player/media_control_push.h"
#include "tests/player/media_control_probe.h"
#include "tests/player/playback_clip.h"

namespace zel::bench {

// The value of "--seconds N" (a positive whole number), else fallback.
inline int secondsOption(int argc, char** argv, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) {
      const int n = std::atoi(argv[i + 1]);
      if (n > 0) return n;
    }
  return fallback;
}

struct PlaybackRun {
  bool ended = false;  // the end of the video stream was presented before the deadline
  double wallSeconds = 0;
  int decoderDrops = 0;  // pictures the decoders dropped at the controller's request
};

// What a benchmark adds to a run, on the calling thread: before the prepare (the media is set, the
// tracks chosen), right after setState(Running), and every 2 ms while the clip plays.
struct PlaybackHooks {
  std::function<void(MediaControlPush&)> beforePrepare;
  std::function<void(MediaControlPush&)> running;
  std::function<void(MediaControlPush&)> poll;
};

// Plays clip from 0 until its end was presented (or limit passed); present sees every frame first.
// renderer may be null (no audio output); the controller owns it and deletes it before returning.
inline PlaybackRun playToEnd(const std::string& clip, abi::AudioRenderer* renderer,
                             const MediaControl::PresentCallback& present, std::chrono::seconds limit,
                             const PlaybackHooks& hooks = {}) {
  PlaybackRun run;
  std::atomic<bool> ended{false};
  std::atomic<bool> prepared{false};
  {
    MediaControlPush controller;
    if (renderer) controller.addAudioRenderer(renderer);
    controller.onPresent([&](const abi::VideoFrame& frame, abi::RenderStatistics* statistics) {
      const double took = present(frame, statistics);
      if (!frame.isValid() && frame.timestamp() == DBL_MAX) ended = true;
      return took;
    });
    controller.setMedia(clip);
    // A reader decodes only the tracks it is given.
    controller.setActiveTracks(abi::MediaType::Video, {0});
    controller.setActiveTracks(abi::MediaType::Audio, {0});
    if (hooks.beforePrepare) hooks.beforePrepare(controller);
    controller.prepare(
        0,
        [&](int64_t, bool*) {
          prepared = true;
          return true;
        },
        abi::SeekFlag::Default);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + limit;
    while (!prepared && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The reader commits its pause after the prepare callback; a resume before that would be lost.
    controller.waitFor(abi::State::Paused, static_cast<int>(limit.count()) * 1000);
    const auto running = std::chrono::steady_clock::now();
    controller.setState(abi::State::Running);
    if (hooks.running) hooks.running(controller);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(hooks.poll ? 2 : 5));
      if (hooks.poll) hooks.poll(controller);
    }
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - running).count();
    run.ended = ended;
    run.decoderDrops = MediaControlPushProbe::decoderDrops(controller);
    controller.setState(abi::State::Stopped);
  }
  return run;
}

}  // namespace zel::bench
