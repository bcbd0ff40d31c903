// The disk cache over a scripted source: where entries live (and that a URL cannot leave the cache
// directory), the ranges and their meta text, serving from disk, faults of the cache files and of the
// source, expiry, replaced resources, and instances sharing an entry in one process and in two.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/platform/platform.h"
#include "io/disk_cache.h"
#include "io/disk_cache_meta.h"
#include "io/disk_cache_path.h"
#include "io/disk_cache_write_queue.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/start_gate.h"
#include "support/wait_until.h"
#include "tests/io/disk_cache_support.h"
#include "zel/media_io.h"

namespace zel {
namespace {

using abi::MediaIO;
using test::CacheSettings;
using test::fileText;
using test::patternSources;
using test::readAll;
using test::SourceLog;
using test::SourceScript;

// Also the default content length of SourceScript, so an entry read in full over a default source
// has the meta text "1048576\n0 1048576\n" that the tests below compare with.
constexpr int64_t kMiB = 1 << 20;

// Builds the expected path with the platform's own separator. No separator goes in while the
// result is still empty, so the first part brings its own root: {"/c", "http", "h"} gives
// /c/http/h where the separator is a slash.
std::string joined(std::initializer_list<const char*> parts) {
  std::string s;
  for (const char* p : parts) {
    if (!s.empty()) s += platform::pathSeparator();
    s += p;
  }
  return s;
}

// The query, the fragment and the user info drop out of the path, and a doubled slash adds no
// empty part. A backslash becomes %5C, so it cannot act as a separator on Windows. The text %2e%2e
// is not decoded: it stays an ordinary name, while a literal dot segment refuses the URL.
TEST(DiskCachePath, UrlsMapUnderTheCacheDirectoryOrNowhere) {
  // A colon is legal in a file name on Linux but not on Windows, so two rows below expect %3A on
  // Windows only.
  const bool windows = platform::pathSeparator() == '\\';
  const struct {
    const char* dir;
    const char* url;
    std::string path;  // empty: no place in the cache
    // Tells two kinds of empty path apart: true for a URL turned down because of a dot segment,
    // false where there is simply nothing to build from, such as no scheme, no host or no cache
    // directory.
    bool refused;
  } cases[] = {
      {"/c", "https://h/v/a.mp4?t=1", joined({"/c", "https", "h", "v", "a.mp4"}), false},
      {"/c", "https://h/v/a.mp4#frag", joined({"/c", "https", "h", "v", "a.mp4"}), false},
      {"/c/", "http://h//a", joined({"/c", "http", "h", "a"}), false},
      {"/c", "http://user:pw@h/a", joined({"/c", "http", "h", "a"}), false},
      {"/c", "http://h/a b", joined({"/c", "http", "h", "a%20b"}), false},
      {"/c", "http://h/..\\..\\x", joined({"/c", "http", "h", "..%5C..%5Cx"}), false},
      {"/c", "http://h/%2e%2e/x", joined({"/c", "http", "h", "%2e%2e", "x"}), false},
      {"/c", "http://C:/x", windows ? joined({"/c", "http", "C%3A", "x"}) : joined({"/c", "http", "C:", "x"}), false},
      {"/c", "http://h/a:b", windows ? joined({"/c", "http", "h", "a%3Ab"}) : joined({"/c", "http", "h", "a:b"}), false},
      {"/c", "http://h/../../x", "", true},
      {"/c", "http://h/./a", "", true},
      {"/c", "http://../x", "", true},
      {"/c", "http://h/a/..", "", true},
      {"/c", "../..://h/a", "", true},
      {"/c", "http://", "", false},
      {"/c", "http://?q", "", false},
      {"/c", "h/a.mp4", "", false},
      {"", "http://h/a", "", false},
  };
  for (const auto& c : cases) {
    const DiskCachePath p = diskCachePath(c.dir, c.url);
    EXPECT_EQ(p.path, c.path) << c.url;
    EXPECT_EQ(p.refused, c.refused) << c.url;
    // The prefix includes the separator, so a sibling such as /cx would not pass. The position 0
    // given to rfind lets it match only at the start of the path.
    if (!p.path.empty()) {
      EXPECT_EQ(p.path.rfind(std::string("/c") + platform::pathSeparator(), 0), 0u) << c.url;
    }
  }
}

// Ranges are half-open, which is why {0, 10} and {10, 20} touch and become {0, 20}, while {12, 15}
// between {0, 10} and {20, 30} stays separate. The empty {5, 5} and the reversed {7, 3} add
// nothing. The ranges come out sorted whatever the order of the inserts.
TEST(DiskCacheRanges, InsertMergesWhatOverlapsOrTouches) {
  using R = std::vector<ByteRange>;
  const struct {
    std::vector<ByteRange> inserts;
    R expected;
  } cases[] = {
      {{{0, 10}}, {{0, 10}}},
      {{{5, 5}, {7, 3}}, {}},
      {{{0, 10}, {10, 20}}, {{0, 20}}},
      {{{20, 30}, {0, 10}}, {{0, 10}, {20, 30}}},
      {{{0, 10}, {20, 30}, {40, 50}, {5, 45}}, {{0, 50}}},
      {{{0, 10}, {20, 30}, {12, 15}}, {{0, 10}, {12, 15}, {20, 30}}},
      {{{20, 30}, {25, 26}}, {{20, 30}}},
  };
  for (const auto& c : cases) {
    CachedRanges r;
    for (const auto& i : c.inserts) r.insert(i.start, i.end);
    EXPECT_EQ(r.ranges(), c.expected);
  }
  CachedRanges r;
  r.insert(10, 20);
  r.insert(30, 40);
  // available counts the cached bytes from an offset to the end of its range, cut to the size
  // asked for. From 10 that is 20 - 10 = 10 of the 100 wanted, and from 15 it is the 3 wanted.
  // Offset 20 is the exclusive end, so it yields 0.
  EXPECT_EQ(r.available(10, 100), 10);
  EXPECT_EQ(r.available(15, 3), 3);
  EXPECT_EQ(r.available(20, 5), 0);
  EXPECT_EQ(r.available(15, 0), 0);
  // covered needs the whole span cached: 15 to 35 fails because of the gap from 20 to 30, though
  // both of its ends lie in cached ranges. A span of no bytes counts as covered at an offset that
  // is not cached at all.
  EXPECT_TRUE(r.covered(10, 10));
  EXPECT_FALSE(r.covered(15, 20));
  EXPECT_TRUE(r.covered(99, 0));
  EXPECT_FALSE(r.covered(9, 1));
}

// The text is the total size on the first line, then one "start end" pair a line. Parsing keeps
// the pairs read before the damage, so a cut file loses ranges but gains none. A last pair without
// its newline still counts.
TEST(DiskCacheMeta, TextRoundTripsAndDamagedTextKeepsOnlyWholePairs) {
  CachedRanges r;
  r.insert(0, 4194304);
  EXPECT_EQ(metaText(4194304, r), "4194304\n0 4194304\n");
  const struct {
    const char* text;
    int64_t total;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"4194304\n0 4194304\n", 4194304, {{0, 4194304}}},
      {"-1\n0 5\n10 20\n", -1, {{0, 5}, {10, 20}}},
      {"100\n0 50\n60", 100, {{0, 50}}},             // cut short inside a pair
      {"100\n0 5", 100, {{0, 5}}},
      {"100\n0 10 x 20 30\n", 100, {{0, 10}}},       // stops at the first other token
      {"100\n9 3\n", 100, {}},                       // start >= end ignored
      {"100\n0 99999999999999999999\n", 100, {}},    // out of range
      {"garbage", -1, {}},
      {"", -1, {}},
      {"100\n0 5\n3 8\n", 100, {{0, 8}}},            // overlapping pairs merge
  };
  for (const auto& c : cases) {
    CachedRanges got;
    // The return value is the total, -1 when the text does not begin with a number. A total that
    // was read survives damage in the pairs after it, as in "100\n0 50\n60", which still gives
    // 100.
    EXPECT_EQ(mergeMetaText(c.text, &got), c.total) << c.text;
    EXPECT_EQ(got.ranges(), c.ranges) << c.text;
  }
}

// A cache over the scripted source, opened on a URL.
struct Opened {
  std::unique_ptr<DiskCache> io;
  // The script is copied into the source factory, so a test that changes its script afterwards
  // affects only the instances it opens later. The log is shared by pointer and must outlive the
  // cache.
  Opened(const std::string& url, SourceScript script, SourceLog* log = nullptr,
         MediaIO::AccessMode mode = MediaIO::AccessMode::Read)
      : io(std::make_unique<DiskCache>(patternSources(script, log))) {
    if (mode == MediaIO::AccessMode::Write) {
      // The mode sticks only once a writable source is open.
      EXPECT_TRUE(io->setUrl("http://h/before"));
      EXPECT_TRUE(io->setAccessMode(mode));
      // Takes the open of the preliminary URL back out of the count, so a test sees only the opens
      // of the URL it asked for.
      if (log) --log->opens;
    }
    EXPECT_TRUE(io->setUrl(url));
  }
};

// Two independent proofs that the second instance reads from disk: its source would deliver wrong
// bytes, and its log shows no read at all. The source is still opened, since only its reads are
// replaced.
TEST(DiskCache, ReadsAreKeptAndASecondInstanceServesThemFromDisk) {
  CacheSettings settings("kept");
  SourceScript script;
  {
    Opened first("diskcache:http://h/f.bin", script);
    EXPECT_FALSE(first.io->dataPath().empty());
    const auto r = readAll(*first.io);
    EXPECT_EQ(r.bytes, kMiB);
    EXPECT_TRUE(r.allCorrect);
    // Closing waits for the write-back and saves the meta, so the files checked below are
    // complete.
    EXPECT_TRUE(first.io->setUrl(""));
  }
  const std::string data = test::utf8(settings.dir() / "http" / "h" / "f.bin");
  EXPECT_EQ(fileText(data + ".meta"), "1048576\n0 1048576\n");
  EXPECT_TRUE(platform::isRegularFile(data + ".lock"));
  SourceLog log;
  // The source then XORs its bytes with 0x5A, which changes each of them while the length stays
  // right. A single byte taken from it would turn allCorrect false.
  script.poisoned = true;
  Opened second("diskcache:http://h/f.bin", script, &log);
  const auto r = readAll(*second.io);
  EXPECT_EQ(r.bytes, kMiB);
  EXPECT_TRUE(r.allCorrect);
  EXPECT_TRUE(log.reads().empty()) << "served from disk";
}

TEST(DiskCache, ReadingInsideARangeStopsAtItsEndAndTheRestComesFromTheSource) {
  CacheSettings settings("inside");
  SourceScript script;
  {
    Opened first("http://h/f.bin", script);
    std::vector<uint8_t> b(1000);
    // Leaves exactly bytes 0 to 999 in the entry, the range the second instance starts inside.
    ASSERT_EQ(first.io->read(b.data(), 1000), 1000);
  }
  SourceLog log;
  Opened second("http://h/f.bin", script, &log);
  ASSERT_TRUE(second.io->seek(500, 0));
  std::vector<uint8_t> b(4096);
  // One read does not mix disk and source: from 500 the range has 1000 - 500 = 500 bytes left, so
  // the caller gets a short count and must read on. A short read therefore does not mean the end
  // of the content.
  EXPECT_EQ(second.io->read(b.data(), 4096), 500);
  EXPECT_TRUE(test::matchesPattern(b.data(), 500, 500));
  EXPECT_TRUE(log.reads().empty());
  EXPECT_EQ(second.io->read(b.data(), 4096), 4096);
  EXPECT_TRUE(test::matchesPattern(b.data(), 1000, 4096));
  // One source read, at 1000: the source was moved to the cache's position even though the bytes
  // before it came from disk.
  EXPECT_EQ(log.reads(), std::vector<int64_t>{1000});
}

TEST(DiskCache, SeekFromTheEndUsesTheRecordedTotalBeforeTheSourceKnowsItsSize) {
  CacheSettings settings("seek-end");
  SourceScript script;
  { Opened first("http://h/f.bin", script); readAll(*first.io); }
  // size() of the source now says 0, so the total can come only from the meta the first instance
  // saved.
  script.sizeUnknown = true;
  Opened second("http://h/f.bin", script);
  ASSERT_TRUE(second.io->seek(0, 2));
  EXPECT_EQ(second.io->position(), kMiB);
  EXPECT_EQ(second.io->size(), kMiB);
  // Lands at 1048576 - 10 = 1048566, so a read of 64 bytes finds 10 before the end.
  ASSERT_TRUE(second.io->seek(-10, 2));
  std::vector<uint8_t> b(64);
  EXPECT_EQ(second.io->read(b.data(), 64), 10);
  EXPECT_TRUE(test::matchesPattern(b.data(), kMiB - 10, 10));
  // Three seeks that must fail: a negative target, a whence that does not exist, and an offset
  // whose sum with the current position of 1048576 would overflow int64_t.
  EXPECT_FALSE(second.io->seek(-1, 0));
  EXPECT_FALSE(second.io->seek(0, 7));
  EXPECT_FALSE(second.io->seek(INT64_MAX, 1));
}

TEST(DiskCache, QueryAndFragmentShareAnEntry) {
  CacheSettings settings("query");
  SourceScript script;
  Opened a("http://h/f.bin?sig=1", script);
  Opened b("http://h/f.bin#t=3", script);
  Opened c("http://h/f.bin", script);
  // Checked first because three pass-through instances would have equal, empty paths too.
  EXPECT_FALSE(a.io->dataPath().empty());
  EXPECT_EQ(a.io->dataPath(), b.io->dataPath());
  EXPECT_EQ(a.io->dataPath(), c.io->dataPath());
}

// An empty dataPath is the sign of pass-through: reads still deliver the right bytes, but no data
// file appears. Log text is expected only for a live source and for a refused URL; the other rows
// have a null message.
TEST(DiskCache, PassesThroughWithoutAPlaceOrForWritingOrALiveSource) {
  SourceScript live;
  live.reportedSize = -1;
  SourceScript writable;
  writable.writable = true;
  const struct {
    const char* name;
    bool emptyDir;
    const char* url;
    MediaIO::AccessMode mode;
    SourceScript script;
    const char* message;
  } cases[] = {
      {"empty-dir", true, "http://h/f.bin", MediaIO::AccessMode::Read, {}, nullptr},
      {"no-scheme", false, "h/f.bin", MediaIO::AccessMode::Read, {}, nullptr},
      {"write", false, "http://h/f.bin", MediaIO::AccessMode::Write, writable, nullptr},
      {"live", false, "http://h/f.bin", MediaIO::AccessMode::Read, live, "disable disk cache for live stream"},
      {"dot-segment", false, "http://h/../../f.bin", MediaIO::AccessMode::Read, {}, "dot segment"},
  };
  for (const auto& c : cases) {
    CacheSettings settings(c.name);
    // Must come after CacheSettings, whose constructor sets the directory. Its destructor puts
    // back the value from before the test, not this empty one.
    if (c.emptyDir) globalConfig().cacheDir.set("");
    test::LogCapture log;
    SourceLog sources;
    Opened o(c.url, c.script, &sources, c.mode);
    EXPECT_TRUE(o.io->dataPath().empty()) << c.name;
    std::vector<uint8_t> b(100);
    EXPECT_EQ(o.io->read(b.data(), 100), 100) << c.name;
    EXPECT_TRUE(test::matchesPattern(b.data(), 0, 100)) << c.name;
    // Destroying the instance writes out whatever it had queued, so a file wrongly created late
    // would be there for the next check.
    o.io.reset();
    EXPECT_FALSE(std::filesystem::exists(settings.dir() / "http" / "h" / "f.bin")) << c.name;
    if (c.message) {
      EXPECT_FALSE(log.containing(c.message).empty()) << c.name;
    }
    // Falling back to pass-through keeps the source already opened instead of opening the URL a
    // second time.
    EXPECT_EQ(sources.opens, 1) << c.name;
  }
}

TEST(DiskCache, ANewUrlOpensTheNewSourceAndAnEmptyOneCloses) {
  CacheSettings settings("switch");
  SourceLog log;
  DiskCache io(patternSources({}, &log));
  EXPECT_TRUE(io.setUrl("http://h/a"));
  std::vector<uint8_t> b(100);
  EXPECT_EQ(io.read(b.data(), 100), 100);
  EXPECT_TRUE(io.setUrl("http://h/b"));
  EXPECT_EQ(io.position(), 0);
  EXPECT_EQ(io.read(b.data(), 100), 100);
  const std::string a = test::utf8(settings.dir() / "http" / "h" / "a");
  EXPECT_EQ(fileText(a + ".meta"), "1048576\n0 100\n") << "a switch saves the old entry like a close";
  EXPECT_TRUE(io.setUrl(""));
  // With no source a read fails with -1, but a null buffer gives 0 even then, so the arguments are
  // checked before the state.
  EXPECT_EQ(io.read(b.data(), 100), -1);
  EXPECT_FALSE(io.seek(0, 0));
  EXPECT_EQ(io.read(nullptr, 100), 0);
  // Only /a and /b count: the log ignores the empty URL, which closes without opening a source.
  EXPECT_EQ(log.opens, 2);
}

TEST(DiskCache, DataWithoutMetaIsNeverServedAndIsOverwrittenInPlace) {
  CacheSettings settings("no-meta");
  const std::string dir = test::utf8(settings.dir() / "http" / "h");
  std::filesystem::create_directories(test::fromUtf8(dir));
  const std::string data = dir + platform::pathSeparator() + "f.bin";
  // 4096 bytes that differ from the pattern. With no meta beside them nothing says which bytes are
  // valid, so none may reach the reader.
  test::writeFileText(data, std::string(4096, 'x'));
  test::LogCapture log;
  SourceLog sources;
  {
    Opened o("http://h/f.bin", {}, &sources);
    const auto r = readAll(*o.io);
    EXPECT_TRUE(r.allCorrect);
    EXPECT_EQ(r.bytes, kMiB);
  }
  // The warning comes once for the open, not once for each read.
  EXPECT_EQ(log.containing("Disk cache file exists without meta, ignoring cached data").size(), 1u);
  EXPECT_FALSE(sources.reads().empty());
  EXPECT_EQ(fileText(data + ".meta"), "1048576\n0 1048576\n");
  // The stale bytes at the front are gone as well: the ranges were written over them at their own
  // offsets.
  EXPECT_EQ(fileText(data), test::patternContent(kMiB));
}

// Damaged cache files give uncached reads, never a wrong byte.
TEST(DiskCache, DamagedMetaOrDataGivesCorrectBytes) {
  const struct {
    const char* name;
    std::string meta;     // written over the meta after a full first read
    int64_t dataSize;     // the data file cut to this size (-1: kept)
  } cases[] = {
      {"garbage-meta", "not a meta", -1},
      {"truncated-meta", "1048576\n0 10", -1},
      {"empty-meta", "", -1},
      {"ranges-past-data", "1048576\n0 1048576\n", 300000},
      {"huge-range", "1048576\n0 9223372036854775807\n", -1},
      {"negative-start", "1048576\n-100 100\n", -1},
  };
  for (const auto& c : cases) {
    CacheSettings settings(c.name);
    const std::string data = test::utf8(settings.dir() / "http" / "h" / "f.bin");
    { Opened first("http://h/f.bin", {}); readAll(*first.io); }
    test::writeFileText(data + ".meta", c.meta);
    if (c.dataSize >= 0) std::filesystem::resize_file(test::fromUtf8(data), static_cast<uintmax_t>(c.dataSize));
    SourceLog log;
    Opened second("http://h/f.bin", {}, &log);
    const auto r = readAll(*second.io);
    // Only the result is checked, not how many source reads it took, because part of the cached
    // data may still be usable in some cases.
    EXPECT_TRUE(r.allCorrect) << c.name;
    EXPECT_FALSE(r.failed) << c.name;
    EXPECT_EQ(r.bytes, kMiB) << c.name;
  }
}

// Each case puts the wrong kind of file where the cache needs a directory, its data file or its
// lock file. The open still succeeds, the entry is given up and the reads go straight to the
// source.
TEST(DiskCache, CacheFileProblemsPassThrough) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& dir)> damage;
    const char* message;
  } cases[] = {
      {"dir-is-a-file", [](const auto& dir) { test::writeFileText(test::utf8(dir / "http"), "x"); },
       "Failed to create cache dir"},
      {"data-is-a-dir", [](const auto& dir) { std::filesystem::create_directories(dir / "http" / "h" / "f.bin"); },
       "Failed to open cache file"},
      {"lock-is-a-dir", [](const auto& dir) { std::filesystem::create_directories(dir / "http" / "h" / "f.bin.lock"); },
       "Failed to create cache file"},
  };
  for (const auto& c : cases) {
    CacheSettings settings(c.name);
    // Runs after CacheSettings has made an empty directory and before the open, which is when the
    // cache meets the obstacle.
    c.damage(settings.dir());
    test::LogCapture log;
    Opened o("http://h/f.bin", {});
    EXPECT_TRUE(o.io->dataPath().empty()) << c.name;
    const auto r = readAll(*o.io);
    EXPECT_TRUE(r.allCorrect) << c.name;
    EXPECT_EQ(r.bytes, kMiB) << c.name;
    EXPECT_FALSE(log.containing(c.message).empty()) << c.name;
  }
}

