// Byte IO: the registry by name and by scheme, URL and access-mode handling of the base, and the built-in
// "Mem" and "Stream" back-ends.
#include "zel/media_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/format_string.h"
#include "io/fake_media_io.h"
#include "io/stream_io.h"
#include "support/log_capture.h"
#include "support/start_gate.h"

namespace zel {
namespace {

using abi::MediaIO;
using test::FakeMediaIO;
using test::liveA;
using test::liveB;
using test::liveDefault;
using test::registerFakeMediaIOs;

std::string memUrl(const void* p, long long size, const char* separator = " ") {
  return formatString("mem:0x%llx%s%lld", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)),
                      separator, size);
}

TEST(MediaIORegistry, BuiltInsComeFirstAndNamesKeepRegistrationOrder) {
  registerFakeMediaIOs();
  const auto& names = MediaIO::registered();
  ASSERT_GE(names.size(), 6u);
  // The built-ins in their first-lookup order (the FFmpeg plug-in's entry asks before load-time
  // registration runs).
  EXPECT_EQ(names[0], "WinRT");
  EXPECT_EQ(names[1], "Mem");
  EXPECT_EQ(names[2], "Stream");
  EXPECT_EQ(names[3], "DiskCache");
  // Registering a known name again replaces its factory and keeps its place.
  EXPECT_FALSE(MediaIO::registerOnce("TestA", [] { return new FakeMediaIO("TestA", {"a"}, &liveA()); }));
  EXPECT_EQ(names, MediaIO::registered());
}

TEST(MediaIORegistry, CreateByNameNullMeansFFmpegAndUnknownGivesNull) {
  registerFakeMediaIOs();
  std::unique_ptr<MediaIO> byNull(MediaIO::create(nullptr));
  std::unique_ptr<MediaIO> byName(MediaIO::create("FFmpeg"));
  ASSERT_TRUE(byNull && byName);
  EXPECT_STREQ(byNull->name(), "FFmpeg");
  EXPECT_STREQ(byName->name(), "FFmpeg");
  EXPECT_EQ(MediaIO::create("NoSuchIO"), nullptr);
  // The whole text is the name: no options are split off.
  EXPECT_EQ(MediaIO::create("Mem:x=1"), nullptr);
}

TEST(MediaIORegistry, CreateForProtocolPicksBySchemeAndDeletesDeclinedCandidates) {
  registerFakeMediaIOs();
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"mem:0x1000 16", "Mem"}, {"stream:live", "Stream"}, {"b:x", "TestB"}, {"bb://host/x", "TestB"},
      {"a:", "TestA"},
      // No ':' at all, or an unknown scheme: every back-end declines and the default is used.
      {"movie.mkv", "FFmpeg"},   {"zz:x", "FFmpeg"},
      // Schemes compare exactly.
      {"MEM:0x1000 16", "FFmpeg"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<MediaIO> io(MediaIO::createForProtocol(c.url));
    ASSERT_TRUE(io) << c.url;
    EXPECT_STREQ(io->name(), c.expected) << c.url;
    EXPECT_FALSE(io->isOpen()) << c.url;
    // Only the chosen candidate is alive.
    EXPECT_EQ(liveA().load(), std::string(c.expected) == "TestA" ? 1 : 0) << c.url;
    EXPECT_EQ(liveB().load(), std::string(c.expected) == "TestB" ? 1 : 0) << c.url;
  }
  EXPECT_EQ(liveA().load() + liveB().load() + liveDefault().load(), 0);
}

TEST(MediaIORegistry, CreateForUrlOpensAndDeletesWhatDoesNotOpen) {
  registerFakeMediaIOs();
  const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::unique_ptr<MediaIO> io(MediaIO::createForUrl(memUrl(block, 8)));
  ASSERT_TRUE(io);
  EXPECT_TRUE(io->isOpen());
  EXPECT_EQ(io->size(), 8);
  EXPECT_EQ(MediaIO::createForUrl("mem:0 8"), nullptr);
  // Mem cannot write, so it stays in Read; it still opens.
  std::unique_ptr<MediaIO> readOnly(MediaIO::createForUrl(memUrl(block, 8), MediaIO::AccessMode::Write));
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(readOnly->accessMode(), MediaIO::AccessMode::Read);
  std::unique_ptr<MediaIO> stream(MediaIO::createForUrl("stream:x", MediaIO::AccessMode::Write));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->accessMode(), MediaIO::AccessMode::Write);
}

