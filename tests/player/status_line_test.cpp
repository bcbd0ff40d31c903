// The playback status line: its switch, the throttles, the text and where it goes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/format_string.h"
#include "player/status_line.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/start_gate.h"
#include "zel/global_option.h"
#include "zel/log.h"

namespace zel {
namespace {

using abi::LogLevel;

constexpr int64_t kMs = 10'000;  // ticks

// Sets the status level and the log level for one test and puts both back.
class StatusLevel {
 public:
  StatusLevel(int32_t status, LogLevel log) : status_(globalConfig().logStatus.load()), log_(abi::logLevel()) {
    abi::SetGlobalOption("log.status", status);
    abi::setLogLevel(log);
  }
  ~StatusLevel() {
    abi::SetGlobalOption("log.status", status_);
    abi::setLogLevel(log_);
  }

 private:
  int32_t status_;
  LogLevel log_;
};

// A line with its own throttle, a clock the test moves and a writer that keeps what was written.
struct Harness {
  StatusThrottle throttle;
  int64_t ticks = 1'000'000 * kMs;
  std::mutex mutex;
  std::vector<std::string> written;
  StatusLine line{StatusLine::Hooks{[this] { return ticks; },
                                    [this](const std::string& text) {
                                      std::lock_guard lock(mutex);
                                      written.push_back(text);
                                    },
                                    &throttle}};
};

std::string address(const void* p) { return formatString("%p", p); }

StatusSnapshot videoSnapshot(const void* controller) {
  StatusSnapshot s;
  s.controller = controller;
  s.positionMs = 5000;
  s.mediaTime = 5.0;
  s.durationMs = 10000;
  s.frameQueueLength = 1;
  s.bufferedMs = 2500;
  s.bufferedBytes = 102400;
  s.bitRate = 1024000;
  s.frameQueueCapacity = 3;
  s.queuedAtPop = 2;
  s.speed = 0.55f;
  s.lead = -0.02;
  s.tolerance = 0.025;
  s.presentedRate = 25;
  s.largestJitterMs = 1.5;
  s.limiterDrops = 2;
  s.decoderDrops = 2;
  abi::RenderStatistics r;
  r.queued = 2;
  r.dropped = 1;
  r.updateLatency = 3;
  r.drawTime = 2500;
  r.drawTimeMax = 5400;
  r.gpuTime = 800;
  r.gpuTimeMax = 1200;
  r.frameInterval = 16667;
  r.frameIntervalMax = 20000;
  s.statistics = r;
  return s;
}

TEST(StatusLine, ShownOnlyAtItsLevels) {
  struct Case {
    int32_t status;
    LogLevel log;
    bool shown;
  };
  const Case cases[] = {
      {0, LogLevel::All, false}, {0, LogLevel::Info, false}, {1, LogLevel::Debug, false},
      {1, LogLevel::All, true},  {2, LogLevel::Info, true},  {2, LogLevel::Off, true},
      {-1, LogLevel::All, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status) + " log " + std::to_string(static_cast<int>(c.log)));
    StatusLevel level(c.status, c.log);
    EXPECT_EQ(StatusLine::enabled(), c.shown);
    Harness h;
    EXPECT_EQ(h.line.begin(true), c.shown);
    h.ticks += 2000 * kMs;
    EXPECT_EQ(h.line.begin(false), c.shown);
  }
}

TEST(StatusLine, LevelZeroPrintsNothing) {
  StatusLevel level(0, LogLevel::All);
  test::LogCapture log;
  Harness h;
  const StatusSnapshot s = videoSnapshot(&h);
  for (int i = 0; i < 20; ++i) {
    h.ticks += 500 * kMs;
    if (h.line.begin(i % 2 == 0)) h.line.print(s);
  }
  EXPECT_TRUE(h.written.empty());
  EXPECT_TRUE(log.containing(address(&h) + ">").empty());
}

TEST(StatusLine, PlayedTimeAndDuration) {
  struct Case {
    double played;
    int64_t durationMs;
    const char* shown;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {3725.5, 7384000, " 01:02:05.5/02:03:04 "},
      {0.0, 0, " 00:00:00.0/00:00:00 "},
      {0.25, 59999, " 00:00:00.2/00:00:59 "},
      {86399.5, 86400000, " 23:59:59.5/24:00:00 "},
      {nan, -5, " 00:00:00.0/00:00:00 "},  // no time, no duration: zeros instead of undefined casts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    StatusSnapshot s;
    s.mediaTime = c.played;
    s.durationMs = c.durationMs;
    EXPECT_NE(StatusLine::format(s).find(c.shown), std::string::npos) << StatusLine::format(s);
  }
  // An end-of-stream frame's time, and infinities, still give a line.
  for (double t : {DBL_MAX, -DBL_MAX, std::numeric_limits<double>::infinity()}) {
    StatusSnapshot s;
    s.mediaTime = t;
    s.lead = t;
    s.tolerance = t;
    s.presentedRate = 0;
    s.largestJitterMs = t;
    EXPECT_FALSE(StatusLine::format(s).empty());
  }
}

TEST(StatusLine, VideoAndAudioText) {
  int controller = 0;
  const StatusSnapshot video = videoSnapshot(&controller);
  int32_t drops = 0;
  EXPECT_EQ(StatusLine::format(video, &drops),
            address(&controller) +
                ">5000 00:00:05.0/00:00:10 cache 3v 2.5s/100KB 1000KB/s 2 @0.55x |-20|<25ms update 40.0ms pace "
                "1.5ms 60.0fps draw 2/5 +3ms gpu 800/1200us vo-3 vd-2");
  EXPECT_EQ(drops, 3);  // the renderer's and the drop limiter's

  StatusSnapshot late = video;
  late.lead = -0.03;
  late.statistics->gpuTimeMax = 0;
  EXPECT_NE(StatusLine::format(late).find(" |-30|>25ms "), std::string::npos);
  EXPECT_EQ(StatusLine::format(late).find(" gpu "), std::string::npos);

  // An audio call: no sync part, the limiter's drops not counted, the rate when the speed is 1.
  StatusSnapshot audio = video;
  audio.tolerance = 0;
  audio.lead = 0;
  audio.speed = 1.0f;
  audio.rate = 2.0f;
  audio.frameQueueCapacity = 0;
  audio.statistics.reset();
  audio.decoderDrops = 0;
  EXPECT_EQ(StatusLine::format(audio, &drops),
            address(&controller) + ">5000 00:00:05.0/00:00:10 cache 1v 2.5s/100KB 1000KB/s @2.00x");
  EXPECT_EQ(drops, 0);
}

TEST(StatusLine, Throttles) {
  struct Step {
    int64_t atMs;
    bool video;
    bool admitted;
  };
  const Step steps[] = {
      {0, true, true},       {99, true, false},     {100, true, true},
      {150, false, false},   // video played 50 ms ago
      {1099, false, false},  // still within 1 s of the last video line
      {1100, false, true},   {1150, false, false},  // 100 ms since any line
      {1200, false, true},   {1210, true, true},    // video waits only for video
      {1250, false, false},
  };
  StatusThrottle throttle;
  const int64_t base = 123456 * kMs;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.atMs) + (s.video ? " video" : " audio"));
    EXPECT_EQ(throttle.admit(s.video, base + s.atMs * kMs), s.admitted);
  }
}

