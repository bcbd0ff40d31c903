// The loader's file search, release selection and load report, over stand-in libraries of our own
// (tests/ffmpeg/stub_av_library.c) placed in temporary directories: "own" plays the directory of this
// library, "system" the system's search path for bare names.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "ffmpeg/glue/avrt_loader.h"
#include "support/child_process.h"
#include "support/log_capture.h"

namespace avrt::detail {
namespace {

namespace fs = std::filesystem;
using zel::platform::nativeModuleName;

class StubSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root_ = fs::temp_directory_path() / ("zel_av_search_" + std::to_string(seed()));
    fs::create_directories(root_ / "own");
    fs::create_directories(root_ / "system");
    own_ = (root_ / "own").string() + zel::platform::pathSeparator();
    system_ = (root_ / "system").string() + zel::platform::pathSeparator();
  }
  void TearDown() override {
    std::error_code ignored;  // Windows keeps loaded modules locked
    fs::remove_all(root_, ignored);
  }

  // Copies the stub (e.g. "avutil_r7") to dir under the platform's form of a Windows file name.
  void place(const std::string& stub, const std::string& dir, const std::string& windowsName) {
    const std::string source = zel::test::testProgramDirectory() + "stubs/zel_stub_" + stub +
                               zel::platform::moduleSuffix();
    ASSERT_TRUE(fs::exists(source)) << source;
    fs::copy_file(source, dir + nativeModuleName(windowsName), fs::copy_options::overwrite_existing);
  }

  Runtime& runtime() {
    if (!runtime_) {
      ModuleAccess access = platformModuleAccess();
      access.ownDirectory = own_;
      const std::string system = system_;
      access.open = [system](const std::string& candidate, std::string* error) -> void* {
        const std::string path = zel::platform::hasDirectoryPart(candidate) ? candidate : system + candidate;
        return fs::exists(path) ? zel::platform::loadModule(path, error) : nullptr;
      };
      runtime_ = std::make_unique<Runtime>(slots_.data(), &version_, &avutilVersion_, access);
      runtime_->setPathProvider([](const char*) { return std::string(); });
      runtime_->setModuleProvider([](const char*) -> HMODULE { return nullptr; });
      runtime_->setLoadedCallback([this](const char* name) {
        loaded_.push_back(std::string(name) + "@" + std::to_string(runtime_->version()));
      });
    }
    return *runtime_;
  }
  bool resolve(Library library) { return runtime().resolveLibrary(library, &slots_[kLibraries[library].versionFn]); }

  // The candidates of the "try to load" lines (own directory written as "own/"), with the line that opens
  // the search for other versions written as "alternatives [lo, hi]".
  std::vector<std::string> attempts(const zel::test::LogCapture& log) const {
    std::vector<std::string> out;
    for (const auto& m : log.messages()) {
      std::string t = m.second;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      const size_t colon = t.find("): ");
      if (t.rfind("try to load av module(", 0) == 0 && colon != std::string::npos) {
        std::string candidate = t.substr(colon + 3);
        if (candidate.rfind(own_, 0) == 0) candidate = "own/" + candidate.substr(own_.size());
        out.push_back(t.substr(22, colon - 22) + ":" + candidate);
      } else if (t.rfind("try alternative ffmpeg versions ", 0) == 0) {
        out.push_back("alternatives " + t.substr(32));
      }
    }
    return out;
  }

  // Expected attempts given in Windows file names; where there is no combined library file its names drop
  // out and the others take the platform's form.
  static std::vector<std::string> expected(const std::string& library, const std::vector<std::string>& windows) {
    std::vector<std::string> out;
    for (const std::string& w : windows) {
      if (w.rfind("alternatives", 0) == 0) {
        out.push_back(w);
        continue;
      }
      const bool own = w.rfind("own/", 0) == 0;
      const std::string file = own ? w.substr(4) : w;
      if (file.rfind("ffmpeg", 0) == 0 && !combinedLibrarySupported()) continue;
      out.push_back(library + ":" + (own ? "own/" : "") + nativeModuleName(file));
    }
    return out;
  }

  fs::path root_;
  std::string own_, system_;
  std::array<std::atomic<void*>, kSymbolCount> slots_{};
  std::atomic<int> version_{-1};
  std::atomic<uint32_t> avutilVersion_{0};
  std::unique_ptr<Runtime> runtime_;
  std::vector<std::string> loaded_;
};

