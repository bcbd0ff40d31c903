// Configuration record: defaults, environment at build (in child processes) and option changes.
#include "core/config.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/key_text.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "zel/global_option.h"

namespace zel {
namespace {

using abi::GlobalOptionValue;
using abi::SetGlobalOption;

// A plain bool would print an unset value like false; the third word keeps "trace=unset" apart
// from "trace=false" in the expected texts.
std::string text(const OptionalBool& b) { return b.isSet ? (b.value ? "true" : "false") : "unset"; }

// The fields that the environment can change, as one text.
std::string environmentFields(const GlobalConfig& c) {
  // The parent test cuts this text at spaces and finds fields by "name=", so the entries need a
  // space between them and names that do not repeat. cacheDir stands last, where its value may be
  // empty or run to the end of the text.
  std::ostringstream o;
  o << "logStatus=" << c.logStatus << " rofa=" << c.rofaEnabled << " trace=" << text(c.d3dDebugTrace)
    << " copy=" << c.d3d11Copy << " syncCpu=" << c.d3d11SyncCpu << " syncKmt=" << c.d3d11SyncKmt
    << " ubo=" << c.glUbo << " yuv=" << c.glYuvSampler << " tmo=" << int(c.toneMapping) << " shader=" << c.logShader
    << " spv=" << c.precompiledSpirv << " avf=" << c.avfilterIgnoreErrors << " avsync=" << c.avsyncAudioDurationDiff
    << " xa2=" << *c.xaudio2SharedFlag << " cacheDir=" << c.cacheDir.get();
  return o.str();
}

// Each case first lists all of these names and then its own settings, so that values on the
// machine running the tests do not decide the result. A variable added to the record and to
// environmentFields belongs here too.
const std::vector<std::string> kConfigEnvironment = {
    "ZEL_LOG_STATUS", "ZEL_ROFA", "DX_TRACE", "D3D_TRACE", "D3D11_TRACE", "D3D11_ZERO_COPY", "D3D11_SYNC_CPU",
    "D3D11_SYNC_KMT", "GL_UBO", "GL_YUV_SAMPLER", "GPU_TONE_MAP", "LOG_SHADER", "BUILD_SPV", "AVFILTER_IGNORE_ERRORS",
    "AVSYNC_AUDIO_DURATION_DIFF", "XA2_SHARED", "LOCALAPPDATA"};

// The DISABLED_ prefix keeps this out of a normal run; the parent test starts it by its full name
// in a child process. The record takes the environment when it is built, so each set of variables
// needs a process of its own.
TEST(ConfigChild, DISABLED_PrintFields) { test::printChildValue("config", environmentFields(globalConfig())); }

TEST(Config, EnvironmentIsReadOnceAtBuild) {
  // Must keep the order and spelling of environmentFields, because whole texts are compared. That
  // way a case also fails when a variable changes a field it should leave alone.
  const std::string defaults =
      "logStatus=0 rofa=0 trace=unset copy=-1 syncCpu=0 syncKmt=1 ubo=1 yuv=1 tmo=1 shader=0 spv=1 avf=0 avsync=800 "
      "xa2=0 cacheDir=";
  struct Case {
    std::vector<test::EnvSetting> env;
    std::string expected;  // empty: the defaults
  };
  // Two variables work in reverse: D3D11_ZERO_COPY=1 gives copy=0 and BUILD_SPV=1 gives spv=0.
  // Where two trace variables are set, the later one in kConfigEnvironment wins: DX_TRACE=0 with
  // D3D_TRACE=7 ends as true. Text that is not a number, such as GL_YUV_SAMPLER=x, leaves the
  // default.
  const Case cases[] = {
      {{}, ""},
      {{{"GPU_TONE_MAP", "hable"}}, "tmo=2"},
      {{{"GPU_TONE_MAP", "nonsense"}}, "tmo=1"},
      {{{"D3D11_ZERO_COPY", "1"}}, "copy=0"},
      {{{"D3D11_ZERO_COPY", "0"}}, "copy=1"},
      {{{"DX_TRACE", "1"}, {"D3D11_TRACE", "0"}}, "trace=false"},
      {{{"D3D_TRACE", "abc"}}, ""},  // not a number: the default
      {{{"DX_TRACE", "0"}, {"D3D_TRACE", "7"}}, "trace=true"},
      {{{"BUILD_SPV", "1"}, {"LOG_SHADER", "2"}}, "shader=2 spv=0"},
      {{{"ZEL_LOG_STATUS", "2"}, {"ZEL_ROFA", "1"}, {"XA2_SHARED", "1"}}, "logStatus=2 rofa=1 xa2=1"},
      {{{"D3D11_SYNC_CPU", "1"}, {"D3D11_SYNC_KMT", "0"}, {"GL_UBO", "0"}, {"GL_YUV_SAMPLER", "x"}},
       "syncCpu=1 syncKmt=0 ubo=0 yuv=1"},
      {{{"AVFILTER_IGNORE_ERRORS", "3"}, {"AVSYNC_AUDIO_DURATION_DIFF", "-40"}}, "avf=1 avsync=-40"},
      {{{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}}, "cacheDir=C:\\Users\\u\\AppData\\Local/zel/io"},
      {{{"LOCALAPPDATA", ""}}, "cacheDir="},
  };
  for (const Case& c : cases) {
    std::vector<test::EnvSetting> env;
    for (const std::string& name : kConfigEnvironment) env.push_back({name, "", true});
    // The case's settings go after the general entries, so a name such as GPU_TONE_MAP occurs
    // twice in env and the later entry has to take effect.
    env.insert(env.end(), c.env.begin(), c.env.end());
    const test::ChildResult r = test::runTestInChild("ConfigChild.DISABLED_PrintFields", env);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Expected: the defaults with the case's fields replaced.
    std::istringstream want(c.expected);
    // An empty expected text yields no pieces, so the loop is skipped and the defaults stand as
    // they are.
    std::string expected = defaults, field;
    while (want >> field) {
      const std::string name = field.substr(0, field.find('=') + 1);
      // The leading space ties the match to the start of a field name instead of the end of a
      // longer one. The first field, logStatus, has no space before it and is found by the second
      // search; for the others, + 1 steps over the space.
      const size_t at = expected.find(" " + name) != std::string::npos ? expected.find(" " + name) + 1
                                                                       : expected.find(name);
      // The last field has no space after it, so npos lets the replacement run to the end of the
      // text. Old and new value may differ in length, as with "copy=-1" and "copy=0".
      const size_t end = expected.find(' ', at);
      expected.replace(at, end == std::string::npos ? std::string::npos : end - at, field);
    }
    EXPECT_EQ(test::childValue(r.output, "config"), expected) << c.expected;
  }
}

TEST(ConfigChild, DISABLED_ToneMappingFollowsOptions) {
  // Fetched before the first option is set, so that the value from the environment is printed
  // first; being a reference, c shows the later changes.
  GlobalConfig& c = globalConfig();
  std::ostringstream o;
  o << int(c.toneMapping);
  for (const GlobalOptionValue& v :
       {GlobalOptionValue(std::string("aces")), GlobalOptionValue(int32_t(7)), GlobalOptionValue(std::string("Count")),
        GlobalOptionValue(int32_t(0)), GlobalOptionValue(std::string("bt2390")), GlobalOptionValue(int64_t(2))}) {
    SetGlobalOption("gpu.tmo", v);
    o << " " << int(c.toneMapping);
  }
  test::printChildValue("tmo", o.str());
}

TEST(Config, ToneMappingFromEnvironmentThenOptions) {
  const test::ChildResult r =
      test::runTestInChild("ConfigChild.DISABLED_ToneMappingFollowsOptions", {{"GPU_TONE_MAP", "hable"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // 2 is hable from the environment. Then aces gives 3, the int32 7 is refused, the text Count
  // gives 4, the int32 0 and the text bt2390 give 0 and 1, and the int64 2 is ignored because of
  // its type.
  EXPECT_EQ(test::childValue(r.output, "tmo"), "2 3 3 4 0 1 1");
}

TEST(ConfigChild, DISABLED_RemovingAllCallbacksDetachesTheRecord) {
  GlobalConfig& c = globalConfig();
  SetGlobalOption(key::kRendererQueueSize.text.data(), int32_t(5));
  // An empty function with a null token removes every callback, including the one through which
  // the record follows the options. This runs in a child process because later tests in the same
  // process would find a record that no longer changes.
  abi::OnGlobalOptionChanged({}, nullptr);
  SetGlobalOption(key::kRendererQueueSize.text.data(), int32_t(9));
  test::printChildValue("queue", std::to_string(c.rendererQueueSize));
}

TEST(Config, RemovingAllOptionCallbacksDetachesTheRecord) {
  const test::ChildResult r = test::runTestInChild("ConfigChild.DISABLED_RemovingAllCallbacksDetachesTheRecord", {});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::childValue(r.output, "queue"), "5");
}

// The option keys reach the record through the global options; each case sets a key and reads a field.
TEST(Config, OptionsSetFieldsByType) {
  // This record belongs to the whole test process: changes stay for later tests, and the checks of
  // initial values need fields that nothing has set yet. ZEL_ROFA=1 in the environment of the run
  // would fail the first rofaEnabled check.
  GlobalConfig& c = globalConfig();
  // The returned string is a temporary that lives to the end of the calling statement, long enough
  // for its c_str() to be used in the call.
  const auto k = [](const KeyText& key) { return std::string(key.text); };

  // int32 and bool fields: int32 or decimal text; other alternatives and non-numbers are ignored.
  SetGlobalOption(k(key::kDemuxerMaxErrors).c_str(), int32_t(4));
  EXPECT_EQ(c.maxReadErrors, 4);
  // Leading blanks are skipped and reading stops at the first character that is no digit, so 12 is
  // stored.
  SetGlobalOption(k(key::kDemuxerMaxErrors).c_str(), std::string(" 12abc"));
  EXPECT_EQ(c.maxReadErrors, 12);
  {
    test::LogCapture log;
    SetGlobalOption(k(key::kDemuxerMaxErrors).c_str(), std::string("x12"));
    EXPECT_EQ(c.maxReadErrors, 12);
    const auto warned = log.containing("'x12' is not a number, ignored");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].first, abi::LogLevel::Warning);
  }
  // Above the int32 maximum of 2147483647: refused instead of wrapped or clamped, so 12 stays.
  SetGlobalOption(k(key::kDemuxerMaxErrors).c_str(), std::string("3000000000"));
  EXPECT_EQ(c.maxReadErrors, 12);
  // Refused for its type, although 6 would fit the field.
  SetGlobalOption(k(key::kDemuxerMaxErrors).c_str(), int64_t(6));
  EXPECT_EQ(c.maxReadErrors, 12);

  SetGlobalOption(k(key::kDiskCacheIO).c_str(), int64_t(1));  // int64 is ignored by bool keys
  EXPECT_FALSE(c.diskCacheEnabled);
  SetGlobalOption(k(key::kDiskCacheIO).c_str(), int32_t(2));
  EXPECT_TRUE(c.diskCacheEnabled);
  // Tried while the field is true, so that text wrongly read as 0 would show.
  SetGlobalOption(k(key::kDiskCacheIO).c_str(), std::string("abc"));
  EXPECT_TRUE(c.diskCacheEnabled);
  SetGlobalOption(k(key::kDiskCacheIO).c_str(), std::string("0"));
  EXPECT_FALSE(c.diskCacheEnabled);
  SetGlobalOption("log.status_new_line", int32_t(1));  // hash 0xE1347021
  EXPECT_TRUE(c.statusNewline);
  // A key known to applications only by its hash: any text with that hash reaches the field.
  static_assert(fnv1a32("rofa.omrlaiuf") == key::known::kRofa);
  EXPECT_FALSE(c.rofaEnabled);
  SetGlobalOption("rofa.omrlaiuf", int32_t(1));
  EXPECT_TRUE(c.rofaEnabled);
  SetGlobalOption(k(key::kRofa).c_str(), int32_t(0));
  EXPECT_FALSE(c.rofaEnabled);

  // Optional bools become set.
  EXPECT_FALSE(c.drawOverride.isSet);
  // While unset, valueOr returns its argument; after the 0 below, the stored false wins over that
  // same argument.
  EXPECT_TRUE(c.clearOnStop.valueOr(true));
  SetGlobalOption(k(key::kRendererClearOnStop).c_str(), int32_t(0));
  EXPECT_TRUE(c.clearOnStop.isSet);
  EXPECT_FALSE(c.clearOnStop.valueOr(true));

  // Float fields take float or text; double is ignored.
  SetGlobalOption(k(key::kSdrWhite).c_str(), 100.0f);
  EXPECT_FLOAT_EQ(c.sdrWhiteNits, 100.0f);
  SetGlobalOption(k(key::kSdrWhite).c_str(), std::string("250.5"));
  EXPECT_FLOAT_EQ(c.sdrWhiteNits, 250.5f);
  // 80.0 is a double literal, while 100.0f above is a float.
  SetGlobalOption(k(key::kSdrWhite).c_str(), 80.0);
  EXPECT_FLOAT_EQ(c.sdrWhiteNits, 250.5f);
  SetGlobalOption(k(key::kSdrWhite).c_str(), std::string("white"));
  EXPECT_FLOAT_EQ(c.sdrWhiteNits, 250.5f);

  // Strings take strings only; both plug-in directory keys set the same field.
  SetGlobalOption(k(key::kPluginsDir).c_str(), std::string("/opt/a"));
  EXPECT_EQ(c.pluginDir.get(), "/opt/a");
  SetGlobalOption(k(key::kPluginsDirAlias).c_str(), std::string("/opt/b"));
  EXPECT_EQ(c.pluginDir.get(), "/opt/b");
  SetGlobalOption(k(key::kPluginsDirAlias).c_str(), int32_t(1));
  EXPECT_EQ(c.pluginDir.get(), "/opt/b");

  // The XAudio2 flag is reached through its pointer from all four keys.
  for (const KeyText* key : {&key::kXaudio2Shared, &key::kXa2Shared, &key::kXa2SharedAlias, &key::kAudioXaudio2Shared}) {
    SetGlobalOption(k(*key).c_str(), int32_t(1));
    EXPECT_TRUE(*c.xaudio2SharedFlag) << key->text;
    // Back to 0 after each key, so that the next key has to raise the flag itself and cannot pass
    // on the 1 left by the one before.
    SetGlobalOption(k(*key).c_str(), int32_t(0));
    EXPECT_FALSE(c.xaudio2Shared) << key->text;
  }
}

TEST(Config, NamedLevelsAndSets) {
  GlobalConfig& c = globalConfig();
  const std::string ass(key::kLogAss.text);
  // Names match without regard to case. An unknown name and the number 6 leave the level alone,
  // while 5 is still accepted.
  SetGlobalOption(ass.c_str(), std::string("wArNiNg"));
  EXPECT_EQ(c.assLogLevel, 2);
  SetGlobalOption(ass.c_str(), std::string("loud"));
  EXPECT_EQ(c.assLogLevel, 2);
  SetGlobalOption(ass.c_str(), int32_t(6));
  EXPECT_EQ(c.assLogLevel, 2);
  SetGlobalOption(ass.c_str(), int32_t(5));
  EXPECT_EQ(c.assLogLevel, 5);

  const std::string profiles(key::kDolbyVisionProfiles.text);
  EXPECT_EQ(c.dolbyVisionProfiles.get(), std::set<int32_t>({5, 7, 10, 20}));
  SetGlobalOption(profiles.c_str(), std::string("5,8"));
  EXPECT_EQ(c.dolbyVisionProfiles.get(), std::set<int32_t>({5, 8}));
  // A piece that is not a number refuses the whole text.
  SetGlobalOption(profiles.c_str(), std::string("x,4"));
  EXPECT_EQ(c.dolbyVisionProfiles.get(), std::set<int32_t>({5, 8}));
  // An empty text is refused as well, so it cannot be used to clear the set.
  SetGlobalOption(profiles.c_str(), std::string(""));
  EXPECT_EQ(c.dolbyVisionProfiles.get(), std::set<int32_t>({5, 8}));

  const std::string protocols(key::kDiskCacheProtocols.text);
  // Unlike the profiles, this text does not replace the set: http and https are not named in it
  // and are still in the result.
  SetGlobalOption(protocols.c_str(), std::string("rtmp,ftp"));
  EXPECT_EQ(c.diskCacheProtocols.get(), std::set<std::string>({"ftp", "http", "https", "rtmp"}));
}

TEST(Config, KeyHashesAreFnv1a) {
  EXPECT_EQ(fnv1a32(""), 0x811C9DC5u);
  EXPECT_EQ(fnv1a32("a"), 0xE40C292Cu);
  // Options find their field by hash, so these values pin the texts of two real keys: another
  // spelling would give another hash.
  EXPECT_EQ(key::kFfmpegLib.hash, 0x2085C501u);
  EXPECT_EQ(key::kDolbyVisionProfiles.hash, 0x10A7B206u);
  EXPECT_STREQ(toneMappingName(ToneMapping::Count), "Count");
}

}  // namespace
}  // namespace zel
