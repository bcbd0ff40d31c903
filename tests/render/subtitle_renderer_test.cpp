// The subtitle renderer interface's plain renderer (text from the events it keeps, no images) and the
// maker hook the load sequence fills.
#include <gtest/gtest.h>

#include "render/subtitle_renderer.h"
#include "support/scripted_codecs.h"

namespace zel {
namespace {

abi::SubtitleFrame textEvent(double t, double duration, std::initializer_list<const char*> lines) {
  abi::SubtitleFrame f(abi::SubtitleFrame::Text);
  f.setTimestamp(t).setDuration(duration);
  for (const char* line : lines) f.add(line);
  return f;
}

TEST(PlainSubtitleRenderer, TextComesFromTheEventsShownAtATime) {
  auto r = makePlainSubtitleRenderer();
  r->addFrame(textEvent(1.0, 2.0, {"first"}));
  r->addFrame(textEvent(2.5, 1.0, {"second", "two lines"}));
  r->addFrame(abi::SubtitleFrame());                      // invalid: ignored
  r->addFrame(abi::SubtitleFrame(abi::SubtitleFrame::Bitmaps).setTimestamp(1).setDuration(5));  // no text
  struct Case {
    double t;
    double start, end;
    const char* text;
  };
  const Case cases[] = {
      {0.5, 0, 0, ""},
      {1.0, 1.0, 3.0, "first"},
      {2.7, 1.0, 3.5, "first\nsecond\ntwo lines"},
      {3.2, 2.5, 3.5, "second\ntwo lines"},
      {9.0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const SubtitleRenderer::Text got = r->text(c.t, 0);
    EXPECT_DOUBLE_EQ(got.start, c.start) << c.t;
    EXPECT_DOUBLE_EQ(got.end, c.end) << c.t;
    EXPECT_EQ(got.text, c.text) << c.t;
  }
  // A negative time asks for the last time used.
  r->requestRender(1.5);
  EXPECT_EQ(r->text(-1, 0).text, "first");
  EXPECT_FALSE(r->images(1.5).has_value());
  r->flush();
  EXPECT_EQ(r->text(1.5, 0).text, "");
  // The rest of the interface is accepted and changes nothing.
  r->addFont("a.ttf", {1, 2, 3});
  r->setSize(640, 360, 1280, 720);
  const uint8_t cc[] = {0x94, 0x20};
  r->decodeClosedCaptions(cc, sizeof cc, 1.0);
  r->set("key", "value");
  EXPECT_EQ(r->get("key"), "value");
}

int made = 0;
std::shared_ptr<SubtitleRenderer> countingMaker() {
  ++made;
  return makePlainSubtitleRenderer();
}
std::shared_ptr<SubtitleRenderer> failingMaker() { return nullptr; }

TEST(PlainSubtitleRenderer, MakerHookAndFallback) {
  EXPECT_TRUE(makeSubtitleRenderer());
  setSubtitleRendererMaker(countingMaker);
  EXPECT_TRUE(makeSubtitleRenderer());
  EXPECT_EQ(made, 1);
  setSubtitleRendererMaker(failingMaker);  // a maker that gives nothing: the plain renderer
  EXPECT_TRUE(makeSubtitleRenderer());
  setSubtitleRendererMaker(nullptr);
  EXPECT_TRUE(makeSubtitleRenderer());
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace zel