// A save first merges what others saved; a meta it cannot read is left alone rather than overwritten with
// this instance's ranges only.
TEST(DiskCache, ASaveThatCannotReadTheMetaLeavesItAlone) {
  CacheSettings settings("unreadable-meta");
  const auto meta = settings.dir() / "http" / "h" / "f.bin.meta";
  test::LogCapture log;
  {
    Opened o("http://h/f.bin", {});
    std::vector<uint8_t> b(1000);
    // 1000 bytes are far below the 262144 after which the writer saves the meta by itself, so no
    // meta exists yet when the directory takes its place. The only save is the one at the end of
    // this scope.
    ASSERT_EQ(o.io->read(b.data(), 1000), 1000);
    std::filesystem::create_directories(meta);  // stands in for a meta that cannot be read
  }
  EXPECT_EQ(log.containing("Failed to read disk cache meta before saving").size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(meta));
}

TEST(DiskCache, ASourceFailureFailsTheReadAndKeepsWhatArrived) {
  CacheSettings settings("drop");
  SourceScript dropping;
  // 262144 + 1000 = 263144, which is no multiple of the 32768-byte chunks readAll uses, so the
  // bytes before the failure include a short read. That piece has to be delivered and recorded
  // too.
  dropping.failAt = kMiB / 4 + 1000;
  {
    Opened first("http://h/f.bin", dropping);
    const auto r = readAll(*first.io);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.allCorrect);
    EXPECT_EQ(r.bytes, dropping.failAt);
  }
  const std::string data = test::utf8(settings.dir() / "http" / "h" / "f.bin");
  EXPECT_EQ(fileText(data + ".meta"), "1048576\n0 " + std::to_string(dropping.failAt) + "\n");
  SourceLog log;
  Opened second("http://h/f.bin", {}, &log);
  const auto r = readAll(*second.io);
  EXPECT_TRUE(r.allCorrect);
  EXPECT_EQ(r.bytes, kMiB);
  ASSERT_FALSE(log.reads().empty());
  // The range ends at 263144, so the first source read of the new instance starts there and
  // nothing already held is fetched again.
  EXPECT_EQ(log.reads().front(), dropping.failAt) << "the source is asked from the cached end";
}

