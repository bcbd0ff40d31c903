// The subtitle render thread on the stand-in libass: which requests render, which set images() hands out
// for a time and how long it waits, reuse of unchanged renders, and bitmap subtitles looked up by time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "subtitle/libass_subtitle_renderer.h"
#include "zel/subtitle_decoder.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/subtitle/subtitle_renderer_support.h"

namespace zel::test {
namespace {

// A renderer drawing 640 x 360 with one event shown from 0 to 60 s.
void startWithOneEvent(LibassSubtitleRenderer& r) {
  r.setSize(640, 360, 0, 0);
  r.addFrame(assFrame(0.0, 60.0, eventLine("x"), -1, textBuffer(assHeader())));
}

int64_t firstFrameId(const std::optional<abi::SubImageSet>& set) {
  return set && !set->images.empty() ? set->images[0].id() : -1;
}

ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, CurrentSetServesNearbyTimes, "") {
  FakeLibass fake = fakeLibass();
  ASSERT_TRUE(fake.loaded());
  LibassSubtitleRenderer r;
  startWithOneEvent(r);
  r.requestRender(1.0);
  const std::optional<abi::SubImageSet> first = r.images(1.0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(firstFrameId(r.images(1.005)), firstFrameId(first)) << "within 1/120 s: the same set";
  EXPECT_FALSE(r.images(1.01).has_value()) << "beyond it, looked up again (nothing requested)";
  EXPECT_EQ(std::string(fake.renderTimes()), "1000");
}

// Nobody draws (a hidden window): the renders of many frames keep only the last few sets, and the newest
// is still there for the next draw.
ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, StoredResultsStayBoundedWithoutDraws, "") {
  FakeLibass fake = fakeLibass();
  LibassSubtitleRenderer r;
  startWithOneEvent(r);
  constexpr int kFrames = 200;
  for (int i = 0; i < kFrames; ++i) r.requestRender(1.0 + i * 0.04);
  const auto rendered = [&] {
    const std::string times = fake.renderTimes();
    return times.empty() ? 0 : 1 + static_cast<int>(std::count(times.begin(), times.end(), ','));
  };
  ASSERT_TRUE(waitUntil([&] { return r.queuedRequests() == 0 && rendered() == kFrames; })) << rendered();
  EXPECT_LE(r.storedResults(), 8u);
  EXPECT_GE(r.storedResults(), 1u);
  const double last = 1.0 + (kFrames - 1) * 0.04;
  const std::optional<abi::SubImageSet> shown = r.images(last);
  ASSERT_TRUE(shown.has_value());
  EXPECT_NEAR(shown->timestamp, last, 1e-6);
  // The same time rendered again replaces its set instead of adding one.
  const size_t before = r.storedResults();
  for (int i = 0; i < 3; ++i) r.requestRender(last + 1.0);
  ASSERT_TRUE(waitUntil([&] { return r.queuedRequests() == 0 && rendered() >= kFrames + 3; }));
  EXPECT_LE(r.storedResults(), before + 1);
}

ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, ResultStaysForItsOwnTime, "") {
  LibassSubtitleRenderer r;
  startWithOneEvent(r);
  r.requestRender(5.0);
  EXPECT_TRUE(r.images(5.0005).has_value()) << "waits for the render of 5.0";
  EXPECT_TRUE(r.images(5.0).has_value());
  EXPECT_FALSE(r.images(5.5).has_value()) << "a later time pops it";
}

ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, RequestsBehindTheDisplayedTimeAreDropped, "") {
  FakeLibass fake = fakeLibass();
  LibassSubtitleRenderer r;
  startWithOneEvent(r);
  fake.blockRender(1);
  r.requestRender(0.5);
  ASSERT_TRUE(waitUntil([&] { return fake.renderWaiting() == 1; }));
  for (const double t : {1.0, 2.0, 3.0}) r.requestRender(t);
  std::optional<abi::SubImageSet> shown = abi::SubImageSet{};
  std::thread graphics([&] { shown = r.images(2.5); });
  ASSERT_TRUE(waitUntil([&] { return r.queuedRequests() == 1; })) << "1.0 and 2.0 dropped while the render runs";
  fake.blockRender(0);
  graphics.join();
  EXPECT_FALSE(shown.has_value()) << "the set for 3.0 is not shown at 2.5";
  ASSERT_TRUE(waitUntil([&] { return std::string(fake.renderTimes()) == "500,3000"; })) << fake.renderTimes();
  EXPECT_TRUE(r.images(3.0).has_value()) << "the set for 3.0 waited for its time";
}

ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, TimeGoingBackClearsLaterResults, "") {
  FakeLibass fake = fakeLibass();
  LogCapture log;
  LibassSubtitleRenderer r;
  startWithOneEvent(r);
  for (const double t : {15.0, 20.0, 10.0}) r.requestRender(t);
  ASSERT_TRUE(waitUntil([&] { return !log.containing("clear old subimages after flush").empty(); }));
  EXPECT_EQ(std::string(fake.renderTimes()), "15000,20000,10000");
  EXPECT_TRUE(r.images(10.0).has_value());
  EXPECT_FALSE(r.images(20.0).has_value()) << "the later results are gone";
}

ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, UnchangedAndMovedRendersShareTheirPictures, "") {
  FakeLibass fake = fakeLibass();
  LibassSubtitleRenderer r;
  startWithOneEvent(r);
  fake.scriptImages(1, 8, 4, 0xFFFFFF00);
  fake.scriptChange(2);
  r.requestRender(1.0);
  const int64_t drawn = firstFrameId(r.images(1.0));
  ASSERT_GE(drawn, 0);
  fake.scriptChange(0);
  r.requestRender(2.0);
  EXPECT_EQ(firstFrameId(r.images(2.0)), drawn) << "no change: shared";
  fake.scriptChange(1);
  r.requestRender(3.0);
  const std::optional<abi::SubImageSet> moved = r.images(3.0);
  EXPECT_EQ(firstFrameId(moved), drawn) << "positions only: shared";
  EXPECT_EQ(moved->positions[0].x, 0);
  EXPECT_EQ(moved->positions[0].y, 20);
  fake.scriptChange(2);
  r.requestRender(4.0);
  EXPECT_NE(firstFrameId(r.images(4.0)), drawn) << "changed: drawn anew";
}