// Threads of several controllers asking at the same moment: one video line in each window, and an audio
// line only while no video line came in the second before.
TEST(StatusLine, OneOfConcurrentCallsIsAdmitted) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 50;
  StatusThrottle throttle;
  std::vector<int> video(kRounds, 0);
  std::vector<int> audio(kRounds, 0);
  std::mutex mutex;
  test::StartGate gate(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool isVideo = t % 2 == 0;
      gate.arriveAndWait();
      for (int round = 0; round < kRounds; ++round) {
        const int64_t at = (round * 2000 + (isVideo ? 0 : 1500)) * kMs;
        if (throttle.admit(isVideo, at)) {
          std::lock_guard lock(mutex);
          ++(isVideo ? video : audio)[round];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The first video thread in a round is always due; the others see its line. An audio thread that
    // comes after a video thread of the next round is not due.
    EXPECT_EQ(video[round], 1);
    EXPECT_LE(audio[round], 1);
  }
}

TEST(StatusLine, NewOutputDropsGoToTheLog) {
  test::LogCapture log;
  Harness h;
  StatusSnapshot s = videoSnapshot(&h);
  s.limiterDrops = 0;
  const std::string prefix = address(&h) + ">";
  struct Step {
    int32_t rendererDrops;
    bool logged;
  };
  const Step steps[] = {{0, false}, {1, true}, {1, false}, {3, true}, {0, false}, {2, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rendererDrops);
    s.statistics->dropped = step.rendererDrops;
    const size_t writtenBefore = h.written.size();
    log.clear();
    h.line.print(s);
    const auto lines = log.containing(prefix);
    if (step.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].first, LogLevel::Debug);
      EXPECT_EQ(lines[0].second.rfind(StatusLine::format(s), 0), 0u) << lines[0].second;  // the line as it is
      EXPECT_EQ(h.written.size(), writtenBefore);
    } else {
      EXPECT_TRUE(lines.empty());
      ASSERT_EQ(h.written.size(), writtenBefore + 1);
      EXPECT_EQ(h.written.back(), StatusLine::format(s) + StatusLine::ending());
    }
  }
}