TEST(DiskCache, ASourceWhoseSizeChangedReplacesTheEntry) {
  CacheSettings settings("resized");
  SourceScript small;
  small.size = 100000;
  { Opened first("http://h/f.bin", small); readAll(*first.io); }
  test::LogCapture log;
  SourceLog sources;
  // The query is not part of the entry's path, so ?v=2 meets the entry recorded with a total of
  // 100000. Its source reports 1048576, and that mismatch discards the old entry.
  Opened second("http://h/f.bin?v=2", {}, &sources);
  const auto r = readAll(*second.io);
  EXPECT_TRUE(r.allCorrect);
  EXPECT_EQ(r.bytes, kMiB);
  EXPECT_EQ(sources.reads().front(), 0) << "nothing of the old entry is served";
  EXPECT_EQ(log.containing("no longer matches").size(), 1u);
  // Ends the write-back, so the meta read next is the final one.
  second.io->setUrl("");
  EXPECT_EQ(fileText(test::utf8(settings.dir() / "http" / "h" / "f.bin.meta")), "1048576\n0 1048576\n");
}

// Works from the file's own time rather than the current one, so calls on the same file add up.
void setBack(const std::filesystem::path& p, std::chrono::seconds by) {
  std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - by);
}

// The entry is made to look 120 seconds old. An expiry of 60 is exceeded and the entry is fetched
// anew, 3600 is not, and 0 and -1 switch expiry off.
TEST(DiskCache, EntriesExpireOnlyWithAPositiveExpiry) {
  const struct {
    int32_t expiry;
    bool recreated;
  } cases[] = {{60, true}, {-1, false}, {0, false}, {3600, false}};
  for (const auto& c : cases) {
    CacheSettings settings("expiry" + std::to_string(c.expiry), c.expiry);
    const auto data = settings.dir() / "http" / "h" / "f.bin";
    { Opened first("http://h/f.bin", {}); readAll(*first.io); }
    // Both files are set back, so a recent time on either one cannot keep the entry alive.
    setBack(data.string() + ".meta", std::chrono::seconds(120));
    setBack(data, std::chrono::seconds(120));
    test::LogCapture log;
    SourceLog sources;
    Opened second("http://h/f.bin", {}, &sources);
    std::vector<uint8_t> b(100);
    EXPECT_EQ(second.io->read(b.data(), 100), 100);
    EXPECT_TRUE(test::matchesPattern(b.data(), 0, 100));
    // A read in the source's log means the bytes were fetched again. Without expiry they come from
    // disk and the log stays empty.
    EXPECT_EQ(!sources.reads().empty(), c.recreated) << c.expiry;
    EXPECT_EQ(!log.containing("Disk cache expired, removing").empty(), c.recreated) << c.expiry;
  }
}

