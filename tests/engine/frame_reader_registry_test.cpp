// FrameReader registry, extension matching, create rules and the settings that outlive a load.
#include <gtest/gtest.h>

#include <climits>

#include "engine/builtin_frame_readers.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "zel/subtitle_decoder.h"
#include "tests/engine/test_frame_reader.h"

namespace zel {
namespace {

using abi::FrameReader;
using abi::MediaType;
using test::TestFrameReader;

// The name a reader reports shows which registration made it. The lambda keeps the pointer, not
// the characters, and registrations outlive the test that makes them, so pass string literals.
FrameReader::Factory testFactory(const char* name) {
  return [name] { return static_cast<FrameReader*>(new TestFrameReader(name)); };
}

// Checks the registry as loading left it and registers nothing itself. It therefore depends on
// other tests putting these two names back, as CreateRules does at its end.
TEST(FrameReaderRegistry, LoadRegistersTheBuiltinNamesWithTheirExtensions) {
  const auto& names = FrameReader::registered();
  EXPECT_NE(std::find(names.begin(), names.end(), "VideoReaderTest"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "default"), names.end());
  EXPECT_STREQ(FrameReader::supportedBy("clip.videoonlytest"), "VideoReaderTest");
  EXPECT_STREQ(FrameReader::supportedBy("clip.VideoOnlyTest"), "VideoReaderTest");
  // Both make the same reader, which reports the name it was made under; a url of the test extension
  // picks the test name.
  for (const char* name : {"default", "VideoReaderTest"}) {
    auto reader = FrameReader::create(name);
    ASSERT_TRUE(reader) << name;
    EXPECT_STREQ(reader->name(), name);
  }
  // With a null name the url decides: its extension is matched against the registered lists.
  auto byUrl = FrameReader::create(nullptr, "clip.videoonlytest");
  ASSERT_TRUE(byUrl);
  EXPECT_STREQ(byUrl->name(), "VideoReaderTest");
}

// A false return means the name was already there, not that the call was refused: the new factory
// still takes over.
TEST(FrameReaderRegistry, RegisterOnceKeepsOneNameAndReplacesTheFactory) {
  EXPECT_TRUE(FrameReader::registerOnce("RegTwice", testFactory("first")));
  EXPECT_FALSE(FrameReader::registerOnce("RegTwice", testFactory("second")));
  const auto& names = FrameReader::registered();
  EXPECT_EQ(std::count(names.begin(), names.end(), "RegTwice"), 1);
  auto reader = FrameReader::create("RegTwice");
  ASSERT_TRUE(reader);
  EXPECT_STREQ(reader->name(), "second");
  // Names are exact: another letter case is another (unknown) name.
  EXPECT_FALSE(FrameReader::create("regtwice"));
}

// The "any" list applies whatever type is asked for, a typed list only to its own type, and
// Unknown is looked up as video. Registered extensions may be written with or without the leading
// dot, and letter case does not matter.
TEST(FrameReaderRegistry, ExtensionMatchingByListAndType) {
  // lists: any, video, audio, subtitle
  FrameReader::registerOnce("ExtReader", testFactory("ExtReader"),
                            {{".AnyExt"}, {"vidext", ".vid2"}, {"audext"}, {"subext"}});
  FrameReader::registerOnce("ExtAudioOnly", testFactory("ExtAudioOnly"), {{}, {}, {"onlyaud"}, {}});
  auto reader = FrameReader::create("ExtReader");
  ASSERT_TRUE(reader);
  struct Case {
    const char* url;
    MediaType type;
    bool supported;
  };
  // For example, "a.audext" matches for Audio through the audio list, but as Unknown it is checked
  // against the "any" and video lists and misses. "a." has nothing after its dot, so it matches
  // nothing.
  const Case cases[] = {
      {"a.anyext", MediaType::Unknown, true},  {"a.ANYEXT", MediaType::Subtitle, true},
      {"a.vidext", MediaType::Unknown, true},  {"a.vid2", MediaType::Video, true},
      {"a.audext", MediaType::Audio, true},    {"a.audext", MediaType::Unknown, false},  // video list misses
      {"a.vidext", MediaType::Audio, false},   {"a.subext", MediaType::Subtitle, true},
      {"a.subext", MediaType::Unknown, false}, {"noextension", MediaType::Unknown, false},
      {"a.mp4?x=1.vidext", MediaType::Video, true},  // the text after the last '.', query included
      {"a.", MediaType::Unknown, false},
  };
  for (const Case& c : cases) EXPECT_EQ(reader->isSupported(c.url, c.type), c.supported) << c.url;
  EXPECT_FALSE(reader->isSupported(nullptr, MediaType::Unknown));

  // supportedBy tries the last registered name first; an empty video list gives false for unknown types.
  EXPECT_STREQ(FrameReader::supportedBy("x.vidext"), "ExtReader");
  EXPECT_EQ(FrameReader::supportedBy("x.onlyaud"), nullptr);
  // The url that found nothing as Unknown matches once the caller names the type, because
  // "onlyaud" stands in the audio list alone.
  EXPECT_STREQ(FrameReader::supportedBy("x.onlyaud", MediaType::Audio), "ExtAudioOnly");
  EXPECT_EQ(FrameReader::supportedBy("x.unknownext"), nullptr);
  EXPECT_EQ(FrameReader::supportedBy("nodot"), nullptr);
}

// A null name or "auto" picks a reader by extension and falls back to "default". Another name must
// match a registered one exactly, so "autoExact" is not taken for "auto" and "Default" finds
// nothing.
TEST(FrameReaderRegistry, CreateRules) {
  // The load-time names get test factories here; the placeholders come back at the end.
  FrameReader::registerOnce("default", testFactory("default"));
  // The extension goes into the first list, the one for any type, so the url cases below match
  // without a media type.
  FrameReader::registerOnce("VideoReaderTest", testFactory("VideoReaderTest"), {{"videoonlytest"}});
  FrameReader::registerOnce("autoExact", testFactory("autoExact"));
  struct Case {
    const char* name;
    const char* url;
    const char* made;  // null: no reader
  };
  // Null and "auto" differ only when there is no url either: null still gives "default", while
  // "auto" has nothing to choose by and gives no reader.
  const Case cases[] = {
      {nullptr, "clip.videoonlytest", "VideoReaderTest"},
      {nullptr, "clip.mp4", "default"},
      {"auto", "clip.mp4", "default"},
      {"auto", "clip.videoonlytest", "VideoReaderTest"},
      {nullptr, nullptr, "default"},
      {"auto", nullptr, nullptr},
      {"autoExact", nullptr, "autoExact"},  // looked up as it is
      {"Default", nullptr, nullptr},
      {"nosuchreader", "clip.mp4", nullptr},
  };
  for (const Case& c : cases) {
    auto reader = FrameReader::create(c.name, c.url);
    if (!c.made) {
      EXPECT_FALSE(reader) << (c.name ? c.name : "null");
      continue;
    }
    ASSERT_TRUE(reader) << (c.name ? c.name : "null");
    EXPECT_STREQ(reader->name(), c.made);
  }
  // Options after the name become properties; the extension lists come from the registry.
  auto reader = FrameReader::create("VideoReaderTest:avformat.probesize=32:demux.x=1");
  ASSERT_TRUE(reader);
  // The string is cut at the colons into the reader name and key=value pairs. The dot stays part
  // of the key, so the first pair is stored as "avformat.probesize" with the value "32".
  EXPECT_EQ(reader->get("avformat.probesize"), "32");
  EXPECT_EQ(reader->get("demux.x"), "1");
  EXPECT_TRUE(reader->isSupported("a.videoonlytest"));
  // Options are split off before "auto" is resolved, so they also reach a reader that was chosen
  // by url.
  auto automatic = FrameReader::create("auto:key=value", "a.mp4");
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->get("key"), "value");
  // The registry is shared by the whole process. Without this call, tests that run later, or again
  // under repeat or shuffle, would get the test factories under the load-time names.
  registerBuiltinFrameReaders(&abi::SubtitleDecoder::registered);
}

TEST(FrameReaderSettings, BufferRangeDefaultsFollowTheUrl) {
  struct Case {
    const char* url;
    int64_t min, max;
  };
  const Case cases[] = {{"rtsp://cam/1", 0, INT64_MAX}, {"srtpanything", 0, INT64_MAX}, {"udp://x", 0, INT64_MAX},
                        {"avdevice://video=x", 0, 4000}, {"/media/clip.mp4", 1000, 4000}, {"RTSP://cam", 1000, 4000}};
  for (const Case& c : cases) {
    TestFrameReader r;
    r.setMedia(c.url);
    // Starts as the opposite of the expected value, so the check fails if bufferRange leaves it
    // unwritten.
    bool drop = true;
    EXPECT_EQ(r.bufferRange(&drop), std::make_pair(c.min, c.max)) << c.url;
    EXPECT_FALSE(drop);
  }
}

// A maximum of 0 means unlimited and a negative one restores the default 4000. A negative minimum
// restores both defaults, so {-1, 5} gives 1000 to 4000 and the 5 is ignored. Going back to a
// default also turns dropping off, even when the call asks for it.
TEST(FrameReaderSettings, SetBufferRange) {
  struct Case {
    int64_t min, max;
    bool drop;
    std::pair<int64_t, int64_t> range;
    bool dropAfter;
  };
  const Case cases[] = {{500, 0, true, {500, INT64_MAX}, true},
                        {500, -1, true, {500, 4000}, false},
                        {500, 2000, false, {500, 2000}, false},
                        {-1, 5, true, {1000, 4000}, false}};
  for (const Case& c : cases) {
    TestFrameReader r;
    // Puts in values that differ from the defaults, so the second call is seen to replace them:
    // {500, -1} must end at 4000, not at the earlier 200.
    r.setBufferRange(100, 200, true);
    r.setBufferRange(c.min, c.max, c.drop);
    bool drop = !c.dropAfter;
    EXPECT_EQ(r.bufferRange(&drop), c.range) << c.min << "," << c.max;
    EXPECT_EQ(drop, c.dropAfter) << c.min << "," << c.max;
  }
}

TEST(FrameReaderSettings, FrameQueueCapacities) {
  TestFrameReader r;
  EXPECT_EQ(r.bufferFrames(MediaType::Video), INT32_MAX);  // unlimited until limited
  r.setBufferFrames(MediaType::Video, 3);
  EXPECT_EQ(r.bufferFrames(MediaType::Video), 3);
  // Zero lifts the limit rather than allowing no frames, and reads back as INT32_MAX.
  r.setBufferFrames(MediaType::Video, 0);
  EXPECT_EQ(r.bufferFrames(MediaType::Video), INT32_MAX);
  // A capacity for Data is ignored and reads back as 0, which here does not mean unlimited.
  r.setBufferFrames(MediaType::Data, 5);
  EXPECT_EQ(r.bufferFrames(MediaType::Data), 0);
}

// The list is logged as it was given, and unknown names are left out of what decoders() returns.
// decoderUpdates counts the changes that reach the reader.
TEST(FrameReaderSettings, DecoderListsLogOnlyChangesAndKeepKnownNames) {
  TestFrameReader r;
  EXPECT_EQ(r.decoders(MediaType::Audio), std::vector<std::string>{"auto"});
  test::LogCapture log;
  r.setDecoders(MediaType::Video, {"auto", "dav1d"});  // the default list: no change
  EXPECT_TRUE(log.containing("decoders:").empty());
  EXPECT_EQ(r.decoderUpdates, 0);
  r.setDecoders(MediaType::Video, {"auto:threads=2", "TestReader", "NoSuchDecoder:x=1"});
  EXPECT_EQ(log.containing("video decoders: \"auto:threads=2\", \"TestReader\", \"NoSuchDecoder:x=1\"").size(), 1u);
  EXPECT_EQ(r.decoderUpdates, 1);
  // Repeating the whole list, unknown name included, is no change, so the counter stays at 1.
  r.setDecoders(MediaType::Video, {"auto:threads=2", "TestReader", "NoSuchDecoder:x=1"});
  EXPECT_EQ(r.decoderUpdates, 1);
  // The part before the colon is what gets checked, while the kept entry retains its options.
  EXPECT_EQ(r.decoders(MediaType::Video), (std::vector<std::string>{"auto:threads=2", "TestReader"}));
  EXPECT_EQ(log.containing("ignore unsupported video decoder NoSuchDecoder:x=1").size(), 1u);
  EXPECT_TRUE(r.decoders(MediaType::Data).empty());
  // Subtitle names come from the subtitle decoder registry.
  abi::SubtitleDecoder::registerOnce("SubListTest", [] { return static_cast<abi::SubtitleDecoder*>(nullptr); });
  // The factory registered above returns null, yet its entry is kept: filtering looks at names and
  // does not need a working decoder.
  r.setDecoders(MediaType::Subtitle, {"SubListTest:x=1", "NoSubtitleDecoder", "auto"});
  EXPECT_EQ(r.decoders(MediaType::Subtitle), (std::vector<std::string>{"SubListTest:x=1", "auto"}));
}

TEST(FrameReaderSettings, ActiveTracks) {
  TestFrameReader r;
  r.open(test::makeMediaInfo(0, 3, 0));
  r.setActiveTracks(MediaType::Audio, {0, 2});
  EXPECT_EQ(r.switches, (std::vector<std::pair<int, bool>>{{0, true}, {2, true}}));
  r.switches.clear();
  r.setActiveTracks(MediaType::Audio, {1});
  // The new set replaces the old one. Going from {0, 2} to {1} reports 0 off, 1 on and 2 off, in
  // track order rather than with the stops first.
  EXPECT_EQ(r.switches, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {2, false}}));
  r.switches.clear();
  // The single-track form edits the current set instead of replacing it: {1} becomes {1, 2}, then
  // {2}.
  EXPECT_TRUE(r.setActiveTrack(MediaType::Audio, 2, true));
  EXPECT_TRUE(r.setActiveTrack(MediaType::Audio, 1, false));
  EXPECT_EQ(r.activeTracks(MediaType::Audio), std::set<int>{2});
  EXPECT_EQ(r.switches, (std::vector<std::pair<int, bool>>{{2, true}, {1, false}}));
  // Track numbers the media does not have are refused and change nothing.
  test::LogCapture log;
  // The media has three audio tracks, so the valid numbers are 0 to 2 and 3 is the first one past
  // the end.
  EXPECT_FALSE(r.setActiveTrack(MediaType::Audio, 3, true));
  EXPECT_FALSE(r.setActiveTrack(MediaType::Audio, -1, true));
  EXPECT_FALSE(r.setActiveTrack(MediaType::Video, 0, true));
  EXPECT_EQ(r.activeTracks(MediaType::Audio), std::set<int>{2});
  EXPECT_EQ(log.containing("no audio track 3").size(), 1u);
}

