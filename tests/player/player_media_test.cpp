// A Player playing clips that the ffmpeg tool makes, on the system's FFmpeg: by url, by its bytes fed
// through appendBuffer ("stream:" in stream and pipe mode), through an open file descriptor, with a
// decoder list naming a plug-in that does not exist, and seeking each time its input ends. Each playback
// is real time on a simulated sound card.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/fd_io.h"
#include "support/log_capture.h"
#include "support/media_tool.h"
#include "support/player_start.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/audio/audio_test_support.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/player/playback_clip.h"
#include "zel/player.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::MediaType;
using abi::Player;
using abi::SeekFlag;
using abi::State;

constexpr auto kPlaybackDeadline = std::chrono::seconds(90);

// What a player showed: the pictures handed to the application's frame callback and the highest position.
struct Watch {
  std::atomic<int> pictures{0};
  std::atomic<bool> ended{false};
  std::atomic<int64_t> lastPosition{0};
};

class PlayerMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::mediaToolsAvailable() || !ffmpeg::test::ffmpegInstalled())
      GTEST_SKIP() << "needs the ffmpeg tool and FFmpeg";
    sim_ = test::registerTestBackends(false);
    clip_ = test::playbackClip({});
    ASSERT_FALSE(clip_.empty()) << "the ffmpeg tool could not make the clip";
  }

  // The clip with its index first, as a stream must have it (the pictures and sound are the same bytes).
  std::string streamableClip() {
    const std::string path = clip_.substr(0, clip_.size() - 4) + "_faststart.mp4";
    if (!std::ifstream(path).good()) {
      const std::string part = path + "." + std::to_string(::getpid());
      EXPECT_TRUE(ffmpeg::test::runCommand("ffmpeg -nostdin -v error -y -i '" + clip_ +
                                           "' -c copy -movflags +faststart -f mp4 '" + part + "' && mv '" + part + "' '" +
                                           path + "'"));
    }
    return path;
  }

  static std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Watches p, prepares it at 0 and runs it.
  void start(Player& p, Watch& w) {
    p.setAudioBackends({"sim"});
    p.onFrame(Player::VideoFrameCallback([&w](abi::VideoFrame& frame, int) {
      if (frame.isValid()) ++w.pictures;
      return 0;
    }));
    p.onMediaStatusChanged([&w](MediaStatus s) {
      if (abi::test(s, MediaStatus::End)) w.ended = true;
      return true;
    });
    ASSERT_TRUE(test::prepareAndRun(p, kPlaybackDeadline));
  }

  // Waits for the end of the media and of its playback, sampling the position meanwhile.
  void expectPlaysToEnd(Player& p, Watch& w) {
    ASSERT_TRUE(test::waitUntil(
        [&] {
          w.lastPosition = std::max(w.lastPosition.load(), p.position());
          return w.ended.load() && p.state() == State::Stopped;
        },
        kPlaybackDeadline))
        << w.pictures << " pictures, no end";
    EXPECT_GE(w.pictures.load(), 245);
    EXPECT_GE(w.lastPosition.load(), 9000);
  }

  std::shared_ptr<test::SimState> sim_;
  std::string clip_;
};

// The buffered ranges are the packet cache's: a file read without one has none while its packet queues hold
// seconds (buffered), and with a cache for its scheme the one range holds what was read from the start.
TEST_F(PlayerMedia, BufferedRangesComeFromThePacketCache) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "packet cache for file:" : "no packet cache");
    Player p;
    Watch w;
    if (cached) {
      p.setProperty("demux.buffer.ranges", "4");
      p.setProperty("demux.buffer.protocols", "file");
    }
    p.setMedia((cached ? "file:" + clip_ : clip_).c_str());
    ASSERT_NO_FATAL_FAILURE(start(p, w));
    int64_t buffered = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (buffered = p.buffered()) >= 1000; }, kPlaybackDeadline)) << buffered;
    const std::vector<abi::TimeRange> ranges = p.bufferedTimeRanges();
    if (!cached) {
      EXPECT_TRUE(ranges.empty()) << ranges.size() << " ranges";
      continue;
    }
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_LE(ranges[0].start, 100);
    // Read at least as far as what was queued ahead of the position (one packet's rounding aside).
    EXPECT_GE(ranges[0].end, buffered - 100);
  }
}