TEST(DiskCache, ClosingAnEntryInUseKeepsItFresh) {
  CacheSettings settings("touch", 60);
  const auto meta = settings.dir() / "http" / "h" / "f.bin.meta";
  Opened o("http://h/f.bin", {});
  readAll(*o.io);
  // The writer's save after the read would make the meta fresh by itself (and on Windows a file being
  // replaced takes no new time).
  o.io->waitForWriteBack();
  setBack(meta, std::chrono::seconds(120));
  // The meta looks 120 seconds old here, twice the expiry of 60. Closing must renew its time, or
  // the next open would discard an entry that was in use a moment ago.
  o.io->setUrl("");
  const auto age = std::filesystem::file_time_type::clock::now() - std::filesystem::last_write_time(meta);
  EXPECT_LT(age, std::chrono::seconds(60));
}

// Another instance fetches the same bytes while this one's source read runs: the second write is skipped
// (whichever writer thread comes second sees the other's save).
TEST(DiskCache, TwoInstancesFetchingOneRangeWriteItOnce) {
  CacheSettings settings("overlap", -1, 1);  // every write saves the meta
  test::LogCapture log;
  DiskCache other(patternSources({}));
  ASSERT_TRUE(other.setUrl("http://h/f.bin"));
  SourceScript script;
  bool ran = false;
  // Runs inside mine's source read, before any byte is copied, so both instances have found the
  // range uncached and both fetch it. The flag limits this to the first read. It must be set
  // before Opened is built, because the script is copied there.
  script.beforeRead = [&](int64_t) {
    if (ran) return;
    ran = true;
    std::vector<uint8_t> b(4096);
    EXPECT_EQ(other.read(b.data(), 4096), 4096);
  };
  Opened mine("http://h/f.bin", script);
  std::vector<uint8_t> b(4096);
  EXPECT_EQ(mine.io->read(b.data(), 4096), 4096);
  EXPECT_TRUE(test::matchesPattern(b.data(), 0, 4096));
  const char* skipped = "already in cache, another instance already cached this range";
  // The writers run on their own threads, so the message may come after both reads have returned.
  EXPECT_TRUE(test::waitUntil([&] { return !log.containing(skipped).empty(); }));
  // Mine now serves what the other one saved.
  EXPECT_TRUE(mine.io->seek(0, 0));
  EXPECT_EQ(mine.io->read(b.data(), 4096), 4096);
  EXPECT_TRUE(test::matchesPattern(b.data(), 0, 4096));
  mine.io->setUrl("");
  other.setUrl("");
  // Counted after both closes, when no writer has work left that could log it again.
  EXPECT_EQ(log.containing(skipped).size(), 1u);
}

