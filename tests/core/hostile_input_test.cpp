// Hostile input to the core: sizes that cannot be allocated, extreme and negative sizes, environment and
// option texts that are not numbers, option strings set from several threads at once, line breaks of
// CRLF files, and log lines written while threads end and after main has returned. Every case must hold
// without a report in the sanitizer builds as well.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ass_text.h"
#include "core/config.h"
#include "core/key_text.h"
#include "core/platform/platform.h"
#include "core/thread_local.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "zel/audio_frame.h"
#include "zel/global_option.h"
#include "zel/log.h"
#include "zel/version.h"
#include "zel/video_frame.h"

namespace zel {
namespace {

using abi::AudioFormat;
using abi::AudioFrame;
using abi::GlobalOptionValue;
using abi::LogLevel;
using abi::SetGlobalOption;
using abi::VideoFormat;
using abi::VideoFrame;
using test::LogCapture;

// Both are doubles because they stand for durations in seconds passed to framesForDuration; the
// float option tests take their NaN and infinity from numeric_limits<float>.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- memory that cannot be had ---------------------------------------------------------------------------

TEST(HostileAllocation, VideoFramesThatCannotGetTheirPlanesAreInvalid) {
  // Never read: every case fails before a byte would be copied.
  static const uint8_t source[64] = {};
  // The text in logged must be found in exactly one captured line per case, so it also tells the
  // two kinds of failure apart: a size that was computed but could not be had, and a size that
  // could not be computed at all.
  struct Case {
    const char* name;
    int width, height;
    abi::PixelFormat format;
    int stride;  // 0: the format's bytes per line
    bool withData;
    const char* logged;
  };
  // The byte counts follow from the sizes: 50000 x 50000 x 4 is 10^10, and 40000 x 40000 x 1.5 for
  // 4:2:0 is 2400000000. 46341 is the smallest side whose square passes INT32_MAX: 46341 x 46341
  // is 2147488281, while 46340 x 46340 is 2147395600 and would fit.
  const Case cases[] = {
      {"10^10 bytes", 50000, 50000, abi::rgba, 0, false, "cannot allocate 10000000000 bytes"},
      {"10^10 bytes from caller data", 50000, 50000, abi::rgba, 0, true, "cannot allocate 10000000000 bytes"},
      {"just above INT32_MAX", 46341, 46341, abi::gray, 0, false, "cannot allocate 2147488281 bytes"},
      {"three planes above INT32_MAX", 40000, 40000, abi::yuv420p, 0, false, "cannot allocate 2400000000 bytes"},
      {"a line too long for an int", INT_MAX, 1, abi::rgba, 0, false, "no computable size"},
      {"INT_MIN stride", 16, 16, abi::gray, INT_MIN, true, "no computable size"},
      {"bottom-up rows beyond INT32_MAX", 16, 3, abi::gray, -INT_MAX, true, "cannot allocate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Both arrays are built anew for each case because the constructor takes them as writable and
    // sets data[0] to null on failure. Shared arrays would carry one case's result into the next.
    int strides[4] = {c.stride, 0, 0, 0};
    const uint8_t* data[4] = {source, nullptr, nullptr, nullptr};
    // Without data the constructor gets a null array and has nothing to copy, so the cases cover
    // plain allocation as well as allocation for a copy.
    const VideoFrame frame(c.width, c.height, c.format, strides, c.withData ? data : nullptr);
    EXPECT_FALSE(frame.isValid());
    EXPECT_EQ(frame.buffer(0), nullptr);
    if (c.withData) {
      EXPECT_EQ(data[0], nullptr);  // no plane memory to point at
    }
    // Exactly one line is expected, also for the three planes of yuv420p: a message per plane
    // would fail here.
    EXPECT_EQ(log.containing(c.logged).size(), 1u);
  }
  // The neighbour that fits is whole.
  const uint8_t* data[4] = {source, nullptr, nullptr, nullptr};
  // Zero strides mean the format's own line size: 4 pixels x 4 bytes is 16 bytes per line, and 4
  // lines make 64. That is the whole of source, so a larger frame here would read past the array.
  int strides[4] = {};
  const VideoFrame small(4, 4, abi::rgba, strides, data);
  ASSERT_TRUE(small.isValid());
  ASSERT_NE(small.buffer(0), nullptr);
  EXPECT_NE(small.buffer(0)->constData(), nullptr);
  EXPECT_EQ(small.buffer(0)->size(), 64u);
}

TEST(HostileAllocation, VideoPlanesAddedFromCallerMemoryThatCannotBeCopied) {
  static const uint8_t source[64] = {};
  struct Case {
    const char* name;
    int height;
    int stride;
  };
  // 2^30 bytes x 100000 rows is about 10^14 bytes in either direction. INT_MIN has no positive
  // counterpart in an int, so its size has to be worked out in a wider type: 2^31 x 2 rows is 2^32
  // bytes.
  const Case cases[] = {
      {"stride x rows above INT32_MAX", 100000, 1 << 30},
      {"bottom-up stride x rows above INT32_MAX", 100000, -(1 << 30)},
      {"INT_MIN stride", 2, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame is built before the capture starts, so the single expected line can come from
    // addBuffer alone.
    VideoFrame frame(16, c.height, abi::gray);
    LogCapture log;
    EXPECT_FALSE(frame.addBuffer(source, c.stride, 0));
    EXPECT_EQ(frame.buffer(0), nullptr);
    EXPECT_FALSE(frame.isValid());
    EXPECT_EQ(log.containing("cannot allocate").size(), 1u);
  }
}

TEST(HostileAllocation, AudioFramesThatCannotGetTheirSamplesAreInvalid) {
  static const uint8_t source[64] = {};
  const AudioFormat f32Stereo(AudioFormat::F32P, 2, 48000);
  const AudioFormat f64Eight(AudioFormat::F64, 8, 48000);
  // The 3 is a size_t before the shift; as an int, 3 << 30 would overflow. The result, 3221225472
  // bytes, is above INT_MAX but is an ordinary size_t on a 64-bit system.
  const size_t threeGiB = size_t{3} << 30;

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing: source is static and
    // can be named without a capture.
    AudioFrame (*make)(const AudioFormat&, size_t);
  };
  const Case cases[] = {
      {"3 GiB block", [](const AudioFormat& f, size_t n) { return AudioFrame(f, n, nullptr); }},
      {"3 GiB copy of caller data", [](const AudioFormat& f, size_t n) { return AudioFrame(f, n, source); }},
      {"size beyond int64", [](const AudioFormat& f, size_t) { return AudioFrame(f, SIZE_MAX, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Every case gets the same format and size; the last lambda ignores the size and passes
    // SIZE_MAX, which would turn into -1 if it were converted to a signed 64-bit number.
    const AudioFrame frame = c.make(f32Stereo, threeGiB);
    EXPECT_FALSE(frame.isValid());
    EXPECT_EQ(frame.buffer(0), nullptr);
    EXPECT_EQ(frame.samplesPerChannel(), 0);
    EXPECT_EQ(log.containing("cannot allocate").size(), 1u);
  }

  // This one capture spans the three failures that follow, a constructor, addBuffer and
  // setBuffers, which is why the count at the end is 3. A further failing call added in between
  // changes that number.
  LogCapture log;
  // One sample for all channels takes 8 channels x 8 bytes, so 64 bytes, and INT_MAX of them need
  // 137438953408 bytes.
  const AudioFrame bySamples(f64Eight, INT_MAX);  // 2^31 x 64 bytes
  EXPECT_FALSE(bySamples.isValid());
  EXPECT_EQ(bySamples.buffer(0), nullptr);

  // Made from a format alone, the frame has no samples yet. The failed addBuffer must leave it
  // that way: no buffer in slot 0 and a sample count of 0.
  AudioFrame slots(f32Stereo);
  EXPECT_FALSE(slots.addBuffer(source, threeGiB, 0, nullptr, nullptr));  // a copy that cannot be made
  EXPECT_EQ(slots.buffer(0), nullptr);
  EXPECT_EQ(slots.samplesPerChannel(), 0);

  AudioFrame planned(f64Eight);
  // The count has to be set before setBuffers, which is given bare pointers without sizes and so
  // depends on the frame for the length of a plane.
  planned.setSamplesPerChannel(INT_MAX);
  const uint8_t* planes[1] = {source};
  planned.setBuffers(planes);  // 2^31 x 64 bytes per plane do not fit in an int
  EXPECT_EQ(planned.buffer(0), nullptr);
  EXPECT_EQ(log.containing("cannot allocate").size(), 3u);

  // The neighbour that fits is whole.
  const AudioFrame small(f32Stereo, sizeof source, source);
  ASSERT_TRUE(small.isValid());
  // 64 bytes shared by 2 channels of 4-byte samples are 64 / (2 x 4) = 8 samples per channel. The
  // format is planar, so the second channel has its own buffer, checked next.
  EXPECT_EQ(small.samplesPerChannel(), 8);
  ASSERT_NE(small.buffer(1), nullptr);
  EXPECT_NE(small.buffer(1)->constData(), nullptr);
}

// ---- extreme sizes ---------------------------------------------------------------------------------------

TEST(HostileSizes, VideoFormatPlaneSizesSaturateToTheFailureValue) {
  // width and height are the size of the whole picture, while the members ending in an underscore
  // are the expected size of the given plane. In the last three numbers 0 means failure, whether
  // the input was negative or the result does not fit in an int.
  struct Case {
    abi::PixelFormat format;
    int width, height, plane;
    int width_, height_, line, frame, forPlane;  // width(), height(), bytesPerLine, bytesPerFrame, bytesForPlane
  };
  // In the first row the chroma plane is 50 x 50 = 2500 bytes and the frame 10000 + 2 x 2500 =
  // 15000. Halving rounds up, so INT_MAX becomes 2^30. A frame can fail where one plane fits:
  // INT_MAX x 1 luma is INT_MAX bytes, and the chroma no longer fits on top. For bc3, 1920 / 4 =
  // 480 blocks of 16 bytes make a 7680-byte line, and 270 block rows make 2073600 bytes.
  const Case cases[] = {
      {abi::yuv420p, 100, 100, 1, 50, 50, 50, 15000, 2500},  // the ordinary neighbour
      {abi::yuv420p, INT_MAX, INT_MAX, 1, 1 << 30, 1 << 30, 1 << 30, 0, 0},
      {abi::yuv420p, INT_MAX, 1, 0, INT_MAX, 1, INT_MAX, 0, INT_MAX},
      {abi::yuv420p, INT_MIN, INT_MIN, 1, 0, 0, 0, 0, 0},
      {abi::yuv420p, 100, -100, 0, 100, 0, 100, 0, 0},
      {abi::yuv420p, -100, 100, 2, 0, 50, 0, 0, 0},
      {abi::rgba, INT_MAX, 1, 0, INT_MAX, 1, 0, 0, 0},
      {abi::rgba, 1 << 14, 1 << 15, 0, 1 << 14, 1 << 15, 1 << 16, 0, 0},  // 2^31 bytes: one too many
      {abi::bc1, INT_MAX, INT_MAX, 0, INT_MAX, INT_MAX, 0, 0, 0},
      {abi::bc1, 1 << 30, 4, 0, 1 << 30, 4, 0, 0, 0},  // 2^28 blocks of 8 bytes: 2^31
      {abi::bc1, 4, INT_MAX, 0, 4, INT_MAX, 8, 0, 0},
      {abi::bc1, -4, 4, 0, 0, 4, 0, 0, 0},
      {abi::bc3, 1920, 1080, 0, 1920, 1080, 7680, 2073600, 2073600},
  };
  for (const Case& c : cases) {
    const VideoFormat f(c.format);
    SCOPED_TRACE(testing::Message() << f.name() << " " << c.width << "x" << c.height << " plane " << c.plane);
    EXPECT_EQ(f.width(c.width, c.plane), c.width_);
    EXPECT_EQ(f.height(c.height, c.plane), c.height_);
    EXPECT_EQ(f.bytesPerLine(c.width, c.plane), c.line);
    EXPECT_EQ(f.bytesPerFrame(c.width, c.height), c.frame);
    EXPECT_EQ(f.bytesForPlane(c.width, c.height, c.plane), c.forPlane);
  }
  // Here the width is divided by 4, again rounding up: INT_MAX / 4 gives 2^29. The usual way to
  // round up adds 3 first, which would overflow an int at this input.
  EXPECT_EQ(VideoFormat(abi::yuv410p).subsampleWidth(INT_MAX), 1 << 29);
  EXPECT_EQ(VideoFormat(abi::yuv410p).subsampleHeight(INT_MIN), 0);
}

TEST(HostileSizes, AudioCountsSaturateOrFail) {
  const AudioFormat s16Stereo(AudioFormat::S16, 2, 44100);
  const AudioFormat f64Eight(AudioFormat::F64, 8, 48000);
  // With a rate of INT_MAX, one second is exactly the largest count an int holds, so the limit is
  // reached without being passed. Half a second is 1073741823.5 frames, which rounds up to
  // 1073741824.
  const AudioFormat fastest(AudioFormat::S16, 2, INT_MAX);
  struct BytesCase {
    const AudioFormat& format;
    int frames, bytes;
  };
  // An s16 stereo frame has 2 x 2 = 4 bytes, so 10 frames are 40. With eight doubles a frame has
  // 64 bytes: INT_MAX / 64 = 33554431 frames are the last count that fits, at 2147483584 bytes,
  // and one more frame makes 2^31 and gives 0. A default-made format gives 0 too.
  for (const BytesCase& c : {BytesCase{s16Stereo, 10, 40}, BytesCase{s16Stereo, -10, 0},
                             BytesCase{f64Eight, INT_MAX, 0}, BytesCase{f64Eight, INT_MAX / 64, INT_MAX / 64 * 64},
                             BytesCase{f64Eight, INT_MAX / 64 + 1, 0}, BytesCase{AudioFormat(), 10, 0}}) {
    EXPECT_EQ(c.format.bytesForFrames(c.frames), c.bytes) << c.format << " " << c.frames;
  }
  struct FramesCase {
    int bytes, frames;
  };
  // A partial frame counts as a whole one: 5 bytes at 4 per frame are 2 frames, and INT_MAX bytes
  // are 536870911 whole frames plus one. Adding 3 before dividing would overflow for that input.
  for (const FramesCase& c : {FramesCase{5, 2}, FramesCase{INT_MAX, (INT_MAX / 4) + 1}, FramesCase{INT_MIN, 0},
                              FramesCase{-5, 0}, FramesCase{0, 0}}) {
    EXPECT_EQ(s16Stereo.framesForBytes(c.bytes), c.frames) << c.bytes;
  }
  struct DurationCase {
    const AudioFormat& format;
    double seconds;
    int frames;
  };
  // Durations that are too long, infinity included, stop at INT_MAX, unlike byte sizes, which fall
  // to 0. NaN, negative durations and a negative sample rate give 0; converting NaN or an
  // out-of-range double straight to int would be undefined behaviour.
  for (const DurationCase& c :
       {DurationCase{s16Stereo, 1.0, 44100}, DurationCase{s16Stereo, 1e12, INT_MAX}, DurationCase{s16Stereo, kNaN, 0},
        DurationCase{s16Stereo, -kInf, 0}, DurationCase{s16Stereo, kInf, INT_MAX}, DurationCase{s16Stereo, -1.0, 0},
        DurationCase{fastest, 1.0, INT_MAX}, DurationCase{fastest, 0.5, 1073741824},
        DurationCase{AudioFormat(AudioFormat::S16, 2, -48000), 1.0, 0}}) {
    EXPECT_EQ(c.format.framesForDuration(c.seconds), c.frames) << c.format << " " << c.seconds;
  }

  // 64 channels of 4 bytes make 256 bytes per step, so the byte size overflows well before the
  // sample count. At 2^24 - 1 per channel the 1073741760 samples still fit in an int, but their
  // 4294967040 bytes do not, so samples() is right and validSize() is 0.
  AudioFormat sixtyFour(AudioFormat::F32, 64, 48000);
  AudioFrame frame(sixtyFour);
  struct SamplesCase {
    int perChannel, samples, validSize;
  };
  for (const SamplesCase& c : {SamplesCase{100, 6400, 25600}, SamplesCase{1 << 30, 0, 0},
                               SamplesCase{(1 << 24) - 1, ((1 << 24) - 1) * 64, 0}, SamplesCase{-5, 0, 0}}) {
    // The same frame is used for all cases and starts with one that works, so the zeros that
    // follow also show that no earlier count is left behind.
    frame.setSamplesPerChannel(c.perChannel);
    EXPECT_EQ(frame.samples(), c.samples) << c.perChannel;
    EXPECT_EQ(frame.validSize(), c.validSize) << c.perChannel;
  }
}

// ---- texts that are not numbers --------------------------------------------------------------------------

TEST(HostileTextChild, DISABLED_PrintEnvironmentFields) {
  // The DISABLED_ prefix keeps gtest from running this by default. The test below starts it by
  // name in a child process, so that each environment meets a fresh process and the parent's
  // configuration stays untouched.
  const GlobalConfig& c = globalConfig();
  // The order of these five numbers is the format that Case::fields in the next test compares as
  // one string; a field added or moved here has to change there too.
  test::printChildValue("fields", std::to_string(c.avsyncAudioDurationDiff.load()) + " " +
                                      std::to_string(c.logShader.load()) + " " + std::to_string(c.logStatus.load()) +
                                      " " + std::to_string(int{c.glUbo.load()}) + " " +
                                      std::to_string(int{c.d3dDebugTrace.isSet.load()}));
  // The banner is reduced to one word, so the parent can tell whether there is one without knowing
  // its text.
  test::printChildValue("banner", abi::buildBanner().empty() ? "empty" : "banner");
}

TEST(HostileText, EnvironmentNumbersOutOfRangeOrNotNumbersKeepTheDefault) {
  struct Case {
    const char* name;
    const char* value;
    std::string fields;  // avsync, shader, status, ubo, trace set
    bool logged;
  };
  // Each row changes one variable and compares all five fields, so a value that lands in the wrong
  // field shows up too. 4294967298 is 2^32 + 2: cut down to 32 bits it would pass as a shader
  // level of 2, and the expected 0 rules that out. Leading blanks and a sign are accepted, as "
  // -40" shows.
  const Case cases[] = {
      {"AVSYNC_AUDIO_DURATION_DIFF", "99999999999", "800 0 0 1 0", true},
      {"AVSYNC_AUDIO_DURATION_DIFF", "-99999999999", "800 0 0 1 0", true},
      {"AVSYNC_AUDIO_DURATION_DIFF", "", "800 0 0 1 0", true},
      {"AVSYNC_AUDIO_DURATION_DIFF", "abc", "800 0 0 1 0", true},
      {"AVSYNC_AUDIO_DURATION_DIFF", "2147483647", "2147483647 0 0 1 0", false},
      {"AVSYNC_AUDIO_DURATION_DIFF", " -40", "-40 0 0 1 0", false},
      {"LOG_SHADER", "4294967298", "800 0 0 1 0", true},
      {"ZEL_LOG_STATUS", "x2", "800 0 0 1 0", true},
      {"GL_UBO", "", "800 0 0 1 0", true},
      {"D3D11_TRACE", "on", "800 0 0 1 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // ZEL_LOG sends the library's lines to standard error, which the child's output holds.
    const test::ChildResult r = test::runTestInChild("HostileTextChild.DISABLED_PrintEnvironmentFields",
                                                     {{c.name, c.value}, {"ZEL_LOG", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::childValue(r.output, "fields"), c.fields);
    const std::string line = std::string("environment: ") + c.name + " = '" + c.value + "' is not a number, ignored";
    // The comparison works both ways: the line has to be there for a refused text and must be
    // missing for an accepted one.
    EXPECT_EQ(r.output.find(line) != std::string::npos, c.logged) << r.output;
  }
  // This variable has no field in the child's printout. Its effect is seen in the banner instead,
  // so it gets its own loop.
  for (const char* form : {"abc", "99999999999", ""}) {
    const test::ChildResult r = test::runTestInChild("HostileTextChild.DISABLED_PrintEnvironmentFields",
                                                     {{"ZEL_BUILD_INFO", form}, {"ZEL_LOG", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::childValue(r.output, "banner"), "banner") << form;  // the default, full form
    EXPECT_NE(r.output.find(std::string("environment: ZEL_BUILD_INFO = '") + form + "' is not a number, ignored"),
              std::string::npos)
        << r.output;
  }
}

TEST(HostileText, SdrWhiteTakesOnlyAPositiveFiniteLuminance) {
  GlobalConfig& c = globalConfig();
  const std::string key(key::kSdrWhite.text);
  // 180 is put in place first so that a refused value can be recognised: the option must still
  // read 180 after each attempt.
  SetGlobalOption(key.c_str(), 180.0f);
  // The list holds floats and strings because the option takes both. The four strings can all be
  // read as numbers, so they have to be refused for their value and not as unreadable text. The
  // variant index in the failure message tells the two groups apart.
  const GlobalOptionValue refused[] = {
      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f, 0.0f,
      std::string("nan"), std::string("inf"), std::string("-5"), std::string("0")};
  for (const GlobalOptionValue& v : refused) {
    LogCapture log;
    SetGlobalOption(key.c_str(), v);
    EXPECT_FLOAT_EQ(c.sdrWhiteNits, 180.0f) << v.index();
    EXPECT_EQ(log.containing("config: sdr.white = ").size(), 1u) << v.index();
  }
  LogCapture log;
  // A float ends at about 3.4 x 10^38, so this text already fails while being read. It therefore
  // gets the "not a number" message and not the one for an unsuitable luminance.
  SetGlobalOption(key.c_str(), std::string("1e39"));  // beyond float
  EXPECT_FLOAT_EQ(c.sdrWhiteNits, 180.0f);
  EXPECT_EQ(log.containing("is not a number, ignored").size(), 1u);
  SetGlobalOption(key.c_str(), std::string("250"));
  EXPECT_FLOAT_EQ(c.sdrWhiteNits, 250.0f);
  // The configuration belongs to the whole process, so a usual value is set again for the tests
  // that run later.
  SetGlobalOption(key.c_str(), 203.0f);
}

TEST(HostileText, DolbyVisionProfilesRefuseTextsThatAreNotNumbers) {
  GlobalConfig& c = globalConfig();
  const std::string key(key::kDolbyVisionProfiles.text);
  // This set must survive each refused text in full. For "5,x" that means the valid 5 in front
  // must not be applied on its own, so the list is taken as a whole or not at all.
  SetGlobalOption(key.c_str(), std::string("8,5"));
  for (const char* text : {"abc", "5,x", "99999999999", "5,,7", ","}) {
    LogCapture log;
    SetGlobalOption(key.c_str(), std::string(text));
    EXPECT_EQ(c.dolbyVisionProfiles.get(), std::set<int32_t>({5, 8})) << text;
    // One line per text, even for ",", which has two empty entries.
    EXPECT_EQ(log.containing("is not a number, ignored").size(), 1u) << text;
  }
  // A leading blank and a negative number are accepted, and the new set replaces the old one
  // instead of adding to it.
  SetGlobalOption(key.c_str(), std::string(" 10,-1"));
  EXPECT_EQ(c.dolbyVisionProfiles.get(), std::set<int32_t>({-1, 10}));
  SetGlobalOption(key.c_str(), std::string("5,7,10,20"));
}

// ---- option strings from several threads -----------------------------------------------------------------

TEST(HostileThreads, EveryStringOptionSetFromTwoThreadsAtOnce) {
  GlobalConfig& c = globalConfig();
  // The positions in this array are used as plain indexes when the options are put back at the
  // end, so the order here and there has to stay the same.
  const std::string saved[] = {c.pluginDir.get(),    c.assFontsDir.get(),         c.assDefaultFont.get(),
                               c.assDefaultFamily.get(), c.assFontconfigConfig.get(), c.audioClockFilter.get(),
                               c.cacheDir.get()};
  const auto savedProtocols = c.diskCacheProtocols.get();
  const auto savedProfiles = c.dolbyVisionProfiles.get();
  const KeyText* keys[] = {&key::kPluginsDir,          &key::kPluginsDirAlias,   &key::kSubtitleFontsDir,
                           &key::kSubtitleFontsFile,   &key::kSubtitleFontsFamily, &key::kSubtitleFontsConfig,
                           &key::kAudioClockFilter,    &key::kCacheDir,          &key::kDiskCacheProtocols,
                           &key::kDolbyVisionProfiles};
  constexpr int kRounds = 200;
  // All threads wait on this flag, so that the setters and the reader start together and overlap.
  // Otherwise the first thread could be finished before the last one is created.
  std::atomic<bool> go{false};
  // The lambda captures by reference, so keys and go have to outlive both threads; the joins below
  // see to that. The tag marks the text options of a thread and the number its profile lists.
  auto setter = [&](const char* tag, const char* number) {
    while (!go) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      for (const KeyText* key : keys) {
        // Long enough that the text lives on the heap; profiles need numbers.
        const std::string value = key == &key::kDolbyVisionProfiles ? std::string(number) + "," + std::to_string(round)
                                                                    : std::string(tag) + std::string(40, 'x');
        SetGlobalOption(std::string(key->text).c_str(), value);
      }
    }
  };
  std::atomic<bool> done{false};
  size_t seen = 0;  // what the reads saw; the test is that they never race a setter
  int passes = 0;
  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    // At least one pass: on a loaded machine the setters may be done before this thread first runs.
    do {
      // The getters are called while both setters write. Using the sizes makes the reads touch the
      // returned values; the sum itself is not checked, since it depends on timing.
      seen += c.pluginDir.get().size() + c.assFontsDir.get().size() + c.assDefaultFont.get().size() +
              c.assDefaultFamily.get().size() + c.assFontconfigConfig.get().size() + c.audioClockFilter.get().size() +
              c.cacheDir.get().size() + c.diskCacheProtocols.get().size() + c.dolbyVisionProfiles.get().size();
      ++passes;
    } while (!done);
  });
  std::thread a(setter, "/first/", "5");
  std::thread b(setter, "/second/", "7");
  go = true;
  // Both setters are joined before done is set, which keeps the reader going for as long as there
  // are writes to collide with. passes is a plain int and may be read only after the reader's
  // join.
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_GT(passes, 0);
  // Either thread may have written last, but the value has to be one complete text. A mixture of
  // the two would match neither.
  for (const std::string& dir : {c.pluginDir.get(), c.cacheDir.get(), c.audioClockFilter.get()})
    EXPECT_TRUE(dir == "/first/" + std::string(40, 'x') || dir == "/second/" + std::string(40, 'x')) << dir;
  // The last write of either thread comes from round 199, so whichever wins, the set is {5, 199}
  // or {7, 199}: two entries, one of them kRounds - 1.
  const auto profiles = c.dolbyVisionProfiles.get();
  EXPECT_EQ(profiles.size(), 2u);
  EXPECT_TRUE(profiles.count(kRounds - 1)) << profiles.size();

  SetGlobalOption(key::kPluginsDir.text.data(), saved[0]);
  SetGlobalOption(key::kSubtitleFontsDir.text.data(), saved[1]);
  SetGlobalOption(key::kSubtitleFontsFile.text.data(), saved[2]);
  SetGlobalOption(key::kSubtitleFontsFamily.text.data(), saved[3]);
  SetGlobalOption(key::kSubtitleFontsConfig.text.data(), saved[4]);
  SetGlobalOption(key::kAudioClockFilter.text.data(), saved[5]);
  SetGlobalOption(key::kCacheDir.text.data(), saved[6]);
  // These two were saved as parsed values, so they go back through set() and not through an option
  // text.
  c.diskCacheProtocols.set(savedProtocols);
  c.dolbyVisionProfiles.set(savedProfiles);
}

// ---- line breaks of CRLF files ---------------------------------------------------------------------------

TEST(HostileText, AssLineBreaksCountOnceWhateverTheirBytes) {
  // The text of a Dialogue line starts after the ninth comma, and this head ends with exactly that
  // comma, so whatever is appended is text.
  const std::string head = "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,";
  struct Case {
    const char* name;
    std::string line;
    std::string plain;
  };
  // A CR joins with an LF directly behind it and with nothing else, so "\r\r\n" and "\n\r" are two
  // breaks each. A single break at the end is dropped ("Only\r\n" gives "Only"), but after several
  // lines the last one stays ("A\nB\nC\n").
  const Case cases[] = {
      {"CRLF between lines", head + "First\r\nSecond", "First\nSecond"},
      {"LF between lines", head + "First\nSecond", "First\nSecond"},
      {"lone CR", head + "First\rSecond", "First\nSecond"},
      {"CRLF at the end", head + "Only\r\n", "Only"},
      {"CR at the end", head + "Only\r", "Only"},
      {"three CRLF lines", head + "A\r\nB\r\nC\r\n", "A\nB\nC\n"},
      {"CR CRLF is two breaks", head + "A\r\r\nB", "A\n\nB"},
      {"LF CR is two breaks", head + "A\n\rB", "A\n\nB"},
      {"escapes stay breaks", head + "A\\NB\\nC\r\nD", "A\nB\nC\nD"},
      {"a lone line break", "\r\n", "\r\n"},  // not a Dialogue line: unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(assToPlainText(c.line), c.plain) << c.name;
}

// ---- log lines while threads end and after main returned ---------------------------------------------------

TEST(HostileExit, LinesOfThreadExitDestructorsNeverReachTheHandler) {
  // The second function is the destructor for a thread's value. It logs, which puts a log line
  // into the phase where a thread is already being taken down.
  static ThreadLocal<int> local([] { return new int(1); }, [](int* value) {
    std::clog << LogLevel::Warning << "hostile: value destroyed at thread exit" << std::endl;
    delete value;
  });
  LogCapture log;
  std::thread([] {
    // This makes the value for the worker thread; without it there would be nothing to destroy at
    // its exit and the check below would prove nothing.
    local.get();
    std::clog << LogLevel::Warning << "hostile: worker line" << std::endl;
  }).join();
  // The join has waited for the thread to end, so a line from its destructor would already be in
  // the capture.
  EXPECT_EQ(log.containing("hostile: worker line").size(), 1u);  // the thread's own lines still arrive
  EXPECT_TRUE(log.containing("at thread exit").empty());
  // The exiting thread's own pending text does not come back either.
  std::thread([] { std::clog << LogLevel::Warning << "hostile: never flushed"; }).join();
  // The main thread completes a line of its own here. Text left behind by the ended thread would
  // come out with it if the pending text were shared.
  std::clog << LogLevel::Warning << "hostile: main line" << std::endl;
  EXPECT_EQ(log.containing("hostile: main line").size(), 1u);
  EXPECT_TRUE(log.containing("never flushed").empty());
  // Whether the thread's own log state is still there when its destructors run depends on the order the
  // system runs them in: a thread whose state still lives is kept from the handler by the mark alone.
  {
    // Two marks are set on this thread, one inside the other, and both end at the closing brace.
    // The line logged after it shows that the handler is reached again once they are gone.
    const platform::ThreadTeardownScope teardown;
    const platform::ThreadTeardownScope nested;
    std::clog << LogLevel::Warning << "hostile: inside a teardown mark" << std::endl;
  }
  std::clog << LogLevel::Warning << "hostile: after the mark" << std::endl;
  EXPECT_TRUE(log.containing("inside a teardown mark").empty());
  EXPECT_EQ(log.containing("hostile: after the mark").size(), 1u);
}

// What the child's handler writes into: it stands for locals of main, gone once main has returned.
std::vector<std::string>* g_mainLines = nullptr;
// Set by the exit function registered in the child test and read by its handler to tell a late
// call from a normal one.
std::atomic<bool> g_mainReturned{false};

struct LoudAtExit {
  ~LoudAtExit() { std::clog << LogLevel::Warning << "hostile: static destroyed after main" << std::endl; }
};

TEST(HostileExitChild, DISABLED_HandlerOfMainAtProcessExit) {
  // Destroyed after main returned: its line must not reach the handler.
  static LoudAtExit loud;
  // Values on the main thread whose destruction logs: Windows destroys them when the slot is freed at exit.
  static ThreadLocal<int> local([] { return new int(1); }, [](int* value) {
    std::clog << LogLevel::Warning << "hostile: main thread value destroyed" << std::endl;
    delete value;
  });
  // Creates the main thread's value, so that there is something whose destruction logs.
  local.get();
  // This comes before the handler is installed, so the line that setError logs does not add to the
  // count of delivered lines.
  abi::setError(5, "a per-thread error record of the library");
  // The vector is on the heap so that the exit function can delete it at a chosen moment. A
  // handler call after that would use freed memory.
  g_mainLines = new std::vector<std::string>();
  // The handler copies the pointer and not the vector, and it is left installed when the test
  // ends, because what happens to it during process exit is the subject here.
  abi::setLogHandler([lines = g_mainLines](LogLevel, const char* text) {
    if (g_mainReturned) {
      // _Exit skips the remaining exit functions and need not write out buffered output, hence the
      // explicit flush. The parent recognises the case by the exit code 3 and by this text.
      std::printf("handler called after main returned: %s\n", text);
      std::fflush(stdout);
      std::_Exit(3);
    }
    lines->push_back(text);
  });
  std::clog << LogLevel::Warning << "hostile: while main runs" << std::endl;
  test::printChildValue("delivered", std::to_string(g_mainLines->size()));
  // Registered last, so it runs first once main has returned: main's locals are gone.
  std::atexit([] {
    g_mainReturned = true;
    delete g_mainLines;
  });
}

TEST(HostileExit, HandlerCapturingLocalsOfMainIsNotCalledAfterMainReturned) {
  const test::ChildResult r = test::runTestInChild("HostileExitChild.DISABLED_HandlerOfMainAtProcessExit", {});
  // Zero rules out a failed test in the child, the handler's own exit with 3 and a crash or
  // sanitizer report during exit.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("handler called after main returned"), std::string::npos) << r.output;
  EXPECT_EQ(test::childValue(r.output, "delivered"), "2");  // the banner and the line while main runs
}

}  // namespace
}  // namespace zel
