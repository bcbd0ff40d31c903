// A reader whose medium is a named pipe that nobody writes to: the open waits in the kernel for a writer,
// and stop (or destroying the reader) must still end it. Linux only (named pipes that block their open).
#if __has_include(<libavformat/avformat.h>) && defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/ffmpeg/media_fixture.h"
#include "zel/frame_reader.h"

namespace ffmpeg::test {
namespace {

using zel::abi::FrameReader;
using zel::abi::MediaType;
using zel::abi::State;

struct PipeCase {
  const char* label;
  const char* prefix;  // before the path in the URL
  bool destroyOnly;    // destroy the reader without calling stop first
};

const PipeCase kPipeCases[] = {
    {"stop", "", false},
    {"destroy", "", true},
    {"file_url_stop", "file:", false},
    {"file_uri_destroy", "file://", true},
};

class ReaderPipeOpen : public ::testing::TestWithParam<PipeCase> {};

TEST_P(ReaderPipeOpen, StopEndsAnOpenWaitingForAWriter) {
  ZEL_REQUIRE_FFMPEG();
  const PipeCase& c = GetParam();
  const std::string pipe = (fixtureDirectory() / (std::string("silent_") + c.label + ".fifo")).string();
  ::unlink(pipe.c_str());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Whatever happens, the test never leaves the open waiting: a writer that comes and goes ends it.
  auto release = [&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  };

  zel::test::LogCapture log;
  auto reader = FrameReader::create("default");
  ASSERT_TRUE(reader);
  reader->setMedia(c.prefix + pipe);
  reader->setActiveTracks(MediaType::Video, {0});
  std::atomic<bool> started{false};
  std::atomic<bool> opened{true};
  ASSERT_TRUE(reader->start(int64_t{0}, [&](const zel::abi::MediaInfo* info, int64_t, bool*) {
    opened = info != nullptr;
    started = true;
    return true;
  }));
  // The last line before the open (by the byte IO, or by the demuxer when it opens the URL itself).
  const bool opening = zel::test::waitUntil([&] {
    return !log.containing("open url:").empty() || !log.containing("before avformat_open_input").empty();
  });
  EXPECT_TRUE(opening);

  std::atomic<bool> done{false};
  std::thread ender([&] {
    if (c.destroyOnly) {
      reader.reset();
    } else {
      reader->stop();
      reader->waitFor(State::Stopped, -1);
    }
    done = true;
  });
  const bool ended = zel::test::waitUntil([&] { return done.load(); });
  if (!ended) release();
  ender.join();
  EXPECT_TRUE(ended) << "the open kept the reader from stopping";
  EXPECT_TRUE(started);
  EXPECT_FALSE(opened);
  ::unlink(pipe.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderPipeOpen, ::testing::ValuesIn(kPipeCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ffmpeg::test
#endif