TEST(MediaIOBase, SetUrlOpensClosesAndIgnoresTheSameUrl) {
  FakeMediaIO io("T", {"t"});
  test::LogCapture log;
  EXPECT_TRUE(io.setUrl("t:one"));
  EXPECT_TRUE(io.isOpen());
  EXPECT_EQ(io.urlChanges, 1);
  EXPECT_EQ(log.containing(formatString("%p open url: t:one", static_cast<void*>(&io))).size(), 1u);
  EXPECT_EQ(log.containing(formatString("%p url opened. elapsed: ", static_cast<void*>(&io))).size(), 1u);
  log.clear();
  EXPECT_TRUE(io.setUrl("t:one"));  // unchanged: no reopen, nothing logged
  EXPECT_EQ(io.urlChanges, 1);
  EXPECT_TRUE(log.messages().empty());
  io.openResult = false;
  EXPECT_FALSE(io.setUrl("t:two"));  // a failed open keeps the URL and stays closed
  EXPECT_EQ(io.url(), "t:two");
  EXPECT_FALSE(io.isOpen());
  EXPECT_EQ(log.containing(formatString("%p url open error. elapsed: ", static_cast<void*>(&io))).size(), 1u);
  EXPECT_TRUE(io.setUrl(""));
  EXPECT_FALSE(io.isOpen());
  EXPECT_EQ(io.urlChanges, 3);
  EXPECT_EQ(log.containing(formatString("%p close url: t:two", static_cast<void*>(&io))).size(), 1u);
}

// An io that its owner and a reader share is opened and closed by both (a player's stream io): setUrl
// calls run one at a time, so a back-end's open or close is never entered twice at once.
TEST(MediaIOBase, SetUrlFromTwoThreadsRunsOneAtATime) {
  class Overlaps : public FakeMediaIO {
   public:
    Overlaps() : FakeMediaIO("T", {"t"}) {}
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};

   protected:
    bool onUrlChanged() override {
      if (inside.fetch_add(1) > 0) ++overlaps;
      std::this_thread::yield();
      const bool ok = FakeMediaIO::onUrlChanged();
      --inside;
      return ok;
    }
  } io;
  test::StartGate gate(2);
  auto drive = [&](const char* url) {
    gate.arriveAndWait();
    for (int i = 0; i < 2000; ++i) EXPECT_TRUE(io.setUrl(i % 2 ? "" : url));
  };
  std::thread other(drive, "t:a");
  drive("t:b");
  other.join();
  EXPECT_EQ(io.overlaps, 0);
  EXPECT_GT(io.urlChanges, 2000);
  EXPECT_EQ(io.isOpen(), !io.url().empty());
}

TEST(MediaIOBase, AccessModeWriteNeedsAWritableBackEnd) {
  FakeMediaIO io("T", {"t"});
  test::LogCapture log;
  EXPECT_FALSE(io.setAccessMode(MediaIO::AccessMode::Write));
  EXPECT_EQ(io.accessMode(), MediaIO::AccessMode::Read);
  const auto warnings = log.containing(formatString("%p Can not set MediaIO::Write", static_cast<void*>(&io)));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].first, abi::LogLevel::Warning);
  EXPECT_TRUE(io.setAccessMode(MediaIO::AccessMode::Read));
  EXPECT_EQ(io.bufferSize(), 32768);
  io.setBufferSize(4096);
  EXPECT_EQ(io.bufferSize(), 4096);
  EXPECT_FALSE(io.isWritable());
  EXPECT_EQ(io.write(nullptr, 0), 0);
}

