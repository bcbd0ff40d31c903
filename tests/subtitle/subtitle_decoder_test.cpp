// The subtitle decoder base: choice by name, the drop target and the frame queue.
#include <gtest/gtest.h>

#include <vector>

#include "support/scripted_codecs.h"

namespace zel::test {
namespace {

using abi::SubtitleDecoder;

// A null name and "auto" both give the registered decoder. The match is exact, so "Auto" finds
// nothing, and neither does "auto" with options attached; after a real name, options separated by
// colons are accepted.
TEST(SubtitleDecoder, ChoiceByName) {
  SubtitleDecoder::registerOnce("FFmpeg", [] { return new ScriptedSubtitleDecoder("FFmpeg"); });
  struct Case {
    const char* name;
    bool withParameters;
    const char* chosen;
  };
  const Case cases[] = {
      {nullptr, true, "FFmpeg"},       {"auto", true, "FFmpeg"},         {"Auto", true, nullptr},
      {"FFmpeg:a=1:b=2", false, "FFmpeg"}, {"unknown", true, nullptr}, {"auto:a=1", true, nullptr},
  };
  abi::SubtitleCodecParameters parameters;
  parameters.codec = "eia_608";
  parameters.width = 720;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    const SubtitleDecoder::Ptr decoder = SubtitleDecoder::create(c.name, c.withParameters ? &parameters : nullptr);
    if (!c.chosen) {
      EXPECT_FALSE(decoder);
      continue;
    }
    ASSERT_TRUE(decoder);
    EXPECT_STREQ(decoder->name(), c.chosen);
    // Created without parameters, the decoder has an empty codec and width 0 rather than no
    // parameters at all.
    EXPECT_EQ(decoder->parameters().codec, c.withParameters ? "eia_608" : "");
    EXPECT_EQ(decoder->parameters().width, c.withParameters ? 720 : 0);
    // The one case without parameters is also the one whose name carries options,
    // "FFmpeg:a=1:b=2".
    if (!c.withParameters) {
      EXPECT_EQ(decoder->get("a"), "1");
      EXPECT_EQ(decoder->get("b"), "2");
    }
  }
}

// A frame is dropped when it ends before the target. With target 10, the frame 8.0 + 1.0 ends at 9
// and goes; 9.5 + 1.0 ends at 10.5, is queued and clears the target, so the frame at 5.0 is queued
// too although it ends at 6.
TEST(SubtitleDecoder, DropTargetEndsWithTheFirstSurvivingFrame) {
  struct Frame {
    double start, duration;
  };
  struct Case {
    double dropUntil;
    std::vector<Frame> in;
    std::vector<double> queued;
  };
  const Case cases[] = {
      {10.0, {{8.0, 1.0}, {9.5, 1.0}, {5.0, 1.0}}, {9.5, 5.0}},
      {10.0, {{8.0, 1.0}, {8.5, 1.0}}, {}},
      {10.0, {{9.0, 1.0}}, {9.0}},  // ends exactly at the target
      {0, {{1.0, 1.0}, {0.5, 0.1}}, {1.0, 0.5}},
  };
  for (const Case& c : cases) {
    ScriptedSubtitleDecoder decoder;
    decoder.open();
    decoder.dropFramesUntil(c.dropUntil);
    for (const Frame& f : c.in) decoder.frameDecoded(makeSubtitleFrame(f.start, f.duration));
    // Dropped frames count as decoded as well.
    EXPECT_EQ(decoder.decoded(), static_cast<int>(c.in.size()));
    std::vector<double> queued;
    // take returns the number of frames queued before it removes one, so 0 ends the loop on an
    // empty queue.
    for (abi::SubtitleFrame f; decoder.take(&f) > 0;) queued.push_back(f.timestamp());
    EXPECT_EQ(queued, c.queued);
    // The target survives when every frame was dropped and is 0 once one got through.
    EXPECT_EQ(decoder.dropFramesUntil(), c.queued.empty() ? c.dropUntil : 0);
  }
}

// The steps build on each other: each check depends on the queue and counters left by the lines
// before it.
TEST(SubtitleDecoder, TakeFlushAndOpen) {
  ScriptedSubtitleDecoder decoder;
  abi::SubtitleFrame untouched = makeSubtitleFrame(42, 1);
  EXPECT_EQ(decoder.take(&untouched), 0);  // never opened: still answers
  // Taking from an empty queue leaves the caller's frame as it was.
  EXPECT_EQ(untouched.timestamp(), 42);
  decoder.open();
  EXPECT_TRUE(decoder.isOpen());
  decoder.script.steps = {{0, {1, 2, 3}}};
  decoder.decode(abi::Packet());
  // A null pointer only asks for the count, so the next take still reports 3 and removes the first
  // frame, leaving 2.
  EXPECT_EQ(decoder.take(nullptr), 3);
  abi::SubtitleFrame f;
  EXPECT_EQ(decoder.take(&f), 3);
  EXPECT_EQ(f.timestamp(), 1);
  EXPECT_EQ(decoder.take(nullptr), 2);
  decoder.dropFramesUntil(7);
  // Flushing empties the queue and clears the drop target but keeps the decoded count, which goes
  // back to 0 only when the decoder is opened again.
  EXPECT_TRUE(decoder.flush(false));
  EXPECT_EQ(decoder.take(nullptr), 0);
  EXPECT_EQ(decoder.dropFramesUntil(), 0);
  EXPECT_EQ(decoder.decoded(), 3);
  decoder.flushResult = false;
  EXPECT_FALSE(decoder.flush(true));
  // Two flushes were made, yet the codec itself was flushed just once.
  EXPECT_EQ(decoder.script.codecFlushes, 1);
  decoder.open();
  EXPECT_EQ(decoder.decoded(), 0);
  decoder.close();
  EXPECT_FALSE(decoder.isOpen());
}

}  // namespace
}  // namespace zel::test
