// Playing a clip to its end through a MediaControlPush, for the playback benchmarks: the audio renderer on a
// named back-end, the caller's presentation callback, prepare(0) and running until the end of the video
// stream reaches the callback. Also the "--seconds N" option of those benchmarks. Linux (the tools).
//
// Threads: the calling thread drives the controller; the callback runs on the controller's video path.
#pragma once

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "player/media_control_push.h"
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
};

// Plays clip from 0 until its end was presented (or limit passed); present sees every frame first.
// renderer may be null (no audio output); the controller owns it and deletes it before returning.
inline PlaybackRun playToEnd(const std::string& clip, abi::AudioRenderer* renderer,
                             const MediaControl::PresentCallback& present, std::chrono::seconds limit) {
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
    while (!ended && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - running).count();
    run.ended = ended;
    controller.setState(abi::State::Stopped);
  }
  return run;
}

}  // namespace zel::bench