// The write-back runs on the cache's own thread: with the entry's lock held elsewhere nothing reaches the
// data file, yet the reads go on, the bytes read are served again from memory without the source, and
// every way of ending the entry waits until the writer has written all of them.
TEST(DiskCache, BytesNotYetWrittenAreServedAndEndingTheEntryWritesThemAll) {
  const struct {
    const char* name;
    // Takes the unique_ptr by reference so that the destroy case can reset it.
    std::function<void(std::unique_ptr<DiskCache>&)> end;
  } cases[] = {
      {"close", [](auto& io) { EXPECT_TRUE(io->setUrl("")); }},
      {"switch", [](auto& io) { EXPECT_TRUE(io->setUrl("http://h/other.bin")); }},
      {"destroy", [](auto& io) { io.reset(); }},
  };
  for (const auto& c : cases) {
    CacheSettings settings(std::string("pending-") + c.name);
    SourceLog sources;
    Opened o("http://h/f.bin", {}, &sources);
    // Copied now: after the switch the instance has another path, and after the destroy there is
    // no instance to ask.
    const std::string data = o.io->dataPath();
    ASSERT_FALSE(data.empty()) << c.name;
    // The writer needs this lock before it touches the data file, so holding it stalls the
    // write-back for as long as the test wants.
    platform::FileLock held = platform::lockFile(data + ".lock");
    ASSERT_TRUE(held.locked()) << c.name;
    test::ReadResult first, again;
    size_t fetched = 0;
    std::atomic<bool> read{false};
    // The reads run on a second thread so that a cache whose reads wait for the writer fails the
    // check below instead of hanging the test.
    std::thread reader([&] {
      first = readAll(*o.io);
      fetched = sources.reads().size();
      // Starts at 1000 and uses another chunk size, so these reads do not line up with the pieces
      // queued by the first pass.
      if (o.io->seek(1000, 0)) again = readAll(*o.io, 50000);
      read = true;
    });
    const bool readWhileHeld = test::waitUntil([&] { return read.load(); });
    EXPECT_TRUE(readWhileHeld) << c.name << ": the reads wait for the write-back";
    // Without this the reader might wait for the writer for good and the join would not return.
    // The remaining checks need the lock held during the reads, so the case is then abandoned.
    if (!readWhileHeld) platform::unlockFile(held);
    reader.join();
    if (!readWhileHeld) continue;
    EXPECT_EQ(first.bytes, kMiB) << c.name;
    EXPECT_TRUE(first.allCorrect) << c.name;
    // The data file exists from the open but is still empty, although 1 MiB has been read: the
    // bytes are in memory only.
    EXPECT_EQ(platform::regularFileSize(data), 0) << c.name << ": written on the reading thread";
    EXPECT_EQ(again.bytes, kMiB - 1000) << c.name;
    EXPECT_TRUE(again.allCorrect) << c.name;
    EXPECT_EQ(sources.reads().size(), fetched) << c.name << ": asked the source again";

    std::atomic<bool> ended{false};
    std::thread ender([&] {
      c.end(o.io);
      ended = true;
    });
    // The lock is still held, so an end that returned within the 100 ms would have left bytes
    // unwritten.
    EXPECT_FALSE(test::waitUntil([&] { return ended.load(); }, std::chrono::milliseconds(100)))
        << c.name << ": ended before the bytes were written";
    platform::unlockFile(held);
    ender.join();
    EXPECT_EQ(fileText(data + ".meta"), "1048576\n0 1048576\n") << c.name;
    EXPECT_EQ(fileText(data), test::patternContent(kMiB)) << c.name;
  }
}