TEST_F(StubSearch, FirstLibrarySearchesReleasesDownFromTheBuildOne) {
  place("avutil_r7", own_, "avutil-59.dll");
  zel::test::LogCapture log;
  ASSERT_TRUE(resolve(avutil));
  EXPECT_EQ(attempts(log), expected("avutil", {"own/ffmpeg-9.dll", "own/avutil-61.dll", "ffmpeg-9.dll",
                                               "avutil-61.dll", "own/ffmpeg.dll", "own/avutil.dll", "ffmpeg.dll",
                                               "avutil.dll", "alternatives [56, 61]", "own/ffmpeg-8.dll",
                                               "own/avutil-60.dll", "ffmpeg-8.dll", "avutil-60.dll",
                                               "own/ffmpeg-7.dll", "own/avutil-59.dll"}));
  EXPECT_EQ(runtime().version(), 7);
  EXPECT_EQ(avutilVersion_.load(), avrt::packVersion(59, 1, 100));
  EXPECT_EQ(log.containing("ffmpeg loaded: " + own_ + nativeModuleName("avutil-59.dll")).size(), 1u);
  EXPECT_EQ(log.containing("Selected avutil runtime version: 59.1.100 (build: 61.5.100), license: stub licence")
                .size(),
            1u);
  EXPECT_EQ(log.containing("Selected avutil runtime configuration: --stub-avutil").size(), 1u);
  EXPECT_EQ(log.containing("avutil dso path: ").size(), 1u);
  EXPECT_EQ(loaded_, std::vector<std::string>{"avutil@7"});

  // The release is known now: the next library goes straight to its major, beside avutil first.
  place("avcodec_r7", own_, "avcodec-61.dll");
  log.clear();
  ASSERT_TRUE(resolve(avcodec));
  EXPECT_EQ(attempts(log), expected("avcodec", {"own/avcodec-61.dll"}));
  EXPECT_NE(runtime().module(avcodec), nullptr);
}

TEST_F(StubSearch, ConcurrentFirstCallsLoadOnce) {
  place("avutil_r7", own_, "avutil-59.dll");
  Runtime& r = runtime();
  zel::test::LogCapture log;
  std::vector<int> versions(8, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < versions.size(); ++i) threads.emplace_back([&r, &versions, i] { versions[i] = r.version(); });
  for (std::thread& t : threads) t.join();
  for (int v : versions) EXPECT_EQ(v, 7);
  EXPECT_EQ(log.containing("Selected avutil runtime version").size(), 1u);
  EXPECT_EQ(log.containing("ffmpeg loaded: ").size(), 1u);
}

TEST_F(StubSearch, BareNamesComeAfterTheOwnDirectory) {
  place("avutil_r7", system_, "avutil-59.dll");
  place("avutil_r5", own_, "avutil-57.dll");
  zel::test::LogCapture log;
  ASSERT_TRUE(resolve(avutil));
  // The system's avutil-59 is found before the search reaches major 57 in the own directory.
  EXPECT_EQ(runtime().version(), 7);
  EXPECT_EQ(attempts(log).back(), expected("avutil", {"avutil-59.dll"}).back());
}

TEST_F(StubSearch, CombinedLibraryServesEveryLaterLibraryWithoutNewAttempts) {
  if (!combinedLibrarySupported()) GTEST_SKIP() << "no combined FFmpeg library file on this platform";
  place("all_r7", own_, "ffmpeg-7.dll");
  zel::test::LogCapture log;
  ASSERT_TRUE(resolve(avutil));
  EXPECT_EQ(attempts(log).back(), "avutil:own/ffmpeg-7.dll");
  log.clear();
  for (Library l : {avcodec, avformat, avfilter, swresample, swscale, avdevice}) ASSERT_TRUE(resolve(l));
  EXPECT_TRUE(attempts(log).empty());
  EXPECT_EQ(log.containing("Selected avcodec runtime version: 61.1.100").size(), 1u);
  EXPECT_EQ(log.containing("Selected swresample runtime version: 5.1.100").size(), 1u);
  EXPECT_TRUE(log.containing("runtime configuration").empty());  // one module reports its configuration once
  EXPECT_EQ(runtime().module(avdevice), runtime().module(avutil));
}

