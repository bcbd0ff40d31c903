// The lateness control after each presented frame: decoder drop levels, the audio speed and the gate
// that decides whether the control runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "player/pacing/adaptive_sync.h"
#include "player/pacing/decoder_drop.h"

namespace zel {
namespace {

constexpr double kTolerance = 1.0 / 240;
constexpr int64_t kFrameNs = 40'000'000;  // 25 fps
constexpr int64_t kStartNs = 1'000'000'000;
// The speed stops moving once a step would be below half the smallest step (0.002 at rate 1).
constexpr double kSettled = 0.001;

DecoderDropGate openGate() {
  DecoderDropGate g;
  g.audioRendererCurrent = true;
  g.running = true;
  g.seekPending = false;
  g.videoStarted = true;
  g.audioTime = 1.0;
  return g;
}

AdaptiveSyncSettings speedOn(int32_t maxLevel = 0) {
  AdaptiveSyncSettings s;
  s.speedEnabled = true;
  s.lowFactor = 0.1f;
  s.highFactor = 1.0f;
  s.maxDropLevel = maxLevel;
  return s;
}

// A controller's view: the adaptive state, the level it sent and what it sent, frame by frame.
struct Playback {
  AdaptiveSync adaptive;
  int32_t sentLevel = 0;
  int64_t now = kStartNs;
  std::vector<std::string> sent;
  int speedCalls = 0;

  DecoderDropDecision frame(double late, float rate, const AdaptiveSyncSettings& settings,
                            const DecoderDropGate& gate = openGate()) {
    now += kFrameNs;
    const DecoderDropDecision d = decideDecoderDrop(gate, adaptive, sentLevel, -late, kTolerance, rate, settings, now);
    if (d.text) sent.emplace_back(d.text);
    if (d.applySpeed) ++speedCalls;
    sentLevel = d.sentLevel;
    return d;
  }
};

TEST(DecoderDrop, LevelTexts) {
  EXPECT_STREQ(decoderDropText(0), "drop=auto");
  EXPECT_STREQ(decoderDropText(1), "drop=nonref");
  EXPECT_STREQ(decoderDropText(2), "drop=noni");
  EXPECT_EQ(decoderDropText(3), nullptr);
  EXPECT_EQ(decoderDropText(-1), nullptr);
  EXPECT_STREQ(decoderDropRestoreText(2), "drop=auto");
  EXPECT_STREQ(decoderDropRestoreText(1), "drop=auto");
  EXPECT_EQ(decoderDropRestoreText(0), nullptr);
}

TEST(DecoderDrop, DefaultSettingsNeverSendAnything) {
  Playback p;
  const AdaptiveSyncSettings defaults;
  for (double late : {0.0, 0.5, 1.0, 2.0, 3.0, 5.0, 8.0, 13.0, 0.2, 0.0, -0.5})
    for (int repeat = 0; repeat < 5; ++repeat) p.frame(late, 1.0f, defaults);
  EXPECT_TRUE(p.sent.empty());
  EXPECT_EQ(p.speedCalls, 0);
  EXPECT_EQ(p.adaptive.level, 0);
  EXPECT_FLOAT_EQ(p.adaptive.speed, 1.0f);
}

// Rate 3.0 allows level 2 whatever the settings say. With h = 1/240 s: T = 0.267 s, the level threshold
// max(3T, 0.3) = 0.8 s and the way back below 0.4 T = 0.107 s.
TEST(DecoderDrop, RateThreeWalksZeroOneTwoZero) {
  struct Row {
    double late;
    int32_t level;
    const char* sent;  // text sent at this frame, or null
  };
  const std::vector<Row> rows = {
      {0.5, 0, nullptr},           // late, below the threshold
      {1.0, 1, "drop=nonref"},     // late count 1
      {1.1, 1, nullptr},           // 2
      {1.1, 1, nullptr},           // not later than the previous one by h: 1
      {1.2, 1, nullptr},           // 2
      {1.3, 2, "drop=noni"},       // 3: the highest level, the count starts again
      {1.3, 2, nullptr},           // the level stays while late
      {0.5, 2, nullptr},           // between the two thresholds: still stays
      {0.11, 2, nullptr},          // just above 0.4 T
      {0.1, 0, "drop=auto"},       // below 0.4 T
      {0.1, 0, nullptr},
  };
  Playback p;
  const AdaptiveSyncSettings defaults;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i) + " late " + std::to_string(rows[i].late));
    const size_t before = p.sent.size();
    const DecoderDropDecision d = p.frame(rows[i].late, 3.0f, defaults);
    EXPECT_EQ(p.adaptive.level, rows[i].level);
    EXPECT_EQ(d.sentLevel, rows[i].level);
    if (rows[i].sent) {
      ASSERT_EQ(p.sent.size(), before + 1);
      EXPECT_EQ(p.sent.back(), rows[i].sent);
    } else {
      EXPECT_EQ(p.sent.size(), before);
    }
    EXPECT_FALSE(d.applySpeed);  // never at rate 3
  }
}