TEST(DiskCache, TwoThreadsReadingOneEntryBothGetEveryByte) {
  // The meta is saved after each 65536 bytes, so the two instances merge each other's ranges many
  // times during the read and not just at the close.
  CacheSettings settings("threads", -1, 65536);
  test::ReadResult results[2];
  std::thread readers[2];
  for (int i = 0; i < 2; ++i)
    readers[i] = std::thread([&results, i] {
      DiskCache io(patternSources({}));
      io.setUrl("http://h/f.bin");
      // The chunk sizes differ so that the two readers' ranges overlap at uneven places. Each
      // thread writes its own slot, and the slots are read only after the joins.
      results[i] = readAll(io, i == 0 ? 32768 : 50000);
    });
  for (auto& t : readers) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.bytes, kMiB);
    EXPECT_TRUE(r.allCorrect);
  }
  // Both instances were destroyed inside their threads, so their saves are over. One range
  // covering everything shows that neither overwrote what the other had recorded.
  EXPECT_EQ(fileText(test::utf8(settings.dir() / "http" / "h" / "f.bin.meta")), "1048576\n0 1048576\n");
}

// abort comes from another thread (a player stopping) while the driving thread switches the URL: it
// reaches the source in place, never one being replaced or deleted.
TEST(DiskCache, AbortWhileTheUrlChangesReachesTheCurrentSourceOnly) {
  CacheSettings settings("abort-switch");
  SourceLog log;
  DiskCache io(patternSources({}, &log));
  std::atomic<bool> done{false};
  test::StartGate gate(2);
  std::thread aborter([&] {
    gate.arriveAndWait();
    while (!done) io.abort();
  });
  gate.arriveAndWait();
  // Mixes switches with closes: the sequence begins /0, /1, empty, /1, /0, empty. The aborter thus
  // meets a source in place, one being replaced and none at all.
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(io.setUrl(i % 3 == 2 ? "" : "http://h/" + std::to_string(i % 2)));
  done = true;
  aborter.join();
  EXPECT_TRUE(io.setUrl("http://h/last"));
  // The aborter has been joined, so nothing else changes the count and one abort must add exactly
  // one.
  const int before = log.aborts;
  EXPECT_TRUE(io.abort());
  EXPECT_EQ(log.aborts, before + 1);
}