TEST_F(PlayerMedia, ClipPlaysToEnd) {
  Player p;
  Watch w;
  p.setMedia(clip_.c_str());
  ASSERT_NO_FATAL_FAILURE(start(p, w));
  expectPlaysToEnd(p, w);
  std::lock_guard lock(sim_->mutex);
  EXPECT_GT(sim_->finished, 0u);
}

TEST_F(PlayerMedia, ClipBytesFedThroughAStreamPlayToEndInBothModes) {
  const std::vector<uint8_t> bytes = bytesOf(streamableClip());
  ASSERT_GT(bytes.size(), 100000u);
  for (const char* socket : {"0", "1"}) {
    SCOPED_TRACE(std::string("stream.socket ") + socket);
    Player p;
    Watch w;
    p.set("stream.socket", socket);
    p.setMedia("stream:clip");
    // Fed from a thread of its own: a pipe holds only part of the clip until the readers take it.
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
      constexpr size_t kPart = 64 * 1024;
      bool ok = true;
      for (size_t at = 0; at < bytes.size() && ok; at += kPart)
        ok = p.appendBuffer(bytes.data() + at, std::min(kPart, bytes.size() - at));
      EXPECT_TRUE(ok);
      EXPECT_TRUE(p.appendBuffer(nullptr, 0, 1));  // the end of the stream
      fed = true;
    });
    ASSERT_NO_FATAL_FAILURE(start(p, w));
    expectPlaysToEnd(p, w);
    p.set(State::Stopped);  // a feeder still waiting for room gives up
    feeder.join();
    EXPECT_TRUE(fed.load());
  }
}

// The application closes its stream media while the readers of its load open it, and sets it again
// while they close it: the player and the readers open and close that one io one at a time, and each
// new stream takes the application's bytes.
TEST_F(PlayerMedia, StreamMediaSetWhileTheReadersOpenAndCloseItsIO) {
  const std::vector<uint8_t> bytes = bytesOf(streamableClip());
  ASSERT_GT(bytes.size(), 100000u);
  Player p;
  p.setAudioBackends({"sim"});
  for (int i = 0; i < 12; ++i) {
    p.setMedia("stream:clip");
    EXPECT_TRUE(p.appendBuffer(bytes.data(), 32 * 1024, 1)) << "round " << i;
    p.prepare(0);
    p.setMedia("");
  }
  p.set(State::Stopped);
}

TEST_F(PlayerMedia, OpenFileDescriptorPlaysToEnd) {
  const int fd = test::openReadOnlyFd(streamableClip());
  ASSERT_GE(fd, 0);
  {
    Player p;
    Watch w;
    p.setMedia(("fd:///" + std::to_string(fd)).c_str());
    EXPECT_EQ(p.get("avio.fd"), std::to_string(fd));
    ASSERT_NO_FATAL_FAILURE(start(p, w));
    expectPlaysToEnd(p, w);
  }
  test::closeFd(fd);
}

TEST_F(PlayerMedia, DecoderListWithAMissingPlugInLogsItsLoadAndPlays) {
  test::LogCapture log;
  Player p;
  Watch w;
  p.setDecoders(MediaType::Video, {"Foo:opt=1", "FFmpeg"});
  p.setMedia(clip_.c_str());
  ASSERT_NO_FATAL_FAILURE(start(p, w));
  expectPlaysToEnd(p, w);
  EXPECT_FALSE(log.containing("zel plugin 'zel-foo': (nil)").empty());
}