TEST(MemIO, UrlParsing) {
  std::unique_ptr<MediaIO> io(MediaIO::create("Mem"));
  ASSERT_TRUE(io);
  struct Case {
    std::string url;
    bool opens;
    int64_t size;
  } cases[] = {
      {"mem:0x1000 16", true, 16},
      {"mem://0x1000 16", true, 16},  // slashes after the scheme are skipped
      {"mem:4096 0x10", true, 16},    // each number has its own base
      {"mem:0x1000\t+16", true, 16},
      {"mem:0x1000:16", false, 0},  // a colon does not separate the numbers
      // What does not open leaves the io closed and unsized (a negative size would read as live).
      {"mem:0 16", false, 0},
      {"mem:", false, 0},
      {"mem:0x1000 -4", false, 0},
  };
  for (const auto& c : cases) {
    io->setUrl("");
    EXPECT_EQ(io->setUrl(c.url), c.opens) << c.url;
    EXPECT_EQ(io->isOpen(), c.opens) << c.url;
    EXPECT_EQ(io->size(), c.size) << c.url;
    EXPECT_EQ(io->position(), 0) << c.url;
  }
  // A block that did not open is never read from, whatever was parsed.
  io->setUrl("mem:0 16");
  uint8_t out[4];
  EXPECT_EQ(io->read(out, 4), 0);
  EXPECT_FALSE(io->seek(0, 0));
}

TEST(MemIO, ReadAndSeekStayInsideTheBlock) {
  uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i);
  std::unique_ptr<MediaIO> io(MediaIO::createForUrl(memUrl(block, 16)));
  ASSERT_TRUE(io);
  EXPECT_TRUE(io->isSeekable());
  uint8_t out[10] = {};
  EXPECT_EQ(io->read(out, 10), 10);
  EXPECT_EQ(out[9], 9);
  EXPECT_EQ(io->read(out, 10), 6);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(io->read(out, 10), 0);

  struct Case {
    int64_t offset;
    int whence;
    bool ok;
    int64_t position;
  } cases[] = {
      {4, 0, true, 4},    {2, 1, true, 6},   {-6, 1, true, 0},  {0, 2, true, 16}, {1, 2, false, 16},
      {-17, 2, false, 16}, {-1, 0, false, 16}, {17, 0, false, 16}, {INT64_MAX, 1, false, 16},
      {3, 7, false, 16},  // an unknown whence fails
  };
  for (const auto& c : cases) {
    EXPECT_EQ(io->seek(c.offset, c.whence), c.ok) << c.offset << "/" << c.whence;
    EXPECT_EQ(io->position(), c.position) << c.offset << "/" << c.whence;
  }
  ASSERT_TRUE(io->seek(0, 2));
  EXPECT_EQ(io->read(out, 1), 0);
  ASSERT_TRUE(io->seek(-2, 2));
  EXPECT_EQ(io->read(out, 10), 2);
  EXPECT_EQ(out[0], 14);
  // Wrong arguments: an error or nothing, never a copy.
  ASSERT_TRUE(io->seek(0, 0));
  EXPECT_EQ(io->read(nullptr, 4), -1);
  EXPECT_EQ(io->read(out, 0), 0);
  EXPECT_EQ(io->read(out, -3), 0);
  EXPECT_EQ(io->position(), 0);
}

