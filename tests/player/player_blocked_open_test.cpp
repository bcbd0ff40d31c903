// Deleting a Player whose read thread waits on input that never comes: an http server that accepts and never
// answers, a named pipe nobody opens for writing (or whose writer never writes), a pipe descriptor nobody
// writes to (also after part of a stream arrived). Deletion must return at once: with nothing prepared, right
// after prepare (the open is about to start), while the open waits, and while a read waits. Each case runs in
// a child process under a watchdog, so a hang fails that case alone. Linux only (named pipes, descriptors,
// FFmpeg).
#if __has_include(<libavformat/avformat.h>) && defined(__linux__)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/media_tool.h"
#include "support/silent_server.h"
#include "support/wait_until.h"
#include "support/watchdog.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "zel/player.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::Player;

enum class Source { SilentHttp, FifoWithoutWriter, FifoSilentWriter, PipeWithoutData, PipeAfterAStreamStart };
enum class When { WithoutPrepare, RightAfterPrepare, DuringOpen, DuringRead };

struct DeleteCase {
  const char* label;
  Source source;
  When when;
};

const DeleteCase kDeleteCases[] = {
    {"http_without_prepare", Source::SilentHttp, When::WithoutPrepare},
    {"http_right_after_prepare", Source::SilentHttp, When::RightAfterPrepare},
    {"http_during_open", Source::SilentHttp, When::DuringOpen},
    {"fifo_right_after_prepare", Source::FifoWithoutWriter, When::RightAfterPrepare},
    {"fifo_during_open", Source::FifoWithoutWriter, When::DuringOpen},
    {"fifo_with_a_silent_writer_during_open", Source::FifoSilentWriter, When::DuringOpen},
    {"pipe_fd_without_prepare", Source::PipeWithoutData, When::WithoutPrepare},
    {"pipe_fd_right_after_prepare", Source::PipeWithoutData, When::RightAfterPrepare},
    {"pipe_fd_during_open", Source::PipeWithoutData, When::DuringOpen},
    {"pipe_fd_during_read", Source::PipeAfterAStreamStart, When::DuringRead},
};

std::string caseName(const ::testing::TestParamInfo<DeleteCase>& info) { return info.param.label; }

// The parent: one child process per case.
class PlayerDeleteWhileBlocked : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(PlayerDeleteWhileBlocked, ReturnsInAChild) {
  ZEL_REQUIRE_FFMPEG();
  const std::string filter =
      std::string("Cases/PlayerDeleteWhileBlockedChild.DISABLED_DeleteReturns/") + GetParam().label;
  const test::ChildResult r = test::runTestInChild(filter, {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerDeleteWhileBlocked, ::testing::ValuesIn(kDeleteCases), caseName);

// Whether a reader's read thread ("zel.read@...") waits in the system call number call, with first
// argument firstArg when that is not -1 (the kernel's record of each thread, /proc/self/task/N).
bool theReadThreadWaitsIn(long call, long firstArg = -1) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream nameFile(task.path() / "comm");
    std::string name;
    if (!std::getline(nameFile, name) || name.rfind("zel.read", 0) != 0) continue;
    std::ifstream record(task.path() / "syscall");
    long number = -1;
    std::string arg;
    if (!(record >> number >> arg) || number != call) continue;
    if (firstArg == -1 || std::stol(arg, nullptr, 16) == firstArg) return true;
  }
  return false;
}

// Whether the read thread waits on a pipe: in read() itself (of fd, when that is not -1), or in a poll
// before it.
bool theReadThreadWaitsOnThePipe(int fd) {
#ifdef SYS_poll
  if (theReadThreadWaitsIn(SYS_poll)) return true;
#endif
  return theReadThreadWaitsIn(SYS_ppoll) || theReadThreadWaitsIn(SYS_read, fd);
}

int bytesInThePipe(int fd) {
  int n = -1;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Three seconds of an MPEG-TS stream: the open looks at its first second (see the child), the reader takes
// the rest and waits for more.
std::vector<uint8_t> streamStart() {
  const std::string path = test::fixtureDirectory() + "/blocked_read_start.ts";
  if (!test::runMediaTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=64x48:rate=25:duration=3", "-c:v", "mpeg2video", "-g", "5", "-f",
                                     "mpegts", path}))
    return {};
  std::vector<uint8_t> bytes(size_t{8} << 20);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// The child: sets the media up, prepares, waits for the moment of the case and deletes the player.
