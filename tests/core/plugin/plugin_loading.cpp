// Plug-in loading through the shared library: the search order (configured directory, the library's own
// directory, the system search path), the abi check, repeated loads, and the names that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "support/log_capture.h"
#include "zel/audio_frame.h"
#include "zel/frame_processor.h"
#include "zel/global_option.h"

namespace zel::abi {
namespace {

using FP = FrameProcessor<AudioFrame>;

// A build-tree path as the library sees it: under Wine the Unix root is drive Z:.
std::string nativePath(std::string path) {
#if defined(_WIN32)
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
#else
  return path;
#endif
}
std::string withSeparator(const std::string& dir) {
#if defined(_WIN32)
  return dir + "\\";
#else
  return dir + "/";
#endif
}

const std::string kPluginDir = nativePath(ZEL_TEST_PLUGIN_DIR);
const std::string kLibraryDir = withSeparator(nativePath(ZEL_TEST_LIBRARY_DIR));

void setPluginDir(const std::string& dir) { SetGlobalOption("plugins.dir", dir); }

// A log message without its line end.
std::string textOf(const test::LogCapture::Message& m) {
  std::string text = m.second;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The directory of the single "zel plugin 'NAME': HANDLE from dir: DIR" line, or "<none>" / "<several>".
std::string loadedFrom(const test::LogCapture& log, const std::string& name) {
  const auto lines = log.containing("zel plugin '" + name + "': ");
  if (lines.size() != 1) return lines.empty() ? "<none>" : "<several>";
  const std::string text = textOf(lines[0]);
  const std::string marker = " from dir: ";
  const size_t at = text.find(marker);
  return at == std::string::npos ? "<malformed>" : text.substr(at + marker.size());
}

std::string entryCallsOf(const char* factory) {
  auto p = FP::create(factory);
  return p ? p->get("entry.calls") : "<no processor>";
}

int timesRegistered(const char* factory) {
  const auto& names = FP::registered();
  return static_cast<int>(std::count(names.begin(), names.end(), factory));
}

TEST(PluginLoading, ConfiguredDirectoryIsSearchedBeforeTheLibraryDirectory) {
  setPluginDir(kPluginDir);
  test::LogCapture log;
  void* module = loadPlugin("zel-testplugin");
  ASSERT_NE(module, nullptr);
  // A copy also sits next to the library; the configured directory wins.
  EXPECT_EQ(loadedFrom(log, "zel-testplugin"), kPluginDir);
  EXPECT_EQ(entryCallsOf("TestPlugin"), "1");
  EXPECT_TRUE(log.containing("does not match runtime version").empty());

  // Loading again runs the entry again; its registration replaces the factory under the same name.
  log.clear();
  EXPECT_EQ(loadPlugin("zel-testplugin"), module);
  EXPECT_EQ(loadedFrom(log, "zel-testplugin"), kPluginDir);
  EXPECT_EQ(entryCallsOf("TestPlugin"), "2");
  EXPECT_EQ(timesRegistered("TestPlugin"), 1);
  setPluginDir("");
}

TEST(PluginLoading, LibraryDirectoryIsUsedWithoutOrAfterTheConfiguredOne) {
  struct Case {
    std::string pluginDir;
    const char* what;
  };
  // Empty, then a directory that exists but lacks the plug-in.
  const Case cases[] = {{"", "no plugin dir"}, {kPluginDir, "plugin dir without it"}};
  for (const auto& c : cases) {
    setPluginDir(c.pluginDir);
    test::LogCapture log;
    EXPECT_NE(loadPlugin("zel-testplugin-old"), nullptr) << c.what;
    EXPECT_EQ(loadedFrom(log, "zel-testplugin-old"), kLibraryDir) << c.what;
    // Built against another abi: warned about, and its registration stays.
    const auto warnings = log.containing("Plugin 'zel-testplugin-old' was built against zel::abi 20250717");
    ASSERT_EQ(warnings.size(), 1u) << c.what;
    EXPECT_EQ(warnings[0].first, LogLevel::Warning);
    EXPECT_EQ(textOf(warnings[0]),
              "Plugin 'zel-testplugin-old' was built against zel::abi 20250717, does not match runtime version "
              "20250718. MAY CRASH!");
    EXPECT_EQ(timesRegistered("TestPluginOld"), 1) << c.what;
  }
  EXPECT_EQ(entryCallsOf("TestPluginOld"), "2");
  setPluginDir("");
}

TEST(PluginLoading, UnknownNameLogsANullHandleAndNoDirectory) {
  setPluginDir(kPluginDir);
  test::LogCapture log;
  EXPECT_EQ(loadPlugin("zel-nosuchplugin"), nullptr);
  const auto lines = log.containing("zel plugin 'zel-nosuchplugin': ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, LogLevel::Debug);
  const std::string text = textOf(lines[0]);
  const std::string tail = " from dir: ";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);  // empty directory
  EXPECT_EQ(log.messages().size(), 1u);                     // nothing else is said
  setPluginDir("");
}

TEST(PluginLoading, PluginsOptionLoadsEachListedNameInOrder) {
  test::LogCapture log;
  SetGlobalOption("plugins", std::string("zel-nosuchplugin:zel-testplugin-old"));
  std::vector<std::string> tried;
  for (const auto& m : log.containing("zel plugin '")) tried.push_back(textOf(m).substr(0, textOf(m).find("': ")));
  EXPECT_EQ(tried, (std::vector<std::string>{"zel plugin 'zel-nosuchplugin", "zel plugin 'zel-testplugin-old"}));
  EXPECT_EQ(loadedFrom(log, "zel-testplugin-old"), kLibraryDir);
  EXPECT_EQ(timesRegistered("TestPluginOld"), 1);
}

TEST(PluginLoading, RelativePluginDirectoryIsRefusedWithoutFallingThrough) {
  // The library's directory holds a zel-testplugin too: none of these may reach it.
  for (const std::string dir : {"plugin-dir", "tests/core/plugin-dir", ".", "..", "plugin-dir\\sub"}) {
    setPluginDir(dir);
    test::LogCapture log;
    EXPECT_EQ(loadPlugin("zel-testplugin"), nullptr) << dir;
    const auto refused = log.containing("is not absolute, refused");
    ASSERT_EQ(refused.size(), 1u) << dir;
    EXPECT_EQ(refused[0].first, LogLevel::Warning);
    EXPECT_EQ(textOf(refused[0]),
              "zel plugin 'zel-testplugin': plug-in directory '" + dir + "' is not absolute, refused");
    EXPECT_TRUE(log.containing(" from dir: ").empty()) << dir;  // nothing was tried
  }
  setPluginDir("");
}

TEST(PluginLoading, NamesThatLeaveTheDirectoryAreRefused) {
  // Each would reach a real plug-in file if it were joined to the search directory.
  struct Case {
    std::string pluginDir;
    const char* name;
  };
  const std::string buildDir = nativePath(ZEL_TEST_LIBRARY_DIR);
  const Case cases[] = {
      {kPluginDir, "../../../zel-testplugin-old"},
      {kPluginDir, "..\\..\\..\\zel-testplugin-old"},
      {buildDir, "tests/core/plugin-dir/zel-testplugin"},
      {buildDir, "tests\\core\\plugin-dir\\zel-testplugin"},
      {"", "Z:zel-testplugin"},
      {kPluginDir, ".."},
      {kPluginDir, "zel-testplugin..old"},
  };
  for (const auto& c : cases) {
    setPluginDir(c.pluginDir);
    test::LogCapture log;
    EXPECT_EQ(loadPlugin(c.name), nullptr) << c.name;
    const auto refused = log.containing("unsafe name refused");
    ASSERT_EQ(refused.size(), 1u) << c.name;
    EXPECT_EQ(refused[0].first, LogLevel::Warning);
    EXPECT_EQ(textOf(refused[0]), std::string("zel plugin '") + c.name + "': unsafe name refused");
    EXPECT_TRUE(log.containing(" from dir: ").empty()) << c.name;  // nothing was tried
  }
  setPluginDir("");
}

}  // namespace
}  // namespace zel::abi