TEST(DecoderDrop, ConfiguredLevelOneStaysAtOne) {
  AdaptiveSyncSettings s;
  s.maxDropLevel = 1;
  Playback p;
  for (double late : {1.0, 1.1, 1.2, 1.3, 1.4, 1.5}) p.frame(late, 1.0f, s);
  EXPECT_EQ(p.sent, std::vector<std::string>{"drop=nonref"});
  p.frame(0.0, 1.0f, s);
  EXPECT_EQ(p.sent.back(), "drop=auto");
}

// Frames far behind under adaptive speed, with a drop level allowed: the speed stays at the rate while the
// decoder can still drop more, and falls once the late count at the highest level reaches 3.
TEST(AdaptiveSpeed, LowersOnlyOnceDroppingIsExhausted) {
  Playback p;
  const AdaptiveSyncSettings s = speedOn(1);
  p.frame(1.0, 1.0f, s);  // level 1 at once, late count 1
  p.frame(1.1, 1.0f, s);  // 2
  EXPECT_FLOAT_EQ(p.adaptive.speed, 1.0f);
  EXPECT_EQ(p.speedCalls, 0);
  const DecoderDropDecision d = p.frame(1.2, 1.0f, s);  // 3: exhausted
  EXPECT_TRUE(d.applySpeed);
  EXPECT_LT(d.speed, 1.0f);
  EXPECT_EQ(p.adaptive.level, 1);
}

// Adaptive speed on, factors 0.1 and 1.0, rate 1.0, no drop level, h = 1/240 s. Frames 0.28 s late aim at
// 0.55 (half the way while lateness does not grow); at 0.3 s or more the aim is the lower factor.
TEST(AdaptiveSpeed, TargetAndStepsWhileLate) {
  struct Row {
    double late;
    float target;
  };
  for (const Row& row : {Row{0.28, 0.55f}, Row{0.30, 0.1f}, Row{0.5, 0.1f}, Row{2.0, 0.1f}}) {
    SCOPED_TRACE("late " + std::to_string(row.late));
    Playback p;
    const AdaptiveSyncSettings s = speedOn();
    const double G = row.late / 0.15;
    const double Z = std::clamp(G, 1.0, 8.0);
    float previous = p.adaptive.speed;
    for (int i = 0; i < 200; ++i) {
      const int64_t lastChange = p.adaptive.changedNs;
      const DecoderDropDecision d = p.frame(row.late, 1.0f, s);
      const double J = lastChange == 0 ? 1.0 / 30 : std::clamp((p.now - lastChange) / 1e9, 1.0 / 120, 0.5);
      const double downStep = std::max(0.12 * J * 30 * Z, 0.002);
      EXPECT_LE(d.speed, previous);
      EXPECT_LE(previous - d.speed, downStep + 1e-6);
      EXPECT_GE(d.speed, row.target - 1e-6f);
      EXPECT_EQ(d.applySpeed, d.speed != previous);
      previous = d.speed;
    }
    EXPECT_NEAR(p.adaptive.speed, row.target, kSettled);
    EXPECT_TRUE(p.sent.empty());
  }
}

// 0.28 s late frames that keep getting later: the slow count reaches 2 and the aim is no longer halved.
TEST(AdaptiveSpeed, GrowingLatenessAimsLower) {
  Playback p;
  const AdaptiveSyncSettings s = speedOn();
  // Each frame later than the previous one by more than h, all within 0.27 .. 0.29 s.
  for (int i = 0; i < 4; ++i) p.frame(0.27 + 0.006 * i, 1.0f, s);
  EXPECT_GE(p.adaptive.slowCount, 2);
  EXPECT_LT(p.adaptive.speed, 0.55f);  // aimed at the lower factor meanwhile
  for (int i = 0; i < 200; ++i) p.frame(0.29, 1.0f, s);  // not growing: halved again
  EXPECT_NEAR(p.adaptive.speed, 0.55, kSettled);
}

