// How the decoder bases choose a factory by name, pass properties from the name, and interpret their
// property keys (which must never throw out of set).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/key_text.h"
#include "support/log_capture.h"
#include "support/scripted_codecs.h"

namespace zel::test {
namespace {

using abi::AudioDecoder;
using abi::VideoDecoder;
using Properties = std::map<std::string, std::string>;

// Checks how the decoder bases choose a factory by name and how they read their property keys,
// with scripted decoders in place of real codecs. The suite's setup registers the factories once,
// and each decoder reports the name it was made under, so name() tells which factory create
// picked. The VideoDecoderKeys tests do not go through create: they set keys on a
// ScriptedVideoDecoder directly and read back its options, drop option, stored values and log.
// Nothing here takes a registered name out again.
class DecoderChoice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"FFmpeg", "hap", "named"}) {
      // The lambda keeps only the pointer, which stays valid because it points at a string
      // literal.
      VideoDecoder::registerOnce(name, [name] { return new ScriptedVideoDecoder(name); });
      AudioDecoder::registerOnce(name, [name] { return new ScriptedAudioDecoder(name); });
    }
    VideoDecoder::registerOnce("empty", [] { return nullptr; });
  }
};

TEST_F(DecoderChoice, VideoNamesAndAutomaticChoice) {
  struct Case {
    const char* name;
    const char* codec;  // null: no parameters
    const char* chosen;  // null: no decoder
    Properties properties;
  };
  // With a null name, "auto" or "autohw", the codec name picks a factory of the same name if there
  // is one, else FFmpeg: hap has its own, h264 does not. An explicit name wins over the codec. A
  // name without a factory, such as "cuda:x=1", goes whole to FFmpeg as hwaccel and hwcontext, and
  // its x=1 is still set as a property.
  const Case cases[] = {
      {nullptr, nullptr, "FFmpeg", {}},
      {nullptr, "hap", "hap", {}},
      {nullptr, "h264", "FFmpeg", {}},
      {"auto", "hap", "hap", {}},
      {"auto:foo=1", nullptr, "FFmpeg", {{"foo", "1"}}},
      {"autohw", "hap", "hap", {}},
      {"named", "h264", "named", {}},
      {"named:a=1:b=2", nullptr, "named", {{"a", "1"}, {"b", "2"}}},
      {"videotoolbox", nullptr, "FFmpeg", {{"hwaccel", "videotoolbox"}, {"hwcontext", "videotoolbox"}}},
      {"cuda:x=1", nullptr, "FFmpeg", {{"hwaccel", "cuda:x=1"}, {"hwcontext", "cuda:x=1"}, {"x", "1"}}},
      {"empty", nullptr, nullptr, {}},  // registered, but gives nothing: no fallback
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    abi::VideoCodecParameters parameters;
    if (c.codec) parameters.codec = c.codec;
    parameters.width = 640;
    const VideoDecoder::Ptr decoder = VideoDecoder::create(c.name, c.codec ? &parameters : nullptr);
    if (!c.chosen) {
      EXPECT_FALSE(decoder);
      continue;
    }
    ASSERT_TRUE(decoder);
    EXPECT_STREQ(decoder->name(), c.chosen);
    for (const auto& [key, value] : c.properties) EXPECT_EQ(decoder->get(key), value) << key;
    // Where the case expects no hwaccel, the key must read back empty, so a name that was found is
    // not also passed on as a hardware choice.
    if (!c.properties.count("hwaccel")) {
      EXPECT_EQ(decoder->get("hwaccel"), "");
    }
    // The width shows whether the parameters reached the decoder: 640 when they were passed, 0
    // when create got null.
    EXPECT_EQ(decoder->parameters().width, c.codec ? 640 : 0);
  }
}

