// The example program zel-play, run as a user runs it: a short clip plays to its end in about real time and
// the closing summary counts its pictures; a medium it cannot open gives one error line and exit status 1.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/media_tool.h"
#include "tests/player/playback_clip.h"

namespace zel {
namespace {

std::string zelPlayPath() {
  const char* root = std::getenv("ZEL_TEST_BINARY_DIR");
  return root && *root ? std::string(root) + "/tools/zel-play/zel-play" : std::string();
}

test::ChildResult runZelPlay(const std::vector<std::string>& args) {
  std::vector<std::string> argv{zelPlayPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::runProcess(argv[0], argv, test::currentEnvironment());
}

int countOccurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// 50 pictures at 25 fps with sound, made by the tool once.
std::string twoSecondClip() {
  test::PlaybackClipSpec spec;
  spec.videoSeconds = spec.audioSeconds = 2;
  return test::playbackClip(spec);
}

class ZelPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(zelPlayPath())) GTEST_SKIP() << "zel-play is not built: " << zelPlayPath();
  }
};

TEST_F(ZelPlay, PlaysAShortClipToItsEndAndSumsItUp) {
  if (!test::mediaToolsAvailable()) GTEST_SKIP() << "needs the ffmpeg tool";
  const std::string clip = twoSecondClip();
  ASSERT_FALSE(clip.empty());
  const std::string picture = test::fixtureDirectory() + "/zel_play_mid.png";
  std::filesystem::remove(picture);

  const test::ChildResult r = runZelPlay({clip, picture});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::smatch m;
  const std::regex summary(R"(played ([0-9.]+) s in ([0-9.]+) s: ([0-9]+) frames presented, ([0-9]+) dropped)");
  ASSERT_TRUE(std::regex_search(r.output, m, summary)) << r.output;
  const double played = std::stod(m[1]), wall = std::stod(m[2]);
  const long presented = std::stol(m[3]), dropped = std::stol(m[4]);
  // The status line is on by default.
  EXPECT_NE(r.output.find("00:00:00"), std::string::npos) << r.output;
  if (r.output.find("no offscreen drawing") != std::string::npos) GTEST_SKIP() << "no offscreen GL here:\n" << r.output;
  // 50 pictures at 25 fps: the first is shown at 0, the last at 1.96 s; playback is paced, not a read-through.
  EXPECT_NEAR(played, 1.96, 0.1) << r.output;
  EXPECT_GE(wall, played - 0.05) << r.output;
  // Every picture decoded is either presented or counted as dropped; a loaded machine may drop some.
  EXPECT_EQ(presented + dropped, 50) << r.output;
  EXPECT_GE(presented, 25) << r.output;
  std::error_code ec;
  const auto pictureBytes = std::filesystem::file_size(picture, ec);
  EXPECT_TRUE(!ec && pictureBytes > 0) << r.output;
}

// The drawing modes: a window of its own (shown after each picture) and no drawing at all, and the early end
// at the first picture.
TEST_F(ZelPlay, WindowNoVideoAndFirstFrameModes) {
  if (!test::mediaToolsAvailable()) GTEST_SKIP() << "needs the ffmpeg tool";
  const std::string clip = twoSecondClip();
  ASSERT_FALSE(clip.empty());
  const std::regex summary(R"(played ([0-9.]+) s in ([0-9.]+) s: ([0-9]+) frames presented, ([0-9]+) dropped)");
  for (const char* mode : {"--window", "--no-video"}) {
    SCOPED_TRACE(mode);
    const std::string picture = test::fixtureDirectory() + "/zel_play_mode_mid.png";
    std::filesystem::remove(picture);
    const test::ChildResult r = runZelPlay({mode, clip, picture});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, summary)) << r.output;
    const long presented = std::stol(m[3]), dropped = std::stol(m[4]);
    if (std::string(mode) == "--no-video") {
      // Nothing drawn: every picture decoded counts, none is dropped, no picture is written.
      EXPECT_EQ(presented, 50) << r.output;
      EXPECT_EQ(dropped, 0) << r.output;
      EXPECT_FALSE(std::filesystem::exists(picture)) << r.output;
      continue;
    }
    if (r.output.find("no window drawing") != std::string::npos) continue;  // no X display here
    EXPECT_EQ(presented + dropped, 50) << r.output;
    EXPECT_GT(presented, 0) << r.output;
    EXPECT_EQ(r.output.find("did not show"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(picture)) << r.output;
  }
  const test::ChildResult first = runZelPlay({"--no-video", "--first-frame", clip});
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(countOccurrences(first.output, "first picture after "), 1) << first.output;
  EXPECT_EQ(first.output.find("played "), std::string::npos) << first.output;
}

TEST_F(ZelPlay, AMediumItCannotOpenGivesOneErrorLine) {
  const std::string dir = test::fixtureDirectory();
  const std::string text = dir + "/zel_play_notes.txt";
  std::ofstream(text) << "not a medium\n";
  std::filesystem::create_directories(dir + "/zel_play_folder");
  for (const std::string& input : {dir + "/zel_play_missing.mp4", dir + "/zel_play_folder", text}) {
    SCOPED_TRACE(input);
    const test::ChildResult r = runZelPlay({input});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(countOccurrences(r.output, "zel-play: cannot open " + input + "\n"), 1) << r.output;
    EXPECT_EQ(countOccurrences(r.output, "zel-play:"), 1) << r.output;
    EXPECT_EQ(r.output.find("played "), std::string::npos) << r.output;
  }
}

// Every audio back-end zel-play asks for is one the library registers (the library's log on standard error).
TEST_F(ZelPlay, AsksOnlyForRegisteredAudioBackends) {
  const std::string input = test::fixtureDirectory() + "/zel_play_missing.mp4";
  std::vector<std::string> env = test::currentEnvironment();
  env.push_back("ZEL_LOG=1");
  const test::ChildResult r = test::runProcess(zelPlayPath(), {zelPlayPath(), input}, env);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Registered audio backends"), std::string::npos) << "no library log:\n" << r.output;
  EXPECT_EQ(r.output.find("is not registered"), std::string::npos) << r.output;
}

TEST_F(ZelPlay, WrongArgumentsGiveTheUsageAndStatus2) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{"--bogus", "a"},
        std::vector<std::string>{"--window", "--no-video", "a"}, std::vector<std::string>{"--first-frame"}}) {
    const test::ChildResult r = runZelPlay(args);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("usage: zel-play"), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace zel
#endif
