// The controller's property targets: its own switches, reader and subtitle properties with their replay to
// readers and renderers made later, and the subtitle renderer queries.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/media_control_push.h"
#include "tests/player/media_control_probe.h"
#include "tests/player/scripted_frame_reader.h"

namespace zel {
namespace {

using abi::MediaType;
using test::ScriptedFrameReader;

using P = MediaControlPushProbe;

// A renderer that records what the controller asks of it.
class RecordingSubtitleRenderer : public SubtitleRenderer {
 public:
  // Shared by every instance, since the controller makes the renderers itself and a test has no
  // other way to see what reached them. The mutex guards all fields; hasImages is not a record but
  // an input that tells images() what to return.
  struct Calls {
    std::mutex mutex;
    std::vector<std::string> fonts;
    std::vector<std::vector<int>> sizes;
    std::vector<double> renders;
    std::vector<double> textTimes;
    bool hasImages = false;
  };
  // Never deleted, so the record outlives every renderer, even one released during static
  // destruction.
  static Calls& calls() {
    static auto& c = *new Calls();
    return c;
  }
  static std::shared_ptr<SubtitleRenderer> make() { return std::make_shared<RecordingSubtitleRenderer>(); }

  void addFont(const std::string& name, const std::vector<uint8_t>&) override {
    std::lock_guard lock(calls().mutex);
    calls().fonts.push_back(name);
  }
  void setSize(int vw, int vh, int ow, int oh) override {
    std::lock_guard lock(calls().mutex);
    calls().sizes.push_back({vw, vh, ow, oh});
  }
  void addFrame(const abi::SubtitleFrame&) override {}
  void decodeClosedCaptions(const uint8_t*, size_t, double) override {}
  void flush() override {}
  void requestRender(double seconds) override {
    std::lock_guard lock(calls().mutex);
    calls().renders.push_back(seconds);
  }
  // Holds the mutex throughout, as the other recording overrides do. Each member gets its own
  // recognisable value, so one that is dropped or swapped on the way to the caller shows up in the
  // test.
  std::optional<abi::SubImageSet> images(double) override {
    std::lock_guard lock(calls().mutex);
    if (!calls().hasImages) return abi::SubImageSet{};  // a set without images counts as none
    abi::SubImageSet set;
    set.timestamp = 1.0;
    set.duration = 2.5;
    set.width = 640;
    set.height = 360;
    set.images.push_back(abi::VideoFrame());
    set.positions.push_back({10, 20});
    set.records.resize(2);
    // The mark sits in the second record, so a copy that carried only the first would be noticed.
    set.records[1].bytes[19] = 7;
    set.outputCoordinates = true;
    return set;
  }
  Text text(double seconds, int flags) override {
    std::lock_guard lock(calls().mutex);
    calls().textTimes.push_back(seconds);
    return {1.0, 2.0, "line " + std::to_string(flags)};
  }
};

// Installs the recording renderer for one test; the plain one again afterwards.
class WithRecordingRenderer : public testing::Test {
 protected:
  // The record is static and keeps what an earlier test left, so it is emptied before the maker is
  // installed.
  void SetUp() override {
    auto& c = RecordingSubtitleRenderer::calls();
    std::lock_guard lock(c.mutex);
    c.fonts.clear();
    c.sizes.clear();
    c.renders.clear();
    c.textTimes.clear();
    c.hasImages = false;
    setSubtitleRendererMaker(&RecordingSubtitleRenderer::make);
  }
  void TearDown() override { setSubtitleRendererMaker(nullptr); }
  static RecordingSubtitleRenderer::Calls& calls() { return RecordingSubtitleRenderer::calls(); }
};

TEST(MediaControlTargets, VideoAndControlTargetsSetSwitches) {
  // One controller through the steps in order; the switches after each.
  struct Step {
    const char* target;
    const char* key;
    const char* value;
    // avsyncSet tells "given as off" from "never given": the step with "0" expects it true while
    // avsync stays false.
    bool cc, subtitle, avsyncSet, avsync;
  };
  // The order matters, because each row also expects what earlier rows left behind. "2" switches
  // on like "1", while "1.0" counts as 0. The last row shows that cc belongs to the video target:
  // under control it changes nothing.
  const Step steps[] = {
      {"video", "subtitle", "0", false, false, false, false},
      {"video", "cc", "1", true, false, false, false},
      {"video", "subtitle", "2", true, true, false, false},
      {"video", "cc", "off", false, true, false, false},  // not a decimal integer: 0
      {"video", "unknown", "0", false, true, false, false},
      {"control", "avsync.audio", "0", false, true, true, false},
      {"control", "avsync.audio", "1", false, true, true, true},
      {"control", "avsync.audio", "1.0", false, true, true, false},
      {"control", "other", "1", false, true, true, false},
      {"control", "cc", "1", false, true, true, false},
  };
  MediaControlPush c;
  for (const Step& s : steps) {
    c.setProperty(s.target, s.key, s.value);
    const std::string step = std::string(s.target) + " " + s.key + " " + s.value;
    EXPECT_EQ(P::ccEnabled(c), s.cc) << step;
    EXPECT_EQ(P::subtitleEnabled(c), s.subtitle) << step;
    EXPECT_EQ(P::avsyncAudioSet(c), s.avsyncSet) << step;
    EXPECT_EQ(P::avsyncAudio(c), s.avsync) << step;
  }
  // Neither target is kept for readers.
  auto later = std::make_shared<ScriptedFrameReader>("video");
  // The reader bears the name of the target, so a stored "video" property would match it and be
  // replayed here.
  c.applyStoredProperties(*later);
  EXPECT_EQ(later->get("subtitle"), "");
}

TEST(MediaControlTargets, ReaderPropertiesReachReadersOfTheirNameNowAndLater) {
  auto main = std::make_shared<ScriptedFrameReader>("default");
  MediaControlPush c(main);
  // The targets avformat, record and recorder reach the reader with their name put before the key,
  // as in "avformat.probesize"; "reader" passes the key bare.
  c.setProperty("avformat", "probesize", "32");
  c.setProperty("record", "movflags", "faststart");
  c.setProperty("recorder", "format", "mp4");
  // Only the beginning of "record", so it must not be taken for that target. Neither "k" nor
  // "recor.k" may arrive.
  c.setProperty("recor", "k", "1");
  c.setProperty("reader", "video.decoder", "drop=auto");
  c.setProperty("Other", "buffer", "5");
  EXPECT_EQ(main->get("avformat.probesize"), "32");
  EXPECT_EQ(main->get("record.movflags"), "faststart");
  EXPECT_EQ(main->get("recorder.format"), "mp4");
  EXPECT_EQ(main->get("video.decoder"), "drop=auto");
  EXPECT_EQ(main->get("k"), "");
  EXPECT_EQ(main->get("recor.k"), "");
  EXPECT_EQ(main->get("buffer"), "");

  // Readers made afterwards: those of "reader" first, then those of their name.
  c.setProperty("reader", "shared", "from reader");
  // Both targets set the same key, which makes the replay order visible: the later value wins in
  // the reader named Other, while one named default keeps "from reader".
  c.setProperty("Other", "shared", "from name");
  auto other = std::make_shared<ScriptedFrameReader>("Other");
  c.applyStoredProperties(*other);
  EXPECT_EQ(other->get("buffer"), "5");
  EXPECT_EQ(other->get("video.decoder"), "drop=auto");
  EXPECT_EQ(other->get("shared"), "from name");
  // The avformat property went to the main reader's name, "default", so a reader of another name
  // doesn't get it, but the next one does.
  EXPECT_EQ(other->get("avformat.probesize"), "");
  auto another = std::make_shared<ScriptedFrameReader>("default");
  c.applyStoredProperties(*another);
  EXPECT_EQ(another->get("avformat.probesize"), "32");
  EXPECT_EQ(another->get("shared"), "from reader");
  EXPECT_EQ(another->get("recor.k"), "");
}

TEST_F(WithRecordingRenderer, SubtitlePropertiesReachRenderersMadeLater) {
  MediaControlPush c;
  c.setProperty("subtitle", "font.size", "20");
  // Set twice before any renderer exists; the replay must give the last value.
  c.setProperty("subtitle", "font.size", "24");
  P::addFont(c, "a.ttf", {1, 2, 3});
  P::addFont(c, "b.otf", {4});
  const auto first = c.subtitleRenderer(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get("font.size"), "24");
  EXPECT_EQ(c.subtitleRenderer(false), first);  // kept without force
  c.setProperty("subtitle", "blur", "2");       // reaches the renderer in use
  EXPECT_EQ(first->get("blur"), "2");
  const auto second = c.subtitleRenderer(true);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->get("font.size"), "24");
  EXPECT_EQ(second->get("blur"), "2");
  // The local pointer is the only owner left. A count of 2 would mean the controller still held
  // the replaced renderer.
  EXPECT_EQ(first.use_count(), 1);  // released by the controller, still usable here
  // Taken only after the last controller call: the renderer's methods lock this same non-recursive
  // mutex, so calling them from here would deadlock.
  std::lock_guard lock(calls().mutex);
  // Two renderers with two fonts each: the fonts are added again, in their order, to every new
  // renderer.
  EXPECT_EQ(calls().fonts, (std::vector<std::string>{"a.ttf", "b.otf", "a.ttf", "b.otf"}));
}

TEST_F(WithRecordingRenderer, SubtitleTextUsesTheVideoTimeWhenSwitchedOff) {
  MediaControlPush c;
  SubtitleRenderer::Text none = c.subtitleText(5.0, 0);  // no renderer yet
  EXPECT_EQ(none.start, 0);
  EXPECT_EQ(none.end, 0);
  EXPECT_EQ(none.text, "");
  c.subtitleRenderer(false);
  P::setVideoTime(c, 7.5);
  EXPECT_EQ(c.subtitleText(3.0, 1).text, "line 1");
  c.subtitleText(-1, 0);  // switched on: the renderer's own last time
  c.setProperty("video", "cc", "0");
  c.subtitleText(-1, 0);
  c.subtitleText(2.0, 0);
  std::lock_guard lock(calls().mutex);
  // 3.0 and 2.0 pass as given, whether switched on or off. Only the negative time changes: it
  // stays -1 while on and becomes the video time 7.5 after cc is set to 0.
  EXPECT_EQ(calls().textTimes, (std::vector<double>{3.0, -1, 7.5, 2.0}));
}

TEST_F(WithRecordingRenderer, ImagesFollowTheCaptionSwitchOnceCaptionsWereSeen) {
  MediaControlPush c;
  abi::SubImageSet set;
  EXPECT_FALSE(c.getSubtitleImages(&set, 1.0));  // no renderer
  c.subtitleRenderer(false);
  EXPECT_FALSE(c.getSubtitleImages(&set, 1.0));  // a renderer without images
  {
    // The scope ends the lock before getSubtitleImages, which reaches images() and locks the same
    // mutex.
    std::lock_guard lock(calls().mutex);
    calls().hasImages = true;
  }
  struct Case {
    bool ccSeen, cc, subtitle, shown;
  };
  // Until captions were seen, shown follows subtitle and ignores cc; afterwards it follows cc and
  // ignores subtitle. So {true, true, false} shows images although subtitle is off.
  const Case cases[] = {{false, true, true, true},  {false, false, true, true}, {false, true, false, false},
                        {true, true, false, true},  {true, false, true, false}, {true, false, false, false}};
  for (const Case& k : cases) {
    P::ccSeen(c) = k.ccSeen;
    P::ccEnabled(c) = k.cc;
    P::subtitleEnabled(c) = k.subtitle;
    // A fresh set for each case, so values from an earlier one can't satisfy the checks.
    abi::SubImageSet got;
    EXPECT_EQ(c.getSubtitleImages(&got, 1.0), k.shown) << k.ccSeen << k.cc << k.subtitle;
    if (k.shown) {
      // Every member reaches the caller's record.
      ASSERT_EQ(got.images.size(), 1u);
      ASSERT_EQ(got.positions.size(), 1u);
      EXPECT_EQ(got.positions[0].x, 10);
      EXPECT_EQ(got.positions[0].y, 20);
      EXPECT_EQ(got.timestamp, 1.0);
      EXPECT_EQ(got.duration, 2.5);
      ASSERT_EQ(got.records.size(), 2u);
      EXPECT_EQ(got.records[1].bytes[19], 7);
      EXPECT_EQ(got.width, 640);
      EXPECT_EQ(got.height, 360);
      EXPECT_TRUE(got.outputCoordinates);
    }
  }
  // With these switches images would be shown, so the false below comes from the null pointer
  // alone.
  P::ccSeen(c) = false;
  P::subtitleEnabled(c) = true;
  EXPECT_FALSE(c.getSubtitleImages(nullptr, 1.0));
}

TEST_F(WithRecordingRenderer, OutputSizeReachesTheRenderer) {
  MediaControlPush c;
  c.outputSizeChanged(800, 600);  // no renderer: only stored
  c.subtitleRenderer(false);
  P::setVideoSize(c, 640, 360);
  P::setVideoTime(c, 4.0);
  c.outputSizeChanged(1280, 720);
  c.setProperty("video", "subtitle", "0");
  c.outputSizeChanged(1920, 1080);
  std::lock_guard lock(calls().mutex);
  // 800x600 is missing because no renderer existed then, and making one afterwards added no entry.
  // The size is still passed on while subtitles are off.
  EXPECT_EQ(calls().sizes, (std::vector<std::vector<int>>{{640, 360, 1280, 720}, {640, 360, 1920, 1080}}));
  EXPECT_EQ(calls().renders, std::vector<double>{4.0});  // no render request while subtitles are off
}

// Passes by finishing without a crash or deadlock; the threads check nothing themselves.
TEST(MediaControlTargets, RendererReplacedWhileOtherThreadsUseIt) {
  MediaControlPush c;
  c.subtitleRenderer(false);
  std::atomic<bool> done{false};
  std::vector<std::thread> users;
  users.emplace_back([&] {
    while (!done) {
      abi::SubImageSet set;
      c.getSubtitleImages(&set, 1.0);
      c.subtitleText(-1, 0);
    }
  });
  users.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      c.outputSizeChanged(100 + i % 7, 100);
      c.setProperty("subtitle", "k", std::to_string(i % 5));
      // The returned shared_ptr keeps this renderer alive during the call, even if the main thread
      // replaces it meanwhile.
      if (auto r = c.subtitleRenderer(false)) r->requestRender(i * 0.01);
    }
  });
  for (int i = 0; i < 300; ++i) c.subtitleRenderer(true);
  done = true;
  // Both threads hold references to c and done, so they must end before these go out of scope.
  for (std::thread& t : users) t.join();
  EXPECT_TRUE(c.subtitleRenderer(false));
}

}  // namespace
}  // namespace zel