// Seeks issued each time the readers report the end of a short clip's input while the application's
// frame callback holds the next to last picture (as a loaded machine would hold the decoder), so that the
// video stream is ending as the seek comes: every seek is answered with its target, the picture there is
// shown, and playback goes on to the next end.
TEST_F(PlayerMedia, SeeksAsTheInputEndsAreAnsweredAndShowTheirPictures) {
  const std::string clip = test::playbackClip({.videoSeconds = 2, .audioSeconds = 2, .gop = 10});
  ASSERT_FALSE(clip.empty()) << "the ffmpeg tool could not make the clip";
  constexpr double kHeld = 1.92;
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool holding = true;
  bool held = false;
  int releases = 0;
  std::vector<double> pictures;  // since the last seek
  Player p;
  p.setAudioBackends({"sim"});
  p.onFrame(Player::VideoFrameCallback([&](abi::VideoFrame& frame, int) {
    if (!frame.isValid()) return 0;
    std::unique_lock lock(mutex);
    pictures.push_back(frame.timestamp());
    changed.notify_all();
    if (holding && std::fabs(frame.timestamp() - kHeld) < 1e-3) {
      held = true;
      changed.notify_all();
      const int released = releases;
      changed.wait(lock, [&] { return releases != released; });
      held = false;
    }
    return 0;
  }));
  p.onMediaStatusChanged([&](MediaStatus s) {
    std::lock_guard lock(mutex);
    if (abi::test(s, MediaStatus::End)) ended = true;
    changed.notify_all();
    return true;
  });
  // Lets the held picture go; at the end (and on a failure) nothing is held any more, so that the player
  // can stop.
  const auto release = [&](bool last) {
    std::lock_guard lock(mutex);
    if (last) holding = false;
    ++releases;
    changed.notify_all();
  };
  struct Unhold {
    const std::function<void(bool)> release;
    ~Unhold() { release(true); }
  } unhold{release};
  p.setMedia(clip.c_str());
  ASSERT_TRUE(test::prepareAndRun(p, kPlaybackDeadline));
  std::mt19937 random(64);
  std::uniform_int_distribution<int> picture(5, 40);  // 0.2 s to 1.6 s
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("seek " + std::to_string(i));
    const int64_t target = picture(random) * 40;
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, kPlaybackDeadline, [&] { return ended && held; }))
          << "the input never ended with the picture at " << kHeld << " held";
      ended = false;
      pictures.clear();
    }
    std::atomic<int64_t> answer{INT64_MIN};
    const bool accepted = p.seek(target, SeekFlag::Default, [&](int64_t r) { answer = r; });
    release(false);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(test::waitUntil([&] { return answer != INT64_MIN; }, kPlaybackDeadline))
        << "the seek to " << target << " was never answered";
    EXPECT_EQ(answer.load(), target);
    // Pictures from before the seek lie past 1.8 s.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kPlaybackDeadline, [&] {
      return std::any_of(pictures.begin(), pictures.end(),
                         [&](double t) { return std::fabs(t * 1000 - static_cast<double>(target)) < 1; });
    })) << "the picture at " << target << " was never shown";
  }
}

// A stream whose readers are still opening it (blocked in a read of the stream IO) while the media turns to
// a pipe and back, from two threads: the stream IO is never freed under a reader's run, and each stop or
// restart ends the read it is blocked in.
TEST_F(PlayerMedia, DISABLED_StreamAndPipeModeTakeTurnsUnderOpeningReaders) {
  const std::vector<uint8_t> bytes = bytesOf(streamableClip());
  ASSERT_GT(bytes.size(), 4096u);
  const test::Watchdog watchdog(std::chrono::seconds(120), "stream and pipe mode taking turns");
  Player p;
  p.setAudioBackends({"sim"});
  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int i = 0; i < 8; ++i) {
      p.set("stream.socket", i % 2 ? "1" : "0");
      p.setMedia("stream:clip");
      p.set(State::Running);
    }
    done = true;
  });
  for (int i = 0; !done; ++i) {
    p.setMedia("stream:clip");
    p.appendBuffer(bytes.data(), 4096);  // the header's start: the open reads on for the rest
    p.set(State::Running);
    if (i % 3 == 0) p.prepare(0);
    // A reader holding the stream when the other thread turns to the pipe (or the storm is over).
    test::waitUntil([&] { return done || abi::test(p.mediaStatus(), MediaStatus::Loading); },
                    std::chrono::milliseconds(200));
  }
  other.join();
  p.set(State::Stopped);
}

TEST(PlayerMediaInChild, StreamAndPipeModeTakeTurnsUnderOpeningReaders) {
  const test::ChildResult r =
      test::runTestInChild("PlayerMedia.DISABLED_StreamAndPipeModeTakeTurnsUnderOpeningReaders", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  if (r.output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << "the child skipped";
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zel
#endif
