// Subtitle input and text: ASS events into the libass track (repeats, open ends, the header), bitmap
// frames kept in time order, the text shown at a time, and frames whose times have no defined conversion.
// The ASS cases run on the system's libass where there is one, and on the stand-in libass in both builds.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "subtitle/libass_subtitle_renderer.h"
#include "support/log_capture.h"
#include "tests/subtitle/subtitle_renderer_support.h"

namespace zel::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Mode 1, the default, gives the event text with its override tags. Mode 0 gives plain text and
// mode 2 whole Dialogue lines, as the case on the text of the lines shown checks.
std::string textAt(LibassSubtitleRenderer& r, double t, int mode = 1) { return r.text(t, mode).text; }

// Both ASS tests below run these cases. Each block makes its own renderer, so no track, header or
// stored position carries over. A failed ASSERT returns from this function and drops the blocks
// after it.
void assInputCases() {
  // Shared by the cases. The first frame of a renderer carries it, and later frames may leave it
  // out because the track is already set up.
  const auto header = textBuffer(assHeader({"Default", "First"}));
  {
    SCOPED_TRACE("one position, processed once; negative positions never deduplicated");
    LibassSubtitleRenderer r;
    ASSERT_TRUE(r.rendersAss());
    r.addFrame(assFrame(1.0, 2.0, eventLine("same", "Default", 1), 500, header));
    // Only the position repeats. The read order differs (1, then 2), so the single "same" line
    // below must come from the check on position 500, not from a repeated read order.
    r.addFrame(assFrame(1.0, 2.0, eventLine("same", "Default", 2), 500, header));
    r.addFrame(assFrame(1.0, 2.0, eventLine("free", "Default", 3), -1));
    r.addFrame(assFrame(1.0, 2.0, eventLine("free", "Default", 4), -1));
    EXPECT_EQ(textAt(r, 1.5), "same\nfree\nfree");
  }
  {
    SCOPED_TRACE("an open end is cut at the next start");
    LibassSubtitleRenderer r;
    r.addFrame(assFrame(1.0, abi::SubtitleFrame::kOpenEnded, eventLine("open", "Default", 1), -1, header));
    EXPECT_EQ(textAt(r, 100000.0), "open") << "2147483647 ms long";
    // The event runs from 1 s for 2147483.647 s, so it ends at 2147484.647 s: this time is still
    // inside and the next one is past it. These reads come before the second frame, which shortens
    // the event.
    EXPECT_EQ(textAt(r, 2147484.0), "open");
    EXPECT_EQ(textAt(r, 2147485.0), "");
    // The start at 2 s becomes the end of "open", which now covers 1 s to 2 s. At 1.5 s only
    // "open" shows, and at 2.5 s only "next".
    r.addFrame(assFrame(2.0, abi::SubtitleFrame::kOpenEnded, eventLine("next", "Default", 2), -1));
    EXPECT_EQ(textAt(r, 1.5), "open");
    EXPECT_EQ(textAt(r, 2.5), "next");
    EXPECT_EQ(textAt(r, 100000.0), "next");
  }
  {
    SCOPED_TRACE("two open ends that start together both stay");
    LibassSubtitleRenderer r;
    r.addFrame(assFrame(1.0, abi::SubtitleFrame::kOpenEnded, eventLine("a", "Default", 1), -1, header));
    // Cutting the first event at this start would leave it with no length, so an equal start must
    // not close it.
    r.addFrame(assFrame(1.0, abi::SubtitleFrame::kOpenEnded, eventLine("b", "Default", 2), -1));
    EXPECT_EQ(textAt(r, 50.0), "a\nb");
  }
  {
    SCOPED_TRACE("only the first header reaches libass");
    LibassSubtitleRenderer r;
    r.addFrame(assFrame(0.0, 5.0, eventLine("one", "First", 1), -1, header));
    // This header defines only "Second". Had it replaced the first one, the event would find its
    // style and its Dialogue line would name it.
    r.addFrame(assFrame(0.0, 5.0, eventLine("two", "Second", 2), -1, textBuffer(assHeader({"Second"}))));
    const std::string lines = textAt(r, 1.0, 2);
    EXPECT_NE(lines.find(",First,"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(",Second,"), std::string::npos) << lines;
  }
  {
    SCOPED_TRACE("text of the lines shown");
    LibassSubtitleRenderer r;
    r.addFrame(assFrame(0.0, 1234.567, eventLine("x"), -1, header));
    r.addFrame(assFrame(2000.0, 2.0, eventLine("a", "Default", 1), -1));
    // A line of blanks adds nothing to the plain text, not even a line break: at 2001 s the result
    // is just "a".
    r.addFrame(assFrame(2000.0, 2.0, eventLine(" \t  ", "Default", 2), -1));
    r.addFrame(assFrame(3000.0, 2.0, eventLine("{\\b1}bold\\Nline", "Default", 3), -1));
    // 1234.567 s is 20 min 34.567 s. The end prints as 34.56, so hundredths are cut off, not
    // rounded up to 34.57.
    EXPECT_EQ(textAt(r, 1.0, 2), "Dialogue: 0,0:00:00.00,0:20:34.56,Default,,0000,0000,0000,,x");
    EXPECT_EQ(textAt(r, 2001.0, 0), "a");
    EXPECT_EQ(textAt(r, 3001.0, 0), "bold\nline");
    EXPECT_EQ(textAt(r, 3001.0, 1), "{\\b1}bold\\Nline");
    const SubtitleRenderer::Text shown = r.text(2001.0, 0);
    EXPECT_DOUBLE_EQ(shown.start, 2000.0);
    EXPECT_DOUBLE_EQ(shown.end, 2002.0);
    EXPECT_EQ(textAt(r, -1.0, 0), "") << "no images returned yet";
    EXPECT_EQ(textAt(r, DBL_MAX, 0), "");
  }
  {
    SCOPED_TRACE("times without a defined conversion");
    struct Case {
      double start, duration;
      bool kept;
    };
    // The limits lie in the conversion to milliseconds. 1e300 s fits no 64-bit integer and is
    // refused like NaN and the infinities, while 9e12 s (9e15 ms) still fits. A duration of 1e9 s
    // is 1e12 ms, beyond 32 bits, and is kept. A negative start alone is no reason to refuse a
    // frame.
    const Case cases[] = {
        {kNaN, 1.0, false},  {kInf, 1.0, false},   {-kInf, 1.0, false}, {1e300, 1.0, false},
        {1.0, kNaN, false},  {1.0, kInf, false},   {1.0, -kInf, false}, {1.0, 1e300, false},
        {9e12, 1.0, true},   {-0.5, 2.0, true},    {1.0, 1e9, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.start << " for " << c.duration);
      LogCapture log;
      LibassSubtitleRenderer r;
      r.addFrame(assFrame(c.start, c.duration, eventLine("t"), -1, header));
      // A refused frame logs exactly once, so a dropped subtitle leaves a trace.
      EXPECT_EQ(log.containing("unusable time").size(), c.kept ? 0u : 1u);
      if (c.kept) {
        // 0.75 s after the start lies inside each kept duration, and for the start at -0.5 s it
        // gives 0.25 s, a time that is not negative.
        EXPECT_EQ(textAt(r, c.start + 0.75), "t");
      }
      // A query time without a conversion finds no text, whether or not the track holds an event.
      EXPECT_EQ(textAt(r, kNaN), "");
      EXPECT_EQ(textAt(r, kInf), "");
    }
  }
}

TEST(SubtitleRendererInput, AssEventsAndTextOnTheSystemLibass) {
  // Skipping shows in the results that the cases did not run, where a plain return would count as
  // a pass.
  if (!LibassSubtitleRenderer().rendersAss()) GTEST_SKIP() << "no libass here";
  assInputCases();
}

ZEL_FAKE_LIBASS_TEST(SubtitleRendererInput, AssEventsAndTextOnTheStandIn, "") {
  ASSERT_TRUE(fakeLibass().loaded());
  assInputCases();
}

TEST(SubtitleRendererInput, BitmapFramesKeptInTimeOrder) {
  using Times = std::vector<std::pair<double, double>>;
  {
    LogCapture log;
    LibassSubtitleRenderer r;
    r.addFrame(bitmapFrame(1.0, 0.5));
    r.addFrame(bitmapFrame(3.0, 0.5));
    // Arrives last but belongs between the other two. It is inserted at its place and logged, and
    // the frames that came in order log nothing.
    r.addFrame(bitmapFrame(2.0, 0.5));
    EXPECT_EQ(r.bitmapFrameTimes(), (Times{{1.0, 0.5}, {2.0, 0.5}, {3.0, 0.5}}));
    const auto lines = log.containing("unordered bitmap frames @");
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    EXPECT_EQ(lines[0].second.rfind("unordered bitmap frames @2.000000", 0), 0u) << lines[0].second;
    EXPECT_EQ(lines[0].first, abi::LogLevel::All);
  }
  {
    LogCapture log;
    LibassSubtitleRenderer r;
    r.addFrame(bitmapFrame(1.0, abi::SubtitleFrame::kOpenEnded));
    r.addFrame(bitmapFrame(4.0, 1.0, 0));  // no bitmaps: closes its predecessor, not kept
    // The open end becomes 4.0 - 1.0 = 3.0 s. The empty frame adds no entry of its own.
    EXPECT_EQ(r.bitmapFrameTimes(), (Times{{1.0, 3.0}}));
    EXPECT_EQ(log.containing("empty bitmap @4.000000").size(), 1u);
  }
  {
    LogCapture log;
    LibassSubtitleRenderer r;
    r.addFrame(bitmapFrame(1.0, 1.0));
    r.addFrame(bitmapFrame(kNaN, 1.0));
    r.addFrame(bitmapFrame(2.0, kNaN));
    r.addFrame(bitmapFrame(-kInf, 1.0));
    // A usable frame after three refused ones still sorts in front of the one at 1.0, so the
    // refused times have not disturbed the order.
    r.addFrame(bitmapFrame(0.5, 1.0));
    EXPECT_EQ(r.bitmapFrameTimes(), (Times{{0.5, 1.0}, {1.0, 1.0}}));
    EXPECT_EQ(log.containing("unusable time").size(), 3u);
  }
}

}  // namespace
}  // namespace zel::test