TEST_F(StubSearch, SwresampleUsesItsOwnMajorOfTheReleaseAndLoadsAvutilFirst) {
  // 5.1 ships swresample 4, not build major + (5 - 9) = 3.
  place("avutil_r5", own_, "avutil-57.dll");
  place("swresample_r5", own_, "swresample-4.dll");
  zel::test::LogCapture log;
  ASSERT_TRUE(resolve(swresample));  // first library asked for: avutil decides the release before it
  EXPECT_EQ(runtime().version(), 5);
  EXPECT_EQ(loaded_, (std::vector<std::string>{"avutil@5", "swresample@5"}));
  const auto tries = attempts(log);
  ASSERT_FALSE(tries.empty());
  EXPECT_EQ(tries.back(), expected("swresample", {"own/swresample-4.dll"}).back());
  EXPECT_EQ(log.containing("Selected swresample runtime version: 4.1.100").size(), 1u);
}

TEST_F(StubSearch, LoadSelectsLibrariesAndStopsAtTheFirstFailure) {
  place("avutil_r7", own_, "avutil-59.dll");
  place("avcodec_r7", own_, "avcodec-61.dll");
  ASSERT_TRUE(runtime().load("libavcodec", true));  // avutil first, then avcodec
  const HMODULE avutilModule = runtime().module(avutil);
  const HMODULE avcodecModule = runtime().module(avcodec);
  ASSERT_NE(avutilModule, nullptr);
  ASSERT_NE(avcodecModule, nullptr);

  zel::test::LogCapture log;
  EXPECT_TRUE(runtime().load("avutil avcodec", true));  // both resolved: nothing is loaded
  EXPECT_TRUE(attempts(log).empty());
  EXPECT_FALSE(runtime().load("avfilter", true));  // absent
  EXPECT_EQ(runtime().module(avutil), avutilModule);
  EXPECT_EQ(runtime().module(avcodec), avcodecModule);
  log.clear();
  EXPECT_TRUE(runtime().load("nothing selected", false));
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(StubSearch, ReloadStopsAtTheFirstLibraryThatFails) {
  zel::test::LogCapture log;
  EXPECT_FALSE(runtime().load("ffmpeg", false));
  for (const std::string& attempt : attempts(log))
    EXPECT_TRUE(attempt.rfind("avutil:", 0) == 0 || attempt.rfind("alternatives", 0) == 0) << attempt;
  EXPECT_TRUE(loaded_.empty());
  EXPECT_LT(runtime().version(), 4);  // no avutil: outside 4..9
  // A lazy call does not search again once a library was not found; load() does.
  log.clear();
  EXPECT_FALSE(resolve(avutil));
  EXPECT_TRUE(attempts(log).empty());
}

TEST_F(StubSearch, FailedReloadKeepsTheLaterLibrariesAsTheyWere) {
  place("avutil_r7", own_, "avutil-59.dll");
  place("avcodec_r7", own_, "avcodec-61.dll");
  ASSERT_TRUE(runtime().load("avcodec", true));
  const HMODULE avcodecModule = runtime().module(avcodec);
  void* const avcodecVersion = runtime().slot(sym_avcodec_version);
  ASSERT_NE(avcodecVersion, nullptr);

  // avutil is now to come from a file that is not there: the reload stops at it.
  const std::string missing = root_.string() + "/gone/" + nativeModuleName("avutil-59.dll");
  runtime().setPathProvider([missing](const char* key) { return std::string(key) == "avutil" ? missing : ""; });
  zel::test::LogCapture log;
  EXPECT_FALSE(runtime().load("ffmpeg", false));
  EXPECT_EQ(runtime().module(avutil), nullptr);
  EXPECT_EQ(runtime().slot(sym_avutil_version), nullptr);
  EXPECT_TRUE(attempts(log).empty());  // a reload asks the providers only
  EXPECT_EQ(runtime().module(avcodec), avcodecModule);
  EXPECT_EQ(runtime().slot(sym_avcodec_version), avcodecVersion);
  EXPECT_TRUE(log.containing("avcodec dso path").empty());
  EXPECT_EQ(loaded_, (std::vector<std::string>{"avutil@7", "avcodec@7"}));
}

}  // namespace
}  // namespace avrt::detail
