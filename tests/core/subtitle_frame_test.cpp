/*
 * Checks the subtitle frame type and the conversion of ASS event lines to plain text. A frame
 * carries a format, times, a size, text lines and bitmaps, and its copies refer to the same
 * fields, so a setter called on one shows in the other. The format decides what becomes of added
 * lines: Text and ASS frames keep them, Bitmaps frames drop them, and ASS frames also offer a
 * version without markup. The conversion is then tested on its own, with a table of event forms
 * and with very long lines.
 */
#include "zel/subtitle_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ass_text.h"
#include "core/mem_buffer.h"

namespace zel::abi {
namespace {

using Lines = std::vector<std::string>;

TEST(SubtitleFrame, Defaults) {
  const SubtitleFrame frame;
  // Starts as true so that the write of false by format() can be seen.
  bool flag = true;
  EXPECT_EQ(frame.format(&flag), SubtitleFrame::None);
  EXPECT_FALSE(flag);
  EXPECT_EQ(frame.timestamp(), 0.0);
  EXPECT_EQ(frame.duration(), 0.0);
  EXPECT_EQ(frame.width(), 0);
  EXPECT_EQ(frame.height(), 0);
  // Unlike the sizes, an unset position is -1, which leaves 0 usable as a real one.
  EXPECT_EQ(frame.position(), -1);
  EXPECT_EQ(frame.header(), nullptr);
  EXPECT_TRUE(frame.text().empty());
  EXPECT_TRUE(frame.bitmap().empty());
  EXPECT_FALSE(frame.isValid());
}

// Both ends of the time span count as inside: 10 with a duration of 2 contains 10 and 12 but not
// 12.01. contains() looks at the times alone, so the None frame is invalid and yet contains 3,
// between 1 and 6.
TEST(SubtitleFrame, ValidityAndContains) {
  struct Case {
    SubtitleFrame::Format format;
    double timestamp, duration;
    bool valid;
    // Pairs of a time and whether the frame should contain it.
    std::vector<std::pair<double, bool>> contains;
  };
  const Case cases[] = {
      {SubtitleFrame::ASS, 10, 2, true, {{10, true}, {12, true}, {9.99, false}, {12.01, false}}},
      {SubtitleFrame::Text, 10, SubtitleFrame::kOpenEnded, true, {{10, true}, {1e9, true}, {9.99, false}}},
      {SubtitleFrame::Bitmaps, 0, 0, false, {{0, true}, {0.01, false}}},
      {SubtitleFrame::None, 1, 5, false, {{3, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    SubtitleFrame frame(c.format);
    frame.setTimestamp(c.timestamp).setDuration(c.duration);
    EXPECT_EQ(frame.isValid(), c.valid);
    EXPECT_EQ(static_cast<bool>(frame), c.valid);
    for (const auto& [t, inside] : c.contains) EXPECT_EQ(frame.contains(t), inside) << t;
  }
  // This is the largest finite double. Adding a start time such as 10 rounds back to the same
  // value and does not overflow to infinity.
  EXPECT_EQ(SubtitleFrame::kOpenEnded, 1.7976931348623157e308);
}

TEST(SubtitleFrame, FieldsAreSharedByCopies) {
  SubtitleFrame frame(SubtitleFrame::Text);
  SubtitleFrame copy = frame;
  // An empty buffer is enough, since the test compares the pointer and never the contents.
  auto header = std::make_shared<zel::MemBuffer>(0, nullptr);
  // All setters go through the copy and all checks below read the original. The second argument of
  // setFormat is the flag that format(&flag) reports.
  copy.setFormat(SubtitleFrame::ASS, true).setSize(1920, 1080).setPosition(777).setHeader(header);
  bool flag = false;
  EXPECT_EQ(frame.format(&flag), SubtitleFrame::ASS);
  EXPECT_TRUE(flag);
  // The flag pointer is optional.
  EXPECT_EQ(frame.format(), SubtitleFrame::ASS);
  EXPECT_EQ(frame.width(), 1920);
  EXPECT_EQ(frame.height(), 1080);
  EXPECT_EQ(frame.position(), 777);
  EXPECT_EQ(frame.header(), header);
}

TEST(SubtitleFrame, LinesByFormat) {
  SubtitleFrame text(SubtitleFrame::Text);
  // A null line is skipped, not stored as an empty one.
  text.add("a").add("b").add(nullptr);
  EXPECT_EQ(text.text(), (Lines{"a", "b"}));
  // Text frames carry no markup to remove, so asking for plain text returns the same lines.
  EXPECT_EQ(text.text(true), (Lines{"a", "b"}));

  SubtitleFrame bitmaps(SubtitleFrame::Bitmaps);
  bitmaps.add("ignored");
  EXPECT_TRUE(bitmaps.text().empty());
  EXPECT_TRUE(bitmaps.text(true).empty());

  SubtitleFrame::Bitmap b;
  b.palette = std::make_shared<zel::MemBuffer>(16);
  b.image = std::make_shared<zel::MemBuffer2D>(8, 4);
  b.x = 1, b.y = 2, b.w = 8, b.h = 4;
  bitmaps.add(b);
  text.add(b);
  ASSERT_EQ(bitmaps.bitmap().size(), 1u);
  // Comparing shared pointers proves that the frame holds the same buffers and has not copied
  // their contents.
  EXPECT_EQ(bitmaps.bitmap()[0].palette, b.palette);
  EXPECT_EQ(bitmaps.bitmap()[0].image, b.image);
  EXPECT_EQ(bitmaps.bitmap()[0].h, 4);
  EXPECT_EQ(text.bitmap().size(), 1u);  // stored whatever the format
}

TEST(SubtitleFrame, AssPlainTextIsComputedOnceAndKept) {
  SubtitleFrame frame(SubtitleFrame::ASS);
  // Asked before any line exists. This empty result must not be kept, or the later call could not
  // return "Hi".
  EXPECT_TRUE(frame.text(true).empty());
  // The text between \p1 and \p0 is drawing commands, not words, so just "Hi" is left of it.
  const char* event = "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,{\\p1}m 0 0 l 10 0{\\p0}Hi";
  frame.add(event);
  EXPECT_EQ(frame.text(), (Lines{event}));
  EXPECT_EQ(frame.text(true), (Lines{"Hi"}));
  // Lines added later do not recompute the kept plain text.
  frame.add("Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,Later");
  EXPECT_EQ(frame.text(true), (Lines{"Hi"}));
  // The raw lines do grow to two, while the plain text above stays at one.
  EXPECT_EQ(frame.text().size(), 2u);
}

// The text of a Dialogue line starts after its ninth comma and that of a decoded event after its
// eighth, so later commas belong to the text. A line that fits neither form comes back unchanged.
// With the times present but too few fields, what follows them is returned, less a leading
// "Default,": "Default,Short" gives "Short", but "Mine,Short" stays whole. An unclosed brace is
// kept as text.
TEST(AssToPlainText, MarkupAndFields) {
  struct Case {
    // Describes the row in failure messages; it is not passed to the conversion.
    const char* name;
    std::string line;
    std::string plain;
  };
  const Case cases[] = {
      {"override tags and a line break", "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,{\\i1}Hello\\Nworld",
       "Hello\nworld"},
      {"drawing mode", "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,{\\p1}m 0 0 l 10 0{\\p0}Hi", "Hi"},
      {"drawing mode level 2", "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,{\\p2}m 0 0{\\p0}A", "A"},
      {"\\pos is not a drawing tag", "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,{\\pos(10,20)}Placed",
       "Placed"},
      {"soft break and hard space", "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,a\\nb\\hc", "a\nb c"},
      {"commas inside the text", "Dialogue: 0,0:00:00.00,0:00:02.00,Top,Bob,0,0,0,fx,one, two, three",
       "one, two, three"},
      {"marked layer", "Dialogue: Marked=0,0:00:00.00,0:00:02.00,Default,,0,0,0,,Old", "Old"},
      {"blank after the colon", "Dialogue:   3,1:02:03.45,1:02:04.00,Default,,0,0,0,,Spaced", "Spaced"},
      // Events as FFmpeg's decoders give them: ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text.
      {"decoded event", "0,0,Default,,0,0,0,,{\\b1}Bold", "Bold"},
      {"decoded event with fields", "12,3,Top,Bob,10,-20,+5,fx,one, two\\Nthree", "one, two\nthree"},
      {"decoded event, empty text", "4,0,Default,,0,0,0,,", ""},
      {"not an event: a margin that is no number", "0,0,Default,,0,x,0,,Text", "0,0,Default,,0,x,0,,Text"},
      {"not an event: too few fields", "1,2,three,four", "1,2,three,four"},
      {"not an event: a read order that is no number", "a,0,Default,,0,0,0,,Text", "a,0,Default,,0,0,0,,Text"},
      {"unclosed block", "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,Text {\\b1 never closed",
       "Text {\\b1 never closed"},
      {"second line appended", "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,First\nSecond", "First\nSecond"},
      {"too few fields, default style", "Dialogue: 0,0:00:00.00,0:00:02.00,Default,Short", "Short"},
      {"too few fields, other style", "Dialogue: 0,0:00:00.00,0:00:02.00,Mine,Short", "Mine,Short"},
      {"no fields after the times", "Dialogue: 0,0:00:00.00,0:00:02.00", "Dialogue: 0,0:00:00.00,0:00:02.00"},
      {"backslash kept", "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,C:\\path", "C:\\path"},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::assToPlainText(c.line), c.plain) << c.name;
}

TEST(AssToPlainText, LongLinesAreNotTruncated) {
  // Lines far longer than any fixed parse buffer.
  for (size_t length : {size_t{1000}, size_t{5000}, size_t{100000}}) {
    SCOPED_TRACE(length);
    const std::string body(length, 'x');
    // A different letter and half the length, so that a cut or a mix-up around the line end
    // changes the result.
    const std::string tail(length / 2, 'y');
    EXPECT_EQ(zel::assToPlainText("Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,," + body), body);
    EXPECT_EQ(zel::assToPlainText("Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,," + body + "\n" + tail),
              body + "\n" + tail);
    // Here a skipped field is the long one: none of it may leak into the text, and the fields
    // after it must still be counted correctly to reach "End".
    const std::string longStyle(length, 's');
    EXPECT_EQ(zel::assToPlainText("Dialogue: 0,0:00:00.00,0:00:02.00," + longStyle + ",,0,0,0,,End"), "End");
  }
}

}  // namespace
}  // namespace zel::abi