class PlayerDeleteWhileBlockedChild : public ::testing::TestWithParam<DeleteCase> {
 protected:
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
    if (!fifo_.empty()) ::unlink(fifo_.c_str());
  }

  std::string mediaFor(Source source) {
    switch (source) {
      case Source::SilentHttp:
        if (!server_.start()) return {};
        return "http://127.0.0.1:" + std::to_string(server_.port()) + "/never.ts";
      case Source::FifoSilentWriter:
      case Source::FifoWithoutWriter:
        fifo_ = test::fixtureDirectory() + "/no_writer_" + std::to_string(::getpid()) + ".fifo";
        ::unlink(fifo_.c_str());
        if (::mkfifo(fifo_.c_str(), 0600) != 0) return {};
        // A writer that never writes (opened for both directions, which does not wait for a reader).
        if (source == Source::FifoSilentWriter && (fds_[1] = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC)) < 0) return {};
        return fifo_;
      case Source::PipeWithoutData:
      case Source::PipeAfterAStreamStart: {
        if (::pipe2(fds_, O_CLOEXEC) != 0) return {};
        if (source == Source::PipeAfterAStreamStart) {
          const std::vector<uint8_t> bytes = streamStart();
          if (bytes.empty()) return {};
          fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
          // Written in full before the reader starts: the pipe holds it all.
          if (::write(fds_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {};
        }
        return "fd:" + std::to_string(fds_[0]);
      }
    }
    return {};
  }

  test::SilentServer server_;
  std::string fifo_;
  int fds_[2] = {-1, -1};  // the write end stays open: the reader never sees the end of the input
};

TEST_P(PlayerDeleteWhileBlockedChild, DISABLED_DeleteReturns) {
  const DeleteCase& c = GetParam();
  const std::string media = mediaFor(c.source);
  ASSERT_FALSE(media.empty()) << "the source could not be set up";
  auto player = std::make_unique<Player>();
  std::atomic<bool> loaded{false};
  player->onMediaStatusChanged([&loaded](MediaStatus s) {
    if (abi::test(s, MediaStatus::Loaded)) loaded = true;
    return true;
  });
  // MPEG-TS has no header: without a limit the open reads five seconds of it.
  player->set("avformat.analyzeduration", "1000000");
  player->setMedia(media.c_str());
  if (c.when != When::WithoutPrepare) player->prepare(0, nullptr);
  switch (c.when) {
    case When::WithoutPrepare:
    case When::RightAfterPrepare: break;
    case When::DuringOpen:
      // The server took the connection; the pipe's open, or the read of the descriptor, waits in the kernel.
      if (c.source == Source::SilentHttp) {
        ASSERT_TRUE(test::waitUntil([&] { return server_.accepted() > 0; }));
      }
      if (c.source == Source::FifoWithoutWriter) {
        ASSERT_TRUE(test::waitUntil([] { return theReadThreadWaitsIn(SYS_openat); }));
      }
      if (c.source == Source::FifoSilentWriter) {
        ASSERT_TRUE(test::waitUntil([] { return theReadThreadWaitsOnThePipe(-1); }));
      }
      if (c.source == Source::PipeWithoutData) {
        ASSERT_TRUE(test::waitUntil([&] { return theReadThreadWaitsOnThePipe(fds_[0]); }));
      }
      break;
    case When::DuringRead:
      ASSERT_TRUE(test::waitUntil([&] { return loaded.load(); })) << "the stream's start did not open";
      ASSERT_TRUE(test::waitUntil([&] { return bytesInThePipe(fds_[0]) == 0 && theReadThreadWaitsOnThePipe(fds_[0]); }))
          << "the reader never took the whole stream";
      break;
  }
  {
    const test::Watchdog watchdog(std::chrono::seconds(20), c.label);
    player.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerDeleteWhileBlockedChild, ::testing::ValuesIn(kDeleteCases), caseName);

}  // namespace
}  // namespace zel
#endif
