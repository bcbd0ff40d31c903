// The disk cache in front of FFmpeg's http against a local range server: whole files, a poisoned server
// after caching, dropped and vanished servers, a full disk, and readers sharing an entry across threads and
// processes. Linux only: the Windows test build has no FFmpeg beside this program.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <thread>

#include "core/platform/platform.h"
#include "ffmpeg/plugin/av_format_io.h"
#include "io/disk_cache.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/range_http_server.h"
#include "tests/io/disk_cache_support.h"

namespace zel {
namespace {

using abi::MediaIO;
using test::CacheSettings;
using test::fileText;
using test::RangeHttpServer;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kSize = 4 * kMiB;

// FFmpeg's http byte IO, without its reconnects (a dropped server fails the read at once), and asking the
// server again at every seek.
abi::MediaIO* httpSource(const std::string& url, MediaIO::AccessMode mode, const abi::Property& settings) {
  auto* io = new ffmpeg::AVFormatIO;
  settings.forEach([io](const std::string& k, const std::string& v) {
    io->set(k, v);
    return true;
  });
  io->set("avio.reconnect", "0");
  // Without it FFmpeg reads forward over a seek shorter than the socket's receive window (which grows with
  // the machine's load) instead of asking again: every seek past its buffer is then a request the server sees.
  io->set("avio.short_seek_size", "1");
  io->setAccessMode(mode);
  if (io->setUrl(url)) return io;
  delete io;
  return nullptr;
}

struct Served {
  RangeHttpServer server{test::patternContent(kSize)};
  Served() { EXPECT_TRUE(server.start()); }
  std::string url() const { return "diskcache:" + server.url("/f.bin"); }
};

std::unique_ptr<DiskCache> openCache(const std::string& url) {
  auto io = std::make_unique<DiskCache>(httpSource);
  if (!io->setUrl(url)) return nullptr;
  return io;
}

std::string metaOf(const CacheSettings& settings, const Served& s) {
  return fileText(test::utf8(settings.dir() / "http" / ("127.0.0.1:" + std::to_string(s.server.port())) / "f.bin.meta"));
}

// A new instance reads the whole file correctly, asking the server only from the cached end on.
void expectResumesAt(Served& s, int64_t cachedEnd) {
  s.server.clearRanges();
  auto later = openCache(s.url());
  ASSERT_NE(later, nullptr);
  const auto r = test::readAll(*later);
  EXPECT_EQ(r.bytes, kSize);
  EXPECT_TRUE(r.allCorrect);
  const auto requests = s.server.ranges();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), "bytes=" + std::to_string(cachedEnd) + "-");
}

#define OPEN_OR_SKIP(var, url)                                       \
  auto var = openCache(url);                                         \
  if (!var) GTEST_SKIP() << "FFmpeg's http did not open the server"

TEST(DiskCacheHttp, AFileIsKeptAndServedFromDiskWhenTheServerLies) {
  CacheSettings settings("http-whole");
  Served s;
  {
    OPEN_OR_SKIP(first, s.url());
    EXPECT_EQ(first->size(), kSize);
    const auto r = test::readAll(*first);
    EXPECT_EQ(r.bytes, kSize);
    EXPECT_TRUE(r.allCorrect);
  }
  EXPECT_EQ(metaOf(settings, s), "4194304\n0 4194304\n");
  s.server.setPoisoned(true);
  s.server.clearRanges();
  auto second = openCache(s.url());
  ASSERT_NE(second, nullptr);
  const size_t atOpen = s.server.ranges().size();
  const auto r = test::readAll(*second);
  EXPECT_EQ(r.bytes, kSize);
  EXPECT_TRUE(r.allCorrect);
  EXPECT_EQ(s.server.ranges().size(), atOpen) << "no request after the open";
}

TEST(DiskCacheHttp, ADroppedConnectionFailsTheReadAndTheNextInstanceResumes) {
  CacheSettings settings("http-drop");
  Served s;
  s.server.dropAt(kMiB);
  int64_t arrived = 0;
  {
    OPEN_OR_SKIP(first, s.url());
    const auto r = test::readAll(*first);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.allCorrect);
    EXPECT_GT(r.bytes, 0);
    EXPECT_LE(r.bytes, kMiB);
    arrived = r.bytes;
  }
  EXPECT_EQ(metaOf(settings, s), "4194304\n0 " + std::to_string(arrived) + "\n");
  s.server.dropAt(-1);
  expectResumesAt(s, arrived);
}

