// The Vulkan loader: which library the candidate list picks (child processes, since the table is filled
// once at load), a loader without vkEnumerateInstanceVersion, a process without any loader, and the
// forwarders staying out of the shared library's exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "tests/vulkan/vulkan_test_support.h"
#include "vulkan/render_context_creator.h"
#include "vulkan/vk_loader.h"

namespace zel {
namespace {

using test::ChildResult;
using test::EnvSetting;

#ifdef _WIN32
const char* const kStubFile = "stub-vulkan/zel-stub-vulkan.dll";
const char* const kLibraryFile = "../zel.dll";
#else
const char* const kStubFile = "stub-vulkan/zel-stub-vulkan.so";
const char* const kLibraryFile = "../libzel.so";
#endif

std::string stubPath() { return test::testProgramDirectory() + kStubFile; }

// Whether an entry is the stand-in's own function.
bool fromStub(void* entry) {
  void* stub = platform::loadModule(stubPath());
  return stub && entry && platform::findSymbol(stub, "vkCreateInstance") == entry;
}

// Child body: reports what the load step made of the environment.
TEST(VulkanLoaderChild, DISABLED_Report) {
  VulkanLoader& e = vulkanEntries();
  test::printChildValue("loaded", vulkanLoaded() ? "1" : "0");
  test::printChildValue("stub", fromStub(reinterpret_cast<void*>(e.vkCreateInstance)) ? "1" : "0");
  test::printChildValue("version", e.vkEnumerateInstanceVersion ? "1" : "0");
  test::printChildValue("reload", loadVulkanLibrary() == vulkanLoaded() ? "same" : "differs");
}

TEST(VulkanLoader, CandidateOrder) {
  struct Case {
    const char* name;
    std::vector<EnvSetting> env;
    const char* loaded;
    const char* stub;
    const char* version;
  };
  const std::string stub = stubPath();
  const std::string missing = test::testProgramDirectory() + "stub-vulkan/no-such-loader.so";
  const Case cases[] = {
      {"QT_VULKAN_LIB beats VULKAN_LIB", {{"QT_VULKAN_LIB", stub}, {"VULKAN_LIB", "vulkan-1.dll"}}, "1", "1", "0"},
      {"an unloadable QT_VULKAN_LIB falls to VULKAN_LIB", {{"QT_VULKAN_LIB", missing}, {"VULKAN_LIB", stub}}, "1", "1",
       "0"},
      {"a loadable QT_VULKAN_LIB of the real loader beats a VULKAN_LIB stand-in",
       {{"QT_VULKAN_LIB", "vulkan-1.dll"}, {"VULKAN_LIB", stub}}, "1", "0", "1"},
      {"an empty QT_VULKAN_LIB is skipped", {{"QT_VULKAN_LIB", ""}, {"VULKAN_LIB", stub}}, "1", "1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = test::runTestInChild("VulkanLoaderChild.DISABLED_Report", c.env);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::childValue(r.output, "loaded"), c.loaded);
    EXPECT_EQ(test::childValue(r.output, "stub"), c.stub);
    EXPECT_EQ(test::childValue(r.output, "version"), c.version);
    EXPECT_EQ(test::childValue(r.output, "reload"), "same");
  }
}

// Without a loader the library still works, Vulkan counts as not loaded, and no context can be made.
void expectNoContextWithoutLoader() {
  EXPECT_FALSE(vulkanLoaded());
  test::LogCapture log(abi::LogLevel::Warning);
  XRS::PlatformSurface plain(1);
  abi::VulkanRenderAPI api;
  EXPECT_EQ(Vk::createVulkanRenderContext(&plain, &api), nullptr);
  EXPECT_EQ(log.containing("createVulkanRenderContext: no Vulkan loader in this process").size(), 1u);
  Vk::RenderContext direct(nullptr, nullptr, nullptr);
  EXPECT_FALSE(direct.ready());
  EXPECT_EQ(log.containing("Vk::RenderContext: no Vulkan loader").size(), 1u);
  EXPECT_FALSE(direct.begin());
  EXPECT_EQ(log.containing("begin refused: the context was not fully made").size(), 1u);
}

// The Windows build also runs this in a process started with vulkan-1 disabled (ZEL_TEST_NO_VULKAN, its own
// CTest entry). Elsewhere vkCreateInstance is taken away, which is what "not loaded" means.
TEST(VulkanLoader, AbsentLoaderFailsContextCreation) {
  if (platform::getEnv("ZEL_TEST_NO_VULKAN")) return expectNoContextWithoutLoader();
  test::EntrySwap<PFN_vkCreateInstance> gone(vulkanEntries().vkCreateInstance, nullptr);
  expectNoContextWithoutLoader();
}

TEST(VulkanLoader, EntriesOfOneTableInItsOrder) {
  const VulkanLoader table;
  const auto at = [&table](const void* field) {
    return (static_cast<const char*>(field) - reinterpret_cast<const char*>(&table)) / sizeof(void*);
  };
  EXPECT_EQ(sizeof(VulkanLoader), 138 * sizeof(void*));
  EXPECT_EQ(at(&table.vkGetInstanceProcAddr), 0u);
  EXPECT_EQ(at(&table.vkEnumerateInstanceVersion), 1u);
  EXPECT_EQ(at(&table.vkEnumerateInstanceExtensionProperties), 2u);
  EXPECT_EQ(at(&table.vkEnumerateInstanceLayerProperties), 3u);
  EXPECT_EQ(at(&table.vkCreateInstance), 4u);
  EXPECT_EQ(at(&table.vkDestroyInstance), 5u);
  EXPECT_EQ(at(&table.vkGetDeviceProcAddr), 6u);
  EXPECT_EQ(at(&table.vkCmdExecuteCommands), 137u);
}

TEST(VulkanLoader, MissingEntryIsReportedByItsUser) {
  test::EntrySwap<PFN_vkCreateDevice> gone(vulkanEntries().vkCreateDevice, nullptr);
  test::LogCapture log(abi::LogLevel::Warning);
  EXPECT_FALSE(vulkanEntriesPresent("a test", {"vkCreateInstance", "vkCreateDevice"}));
  EXPECT_EQ(log.containing("Vulkan: a test needs vkCreateDevice, which the loader lacks").size(), 1u);
  Vk::RenderContext context(nullptr, nullptr, nullptr);
  EXPECT_FALSE(context.ready());
  EXPECT_EQ(log.containing("construction stopped at the loader").size(), 1u);
}

// Child body: loading the shared library runs its load sequence, so it is done in a process of its own.
TEST(VulkanLoaderChild, DISABLED_Exports) {
  void* library = platform::loadModule(test::testProgramDirectory() + kLibraryFile);
  ASSERT_NE(library, nullptr);
  EXPECT_NE(platform::findSymbol(library, "ZEL_version"), nullptr);  // the library's own exports are seen
  std::string exported;
  for (const char* name : {"vkGetInstanceProcAddr", "vkEnumerateInstanceVersion", "vkCreateInstance",
                           "vkDestroyInstance", "vkGetDeviceProcAddr", "vkCreateDevice", "vkQueueSubmit",
                           "vkCreateBuffer", "vkCmdDraw", "vkCmdPipelineBarrier", "vkCmdExecuteCommands"})
    if (platform::findSymbol(library, name)) exported += std::string(name) + " ";
  test::printChildValue("exported", exported);
}

TEST(VulkanLoader, NoForwarderIsExported) {
  const ChildResult r = test::runTestInChild("VulkanLoaderChild.DISABLED_Exports", {});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(test::childValue(r.output, "exported"), "");
}

}  // namespace
}  // namespace zel
