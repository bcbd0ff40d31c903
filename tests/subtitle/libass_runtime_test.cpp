// The libass loader: which file is chosen, what a missing library or a missing function logs, and the
// forwarding of libass's messages by level. Each case runs in a child process, since the library is loaded
// once per process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/platform/platform.h"
#include "subtitle/libass_runtime.h"
#include "subtitle/libass_subtitle_renderer.h"
#include "support/log_capture.h"
#include "support/scratch_directory.h"
#include "support/wait_until.h"
#include "tests/subtitle/subtitle_renderer_support.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// Gives the count as text, the form in which the child prints it and the parent compares it.
std::string countOf(const LogCapture& log, const std::string& text) { return std::to_string(log.containing(text).size()); }

// Runs only when FileChoiceAndMissingLibrary starts it in a child: the DISABLED_ prefix keeps it
// out of ordinary runs. It prints what was loaded and logged as named values, which the parent
// reads back with childValue and checks.
TEST(LibassLoaderChild, DISABLED_ReportLoad) {
  LogCapture log;
  void* module = libass::libassHandle();
  {
    // Two renderers show what happens once per process and what happens per renderer: the load
    // messages must appear once, the missing-symbol line twice.
    LibassSubtitleRenderer first;
    LibassSubtitleRenderer second;
  }
  printChildValue("name", libass::loadedLibassName());
  printChildValue("file", module ? platform::moduleFileName(module) : "");
  printChildValue("loaded", countOf(log, "Loaded libass runtime: "));
  printChildValue("failed", countOf(log, "Failed to load libass runtime"));
  printChildValue("init missing", countOf(log, "symbol not found: ass_library_init"));
}

TEST(LibassLoader, FileChoiceAndMissingLibrary) {
  const std::string fake = fakeLibassDirectory() + platform::pathSeparator() + platform::nativeModuleName("libass-9.dll");
  ASSERT_TRUE(fs::exists(fake)) << fake;
  struct Case {
    const char* what;
    std::vector<std::string> files;  // copies of the stand-in under these names
    const char* chosen;              // "" when none loads
  };
  // The order within files carries no meaning; chosen shows the preference. Version 9 beats the
  // plain name and 8 beats 5, although "libass-5.dll" is listed first.
  const Case cases[] = {
      {"version 9 and the plain name", {"libass-9.dll", "libass.dll"}, "libass-9.dll"},
      {"versions 8 and 5", {"libass-5.dll", "libass-8.dll"}, "libass-8.dll"},
      {"the plain name alone", {"libass.dll"}, "libass.dll"},
      {"no file", {}, ""},
  };
  static ScratchDirectory scratch("zel_libass_loader_");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory per case keeps the copies of one case from being found in the next.
    const fs::path dir = scratch.path() / std::to_string(index++);
    fs::create_directories(dir);
    // The table uses Windows names; nativeModuleName turns them into the platform's own, and the
    // check of the loaded file below does the same.
    for (const std::string& name : c.files) fs::copy_file(fake, dir / platform::nativeModuleName(name));
    const ChildResult r = runTestInChild("LibassLoaderChild.DISABLED_ReportLoad", {{"ZEL_LIBASS_DIR", dir.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(childValue(r.output, "name"), c.chosen);
    if (*c.chosen) {
      EXPECT_EQ(childValue(r.output, "loaded"), "1");
      EXPECT_EQ(childValue(r.output, "failed"), "0");
      EXPECT_EQ(fs::path(childValue(r.output, "file")).filename(), fs::path(platform::nativeModuleName(c.chosen)));
      EXPECT_EQ(childValue(r.output, "init missing"), "0");
    } else {
      // One load attempt for the process, one missing-symbol line per renderer made.
      EXPECT_EQ(childValue(r.output, "failed"), "1");
      EXPECT_EQ(childValue(r.output, "init missing"), "2");
    }
  }
}

// Uses the variant without ass_set_selective_style_override_enabled. An event from 0 to 5 s must
// still give its one image at 1 s.
ZEL_FAKE_LIBASS_TEST(LibassLoader, OlderLibassWithoutSelectiveOverrideStillRenders, "-old") {
  LogCapture log;
  ASSERT_TRUE(fakeLibass().loaded());
  LibassSubtitleRenderer r;
  ASSERT_TRUE(r.rendersAss());
  r.setSize(640, 360, 0, 0);
  r.addFrame(assFrame(0.0, 5.0, eventLine("old"), -1, textBuffer(assHeader())));
  r.requestRender(1.0);
  const std::optional<abi::SubImageSet> set = r.images(1.0);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->images.size(), 1u);
  // Called directly and twice, because a missing function logs on every call and not just the
  // first.
  libass::ass_set_selective_style_override_enabled(nullptr, 0);
  libass::ass_set_selective_style_override_enabled(nullptr, 0);
  EXPECT_EQ(log.containing("symbol not found: ass_set_selective_style_override_enabled").size(), 2u);
  // The log was captured before the renderer was made, so a total of two also shows that setting
  // up and rendering logged no missing symbol themselves.
  EXPECT_EQ(log.containing("symbol not found: ").size(), 2u) << "every other function is there";
}

// The table pins the limits between libass's levels and the configured one, which are not a plain
// comparison: configured 3 passes levels up to 5 and stops 6, configured 5 passes 8, and
// configured 1 passes 1 but stops 2.
ZEL_FAKE_LIBASS_TEST(LibassLoader, MessagesAreForwardedUpToTheConfiguredLevel, "") {
  FakeLibass fake = fakeLibass();
  ASSERT_TRUE(fake.loaded());
  LibassSubtitleRenderer r;
  struct Case {
    int level;
    int configured;  // the libass message level of the configuration
    bool forwarded;
  };
  const Case cases[] = {
      {-3, 3, true}, {0, 3, true},  {1, 3, true},  {4, 3, true}, {5, 3, true},  {6, 3, false},
      {7, 3, false}, {8, 3, false}, {12, 3, false}, {8, 5, true}, {2, 1, false}, {1, 1, true},
  };
  const int saved = globalConfig().assLogLevel.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " configured " << c.configured);
    globalConfig().assLogLevel.store(c.configured);
    // A new capture for each case, so the count below covers this one message.
    LogCapture log;
    const std::string text = "message of level " + std::to_string(c.level);
    fake.sendMessage(c.level, text.c_str());
    const auto lines = log.containing("[ass] " + text);
    ASSERT_EQ(lines.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded) {
      // Forwarded lines are logged at Debug whatever their libass level, even -3.
      EXPECT_EQ(lines[0].first, abi::LogLevel::Debug);
    }
  }
  globalConfig().assLogLevel.store(saved);
}

}  // namespace
}  // namespace zel::test