TEST(AdaptiveSpeed, RisesBackByAtMostUpStep) {
  Playback p;
  const AdaptiveSyncSettings s = speedOn();
  for (int i = 0; i < 100; ++i) p.frame(0.5, 1.0f, s);
  ASSERT_NEAR(p.adaptive.speed, 0.1, kSettled);
  float previous = p.adaptive.speed;
  for (int i = 0; i < 400; ++i) {
    const int64_t lastChange = p.adaptive.changedNs;
    const DecoderDropDecision d = p.frame(0.0, 1.0f, s);
    const double J = std::clamp((p.now - lastChange) / 1e9, 1.0 / 120, 0.5);
    const double upStep = std::max(0.04 * J * 30, 0.002);
    EXPECT_GE(d.speed, previous);
    EXPECT_LE(d.speed - previous, upStep + 1e-6);
    EXPECT_LE(d.speed, 1.0f);
    previous = d.speed;
  }
  EXPECT_NEAR(p.adaptive.speed, 1.0, kSettled);
}

TEST(AdaptiveSpeed, OtherRatesComputeButDoNotApply) {
  Playback p;
  const AdaptiveSyncSettings s = speedOn();
  for (int i = 0; i < 50; ++i) p.frame(0.5, 2.0f, s);
  EXPECT_EQ(p.speedCalls, 0);
  EXPECT_NEAR(p.adaptive.speed, 0.2, 2 * kSettled);  // lower factor x rate (twice the steps at rate 2)
}

TEST(AdaptiveSpeed, ResetTakesTheRate) {
  Playback p;
  const AdaptiveSyncSettings s = speedOn(2);
  for (double late : {1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7}) p.frame(late, 1.0f, s);
  ASSERT_GT(p.adaptive.level, 0);
  p.adaptive.reset(1.5f);
  EXPECT_FLOAT_EQ(p.adaptive.speed, 1.5f);
  EXPECT_EQ(p.adaptive.level, 0);
  EXPECT_EQ(p.adaptive.lateCount, 0);
  EXPECT_EQ(p.adaptive.slowCount, 0);
  EXPECT_EQ(p.adaptive.changedNs, 0);
  EXPECT_EQ(p.adaptive.lead1, 0);
  EXPECT_EQ(p.adaptive.lead2, 0);
}

// Leads, tolerances and rates that are not numbers, and settings out of range, leave the state usable.
TEST(AdaptiveSpeed, NonFiniteInputsChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  AdaptiveSync a;
  const AdaptiveSyncSettings s = speedOn(2);
  for (double lead : {nan, inf, -inf}) EXPECT_FALSE(a.update(lead, kTolerance, 1.0f, s, kStartNs));
  EXPECT_FALSE(a.update(-1.0, nan, 1.0f, s, kStartNs));
  EXPECT_FALSE(a.update(-1.0, kTolerance, std::numeric_limits<float>::quiet_NaN(), s, kStartNs));
  EXPECT_FLOAT_EQ(a.speed, 1.0f);
  EXPECT_EQ(a.level, 0);

  AdaptiveSyncSettings odd = speedOn();
  odd.lowFactor = std::numeric_limits<float>::quiet_NaN();
  odd.highFactor = -5.0f;
  AdaptiveSync b;
  for (int i = 0; i < 100; ++i) b.update(-0.5, kTolerance, 1.0f, odd, kStartNs + i * kFrameNs);
  EXPECT_TRUE(std::isfinite(b.speed));
  EXPECT_NEAR(b.speed, 0.1, kSettled);  // the lower factor's default; the upper one clamped up to it
}

TEST(DecoderDrop, ClosedGateChangesNothing) {
  struct Case {
    const char* what;
    void (*close)(DecoderDropGate&);
  };
  const Case cases[] = {
      {"no audio renderer", [](DecoderDropGate& g) { g.audioRendererCurrent = false; }},
      {"not running", [](DecoderDropGate& g) { g.running = false; }},
      {"seek pending", [](DecoderDropGate& g) { g.seekPending = true; }},
      {"video not started", [](DecoderDropGate& g) { g.videoStarted = false; }},
      {"no audio time", [](DecoderDropGate& g) { g.audioTime = -1; }},
      {"audio time at the end", [](DecoderDropGate& g) { g.audioTime = DBL_MAX; }},
  };
  EXPECT_TRUE(decoderDropApplies(openGate()));
  DecoderDropGate zeroTime = openGate();
  zeroTime.audioTime = 0;
  EXPECT_TRUE(decoderDropApplies(zeroTime));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderDropGate g = openGate();
    c.close(g);
    EXPECT_FALSE(decoderDropApplies(g));
    Playback p;
    for (int i = 0; i < 20; ++i) p.frame(2.0 + i * 0.1, 3.0f, speedOn(2), g);
    EXPECT_TRUE(p.sent.empty());
    EXPECT_EQ(p.speedCalls, 0);
    EXPECT_EQ(p.adaptive.level, 0);
    EXPECT_FLOAT_EQ(p.adaptive.speed, 1.0f);
  }
}

}  // namespace
}  // namespace zel
