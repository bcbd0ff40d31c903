// Pause requests that cross the start of a load: the read thread commits "running" for the load after
// the application asked for a pause and then took it back. The last request must hold.
// Linux only: the medium is a named pipe, whose open holds the read thread until the test writes to it,
// so that both requests are queued before the load's commit runs.
#if __has_include(<libavformat/avformat.h>) && defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/wait_until.h"
#include "tests/ffmpeg/media_fixture.h"
#include "zel/frame_reader.h"
#include "zel/video_frame.h"

namespace ffmpeg::test {
namespace {

using zel::abi::FrameReader;
using zel::abi::MediaType;
using zel::abi::State;
using zel::abi::VideoFrame;

TEST(ReaderPauseOrder, AResumeRequestedWhileTheStartCommitsKeepsTheReaderRunning) {
  ZEL_REQUIRE_FFMPEG();
  const std::string clip =
      makeFixture("pause_order.ts", "-f lavfi -i testsrc=size=64x48:rate=25:duration=4 -c:v mpeg2video -g 5");
  ASSERT_FALSE(clip.empty());
  const std::string pipe = (fixtureDirectory() / "pause_order.fifo").string();
  ::unlink(pipe.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  std::atomic<int> frames{0};
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    if (f.isValid()) ++frames;
    return true;
  });
  // On the read thread, as the load's "running" is committed: take back the pause asked for meanwhile.
  std::atomic<bool> resumed{false};
  reader->onStateChanged([&](State s) {
    if (s == State::Running && !resumed.exchange(true)) reader->pause(false);
  });
  reader->setMedia(pipe);
  reader->setActiveTracks(MediaType::Video, {0});
  ASSERT_TRUE(reader->start(int64_t{0}));
  ASSERT_TRUE(reader->pause(true));  // queued behind the load's commit: the read thread waits in open

  std::thread writer([&] {
    const int out = ::open(pipe.c_str(), O_WRONLY);
    const int in = ::open(clip.c_str(), O_RDONLY);
    char buffer[65536];
    for (ssize_t n; out >= 0 && in >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0;)
      if (::write(out, buffer, static_cast<size_t>(n)) != n) break;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  });
  // 100 pictures in all: a reader left paused holds its decoder after the first few.
  EXPECT_TRUE(zel::test::waitUntil([&] { return frames >= 60; }, std::chrono::seconds(20)))
      << frames << " pictures, state " << static_cast<int>(reader->state());
  EXPECT_TRUE(resumed);
  reader->stop();
  // A writer still waiting for a reader is let go by a reader that comes and goes.
  const int release = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) ::close(release);
  reader->waitFor(State::Stopped, -1);
  ::unlink(pipe.c_str());
}

}  // namespace
}  // namespace ffmpeg::test
#endif