TEST_F(DecoderChoice, AudioNamesHaveNoFallback) {
  struct Case {
    const char* name;
    const char* chosen;
    Properties properties;
  };
  // Only null and exactly "auto" lead to FFmpeg, and the match is case-sensitive. Any other name
  // needs its own factory, so "d3d11va" gives no decoder, where the video side would hand an
  // unknown name to FFmpeg.
  const Case cases[] = {
      {nullptr, "FFmpeg", {}},
      {"auto", "FFmpeg", {}},
      {"auto:foo=1", nullptr, {}},  // looks up a factory named "auto"
      {"Auto", nullptr, {}},
      {"named:k=v", "named", {{"k", "v"}}},
      {"d3d11va", nullptr, {}},
  };
  abi::AudioCodecParameters parameters;
  parameters.sampleRate = 44100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    const AudioDecoder::Ptr decoder = AudioDecoder::create(c.name, &parameters);
    if (!c.chosen) {
      EXPECT_FALSE(decoder);
      continue;
    }
    ASSERT_TRUE(decoder);
    EXPECT_STREQ(decoder->name(), c.chosen);
    EXPECT_EQ(decoder->parameters().sampleRate, 44100);
    for (const auto& [key, value] : c.properties) EXPECT_EQ(decoder->get(key), value) << key;
  }
}

TEST_F(DecoderChoice, RegisteringAKnownNameReplacesItsFactory) {
  // The result tells whether the name was new, not whether the factory was taken: the second call
  // returns false and still replaces the first. The first expectation needs "twice" to be
  // unregistered when the test starts.
  EXPECT_TRUE(VideoDecoder::registerOnce("twice", [] { return new ScriptedVideoDecoder("first"); }));
  EXPECT_FALSE(VideoDecoder::registerOnce("twice", [] { return new ScriptedVideoDecoder("second"); }));
  // The temporary Ptr lives until the end of the statement, so the name is still valid while it is
  // compared.
  EXPECT_STREQ(VideoDecoder::create("twice")->name(), "second");
  const auto& names = VideoDecoder::registered();
  EXPECT_EQ(std::count(names.begin(), names.end(), "twice"), 1);
}