// One new corner cannot place several regions: a moved set of two regions is drawn anew.
ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, MovedRegionsAreDrawnAnew, "") {
  FakeLibass fake = fakeLibass();
  LibassSubtitleRenderer r;
  r.set("regions.max", "4");
  startWithOneEvent(r);
  fake.scriptImages(2, 2, 4, 0xFFFFFF00);  // at x 0 and 10: too far apart to merge
  fake.scriptChange(2);
  r.requestRender(1.0);
  const std::optional<abi::SubImageSet> first = r.images(1.0);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->images.size(), 2u);
  EXPECT_EQ(first->positions[1].x, 10);
  fake.scriptChange(1);
  r.requestRender(2.0);
  const std::optional<abi::SubImageSet> moved = r.images(2.0);
  ASSERT_TRUE(moved.has_value());
  ASSERT_EQ(moved->images.size(), 2u);
  EXPECT_NE(moved->images[0].id(), first->images[0].id());
  EXPECT_EQ(moved->positions[1].x, 10);
}

// Properties on one thread, requests from two decode threads and images on a graphics thread at once.
ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, CallersOnFourThreads, "") {
  LibassSubtitleRenderer r;
  startWithOneEvent(r);
  std::atomic<bool> stop{false};
  std::thread decodeA([&] {
    for (int i = 0; i < 3000; ++i) r.requestRender(i * 0.01);
  });
  std::thread decodeB([&] {
    for (int i = 0; i < 3000; ++i) r.requestRender(i * 0.01 + 0.005);
  });
  std::thread graphics([&] {
    for (int i = 0; !stop; ++i)
      r.images((i % 3000) * 0.01);
  });
  std::thread application([&] {
    for (int i = 0; !stop; ++i) r.set("fit", i % 2 ? "video" : "output");
  });
  decodeA.join();
  decodeB.join();
  stop = true;
  graphics.join();
  application.join();
  r.flush();  // later times may still be queued or rendered
  r.requestRender(1.0);
  EXPECT_TRUE(r.images(1.0).has_value()) << "still rendering afterwards";
}

// A caption decoder whose every packet gives one caption without end time, "CAP", at the packet's time.
class OpenEndedCaptionDecoder : public abi::SubtitleDecoder {
 public:
  const char* name() const override { return "FFmpeg"; }
  bool open() override {
    onOpen();
    return true;
  }
  bool close() override {
    onClose();
    return true;
  }
  bool flushCodec() override {
    onFlush();
    return true;
  }
  int decode(const abi::Packet& packet) override {
    frameDecoded(assFrame(packet.pts, abi::SubtitleFrame::kOpenEnded, eventLine("CAP", "Default", 1)));
    return 0;
  }
};

