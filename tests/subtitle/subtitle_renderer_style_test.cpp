// The subtitle renderer's style properties on the stand-in libass: the override libass gets, scaled to the
// script's play height, colours, the values that do not convert, and keys that are not ours.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "subtitle/libass_subtitle_renderer.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/subtitle/subtitle_renderer_support.h"

namespace zel::test {
namespace {

// The -1 in bits marks that no override has been given. NativeAssKeepsItsStyles relies on it.
struct Override {
  ASS_Style style{};
  std::string font;
  int bits = -1;
  double scale = 0;
};

Override lastOverride() {
  Override o;
  char font[64] = {};
  fakeLibass().override(&o.style, font, sizeof(font), &o.bits, &o.scale);
  o.font = font;
  return o;
}

// A renderer over a script of `playResY` lines (0: the line left out) with one event, rendered once at 1 s.
void renderOnce(LibassSubtitleRenderer& r, int playResY, double at = 1.0) {
  std::string header = assHeader();
  const std::string line = "PlayResY: 288\n";
  // The search text must match the line assHeader writes, character for character: if it were not
  // found, replace would throw std::out_of_range.
  header.replace(header.find(line), line.size(), playResY ? "PlayResY: " + std::to_string(playResY) + "\n" : "");
  // A usable size starts the render thread, which has to be there to take the request below.
  r.setSize(640, 360, 0, 0);
  // Converted from a text format (not a native ASS stream, which keeps its own styles).
  abi::SubtitleFrame converted = assFrame(0.0, 60.0, eventLine("x"), -1, textBuffer(header));
  converted.setFormat(abi::SubtitleFrame::ASS, false);
  r.addFrame(converted);
  r.requestRender(at);
  // images() waits for the requested render. A failure here ends only this helper, and the calling
  // test goes on to its own checks.
  ASSERT_TRUE(r.images(at).has_value());
}

ZEL_FAKE_LIBASS_TEST(SubtitleRendererStyle, DefaultsScaledToThePlayHeight, "") {
  struct Case {
    int playResY;
    int marginH, marginV;
  };
  // Sizes are given for 720 lines and scaled before the fraction is cut. Margins of 19 and 34 stay
  // as they are at 720. At 288 the factor is 288 / 720 = 0.4, which gives 7.6 and 13.6, so 7 and
  // 13.
  for (const Case c : {Case{288, 7, 13}, Case{720, 19, 34}}) {
    SCOPED_TRACE(c.playResY);
    LibassSubtitleRenderer r;
    renderOnce(r, c.playResY);
    const Override o = lastOverride();
    // libass scales the sizes by the play height over 288 itself: they are the same for both scripts.
    EXPECT_NEAR(o.style.FontSize, 15.2, 1e-4);
    EXPECT_NEAR(o.style.Outline, 0.66, 1e-4);
    EXPECT_EQ(o.style.MarginL, c.marginH);
    EXPECT_EQ(o.style.MarginR, c.marginH);
    EXPECT_EQ(o.style.MarginV, c.marginV);
    EXPECT_EQ(o.style.Alignment, 2) << "bottom centre";
    EXPECT_EQ(o.bits, 0x1F0 | 0x4);
    // Colours are red, green, blue and then transparency, so a last byte of 00 is fully opaque and
    // 7F is about half transparent.
    EXPECT_EQ(o.style.PrimaryColour, 0xFFFFFF00u);
    EXPECT_EQ(o.style.BackColour, 0xF0F0F07Fu);
  }
}

ZEL_FAKE_LIBASS_TEST(SubtitleRendererStyle, PropertiesReachTheOverride, "") {
  LibassSubtitleRenderer r;
  renderOnce(r, 288);
  r.set("color", "0xFF000080");
  r.set("font", "Serif");
  r.set("align.h", "-1");
  r.set("align.v", "-1");
  r.set("font.size", "76");
  r.set("blur", "2");
  r.set("box", "3");
  // A new time, not the one already rendered: once its images are back, a render has run with all
  // the properties set above.
  r.requestRender(2.0);
  ASSERT_TRUE(r.images(2.0).has_value());
  const Override o = lastOverride();
  EXPECT_EQ(o.style.PrimaryColour, 0xFF00007Fu) << "opacity 0x80 is transparency 0x7F";
  // The one "color" property sets the primary and the secondary colour alike.
  EXPECT_EQ(o.style.SecondaryColour, 0xFF00007Fu);
  EXPECT_EQ(o.font, "Serif");
  // libass counts left, centre, right as 1 to 3 and adds 4 for the top, so top left is 1 + 4 = 5.
  // The default of 2 is centre with nothing added.
  EXPECT_EQ(o.style.Alignment, 5) << "top left";
  // 76 x 288 / 720 = 30.4, the same factor of 0.4 as for the defaults.
  EXPECT_NEAR(o.style.FontSize, 30.4, 1e-4);
  EXPECT_EQ(o.style.BorderStyle, 4);
  EXPECT_NEAR(o.style.Shadow, 1.2, 1e-4);
  // Compared with the defaults, 0x8 and 0x800 are new: they make libass take the font name and the
  // blur from the override too.
  EXPECT_EQ(o.bits, 0x1F0 | 0x8 | 0x800 | 0x4);
  r.set("scale", "1.5");
  r.requestRender(3.0);
  ASSERT_TRUE(r.images(3.0).has_value());
  // The scale is handed over beside the style, not as one of its fields.
  EXPECT_DOUBLE_EQ(lastOverride().scale, 1.5);
}

ZEL_FAKE_LIBASS_TEST(SubtitleRendererStyle, MissingPlayHeightDefaultsOnce, "") {
  LogCapture log;
  LibassSubtitleRenderer r;
  renderOnce(r, 0);
  EXPECT_EQ(lastOverride().style.MarginV, 13) << "rendered as a 288-line script";
  r.set("margin.v", "40");
  r.requestRender(2.0);
  ASSERT_TRUE(r.images(2.0).has_value());
  // 40 x 0.4 = 16, so the assumed 288 lines also hold for values set later.
  EXPECT_EQ(lastOverride().style.MarginV, 16);
  // Two renders have run by now, yet the missing height is reported once for the script.
  EXPECT_EQ(log.containing("PlayResY is not set, defaulting to 288").size(), 1u);
}

ZEL_FAKE_LIBASS_TEST(SubtitleRendererStyle, BadValuesAndUnknownKeysOnlyLog, "") {
  FakeLibass fake = fakeLibass();
  LogCapture log;
  LibassSubtitleRenderer r;
  // Leaves a rendered time pending. An accepted style change would render it again, which is what
  // makes the unchanged list of render times below meaningful.
  renderOnce(r, 288);
  const std::string before = fake.renderTimes();
  // Trailing characters ("12px", "1x") refuse the whole value instead of using the number in
  // front. "nan", "inf" and a scale of -1 do parse as numbers but are refused as well.
  const char* bad[][2] = {{"font.size", "big"}, {"margin.h", "12px"}, {"color", "red"}, {"blur", "nan"},
                          {"scale", "-1"},      {"scale", "inf"},     {"bold", "1x"},     {"regions.max", "x"}};
  for (const auto& kv : bad) {
    SCOPED_TRACE(kv[0]);
    log.clear();
    r.set(kv[0], kv[1]);
    EXPECT_EQ(log.containing("ignored").size(), 1u);
  }
  log.clear();
  r.set("no.such.key", "1");
  // An unknown key is logged in its own form, with its name and value.
  EXPECT_EQ(log.containing("onPropertyChanged no.such.key = 1").size(), 1u);
  EXPECT_EQ(std::string(fake.renderTimes()), before) << "nothing rendered again";
  EXPECT_NEAR(lastOverride().style.FontSize, 15.2, 1e-4);
}

ZEL_FAKE_LIBASS_TEST(SubtitleRendererStyle, NativeAssKeepsItsStyles, "") {
  LibassSubtitleRenderer r;
  r.setSize(640, 360, 0, 0);
  r.addFrame(assFrame(0.0, 60.0, eventLine("x"), -1, textBuffer(assHeader())));
  // Set on purpose: for a converted script this would reach libass in an override, but a native
  // one must still get none.
  r.set("font.size", "50");
  r.requestRender(1.0);
  ASSERT_TRUE(r.images(1.0).has_value());
  EXPECT_EQ(lastOverride().bits, -1) << "no override given";
}

// A style change renders the last requested time again.
ZEL_FAKE_LIBASS_TEST(SubtitleRendererStyle, ChangeRendersThePendingTimeAgain, "") {
  FakeLibass fake = fakeLibass();
  LibassSubtitleRenderer r;
  renderOnce(r, 288, 4.0);
  r.set("outline", "3.3");
  // No request is made after the change, so there is nothing for images() to wait on and the test
  // polls. The list holds milliseconds: 4 s rendered twice.
  ASSERT_TRUE(waitUntil([&] { return std::string(fake.renderTimes()) == "4000,4000"; })) << fake.renderTimes();
  // 3.3 x 0.4 = 1.32 in a 288-line script.
  EXPECT_NEAR(lastOverride().style.Outline, 1.32, 1e-4);
}

}  // namespace
}  // namespace zel::test