class StreamIOTest : public testing::Test {
 protected:
  void SetUp() override {
    io.reset(MediaIO::createForUrl("stream:test"));
    ASSERT_TRUE(io);
  }
  int64_t write(const std::string& s) { return io->write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  std::string read(int64_t maxSize, int64_t* result = nullptr) {
    std::string out(static_cast<size_t>(maxSize), '\0');
    const int64_t n = io->read(reinterpret_cast<uint8_t*>(out.data()), maxSize);
    if (result) *result = n;
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  std::unique_ptr<MediaIO> io;
};

TEST_F(StreamIOTest, EndOfStreamReadsTheQueueOutThenEndsUntilANewUrl) {
  auto* stream = dynamic_cast<zel::StreamIO*>(io.get());
  ASSERT_TRUE(stream);
  io->setTimeout(-1, nullptr);  // a read that waited would hang the test, not pass it
  write("abc");
  write("de");
  stream->endOfStream();
  int64_t n = -2;
  EXPECT_EQ(read(4, &n), "abcd");
  EXPECT_EQ(read(4, &n), "e");
  EXPECT_EQ(read(4, &n), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(read(4, &n), "");  // and again
  EXPECT_EQ(n, 0);
  // A new url: the stream waits for bytes again.
  ASSERT_TRUE(io->setUrl("stream:next"));
  io->setTimeout(50, nullptr);
  EXPECT_EQ(read(4, &n), "");
  EXPECT_EQ(n, 0);  // the time-out's answer, after waiting
  write("x");
  EXPECT_EQ(read(4), "x");
}

TEST_F(StreamIOTest, ReadsAcrossChunksAndKeepsTheRestForTheNextRead) {
  EXPECT_STREQ(io->name(), "Stream");
  EXPECT_FALSE(io->isSeekable());
  EXPECT_FALSE(io->seek(0, 0));
  EXPECT_EQ(write("0123456789"), 10);
  EXPECT_EQ(read(4), "0123");
  EXPECT_EQ(read(4), "4567");
  EXPECT_EQ(read(4), "89");
  EXPECT_EQ(io->position(), 10);
  EXPECT_EQ(io->size(), 10);

  write("abc");
  write("defgh");
  write("ij");
  EXPECT_EQ(read(6), "abcdef");   // the second chunk is split
  EXPECT_EQ(read(10), "ghij");    // pending rest, then the queue, without waiting
  EXPECT_EQ(io->position(), 20);
  EXPECT_EQ(io->size(), 20);
  EXPECT_EQ(write(""), 0);  // an empty write queues nothing
  EXPECT_EQ(io->write(nullptr, -1), -1);
}

TEST_F(StreamIOTest, TimeOutWithAndWithoutCallback) {
  int64_t n = 99;
  io->setTimeout(0, nullptr);
  EXPECT_EQ(read(4, &n), "");
  EXPECT_EQ(n, 0);  // no callback: 0, which byte IO readers take as the end
  EXPECT_EQ(read(4, &n), "");
  EXPECT_EQ(n, -1);  // timed out earlier: fails until a write arrives
  write("xy");
  EXPECT_EQ(read(4), "xy");

  struct Case {
    bool giveUp;
    int64_t expected;
  } cases[] = {{true, -1}, {false, 0}};
  for (const auto& c : cases) {
    int64_t seenElapsed = -1;
    io->setTimeout(30, [&](int64_t elapsed) {
      seenElapsed = elapsed;
      return c.giveUp;
    });
    const auto t0 = std::chrono::steady_clock::now();
    read(4, &n);
    EXPECT_EQ(n, c.expected);
    EXPECT_GE(seenElapsed, 30);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    write("z");  // clears the timed-out state
    EXPECT_EQ(read(4), "z");
  }
}

TEST_F(StreamIOTest, BlockingReadWakesOnWriteAndAbortFailsTheReader) {
  io->setTimeout(-1, nullptr);
  std::string got;
  // The stream gives no sign that a reader waits, so each pause below is only a head start: a reader
  // that comes late finds the same state and must give the same result, so load cannot fail the test.
  std::thread reader([&] { got = read(8); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write("late");
  reader.join();
  EXPECT_EQ(got, "late");

  int64_t n = 0;
  std::thread blocked([&] { read(8, &n); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(io->abort());
  blocked.join();
  EXPECT_EQ(n, -1);
  // Closed: writes still queue, reads fail even with data queued.
  EXPECT_EQ(write("after"), 5);
  read(8, &n);
  EXPECT_EQ(n, -1);
  // A new URL reopens with an empty queue.
  EXPECT_TRUE(io->setUrl("stream:again"));
  EXPECT_EQ(io->size(), 0);
  write("ok");
  EXPECT_EQ(read(8), "ok");
  EXPECT_TRUE(io->setUrl(""));
}

}  // namespace
}  // namespace zel