// In caption mode every event that ended before the displayed time leave the track at the next images
// call, all at once; an ended event behind one still running stays (only leading events go).
ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, EndedCaptionsArePrunedAtOnce, "") {
  abi::SubtitleDecoder::registerOnce("FFmpeg", [] { return new OpenEndedCaptionDecoder; });
  FakeLibass fake = fakeLibass();
  ASSERT_TRUE(fake.loaded());
  LogCapture log;
  LibassSubtitleRenderer r;
  r.setSize(640, 360, 0, 0);
  const uint8_t pair[3] = {0xFC, 0x94, 0x25};
  r.decodeClosedCaptions(pair, sizeof(pair), 0.0);  // caption mode from here on
  ASSERT_EQ(log.containing("a53cc invalid subtitle duration").size(), 1u);
  // 1,000 events from 10 ms on, 5 ms each; the caption's open end is cut at the first of them.
  for (int i = 0; i < 1000; ++i)
    r.addFrame(assFrame(0.01 * (i + 1), 0.005, eventLine("old " + std::to_string(i), "Default", i + 2)));
  r.addFrame(assFrame(15.0, 100.0, eventLine("RUNNING", "Default", 1002)));
  r.addFrame(assFrame(16.0, 1.0, eventLine("ENDED", "Default", 1003)));
  EXPECT_EQ(r.text(0.005, 0).text, "CAP");
  EXPECT_EQ(r.text(5.002, 0).text, "old 499");
  fake.resetCounts();

  r.images(20.0);
  EXPECT_EQ(fake.calls("ass_free_event"), 1001) << "the caption and the 1,000 events, in one call";
  EXPECT_EQ(r.text(0.005, 0).text, "");
  EXPECT_EQ(r.text(5.002, 0).text, "");
  EXPECT_EQ(r.text(16.5, 0).text, "RUNNING\nENDED") << "the ended event behind the running one stays";
  EXPECT_EQ(r.text(20.0, 0).text, "RUNNING");
  r.images(20.5);
  EXPECT_EQ(fake.calls("ass_free_event"), 1001) << "nothing more has ended at the front";
  r.images(200.0);
  EXPECT_EQ(fake.calls("ass_free_event"), 1003);
}

// Outside caption mode events are kept whatever their end.
ZEL_FAKE_LIBASS_TEST(SubtitleRenderThread, EndedEventsStayWithoutCaptions, "") {
  FakeLibass fake = fakeLibass();
  LibassSubtitleRenderer r;
  r.setSize(640, 360, 0, 0);
  for (int i = 0; i < 10; ++i) r.addFrame(assFrame(0.1 * i, 0.05, eventLine("e" + std::to_string(i), "Default", i)));
  r.images(5.0);
  EXPECT_EQ(fake.calls("ass_free_event"), 0);
  EXPECT_EQ(r.text(0.1, 0).text, "e1");
}

TEST(SubtitleRenderThread, BitmapsLookedUpByTime) {
  LibassSubtitleRenderer r;
  r.setSize(720, 576, 0, 0);
  r.addFrame(bitmapFrame(1.0, 3.0));
  r.addFrame(bitmapFrame(5.0, 1.0));
  r.requestRender(2.0);
  const std::optional<abi::SubImageSet> first = r.images(2.0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->images.size(), 1u);
  EXPECT_EQ(first->width, 720) << "a stream without a canvas size uses the frame size";
  EXPECT_FALSE(r.images(4.5).has_value());
  EXPECT_FALSE(r.images(5.0).has_value()) << "not converted before its request";
  r.requestRender(5.0);
  EXPECT_TRUE(r.images(5.0).has_value());
}

TEST(SubtitleRenderThread, OpenEndedBitmapEndsAtTheNext) {
  LibassSubtitleRenderer r;
  r.setSize(720, 576, 0, 0);
  r.addFrame(bitmapFrame(1.0, abi::SubtitleFrame::kOpenEnded));
  r.requestRender(1.5);
  EXPECT_TRUE(r.images(1.5).has_value());
  EXPECT_TRUE(r.images(100.0).has_value()) << "open-ended";
  r.addFrame(bitmapFrame(3.0, 1.0));
  r.requestRender(3.5);
  EXPECT_TRUE(r.images(3.5).has_value());
  EXPECT_FALSE(r.images(10.0).has_value());
}

}  // namespace
}  // namespace zel::test