// Collects the messages at Warning or a lower enum value, and those with "Failed" in them at
// whatever level. Comparing the result with an empty string makes a failing test print the
// messages themselves.
std::string warningsText(const test::LogCapture& log) {
  std::string text;
  for (const auto& m : log.messages())
    if (m.first <= abi::LogLevel::Warning || m.second.find("Failed") != std::string::npos) text += m.second + "\n";
  return text;
}

// Child side of the two-process case: reads the entry of the directory it is given.
TEST(DiskCacheChild, DISABLED_ReadTheSharedEntry) {
  const char* dir = platform::getEnv("ZEL_TEST_CACHE_DIR");
  ASSERT_NE(dir, nullptr);
  globalConfig().cacheDir.set(dir);
  // Configuration belongs to a process, so the values the parent put in its CacheSettings have to
  // be set here again.
  globalConfig().diskCacheMetaSaveBytes = 65536;
  test::LogCapture log;
  DiskCache io(patternSources({}));
  ASSERT_TRUE(io.setUrl("http://h/f.bin"));
  const auto r = readAll(io, 40000);
  // Closes before the log is read, so that warnings from the last writes and the final save are
  // included.
  io.setUrl("");
  test::printChildValue("warnings", warningsText(log));
  test::printChildValue("bytes", std::to_string(r.bytes));
  test::printChildValue("correct", r.allCorrect ? "yes" : "no");
}

TEST(DiskCache, TwoProcessesReadingOneEntryBothGetEveryByte) {
  CacheSettings settings("processes", -1, 65536);
  test::ChildResult child;
  // runTestInChild returns only when the child has ended, so it gets a thread of its own and this
  // process can read the entry at the same time.
  std::thread other([&] {
    child = test::runTestInChild("DiskCacheChild.DISABLED_ReadTheSharedEntry",
                                 {{"ZEL_TEST_CACHE_DIR", test::utf8(settings.dir())}});
  });
  test::LogCapture log;
  DiskCache io(patternSources({}));
  ASSERT_TRUE(io.setUrl("http://h/f.bin"));
  const auto r = readAll(io);
  io.setUrl("");
  other.join();
  EXPECT_EQ(warningsText(log), "");
  EXPECT_EQ(test::childValue(child.output, "warnings"), "");
  EXPECT_EQ(r.bytes, kMiB);
  EXPECT_TRUE(r.allCorrect);
  ASSERT_EQ(child.exitCode, 0) << child.output;
  EXPECT_EQ(test::childValue(child.output, "bytes"), std::to_string(kMiB));
  EXPECT_EQ(test::childValue(child.output, "correct"), "yes");
  // Both processes have closed the entry by now. A single full range means their saves were merged
  // across the process border and not just between threads.
  EXPECT_EQ(fileText(test::utf8(settings.dir() / "http" / "h" / "f.bin.meta")), "1048576\n0 1048576\n");
}

TEST(DiskCache, ANonAsciiCacheDirectoryWorks) {
  CacheSettings settings("caché-ß-日本");
  { Opened first("http://h/f.bin", {}); readAll(*first.io); }
  SourceLog log;
  Opened second("http://h/f.bin", {}, &log);
  const auto r = readAll(*second.io);
  EXPECT_TRUE(r.allCorrect);
  EXPECT_EQ(r.bytes, kMiB);
  // The second instance found the files under the same name, so the UTF-8 directory was turned
  // into the same path for writing and for reading.
  EXPECT_TRUE(log.reads().empty());
}

