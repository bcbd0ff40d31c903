/*
 * Feeds timestamp filters a raw clock value, the current time, the playback rate and the last
 * output, and compares what they return with fixed numbers. A text is mapped to a kind, and a kind
 * to a filter object; both steps fall back to slew for input they do not know. Filters remember
 * earlier calls, so the order of calls matters and each case starts with a new object or after
 * reset().
 */
#include "audio/timestamp_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::audio {
namespace {

// Matching is exact and case-sensitive. The five-character text with an embedded null must not
// pass as "pll", which a comparison stopping at the null would allow.
TEST(ClockFilterKind, TextsAndFallbacks) {
  const struct {
    std::string text;
    TimestampFilterKind kind;
  } cases[] = {
      {"", TimestampFilterKind::Slew},          {"none", TimestampFilterKind::PassThrough},
      {"slew", TimestampFilterKind::Slew},      {"ewma", TimestampFilterKind::Exponential},
      {"ema", TimestampFilterKind::Exponential}, {"pll", TimestampFilterKind::Pll},
      {"kalman", TimestampFilterKind::Kalman},  {"Kalman", TimestampFilterKind::Slew},
      {"bogus", TimestampFilterKind::Slew},     {std::string("pll\0x", 5), TimestampFilterKind::Slew},
  };
  for (const auto& c : cases) EXPECT_EQ(clockFilterKind(c.text), c.kind) << "\"" << c.text << "\"";
}

// One filter fed a sequence of (raw, now, rate, last) calls; the answer of the final call is checked.
struct Call {
  int64_t value, now;
  float rate;
  int64_t last;
};

// The slew results fit a move from last towards the raw value of at most elapsed * rate + 2. Ten
// units at rate 1 allow 12, giving 1012 up and 988 down; no elapsed time allows 2; rate 2 allows
// 22.
TEST(TimestampFilter, Sequences) {
  // The PLL predicts 1010: a raw 1011 is close enough to be ignored, while 1020 pulls the output 3
  // of the 10 units. A repeated time holds the Kalman output, and a time running backwards holds
  // the exponential one.
  const struct {
    const char* name;
    TimestampFilterKind kind;
    std::vector<Call> calls;
    int64_t expected;
  } cases[] = {
      {"pass-through", TimestampFilterKind::PassThrough, {{1234, 5, 1.0f, 1000}}, 1234},
      {"slew without last", TimestampFilterKind::Slew, {{1100, 100, 1.0f, 0}}, 1100},
      {"slew dt 10", TimestampFilterKind::Slew, {{1000, 100, 1.0f, 1000}, {1100, 110, 1.0f, 1000}}, 1012},
      {"slew dt 0", TimestampFilterKind::Slew, {{1000, 100, 1.0f, 1000}, {1100, 100, 1.0f, 1000}}, 1002},
      {"slew down", TimestampFilterKind::Slew, {{1000, 100, 1.0f, 1000}, {900, 110, 1.0f, 1000}}, 988},
      {"slew at tempo 2", TimestampFilterKind::Slew, {{1000, 100, 2.0f, 1000}, {1100, 110, 2.0f, 1000}}, 1022},
      {"exponential first", TimestampFilterKind::Exponential, {{500, 10, 1.0f, 0}}, 500},
      {"exponential step", TimestampFilterKind::Exponential, {{1000, 100, 1.0f, 0}, {1100, 150, 1.0f, 1000}}, 1063},
      {"exponential clock backwards", TimestampFilterKind::Exponential,
       {{1000, 100, 1.0f, 0}, {1100, 90, 1.0f, 1000}}, 1000},
      {"kalman steady", TimestampFilterKind::Kalman, {{1000, 100, 1.0f, 0}, {1010, 110, 1.0f, 1000}}, 1010},
      {"kalman dt 0", TimestampFilterKind::Kalman, {{1000, 100, 1.0f, 0}, {1500, 100, 1.0f, 1000}}, 1000},
      {"pll inside dead band", TimestampFilterKind::Pll, {{1000, 100, 1.0f, 0}, {1011, 110, 1.0f, 1000}}, 1010},
      {"pll pulled", TimestampFilterKind::Pll, {{1000, 100, 1.0f, 0}, {1020, 110, 1.0f, 1000}}, 1013},
  };
  for (const auto& c : cases) {
    auto f = makeTimestampFilter(c.kind);
    int64_t result = 0;
    // last comes from the table, not from the previous result, so each expected value can be
    // worked out from its own row.
    for (const Call& call : c.calls) result = f->filter(call.value, call.now, call.rate, call.last);
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(TimestampFilter, ResetGivesTheFirstCallBehaviourAgain) {
  for (auto kind : {TimestampFilterKind::Slew, TimestampFilterKind::Exponential, TimestampFilterKind::Pll,
                    TimestampFilterKind::Kalman}) {
    auto f = makeTimestampFilter(kind);
    f->filter(1000, 100, 1.0f, 0);
    f->filter(1010, 110, 1.0f, 1000);
    f->reset();
    // The old output 1010 is still passed in, yet the raw value must come back unchanged. A slew
    // filter that kept its state would stop at 1022.
    EXPECT_EQ(f->filter(5000, 120, 1.0f, 1010), 5000) << static_cast<int>(kind);
  }
}

// The learnt rate stays within 5 % of nominal: a raw clock running at twice the rate is followed at 1.05.
TEST(TimestampFilter, PllRateIsBounded) {
  auto f = makeTimestampFilter(TimestampFilterKind::Pll);
  int64_t out = f->filter(0, 1, 1.0f, 0);
  for (int i = 1; i <= 200; ++i) out = f->filter(2 * 10 * i, 1 + 10 * i, 1.0f, out);
  const int64_t before = out;
  // With the raw value on the predicted line the output advances at the learnt rate only.
  out = f->filter(before + 11, 2011, 1.0f, out);
  // At 1.05 a step of 10 advances 10.5, so 10 or 11 after rounding; following the raw clock would
  // give 20.
  EXPECT_LE(out - before, 11);
  EXPECT_GE(out - before, 9);
}

TEST(TimestampFilter, UnknownKindsMakeSlew) {
  auto f = makeTimestampFilter(static_cast<TimestampFilterKind>(99));
  f->filter(1000, 100, 1.0f, 1000);
  // The same calls and answer as the "slew dt 10" case.
  EXPECT_EQ(f->filter(1100, 110, 1.0f, 1000), 1012);
}

}  // namespace
}  // namespace zel::audio
