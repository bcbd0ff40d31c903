// The answers of a Player's bitrate switches while it plays a clip the ffmpeg tool makes: every switch is
// answered exactly once (an impossible or superseded one with false), all of them before the destructor
// returns, and none afterwards.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/media_tool.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/player/playback_clip.h"
#include "zel/player.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::Player;
using abi::State;

constexpr auto kDeadline = std::chrono::seconds(60);

// What the switch callbacks of one player heard; outlives the player.
struct Answers {
  explicit Answers(size_t n) : calls(n), falses(n) {}
  std::vector<std::atomic<int>> calls;
  std::vector<std::atomic<int>> falses;
  std::atomic<bool> destroyed{false};  // the destructor has returned
  std::atomic<int> late{0};

  Player::SwitchCallback callback(size_t i, const std::shared_ptr<Answers>& self) {
    return [self, i](bool done) {
      if (self->destroyed) ++self->late;
      ++self->calls[i];
      if (!done) ++self->falses[i];
    };
  }
};

class PlayerSwitchAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::mediaToolsAvailable() || !ffmpeg::test::ffmpegInstalled())
      GTEST_SKIP() << "needs the ffmpeg tool and FFmpeg";
    clip_ = test::playbackClip({});
    ASSERT_FALSE(clip_.empty()) << "the ffmpeg tool could not make the clip";
  }

  // A player playing the clip.
  std::unique_ptr<Player> playing() {
    auto p = std::make_unique<Player>();
    p->setAudioBackends({"null"});
    p->setMedia(clip_.c_str());
    auto prepared = std::make_shared<std::atomic<int>>(0);
    p->prepare(0, [prepared](int64_t, bool*) {
      ++*prepared;
      return true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return *prepared > 0 && abi::test(p->mediaStatus(), MediaStatus::Prepared); },
                                kDeadline));
    p->set(State::Running);
    return p;
  }

  std::string clip_;
};

// Overlapping switches (and two impossible ones), then the player is deleted at once: each callback has
// been called exactly once when the destructor returns, and none is called later. Several rounds, as the
// late answers came from threads that happened to be slow.
TEST_F(PlayerSwitchAnswer, OverlappingSwitchesAreAllAnsweredBeforeTheDestructorReturns) {
  test::Watchdog watchdog(std::chrono::seconds(240), "overlapping switches and delete");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Player> p = playing();
    auto answers = std::make_shared<Answers>(8);
    for (size_t i = 0; i < 5; ++i) p->switchBitrate(clip_.c_str(), round * 100, answers->callback(i, answers));
    p->switchBitrate(nullptr, 0, answers->callback(5, answers));
    p->switchBitrate("", 0, answers->callback(6, answers));
    EXPECT_TRUE(p->switchBitrateSingleConnection(clip_.c_str(), answers->callback(7, answers)));
    p.reset();
    answers->destroyed = true;
    for (size_t i = 0; i < answers->calls.size(); ++i) EXPECT_EQ(answers->calls[i].load(), 1) << i;
    EXPECT_EQ(answers->falses[5].load(), 1);  // no url
    EXPECT_EQ(answers->falses[6].load(), 1);
    EXPECT_FALSE(test::waitUntil([&] { return answers->late > 0; }, std::chrono::milliseconds(200)));
  }
}

// A switch superseded by a later one hears false at once (without waiting for the destructor); a
// single-connection switch followed by a gapless one likewise. The later switch has its own answer.
TEST_F(PlayerSwitchAnswer, ASupersededSwitchHearsFalseAtOnce) {
  test::Watchdog watchdog(std::chrono::seconds(120), "superseded switches");
  for (bool singleConnectionFirst : {false, true}) {
    SCOPED_TRACE(singleConnectionFirst ? "single connection, then gapless" : "gapless, then gapless");
    std::unique_ptr<Player> p = playing();
    auto answers = std::make_shared<Answers>(2);
    if (singleConnectionFirst)
      EXPECT_TRUE(p->switchBitrateSingleConnection(clip_.c_str(), answers->callback(0, answers)));
    else
      p->switchBitrate(clip_.c_str(), 60000, answers->callback(0, answers));  // a target never reached
    p->switchBitrate(clip_.c_str(), 0, answers->callback(1, answers));
    ASSERT_TRUE(test::waitUntil([&] { return answers->calls[0] > 0; }, kDeadline));
    EXPECT_EQ(answers->falses[0].load(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return answers->calls[1] > 0; }, kDeadline));
    p.reset();
    EXPECT_EQ(answers->calls[0].load(), 1);
    EXPECT_EQ(answers->calls[1].load(), 1);
  }
}

}  // namespace
}  // namespace zel

#endif
