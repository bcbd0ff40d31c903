// "fd:" with the option fd=N reads descriptor N through the FFmpeg byte IO, on releases with the "fd" protocol
// and on those with "pipe:N" only; a read of a pipe that holds nothing waits where an abort or the time-out
// ends it, also for a named pipe (those cases run in a child process, as a fault hangs). Linux: the FFmpeg
// DLLs of the Windows tests have a C runtime of their own, which does not know this program's descriptors.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/fd_url.h"
#include "support/child_process.h"
#include "support/fd_io.h"
#include "support/media_tool.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/media_io.h"

namespace {

TEST(FdUrl, TheByteIOReadsTheDescriptorItIsGiven) {
  ZEL_REQUIRE_FFMPEG();
  const std::string path = zel::test::fixtureDirectory() + "/fd_url_bytes.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out << "0123456789abcdef";
  }
  const int fd = zel::test::openReadOnlyFd(path);
  ASSERT_GE(fd, 0);
  std::unique_ptr<zel::abi::MediaIO> io(zel::abi::MediaIO::create("FFmpeg"));
  ASSERT_TRUE(io);
  io->set("avio.fd", std::to_string(fd));
  ASSERT_TRUE(io->setUrl("fd:"));
  uint8_t bytes[32] = {};
  int64_t got = 0;
  for (int64_t n = 0; (n = io->read(bytes + got, sizeof bytes - got)) > 0;) got += n;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(got)), "0123456789abcdef");
  io->setUrl("");
  zel::test::closeFd(fd);
}

TEST(FdUrl, TheDescriptorReadIsTheOneTheOpenUses) {
  ZEL_REQUIRE_FFMPEG();
  struct Case {
    const char* target;
    const char* fdOption;  // null: no option
    int expected;
  };
  for (const Case& c : {Case{"pipe:7", nullptr, 7}, Case{"pipe:", nullptr, 0}, Case{"fd:", "12", 12},
                        Case{"fd:", nullptr, -1}, Case{"fd:", "x", -1}, Case{"pipe:-3", nullptr, -1},
                        Case{"file:7", "7", -1}, Case{"http://host/pipe:7", nullptr, -1}}) {
    avrt::AVDictionary* options = nullptr;
    if (c.fdOption) avrt::av_dict_set(&options, "fd", c.fdOption, 0);
    EXPECT_EQ(ffmpeg::descriptorRead(c.target, options), c.expected)
        << c.target << " fd=" << (c.fdOption ? c.fdOption : "");
    avrt::av_dict_free(&options);
  }
}

#ifdef __linux__
// A pipe whose write end stays open (nothing ever ends the input) read through the byte IO.
class SilentPipe {
 public:
  SilentPipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~SilentPipe() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  // The byte IO over the read end, the pipe holding bytes; null when any step fails.
  std::unique_ptr<zel::abi::MediaIO> openHolding(const std::string& bytes) const {
    if (fds_[0] < 0 || ::write(fds_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      return nullptr;
    std::unique_ptr<zel::abi::MediaIO> io(zel::abi::MediaIO::create("FFmpeg"));
    if (!io) return nullptr;
    io->set("avio.fd", std::to_string(fds_[0]));
    return io->setUrl("fd:") ? std::move(io) : nullptr;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(FdUrlPipe, CasesRunInAChild) {
  ZEL_REQUIRE_FFMPEG();
  const zel::test::ChildResult r = zel::test::runTestInChild("FdUrlPipeChild.DISABLED_*", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
}

// The first read takes all the pipe holds into FFmpeg's buffer: the later ones are served from there and
// must not wait for the pipe, which stays empty.
TEST(FdUrlPipeChild, DISABLED_BytesAlreadyTakenAreReadWithoutWaiting) {
  SilentPipe pipe;
  auto io = pipe.openHolding("0123456789abcdefghij");
  ASSERT_TRUE(io);
  const zel::test::Watchdog watchdog(std::chrono::seconds(20), "reading bytes already taken from a pipe");
  std::string got;
  uint8_t part[4] = {};
  while (got.size() < 20) {
    const int64_t n = io->read(part, sizeof part);
    ASSERT_GT(n, 0);
    got.append(reinterpret_cast<const char*>(part), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "0123456789abcdefghij");
}

TEST(FdUrlPipeChild, DISABLED_AbortEndsAReadWaitingOnAnEmptyPipe) {
  SilentPipe pipe;
  auto io = pipe.openHolding("ab");
  ASSERT_TRUE(io);
  uint8_t bytes[16] = {};
  ASSERT_EQ(io->read(bytes, sizeof bytes), 2);
  const zel::test::Watchdog watchdog(std::chrono::seconds(20), "an abort of a read waiting on a pipe");
  std::atomic<bool> reading{false};
  auto read = std::async(std::launch::async, [&] {
    reading = true;
    return io->read(bytes, sizeof bytes);
  });
  ASSERT_TRUE(zel::test::waitUntil([&] { return reading.load(); }));
  io->abort();
  EXPECT_LT(read.get(), 0);
}

// A named pipe is read through a descriptor of the byte IO's own: the bytes, the end once the writer goes,
// and an abort of a read waiting on a writer that writes nothing.
TEST(FdUrlPipeChild, DISABLED_NamedPipeReadsToItsEndAndAbortEndsAWaitingRead) {
  const std::string path = zel::test::fixtureDirectory() + "/byte_io_" + std::to_string(::getpid()) + ".fifo";
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const zel::test::Watchdog watchdog(std::chrono::seconds(20), "reading a named pipe");
  for (const bool writerLeaves : {true, false}) {
    // Opened for both directions, so that this open does not wait for the reader.
    const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "xyz", 3), 3);
    std::unique_ptr<zel::abi::MediaIO> io(zel::abi::MediaIO::create("FFmpeg"));
    ASSERT_TRUE(io && io->setUrl(path));
    uint8_t bytes[16] = {};
    ASSERT_EQ(io->read(bytes, sizeof bytes), 3);
    if (writerLeaves) {
      ::close(writer);
      EXPECT_EQ(io->read(bytes, sizeof bytes), 0);  // the end of the input
    } else {
      auto read = std::async(std::launch::async, [&] { return io->read(bytes, sizeof bytes); });
      EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
      io->abort();
      EXPECT_LT(read.get(), 0);
      ::close(writer);
    }
  }
  ::unlink(path.c_str());
}

TEST(FdUrlPipeChild, DISABLED_TimeOutEndsAReadWaitingOnAnEmptyPipe) {
  SilentPipe pipe;
  auto io = pipe.openHolding("");
  ASSERT_TRUE(io);
  std::atomic<int> calls{0};
  std::atomic<int64_t> elapsed{-1};
  io->setTimeout(100, [&](int64_t ms) {
    elapsed = ms;
    return ++calls >= 2;  // the first call lets it wait on, the second gives up
  });
  const zel::test::Watchdog watchdog(std::chrono::seconds(20), "a time-out of a read waiting on a pipe");
  uint8_t bytes[16] = {};
  EXPECT_LT(io->read(bytes, sizeof bytes), 0);
  EXPECT_GE(calls.load(), 2);
  EXPECT_GE(elapsed.load(), 100);
}
#endif

}  // namespace
#endif