TEST(FrameReaderSettings, MediaChangeStopsTheReaderOnce) {
  TestFrameReader r;
  r.setMedia("a.mp4");
  r.start(0);
  r.open(test::makeMediaInfo(1, 0, 0));
  EXPECT_EQ(r.unloads, 0);
  r.setMedia("a.mp4");  // same value: nothing
  EXPECT_EQ(r.unloads, 0);
  // A different url unloads the current media and leaves the reader stopped with the new url set.
  r.setMedia("b.mp4");
  EXPECT_EQ(r.unloads, 1);
  EXPECT_EQ(r.state(), abi::State::Stopped);
  EXPECT_EQ(r.url(), "b.mp4");
  EXPECT_TRUE(r.hasMedia());
}

TEST(FrameReaderSettings, CopyParameters) {
  TestFrameReader from;
  TestFrameReader to;
  int events = 0, states = 0, statuses = 0;
  uint64_t token = 0;
  // The counters are captured by reference, so calls through either reader add to the same totals.
  // The token written here is what removes the callback later.
  from.onEvent([&](const abi::MediaEvent&) { return ++events, false; }, &token);
  from.onStateChanged([&](abi::State) { ++states; });
  from.onMediaStatusChanged([&](abi::MediaStatus, abi::MediaStatus) { return ++statuses, true; });
  from.setOptions(FrameReader::Options::StayAtEnd, true);
  from.setRange(1000, 5000);
  from.setDecoders(MediaType::Audio, {"x"});
  from.setActiveTracks(MediaType::Video, {1});
  from.setBufferRange(200, 300, true);
  from.setBufferFrames(MediaType::Audio, 7);
  from.setMedia("copy.mp4");
  to.copyParameters(&from, true);
  // 0xE is the default value 6 plus 8 for StayAtEnd. This holds while KEY_FRAMES_ONLY is not 1 in
  // the environment of the test run, as that would add 32.
  EXPECT_EQ(static_cast<uint32_t>(to.options()), 0xEu);
  EXPECT_EQ(to.range(), std::make_pair(int64_t{1000}, int64_t{5000}));
  bool drop = false;
  EXPECT_EQ(to.bufferRange(&drop), std::make_pair(int64_t{200}, int64_t{300}));
  EXPECT_TRUE(drop);
  EXPECT_EQ(to.bufferFrames(MediaType::Audio), 7);
  EXPECT_EQ(to.activeTracks(MediaType::Video), std::set<int>{1});
  EXPECT_EQ(to.url(), "copy.mp4");
  to.dispatchEvent({});
  EXPECT_EQ(events, 1);
  // The copy keeps its tokens; removing from one list leaves the other.
  to.onEvent(nullptr, &token);
  to.dispatchEvent({});
  from.dispatchEvent({});
  // After the removal, dispatching on the copy adds nothing and dispatching on the source adds
  // one, so the total goes from 1 to 2.
  EXPECT_EQ(events, 2);
  // State callbacks moved over, status callbacks copied.
  to.update(abi::State::Running, true);
  from.update(abi::State::Running, true);
  // Both readers changed state but the count is 1, because the source no longer holds the
  // callback.
  EXPECT_EQ(states, 1);
  to.update(abi::MediaStatus::Loading);
  from.update(abi::MediaStatus::Loading);
  EXPECT_EQ(statuses, 2);
}

