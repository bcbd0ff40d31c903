// Load sequence, versions, banner forms (child processes) and the platform texts.
#include "core/system_info.h"
#include "library/load_sequence.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "library/builtin_plugins.h"
#include "core/platform/platform.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "zel/version.h"

namespace zel {
namespace {

TEST(Startup, LoadStepsRanInTheirFixedOrder) {
  // The whole list is compared, so a step that is added, dropped, renamed or moved fails here and
  // needs this list changed with it.
  EXPECT_EQ(startupSteps(),
            std::vector<std::string>({"banner", "builtin plugins", "log sink", "options and log buffer", "frame readers",
                                      "frame writer", "byte IOs", "MFT decoders", "packet cache",
                                      "hap decoder and encoder", "CUDA decoder", "vulkan loader", "video renderers",
                                      "presenter OpenGL hooks", "render contexts",
                                      "subtitle renderer"}));
}

TEST(Startup, VersionsAndBuiltinEntries) {
  EXPECT_EQ(abi::version(), 9728);
  // The minor version sits in bits 8 to 15: 9728 is 38 * 256, with a zero low byte.
  EXPECT_EQ((abi::version() >> 8) & 0xFF, 38);
  EXPECT_EQ(abi::abiVersion(), 20250718);
  int entries = 0;
  // The table ends with a null entry, which stops the loop. Each entry is really called, with a
  // null argument, and must return the abi version of the library.
  for (const PluginEntry* e = kBuiltinPlugins; *e; ++e, ++entries) EXPECT_EQ((*e)(nullptr), abi::abiVersion());
  EXPECT_EQ(entries, 2);
}

TEST(Startup, BannerForms) {
  EXPECT_TRUE(std::regex_match(shortBanner(), std::regex("ZEL 0\\.38\\.0 \\(git [0-9a-f]{7}\\)")));
  const std::string full = fullBanner();
  // regex_match has to cover the whole text, and [^\n]* cannot cross a line end, so the banner
  // must be exactly two lines, each with its newline.
  const std::regex form("0\\.38\\.0 \\(git [0-9a-f]{7}\\) - [^\n]*20[0-9][0-9][^\n]*\n"
                        "Build for: (Linux|Windows0x0600)/[^ ]+ x86_64; [^\n]+\\. [^\n]*\n");
  EXPECT_TRUE(std::regex_match(full, form)) << full;
}

// The DISABLED_ prefix keeps this out of normal runs; the test below runs it by name in a child
// process and reads the printed value back.
TEST(StartupChild, DISABLED_PrintBanner) { test::printChildValue("banner", abi::buildBanner()); }

// "1" selects the short form and "0" an empty one. Unset, "2", "abc" and "-3" all give the full
// form, so text that is no number or is out of range falls back to it.
TEST(Startup, ZelBuildInfoChoosesTheBannerForm) {
  struct Case {
    // A third member of true removes the variable from the child's environment, which differs from
    // setting it to an empty text.
    test::EnvSetting env;
    std::string banner;
  };
  const Case cases[] = {{{"ZEL_BUILD_INFO", "", true}, fullBanner()}, {{"ZEL_BUILD_INFO", "2"}, fullBanner()},
                        {{"ZEL_BUILD_INFO", "1"}, shortBanner()},     {{"ZEL_BUILD_INFO", "0"}, ""},
                        {{"ZEL_BUILD_INFO", "abc"}, fullBanner()},              {{"ZEL_BUILD_INFO", "-3"}, fullBanner()}};
  for (const Case& c : cases) {
    // The banner is printed while the library loads, so each setting needs a new process; changing
    // the variable in this one would come too late.
    const test::ChildResult r = test::runTestInChild("StartupChild.DISABLED_PrintBanner", {c.env});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string label = c.env.unset ? "unset" : c.env.value;
    // The library prints the banner at load, before the test program writes anything.
    EXPECT_EQ(r.output.rfind(c.banner + "Note: Google Test filter", 0), 0u) << label << "\n" << r.output;
    // The full form is compared without its time stamp texts, which are those of this build anyway.
    EXPECT_EQ(test::childValue(r.output, "banner"), c.banner) << label;
  }
}

// Installing a handler delivers the banner to it at once, with no log call in between. The level
// is stored in front of the text so that the parent can check both.
TEST(StartupChild, DISABLED_HandlerGetsEmptyBanner) {
  std::string first;
  abi::setLogHandler([&](abi::LogLevel level, const char* text) {
    // Keeps the first message; later ones must not overwrite it.
    if (first.empty()) first = std::to_string(static_cast<int>(level)) + ":" + text;
  });
  // The handler refers to the local string, so it is removed before that string goes out of scope.
  abi::setLogHandler({});
  test::printChildValue("first", first);
}

TEST(Startup, HandlerBannerWithEmptyForm) {
  const test::ChildResult r = test::runTestInChild("StartupChild.DISABLED_HandlerGetsEmptyBanner", {{"ZEL_BUILD_INFO", "0"}});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The empty form still reaches the handler as a message: level 3, the colon added by the child,
  // and a bare line end.
  EXPECT_EQ(test::childValue(r.output, "first"), "3:\n");
}

// Several ids may share one name. 0x10DF lies next to NVIDIA's 0x10DE and must still give
// "Unknown", so only exact ids match.
TEST(Startup, GpuVendorNames) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x1414, "MicroSoft"}, {0x1002, "AMD"},    {0x1022, "AMD"},        {0x10DE, "NVIDIA"},
      {0x1106, "VIA"},       {0x163C, "INTEL"},  {0x8086, "INTEL"},      {0x8087, "INTEL"},
      {0x5333, "S3"},        {0x4D4F4351, "QUALCOMM"}, {0x344C5250, "Parallels"}, {0, "Unknown"}, {0x10DF, "Unknown"}};
  for (const auto& [id, name] : cases) EXPECT_STREQ(gpuVendorName(id), name) << id;
}

TEST(Startup, PlatformTextsOfTheBanner) {
  const std::string os = platform::osVersionText();
  // Preset to -1 so that parts left unwritten cannot pass for a version number.
  int32_t parts[3] = {-1, -1, -1};
  const int32_t major = platform::getOsVersion(parts, 3);
  // The text "?" and a major number of -1 stand for the same failure and must occur together.
  if (os == "?") {
    EXPECT_EQ(major, -1);
  } else {
    EXPECT_EQ(os, std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]));
    EXPECT_EQ(platform::getOsVersion(nullptr, 2), major);
  }
  EXPECT_NE(fullBanner().find(std::string("/") + os + " x86_64; "), std::string::npos);
  const std::string model = deviceModelText();  // usually empty off single-board computers
  if (!model.empty()) {
    // The text has to arrive trimmed at both ends. The cast is needed because isspace is undefined
    // for negative char values, which bytes above 127 can be.
    EXPECT_EQ(std::isspace(static_cast<unsigned char>(model.front())), 0);
    EXPECT_EQ(std::isspace(static_cast<unsigned char>(model.back())), 0);
  }
}

TEST(Startup, LibraryDirectoryHoldsThisProgram) {
  // The test program links the library's objects, so its own file is "the library".
  const std::string dir = libraryDirectory();
  // Checked first, so that two empty results cannot pass as equal.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir, test::testProgramDirectory());
}

}  // namespace
}  // namespace zel
