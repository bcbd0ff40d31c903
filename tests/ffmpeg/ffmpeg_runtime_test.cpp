// The process's FFmpeg runtime: the first call loads the installed release (Linux: Debian's 5.1) or, with no
// FFmpeg at all (the Windows build here), every entry point fails cleanly. Each case runs in a fresh child
// process, since loading happens once per process.
#include <gtest/gtest.h>

#include "ffmpeg/plugin/builtin_entries.h"
#include "core/format_string.h"
#include "core/platform/platform.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/glue/ffmpeg_options.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/global_option.h"

namespace ffmpeg {
namespace {

using test::ffmpegInstalled;
using test::installedAvutilVersion;
using test::installedRelease;
using zel::abi::GetGlobalOption;
using zel::abi::GlobalOptionValue;
using zel::abi::SetGlobalOption;

// Test programs link only the library objects they use, which leaves out its load sequence: the entry is
// called here as the library's load would call it, before any test runs.
[[maybe_unused]] const int32_t kEntryResult = ffmpeg_plugin_load(nullptr);

void runInChild(const std::string& name) {
  const zel::test::ChildResult r = zel::test::runTestInChild("FFmpegRuntimeChild.DISABLED_" + name, {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(FFmpegRuntime, FirstCallLoadsTheInstalledRelease) { runInChild("FirstCallLoadsTheInstalledRelease"); }
TEST(FFmpegRuntime, OptionsSetLevelsAndReloadLibraries) { runInChild("OptionsSetLevelsAndReloadLibraries"); }
TEST(FFmpegRuntime, LibraryOptionBeforeTheFirstCallLoadsAtOnce) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "no FFmpeg in this build's test environment";
  runInChild("LibraryOptionBeforeTheFirstCallLoadsAtOnce");
}

TEST(FFmpegRuntime, ErrorCodesFollowThePlatformsCRuntime) {
  const bool windows = std::string(zel::platform::buildTargetText()) != "Linux";
  EXPECT_EQ(avrt::AVERROR_ENOSYS, windows ? -40 : -38);
  EXPECT_EQ(avrt::AVERROR_EINVAL, -22);
  EXPECT_EQ(avrt::AVERROR_ENOMEM, -12);
  EXPECT_EQ(avrt::AVERROR_EAGAIN, -11);
  EXPECT_EQ(avrt::AVERROR_EOF, -541478725);
  EXPECT_EQ(avrt::AVERROR_PATCHWELCOME, -1163346256);
}

TEST(FFmpegRuntime, LibraryKeysAreKnownByHash) {
  const struct {
    const char* key;
    bool library;
  } cases[] = {{"avutil", true},          {"libavcodec", true},       {"swresample", true},
               {"libswscale", true},      {"ffmpeg", true},           {"libffmpeg", true},
               {"ffmpeg.lib", true},      {"avcodecs", false},        {"ffmpeg.loglevel", false},
               {"ffmpeg.version", false}, {"libpostproc", false},     {"", false}};
  for (const auto& c : cases) EXPECT_EQ(isLibraryKey(c.key), c.library) << c.key;
  EXPECT_FALSE(isLibraryKey(nullptr));
}

TEST(FFmpegRuntimeChild, DISABLED_FirstCallLoadsTheInstalledRelease) {
  zel::test::LogCapture log;
  // The entry ran at load and opened nothing; a second call registers nothing new.
  EXPECT_EQ(kEntryResult, 20250718);
  EXPECT_EQ(avrt::libraryModule("avutil"), nullptr);
  EXPECT_EQ(ffmpeg_plugin_load(nullptr), 20250718);
  EXPECT_EQ(avrt::libraryModule("avutil"), nullptr);
  SetGlobalOption("ffmpeg.logtest", std::string("loudest"));  // one handler: one complaint
  EXPECT_EQ(log.containing("Unknown log level: loudest").size(), 1u);

  avrt::AVFrame* frame = avrt::av_frame_alloc();
  if (ffmpegInstalled()) {
    const int release = installedRelease();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(avrt::version(), release);
    EXPECT_FALSE(log.containing("try to load av module(avutil): ").empty());
    EXPECT_EQ(log.containing("ffmpeg loaded: ").size(), 1u);
    EXPECT_EQ(log.containing(std::string("Selected avutil runtime version: ") + installedAvutilVersion() +
                             " (build: 61.5.100), license: ")
                  .size(),
              1u);
    EXPECT_EQ(log.containing("FFmpeg/Libav runtime ").size(), 1u);
    // 4.0 is older than every measured layout of release 4 (the oldest is 4.2's): the loader says how it
    // reads it; 5.1 is measured.
    EXPECT_EQ(log.containing("FFmpeg avutil 56.14.100 is older than the oldest measured layout of release 4 "
                             "(avutil 56.31.100): its structures are read with that layout")
                  .size(),
              release == 4 ? 1u : 0u);
    // The lazy call's report: the name and the resolved address, in the platform's pointer form.
    const auto reports = log.containing("av_log_get_level");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second.find("av_log_get_level" + zel::formatString("%p", static_cast<void*>(nullptr))),
              std::string::npos);
    EXPECT_EQ(GetGlobalOption("ffmpeg.version"), GlobalOptionValue(int32_t{release}));
    const auto* configuration = std::get_if<std::string>(&GetGlobalOption("ffmpeg.configuration"));
    ASSERT_NE(configuration, nullptr);
    EXPECT_NE(configuration->find("--"), std::string::npos);
    avrt::av_frame_free(&frame);
    EXPECT_EQ(frame, nullptr);

    // The other libraries follow the release: avcodec 59 and swresample 4 (not 3) for 5.1, avcodec 58 and
    // swresample 3 for 4.0.
    EXPECT_TRUE(avrt::load("ffmpeg", true));
    const std::string avcodecMajor = std::to_string(release + 54) + ".";
    const std::string swresampleMajor = release == 5 ? "4." : "3.";
    EXPECT_EQ(log.containing("Selected avcodec runtime version: " + avcodecMajor).size(), 1u);
    EXPECT_EQ(log.containing("Selected swresample runtime version: " + swresampleMajor).size(), 1u);
    EXPECT_EQ(log.containing("Selected avdevice runtime version: " + avcodecMajor).size(), 1u);
    EXPECT_EQ(avrt::version(), release);
    // A function the release lacks is logged as missing and its replacement takes the slot:
    // avcodec_get_supported_config came with 7.1, swr_alloc_set_opts2 with 5.0.
    EXPECT_EQ(log.containing("avcodec: symbol avcodec_get_supported_config not found").size(), 1u);
    EXPECT_EQ(log.containing("swresample: symbol swr_alloc_set_opts2 not found").size(), release < 5 ? 1u : 0u);

    // FFmpeg's own messages reach the library log through the bridge.
    avrt::AVCodecContext* context = avrt::avcodec_alloc_context3(nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_LT(avrt::av_opt_set(context, "threads", "many", 0), 0);
    EXPECT_FALSE(log.containing("[FFmpeg:").empty());
    avrt::avcodec_free_context(&context);
  } else {
    EXPECT_EQ(frame, nullptr);
    EXPECT_FALSE(log.containing("try to load av module(avutil): ").empty());
    EXPECT_LT(avrt::version(), 4);
    EXPECT_EQ(avrt::avcodec_open2(nullptr, nullptr, nullptr), -40);  // AVERROR(ENOSYS) of the Windows C runtime
    EXPECT_EQ(avrt::avcodec_open2(nullptr, nullptr, nullptr), -40);
    EXPECT_EQ(log.containing("FFmpeg function avcodec_open2 is not available").size(), 1u);
    EXPECT_EQ(avrt::avcodec_find_decoder_by_name("h264"), nullptr);
    EXPECT_EQ(avrt::avformat_version(), 0u);
    avrt::av_frame_free(&frame);  // a void function: nothing happens
    EXPECT_FALSE(avrt::load("ffmpeg", true));
    EXPECT_FALSE(avrt::load("swresample", true));
    avrt::logError("avrt::av_frame_make_writable(frame)", "ffmpeg_runtime_test.cpp", 7, -22);
    EXPECT_EQ(log.containing("Error avrt::av_frame_make_writable(frame) @7 ffmpeg_runtime_test.cpp: (0xffffffea) ")
                  .size(),
              1u);
    EXPECT_EQ(GetGlobalOption("ffmpeg.version").index(), 0u);  // nothing loaded: never published
  }
}

TEST(FFmpegRuntimeChild, DISABLED_OptionsSetLevelsAndReloadLibraries) {
  zel::test::LogCapture log;
  if (!ffmpegInstalled()) {
    SetGlobalOption("avcodec", std::string("C:\\nowhere\\avcodec-61.dll"));
    EXPECT_EQ(avrt::libraryModule("avcodec"), nullptr);
    EXPECT_EQ(avrt::avcodec_alloc_context3(nullptr), nullptr);
    SetGlobalOption("ffmpeg.loglevel", std::string("warning"));
    EXPECT_EQ(avrt::av_log_get_level(), avrt::AVERROR(ENOSYS));
    return;
  }
  SetGlobalOption("ffmpeg.cpuflags", std::string("nonsense"));  // read when avutil loads
  SetGlobalOption("ffmpeg.loglevel", std::string("warning"));  // loads avutil on the way
  EXPECT_EQ(avrt::av_log_get_level(), 24);
  EXPECT_EQ(log.containing("Error avrt::av_parse_cpu_caps(").size(), 1u);
  SetGlobalOption("ffmpeg.loglevel", std::string("debug=hevc"));
  EXPECT_EQ(avrt::av_log_get_level(), 24);
  EXPECT_EQ(componentLogLevel("hevc"), 48);

  ASSERT_TRUE(avrt::load("ffmpeg", true));
  const avrt::HMODULE avutilModule = avrt::libraryModule("avutil");
  const std::string avcodecPath = zel::platform::moduleFileName(avrt::libraryModule("avcodec"));
  ASSERT_FALSE(avcodecPath.empty());

  log.clear();
  SetGlobalOption("avcodec", avcodecPath);  // reloads avcodec alone, from there
  EXPECT_EQ(log.containing("avcodec dso path: " + avcodecPath).size(), 1u);
  EXPECT_TRUE(log.containing("avutil dso path").empty());
  EXPECT_TRUE(log.containing("avformat dso path").empty());
  EXPECT_NE(avrt::avcodec_find_decoder_by_name("h264"), nullptr);

  // A path option of the "lib" form, and a loaded module handed over as a pointer.
  const std::string swscalePath = zel::platform::moduleFileName(avrt::libraryModule("swscale"));
  SetGlobalOption("libswscale", swscalePath);
  EXPECT_EQ(libraryPathFromOption("libswscale"), swscalePath);
  EXPECT_NE(avrt::libraryModule("swscale"), nullptr);
  void* avdevice = zel::platform::loadModule(zel::platform::moduleFileName(avrt::libraryModule("avdevice")));
  ASSERT_NE(avdevice, nullptr);
  SetGlobalOption("avdevice", avdevice);
  EXPECT_EQ(libraryModuleFromOption("avdevice"), avdevice);
  EXPECT_EQ(avrt::libraryModule("avdevice"), avdevice);
  EXPECT_EQ(avrt::load("avdevice", true), true);

  // "libffmpeg" reloads all seven in order and stops at the first that fails: avutil here.
  const avrt::HMODULE avformatModule = avrt::libraryModule("avformat");
  log.clear();
  SetGlobalOption("libffmpeg", std::string("/nonexistent/libavutil.so.57"));
  EXPECT_EQ(avrt::libraryModule("avutil"), nullptr);
  EXPECT_NE(avutilModule, nullptr);
  EXPECT_EQ(avrt::libraryModule("avformat"), avformatModule);
  EXPECT_TRUE(log.containing("dso path").empty());
}

TEST(FFmpegRuntimeChild, DISABLED_LibraryOptionBeforeTheFirstCallLoadsAtOnce) {
  // Where the installed avcodec lives, found without the back-end's loader.
  // The probe stays loaded: unloading would drop the pointers that the libraries' initialisers keep to
  // their allocations, and a leak checker would report those. The back-end's own load is unaffected.
  const std::string avcodecFile = "avcodec-" + std::to_string(installedRelease() + 54) + ".dll";
  void* probe = zel::platform::loadModule(zel::platform::nativeModuleName(avcodecFile));
  ASSERT_NE(probe, nullptr);
  const std::string avcodecPath = zel::platform::moduleFileName(probe);
  ASSERT_EQ(avrt::libraryModule("avutil"), nullptr);

  zel::test::LogCapture log;
  SetGlobalOption("avcodec", avcodecPath);  // the entry's option handler is in place: loads it now
  EXPECT_NE(avrt::libraryModule("avcodec"), nullptr);
  EXPECT_NE(avrt::libraryModule("avutil"), nullptr);  // the release comes first
  EXPECT_EQ(log.containing("avcodec dso path: " + avcodecPath).size(), 1u);
  EXPECT_TRUE(log.containing("try to load av module(avcodec)").empty());
  EXPECT_EQ(GetGlobalOption("ffmpeg.version"), GlobalOptionValue(int32_t{installedRelease()}));
  EXPECT_NE(avrt::avcodec_find_decoder_by_name("h264"), nullptr);
}

}  // namespace
}  // namespace ffmpeg