TEST(StatusLine, StandardOutputForm) {
  int controller = 0;
  StatusSnapshot s = videoSnapshot(&controller);
  s.statistics->dropped = 0;
  s.limiterDrops = 0;
  StatusLine line;
  testing::internal::CaptureStdout();
  line.print(s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, StatusLine::format(s) + "\r");  // the new-line option is off in this process
}

TEST(StatusLine, DurationFollowsGrowingMedia) {
  EXPECT_EQ(StatusLine::shownDurationMs(10000, 12000, 9.9, -1), 10000);
  EXPECT_EQ(StatusLine::shownDurationMs(10000, 12000, 10.0, -1), 12000);
  EXPECT_EQ(StatusLine::shownDurationMs(10000, 12000, -1, 10.5), 12000);
  EXPECT_EQ(StatusLine::shownDurationMs(0, 5000, -1, -1), 0);  // nothing played yet
  EXPECT_EQ(StatusLine::shownDurationMs(0, 5000, 0, -1), 5000);
}

// ZEL_LOG_STATUS from the environment, and the new-line option read at the first line of the process.
TEST(StatusLine, EnvironmentLevelAndNewLineEnding) {
  const test::ChildResult r =
      test::runTestInChild("StatusLineChild.DISABLED_PrintsWithNewLine", {{"ZEL_LOG_STATUS", "2"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::childValue(r.output, "enabled"), "1");
  const std::string tail = "|-20|<25ms update 40.0ms pace 1.5ms 60.0fps draw 2/5 +3ms gpu 800/1200us vd-2";
  const size_t at = r.output.find(tail);
  ASSERT_NE(at, std::string::npos) << r.output;
  // A new line ("\r\n" where standard output is a text stream), not the carriage return alone.
  const std::string ending = r.output.substr(at + tail.size(), 2);
  EXPECT_TRUE(ending[0] == '\n' || ending == "\r\n") << r.output;
}

TEST(StatusLineChild, DISABLED_PrintsWithNewLine) {
  abi::SetGlobalOption("log.status_new_line", int32_t(1));
  test::printChildValue("enabled", StatusLine::enabled() ? "1" : "0");
  int controller = 0;
  StatusSnapshot s = videoSnapshot(&controller);
  s.statistics->dropped = 0;
  s.limiterDrops = 0;
  StatusLine line;
  if (line.begin(true)) line.print(s);
}

}  // namespace
}  // namespace zel