// The DISABLED_ prefix keeps this out of a normal run. KeyFramesOnlyFromTheEnvironment starts it
// by its full name in a child process, so a rename must be made there too.
TEST(FrameReaderChild, DISABLED_KeyFramesOnlyOption) {
  TestFrameReader r;
  test::printChildValue("options", std::to_string(static_cast<uint32_t>(r.options())));
}

TEST(FrameReaderSettings, KeyFramesOnlyFromTheEnvironment) {
  struct Case {
    test::EnvSetting env;
    const char* options;
  };
  // Only the exact value "1" turns the option on: 6 plus 32 gives 38. "0" and "yes" leave the
  // default 6.
  const Case cases[] = {{{"KEY_FRAMES_ONLY", "", true}, "6"}, {{"KEY_FRAMES_ONLY", "1"}, "38"},
                        {{"KEY_FRAMES_ONLY", "0"}, "6"},      {{"KEY_FRAMES_ONLY", "yes"}, "6"}};
  for (const Case& c : cases) {
    const test::ChildResult r = test::runTestInChild("FrameReaderChild.DISABLED_KeyFramesOnlyOption", {c.env});
    // Stops before the output is read, since a child that failed may not have printed its value.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::childValue(r.output, "options"), c.options) << c.env.value;
  }
  TestFrameReader r;
  r.setOptions(FrameReader::Options::KeyFramesOnly, true);
  // The private flag mirrors the option bit and has to follow it in both directions.
  EXPECT_TRUE(r.priv().keyFramesOnly_);
  r.setOptions(FrameReader::Options::KeyFramesOnly, false);
  EXPECT_FALSE(r.priv().keyFramesOnly_);
}

}  // namespace
}  // namespace zel