TEST(DiskCacheHttp, AServerGoneAtOpenFailsTheOpenAndGoneMidReadKeepsTheCachedPart) {
  CacheSettings settings("http-gone");
  {
    Served s;
    const std::string url = s.url();
    s.server.stop();
    EXPECT_EQ(openCache(url), nullptr);
  }
  Served s;
  s.server.holdAt(2 * kMiB);  // nothing past 2 MiB is on its way when the server goes
  OPEN_OR_SKIP(io, s.url());
  std::vector<uint8_t> b(32768);
  int64_t at = 0;
  while (at < kMiB) {
    const int64_t n = io->read(b.data(), 32768);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(test::matchesPattern(b.data(), at, n));
    at += n;
  }
  s.server.stop();
  const auto r = test::readAll(*io);
  EXPECT_TRUE(r.failed);
  EXPECT_TRUE(r.allCorrect);
  at += r.bytes;
  // How much of the held part was still in the sockets when the server went depends on timing.
  EXPECT_GE(at, kMiB);
  EXPECT_LE(at, 2 * kMiB);
  io.reset();
  EXPECT_EQ(metaOf(settings, s), "4194304\n0 " + std::to_string(at) + "\n");
}

// A file-size limit stands in for a full disk: writes past it fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(DiskCacheHttp, AFullDiskKeepsEveryReadCorrectAndRecordsOnlyWhatWasWritten) {
  CacheSettings settings("http-full");
  Served s;
  test::LogCapture log;
  {
    FileSizeLimit limit(kMiB);
    OPEN_OR_SKIP(first, s.url());
    const auto r = test::readAll(*first);
    EXPECT_EQ(r.bytes, kSize);
    EXPECT_TRUE(r.allCorrect);
  }
  EXPECT_FALSE(log.containing("Failed to write disk cache at").empty());
  const std::string meta = metaOf(settings, s);
  CachedRanges ranges;
  EXPECT_EQ(mergeMetaText(meta, &ranges), kSize) << meta;
  ASSERT_EQ(ranges.ranges().size(), 1u) << meta;
  const int64_t written = ranges.ranges()[0].end;
  EXPECT_EQ(ranges.ranges()[0].start, 0);
  EXPECT_GT(written, 0);
  EXPECT_LE(written, kMiB);
  expectResumesAt(s, written);
}

TEST(DiskCacheHttp, TwoThreadsShareAnEntry) {
  CacheSettings settings("http-threads");
  Served s;
  if (!openCache(s.url())) GTEST_SKIP() << "FFmpeg's http did not open the server";
  test::ReadResult results[2];
  std::thread readers[2];
  for (int i = 0; i < 2; ++i)
    readers[i] = std::thread([&, i] {
      auto io = openCache(s.url());
      if (io) results[i] = test::readAll(*io, i == 0 ? 32768 : 65536);
    });
  for (auto& t : readers) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.bytes, kSize);
    EXPECT_TRUE(r.allCorrect);
  }
  EXPECT_EQ(metaOf(settings, s), "4194304\n0 4194304\n");
}

TEST(DiskCacheHttpChild, DISABLED_ReadTheSharedUrl) {
  const char* dir = platform::getEnv("ZEL_TEST_CACHE_DIR");
  const char* url = platform::getEnv("ZEL_TEST_CACHE_URL");
  ASSERT_TRUE(dir && url);
  globalConfig().cacheDir.set(dir);
  auto io = openCache(url);
  ASSERT_NE(io, nullptr);
  const auto r = test::readAll(*io, 40000);
  test::printChildValue("bytes", std::to_string(r.bytes));
  test::printChildValue("correct", r.allCorrect ? "yes" : "no");
}

TEST(DiskCacheHttp, TwoProcessesShareAnEntry) {
  CacheSettings settings("http-processes");
  Served s;
  if (!openCache(s.url())) GTEST_SKIP() << "FFmpeg's http did not open the server";
  test::ChildResult child;
  std::thread other([&] {
    child = test::runTestInChild("DiskCacheHttpChild.DISABLED_ReadTheSharedUrl",
                                 {{"ZEL_TEST_CACHE_DIR", test::utf8(settings.dir())}, {"ZEL_TEST_CACHE_URL", s.url()}});
  });
  test::ReadResult mine;
  {
    auto io = openCache(s.url());
    ASSERT_NE(io, nullptr);
    mine = test::readAll(*io);
  }
  other.join();
  EXPECT_EQ(mine.bytes, kSize);
  EXPECT_TRUE(mine.allCorrect);
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(test::childValue(child.output, "bytes"), std::to_string(kSize));
  EXPECT_EQ(test::childValue(child.output, "correct"), "yes");
  EXPECT_EQ(metaOf(settings, s), "4194304\n0 4194304\n");
}

}  // namespace
}  // namespace zel

#endif  // _WIN32
