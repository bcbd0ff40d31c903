// The error check and FFmpeg's log messages in the library log.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"

namespace ffmpeg {
namespace {

// Turns the variadic arguments into the va_list that logCallback takes, so a test can send a
// message straight to the callback.
void logThroughBridge(void* avcl, int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logCallback(avcl, level, fmt, args);
  va_end(args);
}

const char* testComponentName(void*) { return "zeltest"; }

// An FFmpeg logging context: its first member points to a class whose item_name names it.
struct FakeContext {
  // Points into this object's own classStorage, so a copied FakeContext would still refer to the
  // storage of the one it was copied from.
  const avrt::AVClass* cls;  // first, as in every FFmpeg context
  test::FakeObject classStorage;
  // AVGET places item_name by the layout of a release, so the tests create their ForcedRelease
  // before the context.
  explicit FakeContext(const char* (*itemName)(void*) = &testComponentName) {
    auto* c = classStorage.as<avrt::AVClass>();
    AVGET(c, item_name) = itemName;
    cls = c;
  }
};

// Strips at most one newline from each message: text without one stays as it is, and a second one
// would remain visible to the comparison.
std::vector<std::string> texts(const std::vector<zel::test::LogCapture::Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    std::string t = m.second;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    out.push_back(t);
  }
  return out;
}

TEST(LogBridge, ParsesLevelNames) {
  const struct {
    const char* text;
    int level;
  } cases[] = {{"quiet", -8}, {"panic", 0},   {"fatal", 8},  {"error", 16}, {"warning", 24},
               {"info", 32},  {"verbose", 40}, {"debug", 48}, {"trace", 56}};
  for (const auto& c : cases) EXPECT_EQ(parseLogLevel(c.text), c.level) << c.text;

  // An unknown name is logged and yields the current global level. "warnings" shows that merely
  // starting with a known name is not enough.
  zel::test::LogCapture log;
  EXPECT_EQ(parseLogLevel("loud"), avrt::av_log_get_level());
  EXPECT_EQ(parseLogLevel("warnings"), avrt::av_log_get_level());
  EXPECT_EQ(log.containing("Unknown log level: loud").size(), 1u);
  EXPECT_EQ(log.containing("Unknown log level: warnings").size(), 1u);
  // "<level>=<component>" keeps the global level and sets the component's.
  EXPECT_EQ(componentLogLevel("parsedcomp"), -8);
  EXPECT_EQ(parseLogLevel("verbose=parsedcomp"), avrt::av_log_get_level());
  // The component read -8 before it had a level; now it holds 40, the number of "verbose".
  EXPECT_EQ(componentLogLevel("parsedcomp"), 40);
}

// The class is read with the layout of a release; FFmpeg is loaded whenever it logs, so one is forced here.
TEST(LogBridge, WritesMessagesWithTheComponentName) {
  test::ForcedRelease forced(5);
  // Levels are set for both names used below, "?" being the one that stands for a null context. At
  // trace (56), messages of level 48 and 56 pass whatever the global level is.
  parseLogLevel("trace=zeltest");
  parseLogLevel("trace=?");
  FakeContext context;
  zel::test::LogCapture log;
  logThroughBridge(&context, 48, "hello %d from %s\n", 7, "here");
  // Without a final newline this still has to become an entry of its own, and the next message
  // must get its own prefix.
  logThroughBridge(&context, 48, "partial ");
  logThroughBridge(nullptr, 56, "classless\n");
  const auto lines = texts(log.containing("[FFmpeg:"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[FFmpeg:zeltest] hello 7 from here");
  EXPECT_EQ(lines[1], "[FFmpeg:zeltest] partial ");
  EXPECT_EQ(lines[2], "[FFmpeg:?] classless");
}

TEST(LogBridge, KeepsOneOfTwoFinalNewlines) {
  test::ForcedRelease forced(7);
  parseLogLevel("trace=zeltest");
  FakeContext context;
  zel::test::LogCapture log;
  // The newlines come from the argument, not the format, so they only show up in the formatted
  // text.
  logThroughBridge(&context, 16, "two%s", "\n\n");
  const auto messages = log.containing("[FFmpeg:zeltest] two");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second.rfind("[FFmpeg:zeltest] two\n", 0), 0u);
}

TEST(LogBridge, DropsMessagesAboveBothLevels) {
  test::ForcedRelease forced(9);
  struct Named {
    static const char* name(void*) { return "silentcomp"; }
  };
  test::FakeObject classStorage;
  auto* cls = classStorage.as<avrt::AVClass>();
  AVGET(cls, item_name) = &Named::name;
  // The address of this pointer serves as the smallest possible context: an object whose first
  // member is the class pointer.
  const avrt::AVClass* object = cls;
  zel::test::LogCapture log;
  logThroughBridge(&object, 56, "too detailed\n");
  EXPECT_TRUE(log.containing("too detailed").empty());
}

TEST(LogBridge, ComponentLevelLetsMessagesThroughUpToIt) {
  test::ForcedRelease forced(5);
  struct Named {
    static const char* name(void*) { return "hevcunit"; }
  };
  FakeContext context(&Named::name);
  const int globalLevel = avrt::av_log_get_level();
  EXPECT_EQ(parseLogLevel("debug=hevcunit"), globalLevel);
  EXPECT_EQ(avrt::av_log_get_level(), globalLevel);  // the global level stays
  // "debug" is 48 and the limit is inclusive: 48 is written, 56 is not. The last case also relies
  // on a global level below 56.
  const struct {
    int level;
    bool written;
  } cases[] = {{16, true}, {40, true}, {48, true}, {56, false}};
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the counts from adding up.
    zel::test::LogCapture log;
    logThroughBridge(&context, c.level, "at %d\n", c.level);
    EXPECT_EQ(log.containing("[FFmpeg:hevcunit] at " + std::to_string(c.level)).size(), c.written ? 1u : 0u)
        << c.level;
  }
}

TEST(LogBridge, ReportsFailedCallsInOneForm) {
  zel::test::LogCapture log;
  // AV_CHECK hands back the value it tested, here EINVAL (22) negated, and logs the expression as
  // written in the source.
  EXPECT_EQ(AV_CHECK(avrt::AVERROR(EINVAL)), -22);
  EXPECT_EQ(AV_CHECK(3), 3);  // not negative: nothing logged
  avrt::logError("avrt::av_buffer_make_writable(&avbuf_)", "ffmpeg/glue/AVGlue", 118, -22);
  const auto lines = texts(log.containing("Error "));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Error avrt::AVERROR(EINVAL) @", 0), 0u) << lines[0];
  // The code is printed as 32-bit two's complement: -22 is 0x100000000 - 0x16 = 0xffffffea.
  const std::string prefix = "Error avrt::av_buffer_make_writable(&avbuf_) @118 ffmpeg/glue/AVGlue: (0xffffffea) ";
  EXPECT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
  // The wording after the code is compared only where FFmpeg is installed; the prefix must match
  // everywhere.
  if (test::ffmpegInstalled()) {
    EXPECT_EQ(lines[1], prefix + "Invalid argument");
  }
}

}  // namespace
}  // namespace ffmpeg