// Unlike patternContent it can begin at any offset, which lets a queue test push a piece from the
// middle of the content.
std::vector<uint8_t> patternBytes(int64_t offset, int64_t n) {
  std::vector<uint8_t> b(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = test::patternByte(offset + i);
  return b;
}

// What the writer is handed: bytes that continue a chunk join it (up to the chunk size), others start one;
// every queued byte is served until released.
TEST(DiskCacheWriteQueue, ChunksJoinContinuingBytesAndServeThemUntilReleased) {
  DiskCacheWriteQueue queue(1 << 20, 4096);
  const struct {
    int64_t start, n;
  } pushes[] = {{0, 1000}, {1000, 3000}, {4000, 200}, {9000, 100}, {9100, 5000}};
  // With a chunk size of 4096 the first two pushes join to 0..4000. Adding 200 would make 4200, so
  // 4000..4200 starts a new chunk. 9000 follows a gap and starts another, and 9100 cannot join it
  // since 100 + 5000 is over 4096. A single push larger than the chunk size is not split.
  for (const auto& p : pushes) queue.push(p.start, patternBytes(p.start, p.n).data(), p.n);
  const struct {
    int64_t offset, maxSize, served;  // served: bytes copied from offset on
  } reads[] = {{0, 10000, 4000}, {3999, 10, 1}, {4000, 10000, 200}, {4200, 10, 0},
               {9050, 10000, 50}, {9100, 100, 100}, {14099, 10, 1}, {14100, 10, 0}};
  for (const auto& r : reads) {
    std::vector<uint8_t> b(static_cast<size_t>(r.maxSize));
    // A copy stops at the end of its chunk even when the next one continues it: from 0 it gives
    // 4000 bytes, not 4200. Offset 4200 lies in the gap, and 14100 is just past the last byte, so
    // both give 0.
    EXPECT_EQ(queue.copy(r.offset, b.data(), r.maxSize), r.served) << r.offset;
    EXPECT_TRUE(test::matchesPattern(b.data(), r.offset, r.served)) << r.offset;
    EXPECT_EQ(queue.holds(r.offset), r.served > 0) << r.offset;
  }
  auto work = queue.next();
  ASSERT_EQ(work.chunks.size(), 4u);
  const int64_t starts[] = {0, 4000, 9000, 9100};
  const int64_t ends[] = {4000, 4200, 9100, 14100};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(work.chunks[i]->start, starts[i]);
    EXPECT_EQ(work.chunks[i]->end(), ends[i]);
  }
  // A chunk handed out takes nothing more; its bytes are still served.
  queue.push(14100, patternBytes(14100, 10).data(), 10);
  EXPECT_TRUE(queue.holds(0));
  // Releases from the front of the queue, as many chunks as were handed out. The bytes pushed
  // since then stay queued and come with the next call.
  queue.release(work.chunks.size());
  EXPECT_FALSE(queue.holds(0));
  EXPECT_TRUE(queue.holds(14100));
  work = queue.next();
  ASSERT_EQ(work.chunks.size(), 1u);
  EXPECT_EQ(work.chunks[0]->start, 14100);
  queue.release(1);
  EXPECT_TRUE(queue.empty());
}

// A full queue holds the reader until the writer releases; a save request and the close wake the writer.
TEST(DiskCacheWriteQueue, AFullQueueWaitsForTheWriterAndTheCloseEndsIt) {
  // The limit is 8192 bytes and one push fills it. It stays a single chunk although that is twice
  // the chunk size.
  DiskCacheWriteQueue queue(8192, 4096);
  const auto bytes = patternBytes(0, 8192);
  queue.push(0, bytes.data(), 8192);
  std::atomic<bool> pushed{false};
  std::thread reader([&] {
    queue.push(8192, bytes.data(), 100);
    pushed = true;
  });
  EXPECT_FALSE(test::waitUntil([&] { return pushed.load(); }, std::chrono::milliseconds(100)));
  auto work = queue.next();
  EXPECT_EQ(work.chunks.size(), 1u);
  EXPECT_FALSE(work.save);
  EXPECT_FALSE(work.closed);
  queue.release(work.chunks.size());
  reader.join();
  EXPECT_TRUE(pushed);
  // The join before this makes sure the 100 bytes are queued, so next returns them without
  // waiting.
  work = queue.next();
  EXPECT_EQ(work.chunks.size(), 1u);
  queue.release(1);

  // A save request is work by itself: next returns at once with no chunks. Were it ignored on an
  // empty queue, this call would wait for good.
  queue.requestSave();
  work = queue.next();
  EXPECT_TRUE(work.save);
  EXPECT_TRUE(work.chunks.empty());
  queue.push(0, bytes.data(), 10);
  queue.close();
  work = queue.next();
  EXPECT_EQ(work.chunks.size(), 1u) << "what was queued comes before the close";
  EXPECT_FALSE(work.closed);
  queue.release(1);
  // closed is reported only once nothing is queued, so a writer that loops until it sees closed
  // has written everything first.
  EXPECT_TRUE(queue.next().closed);
  queue.reopen();
  // Gives next something to return: on an open queue with no work it would wait.
  queue.requestSave();
  EXPECT_FALSE(queue.next().closed);
}

TEST(DiskCache, IsRegisteredForItsSchemeAndClosedWithoutAUrl) {
  const auto& names = MediaIO::registered();
  EXPECT_NE(std::find(names.begin(), names.end(), "DiskCache"), names.end());
  // No URL has been set, so there is no source behind the instance. The calls that would be passed
  // on to one answer 0 or false instead of failing hard.
  DiskCache io;
  EXPECT_STREQ(io.name(), "DiskCache");
  EXPECT_EQ(io.protocols(), std::set<std::string>{"diskcache"});
  EXPECT_FALSE(io.isSeekable());
  EXPECT_FALSE(io.isWritable());
  EXPECT_EQ(io.size(), 0);
  EXPECT_EQ(io.write(reinterpret_cast<const uint8_t*>("x"), 1), 0);
  EXPECT_FALSE(io.abort());
  EXPECT_FALSE(io.setTimeout(10, nullptr));
}

}  // namespace
}  // namespace zel