// Each case starts from a fresh decoder, sets the pairs in order and looks at the result.
TEST(VideoDecoderKeys, OptionWordsDropOptionsAndRefusedValues) {
  using KV = std::pair<std::string, std::string>;
  struct Case {
    std::vector<KV> steps;
    uint16_t options;
    VideoDecoder::DropOption drop;
    // An empty key here means that the case checks no stored value.
    KV stored;  // a key and the value it holds afterwards
    bool refused;
  };
  const std::string strip(key::kDecoderStripLayers.text), fps(key::kDecoderDropToFrameRate.text);
  const std::string skip(key::kDecoderSkip.text), doviAlias(key::kDecoderDolbyVisionAlias.text);
  // Option values are read as a leading integer: " -2xyz" is -2 and turns the option on, while
  // "abc" and a number too big for int are refused and leave both value and option as they were.
  // "el" differs from "dovi" in that 2 does not turn it on. "drop" names the frames to lose, but
  // the skip key names those to keep, so its "all" gives None and "key" gives NonKey. An unknown
  // word for skip changes nothing and is not logged as refused.
  const Case cases[] = {
      {{{"cc", "1"}}, VideoDecoder::Captions, VideoDecoder::Default, {"cc", "1"}, false},
      {{{"cc", "1"}, {"cc", "abc"}}, VideoDecoder::Captions, VideoDecoder::Default, {"cc", "1"}, true},
      {{{"cc", "1"}, {"cc", "99999999999"}}, VideoDecoder::Captions, VideoDecoder::Default, {"cc", "1"}, true},
      {{{"cc", " -2xyz"}}, VideoDecoder::Captions, VideoDecoder::Default, {"cc", " -2xyz"}, false},
      {{{"sei", "1"}, {"sei", "0"}}, 0, VideoDecoder::Default, {"sei", "0"}, false},
      {{{"dovi", "2"}}, VideoDecoder::DolbyVision, VideoDecoder::Default, {"dovi", "2"}, false},
      {{{doviAlias, "1"}}, VideoDecoder::DolbyVision, VideoDecoder::Default, {doviAlias, "1"}, false},
      {{{"el", "1"}}, VideoDecoder::Layer, VideoDecoder::Default, {"el", "1"}, false},
      {{{"el", "2"}}, 0, VideoDecoder::Default, {"el", "2"}, false},
      {{{"alpha", "1"}}, VideoDecoder::Layer, VideoDecoder::Default, {"alpha", "1"}, false},
      {{{"el", "1"}, {"alpha", "right"}}, VideoDecoder::Layer, VideoDecoder::Default, {"alpha", "right"}, false},
      {{{"el", "1"}, {"alpha", "x"}}, VideoDecoder::Layer, VideoDecoder::Default, {"alpha", ""}, true},
      {{{"raw", "1"}, {"raw", "-1"}}, VideoDecoder::Raw, VideoDecoder::Default, {"raw", "-1"}, false},
      {{{strip, "1"}}, VideoDecoder::StripLayers, VideoDecoder::Default, {strip, "1"}, false},
      {{{fps, "1"}, {"cc", "1"}}, VideoDecoder::DropToFrameRate | VideoDecoder::Captions, VideoDecoder::Default,
       {fps, "1"}, false},
      {{{"drop", "nonref"}}, 0, VideoDecoder::NonRef, {"drop", "nonref"}, false},
      {{{"drop", "bidir"}}, 0, VideoDecoder::Bidir, {}, false},
      {{{"drop", "noni"}}, 0, VideoDecoder::NonIntra, {}, false},
      {{{"drop", "nonintra"}}, 0, VideoDecoder::NonIntra, {}, false},
      {{{"drop", "nonkey"}}, 0, VideoDecoder::NonKey, {}, false},
      {{{"drop", "all"}}, 0, VideoDecoder::All, {}, false},
      {{{"drop", "none"}}, 0, VideoDecoder::None, {}, false},
      {{{"drop", "0"}}, 0, VideoDecoder::None, {}, false},
      {{{"drop", "nonkey"}, {"drop", "auto"}}, 0, VideoDecoder::Default, {}, false},
      {{{skip, "all"}}, 0, VideoDecoder::None, {}, false},
      {{{skip, "key"}}, 0, VideoDecoder::NonKey, {}, false},
      {{{skip, "i"}, {skip, "other"}}, 0, VideoDecoder::NonIntra, {}, false},
      {{{"unknown", "abc"}, {"", "1"}}, 0, VideoDecoder::Default, {"unknown", "abc"}, false},
  };
  for (const Case& c : cases) {
    // The trace names the last pair, so each case needs at least one step.
    SCOPED_TRACE(c.steps.back().first + "=" + c.steps.back().second);
    LogCapture log;
    ScriptedVideoDecoder decoder;
    for (const auto& [key, value] : c.steps) decoder.set(key, value);
    EXPECT_EQ(decoder.options(), c.options);
    EXPECT_EQ(decoder.dropOption(), c.drop);
    if (!c.stored.first.empty()) {
      EXPECT_EQ(decoder.get(c.stored.first), c.stored.second);
    }
    // A refused value must log exactly one such line, and an accepted one none.
    EXPECT_EQ(log.containing("keeps its value").size(), c.refused ? 1u : 0u);
  }
}

TEST(VideoDecoderKeys, OptionBits) {
  ScriptedVideoDecoder decoder;
  // Joining the enum values with | gives an integer, so the cast is needed to call the overload
  // that takes Options.
  decoder.set(static_cast<VideoDecoder::Options>(VideoDecoder::Captions | VideoDecoder::SEI | VideoDecoder::Raw), true);
  decoder.set(VideoDecoder::Captions, false);
  EXPECT_EQ(decoder.options(), VideoDecoder::SEI | VideoDecoder::Raw);
  // A zero mask is a special case: it clears all the options, although the flag passed is true.
  decoder.set(static_cast<VideoDecoder::Options>(0), true);
  EXPECT_EQ(decoder.options(), 0);
}

}  // namespace
}  // namespace zel::test
