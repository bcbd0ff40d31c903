// Recording through FFmpeg's muxer while the default reader reads a clip made by the ffmpeg tool (packets
// only: the read thread records them) and seeks back once: ffprobe finds the active streams only, and per
// stream times that never step back.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ffmpeg/media_fixture.h"
#include "zel/frame_reader.h"

namespace ffmpeg::test {
namespace {

using zel::abi::FrameReader;
using zel::abi::MediaType;
using zel::abi::State;

// Holds the read thread at the first video packet at or after each time until the test lets it go, so the
// test acts at known points of the reading.
class FrameHold {
 public:
  explicit FrameHold(std::vector<double> at) : at_(std::move(at)) {}
  void onPacket(double t) {
    std::unique_lock lock(mutex_);
    if (next_ >= at_.size() || t < at_[next_]) return;
    held_ = next_ + 1;
    cond_.notify_all();
    cond_.wait(lock, [&] { return released_ >= held_; });
    ++next_;
  }
  bool waitHeld(size_t n) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ >= n; });
  }
  void release(size_t n) {
    std::lock_guard lock(mutex_);
    released_ = n;
    cond_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<double> at_;
  size_t next_ = 0;
  size_t held_ = 0;
  size_t released_ = 0;
};

struct Recorded {
  std::string container;
  const char* file;
};

class ReaderRecordingMedia : public ::testing::TestWithParam<Recorded> {};

TEST_P(ReaderRecordingMedia, KeepsTheActiveStreamsAndTimesThatNeverStepBack) {
  ZEL_REQUIRE_FFMPEG();
  // Two audio streams told apart by their rate, the second the active one, and an active subtitle stream
  // that a remux leaves out (it must not end the recording).
  const fs::path cues = fixtureDirectory() / "record_source.srt";
  std::ofstream(cues) << "1\n00:00:00,500 --> 00:00:01,500\nfirst\n\n2\n00:00:03,000 --> 00:00:04,000\nsecond\n\n"
                         "3\n00:00:06,000 --> 00:00:07,000\nthird\n";
  const std::string source = makeFixture(
      "record_source.mp4",
      "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i "
      "sine=frequency=880:sample_rate=44100 -i '" + cues.string() +
          "' -t 12 -map 0 -map 1 -map 2 -map 3 -c:v libx264 -bf 0 -g 25 -c:a aac -c:s mov_text");
  if (source.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the source clip";
  const char* buildDir = std::getenv("ZEL_TEST_BINARY_DIR");
  const std::string out =
      (buildDir ? fs::path(buildDir) : fixtureDirectory()).string() + "/" + GetParam().file;
  fs::remove(out);

  FrameHold hold({1.0, 4.5});
  std::mutex mutex;
  std::vector<std::string> events;
  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia(source);
  for (MediaType t : {MediaType::Video, MediaType::Audio, MediaType::Subtitle}) reader->setDecoders(t, {});
  reader->setActiveTracks(MediaType::Video, {0});
  reader->setActiveTracks(MediaType::Audio, {1});
  reader->setActiveTracks(MediaType::Subtitle, {0});
  reader->onRead<zel::abi::Packet>([&](const zel::abi::Packet& p, int) {
    if (p.type == MediaType::Video) hold.onPacket(p.pts);
    return false;
  });
  reader->onEvent([&](const zel::abi::MediaEvent& e) {
    std::lock_guard lock(mutex);
    if (e.category == "record") events.push_back(e.detail + " " + std::to_string(e.error));
    return false;
  });
  ASSERT_TRUE(reader->start(int64_t{0}, [](const zel::abi::MediaInfo*, int64_t, bool*) { return true; }));
  // Recording starts on the loaded media, so only its active streams are described.
  ASSERT_TRUE(hold.waitHeld(1));
  EXPECT_TRUE(reader->record(out.c_str()));
  hold.release(1);
  ASSERT_TRUE(hold.waitHeld(2));
  ASSERT_TRUE(reader->seek(2000, zel::abi::SeekFlag::FromStart, [](int64_t) {}));
  hold.release(2);
  // The end of the load stops the recording, which finishes the file.
  ASSERT_TRUE(reader->waitFor(State::Stopped, 60000));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, std::vector<std::string>{"start 0"});
  }

  std::string streams;
  ASSERT_TRUE(runCommand("ffprobe -v error -show_entries stream=index,codec_type,sample_rate -of csv=p=0 '" + out + "'",
                         &streams));
  EXPECT_EQ(lines(streams), (std::vector<std::string>{"0,video", "1,audio,44100"})) << streams;
  std::string packets;
  ASSERT_TRUE(runCommand("ffprobe -v error -show_entries packet=stream_index,pts_time -of csv=p=0 '" + out + "'",
                         &packets));
  std::map<int, std::vector<double>> times;
  for (const std::string& l : lines(packets)) {
    std::istringstream in(l);
    int stream = -1;
    char comma = 0;
    double t = 0;
    if (in >> stream >> comma >> t) times[stream].push_back(t);
  }
  ASSERT_EQ(times.size(), 2u) << packets;
  // From 1 s to 4.5 s, then from 2 s to the end: more video than the 12 s of the clip hold.
  EXPECT_GT(times[0].size(), 300u);
  for (const auto& [stream, list] : times) {
    EXPECT_GT(list.size(), 100u) << stream;
    for (size_t i = 1; i < list.size(); ++i) ASSERT_GT(list[i], list[i - 1]) << "stream " << stream << " packet " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ReaderRecordingMedia,
                         ::testing::Values(Recorded{"mkv", "reader_record.mkv"}, Recorded{"mp4", "reader_record.mp4"}),
                         [](const auto& info) { return info.param.container; });

}  // namespace
}  // namespace ffmpeg::test
#endif
