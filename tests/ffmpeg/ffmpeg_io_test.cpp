// FFmpeg byte IO and the interrupt rule: the "FFmpeg" MediaIO over files, the custom IO context over any
// MediaIO, time-outs and aborts of blocked network reads, credentials kept out of the log, and a clean
// failure without FFmpeg.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/format_string.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/av_format_io.h"
#include "ffmpeg/plugin/custom_avio.h"
#include "ffmpeg/plugin/ffmpeg_packet_io.h"
#include "ffmpeg/plugin/interrupt_state.h"
#include "support/wait_until.h"
#include "support/log_capture.h"
#include "support/silent_server.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/ffmpeg/media_fixtures.h"
#include "zel/global_option.h"
#include "zel/media_io.h"
#include "zel/packet_io.h"

namespace ffmpeg::test {
namespace {

using zel::abi::MediaIO;
using zel::abi::PacketIO;
using namespace std::chrono_literals;

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body; inside a helper only the helper would end. The caller supplies the closing semicolon.
#define ZEL_REQUIRE_REAL_FFMPEG() \
  if (!ffmpegInstalled()) GTEST_SKIP() << "no FFmpeg in this build's test environment"

// An abort request stays set until consumeAbort() takes it: five polls in a row report 1, yet only
// the first of them logs. begin() starts a new operation and so allows one more log line, but it
// does not clear the request.
TEST(InterruptState, AbortInterruptsEveryPollAndLogsOncePerOperation) {
  zel::test::LogCapture log;
  InterruptState state;
  EXPECT_EQ(state.poll(), 0);  // no time-out: never interrupts
  state.requestAbort();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(interruptCallback(&state), 1);
  EXPECT_EQ(log.containing("interrupted by user").size(), 1u);
  state.begin();
  EXPECT_EQ(state.poll(), 1);
  EXPECT_EQ(log.containing("interrupted by user").size(), 2u);
  // The first call takes the request and reports that there was one; the second finds nothing
  // left, and polling goes back to 0.
  EXPECT_TRUE(state.consumeAbort());
  EXPECT_FALSE(state.consumeAbort());
  EXPECT_EQ(state.poll(), 0);
  // A callback without a state must let FFmpeg carry on, and 0 means exactly that.
  EXPECT_EQ(interruptCallback(nullptr), 0);
}

TEST(InterruptState, TimeoutAsksTheCallbackWhichMayReplaceItself) {
  InterruptState state;
  int64_t seen = -1;
  int calls = 0;
  // A limit of 0 has already run out at the first poll after begin(), even when 0 ms have passed,
  // so the test needs no sleep.
  state.setTimeout(0, [&](int64_t elapsed) {
    seen = elapsed;
    ++calls;
    // Runs without the state's lock: it may set a new time-out.
    state.setTimeout(INT64_MAX / 2, nullptr);
    return false;
  });
  state.begin();
  EXPECT_EQ(state.poll(), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_GE(seen, 0);
  EXPECT_EQ(state.poll(), 0);  // the new time-out is far away
  EXPECT_EQ(calls, 1);
  // There is no new begin() here: the operation started above is still being timed, and its
  // elapsed time is measured against the new limit.
  state.setTimeout(0, nullptr);  // no callback: the time-out interrupts
  EXPECT_EQ(state.poll(), 1);
}

// Only a "file:" URL with at least one slash before the drive letter is cut down to a path. One
// without a drive letter, one with no slash ("file:C:/a.mp4") and one of another scheme come back
// unchanged, as does the empty string.
TEST(FFmpegByteIO, FileUrlsWithADriveLetterBecomePaths) {
  const struct {
    const char* url;
    const char* path;
  } cases[] = {{"file:///C:/a.mp4", "C:/a.mp4"},   {"file://d:/media/b.mkv", "d:/media/b.mkv"},
               {"file:/C:/x", "C:/x"},             {"file:///tmp/a.mp4", "file:///tmp/a.mp4"},
               {"file:C:/a.mp4", "file:C:/a.mp4"}, {"http://C:/x", "http://C:/x"},
               {"file:///", "file:///"},           {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(from_file_uri(c.url), c.path) << c.url;
}

TEST(FFmpegByteIO, ReadsSeeksAndServesTheCustomContext) {
  ZEL_REQUIRE_REAL_FFMPEG();
  ASSERT_TRUE(MediaFixtures::get().ok());
  const std::string path = MediaFixtures::get().path("clip.mkv");
  const std::string bytes = readFile(path);
  std::unique_ptr<MediaIO> io(MediaIO::createForUrl(path));
  ASSERT_TRUE(io);
  EXPECT_STREQ(io->name(), "FFmpeg");
  EXPECT_TRUE(io->isSeekable());
  EXPECT_EQ(io->size(), static_cast<int64_t>(bytes.size()));
  std::string read(bytes.size() + 10, '\0');
  int64_t total = 0;
  // total is both the byte count and the offset of the next write. A negative result ends the loop
  // just as the end of the file does, so the size check below is what tells a complete read from a
  // failed one.
  for (int64_t n; (n = io->read(reinterpret_cast<uint8_t*>(&read[static_cast<size_t>(total)]), 4096)) > 0;) total += n;
  EXPECT_EQ(total, static_cast<int64_t>(bytes.size()));  // the end reads as 0
  EXPECT_EQ(read.substr(0, bytes.size()), bytes);
  // The io has just hit the end of the file, so this seek must also leave that state behind.
  // Reading byte 100 afterwards shows that the data moved along with the reported position.
  ASSERT_TRUE(io->seek(100, 0));
  EXPECT_EQ(io->position(), 100);
  uint8_t b = 0;
  ASSERT_EQ(io->read(&b, 1), 1);
  EXPECT_EQ(b, static_cast<uint8_t>(bytes[100]));
  const auto protocols = io->protocols();
  for (const char* p : {"file", "http", "https", "pipe"}) EXPECT_TRUE(protocols.count(p)) << p;
  // The right side groups as (mmsh or mmst) ? 1 : 0, so "mms" is listed exactly when at least one
  // of its two variants is.
  EXPECT_EQ(protocols.count("mms"), protocols.count("mmsh") || protocols.count("mmst") ? 1u : 0u);

  // The custom context reads the io and knows its size; a live io's unknown size reads as 0.
  AVIOHandle custom = createAVIO(io.get());
  ASSERT_TRUE(custom);
  EXPECT_EQ(avrt::avio_size(custom.get()), static_cast<int64_t>(bytes.size()));
  std::unique_ptr<MediaIO> stream(MediaIO::createForUrl("stream:live"));
  ASSERT_TRUE(stream);
  AVIOHandle live = createAVIO(stream.get());
  ASSERT_TRUE(live);
  EXPECT_EQ(avrt::avio_size(live.get()), 0);
  EXPECT_FALSE(createAVIO(nullptr));

  // "io.avio" lets libavformat use the opened protocol context itself.
  zel::abi::SetGlobalOption("io.avio", int32_t{1});
  // The option has to be set while the io is created. It is cleared straight after, ahead of any
  // assertion that could leave the test, so that later ios do not pick it up; this io keeps its
  // shared context regardless.
  std::unique_ptr<MediaIO> shared(MediaIO::createForUrl(path));
  zel::abi::SetGlobalOption("io.avio", {});
  ASSERT_TRUE(shared);
  auto* formatIo = dynamic_cast<AVFormatIO*>(shared.get());
  ASSERT_TRUE(formatIo);
  // Declared after the io whose context it borrows, so it is destroyed first, while that context
  // still exists.
  AVIOHandle borrowed = createAVIO(shared.get());
  EXPECT_EQ(borrowed.get(), formatIo->sharedContext());
  // Two null pointers would pass the comparison above, so this check is needed as well.
  EXPECT_NE(borrowed.get(), nullptr);
  // Properties never carry pointers: a number in "avio" is an ordinary option.
  std::unique_ptr<MediaIO> plain(MediaIO::createForUrl(path));
  plain->set("avio", "12345");
  plain->set("avclass", "12345");
  AVIOHandle own = createAVIO(plain.get());
  ASSERT_TRUE(own);
  EXPECT_EQ(avrt::avio_size(own.get()), static_cast<int64_t>(bytes.size()));
}

TEST(FFmpegByteIO, AbortBeforeOpenFailsThatOpenOnlyAndOptionsReachTheProtocol) {
  ZEL_REQUIRE_REAL_FFMPEG();
  ASSERT_TRUE(MediaFixtures::get().ok());
  std::unique_ptr<MediaIO> io(MediaIO::create("FFmpeg"));
  ASSERT_TRUE(io);
  // Nothing is open yet, so the abort stays pending and the next setUrl() uses it up. The second
  // setUrl() on the same object then succeeds.
  EXPECT_TRUE(io->abort());
  EXPECT_FALSE(io->setUrl(MediaFixtures::get().path("clip.ts")));
  // "avio." properties reach the protocol; what it did not take is reported.
  io->set("avio.zel_not_an_option", "1");
  io->set("other.key", "2");
  zel::test::LogCapture log;
  EXPECT_TRUE(io->setUrl(MediaFixtures::get().path("clip.webm")));
  EXPECT_GT(io->size(), 0);
  const auto unused = log.containing("unused avio options: ");
  ASSERT_EQ(unused.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test that allows
  // further options after it. The two spaces are right: one ends the label and one precedes each
  // entry.
  EXPECT_EQ(unused[0].second.rfind("unused avio options:  zel_not_an_option=1", 0), 0u) << unused[0].second;
  EXPECT_EQ(unused[0].second.find("other"), std::string::npos);
}

TEST(FFmpegNetwork, TimeOutCallbackEndsAStalledOpen) {
  ZEL_REQUIRE_REAL_FFMPEG();
  zel::test::SilentServer server;
  ASSERT_TRUE(server.start());
  const std::string url = zel::formatString("http://127.0.0.1:%d/clip.mp4", server.port());
  struct Case {
    const char* what;
    // Takes the time-out callback and returns whether the open succeeded, so that the byte IO and
    // the demuxer go through the same checks.
    std::function<bool(std::function<bool(int64_t)>)> openWith;
  } cases[] = {
      {"byte IO",
       [&](std::function<bool(int64_t)> cb) {
         std::unique_ptr<MediaIO> io(MediaIO::create("FFmpeg"));
         io->setTimeout(150, std::move(cb));
         return io->setUrl(url);
       }},
      {"demuxer",
       [&](std::function<bool(int64_t)> cb) {
         FFmpegPacketIO demuxer;
         demuxer.setMedia(url);
         demuxer.setTimeout(150, std::move(cb));
         return demuxer.open();
       }},
  };
  for (const auto& c : cases) {
    std::atomic<int64_t> elapsed{-1};
    std::atomic<int> calls{0};
    const bool opened = c.openWith([&](int64_t ms) {
      elapsed = ms;
      return ++calls >= 2;  // the first call lets it wait on, the second gives up
    });
    EXPECT_FALSE(opened) << c.what;
    // An open that gave up at the first time-out, ignoring the callback's false, would stop at one
    // call.
    EXPECT_GE(calls.load(), 2) << c.what;
    EXPECT_GE(elapsed.load(), 150) << c.what;
  }
}

TEST(FFmpegNetwork, AbortFromAnotherThreadEndsABlockedOpen) {
  ZEL_REQUIRE_REAL_FFMPEG();
  zel::test::SilentServer server;
  ASSERT_TRUE(server.start());
  zel::test::LogCapture log;
  FFmpegPacketIO demuxer;
  demuxer.setMedia(zel::formatString("http://127.0.0.1:%d/clip.mp4", server.port()));
  // The future of std::async waits for its task when destroyed. The demuxer, the log and the
  // server are declared before it, so they outlive the task even if an assertion leaves the test
  // early.
  auto opened = std::async(std::launch::async, [&] { return demuxer.open(); });
  // Waiting for the connection makes the abort hit an open in progress; an earlier one would test
  // the abort-before-open case instead.
  ASSERT_TRUE(zel::test::waitUntil([&] { return server.accepted() >= 1; }));
  EXPECT_EQ(opened.wait_for(50ms), std::future_status::timeout);  // blocked on the silent server
  demuxer.abort();
  ASSERT_EQ(opened.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(opened.get());
  // The interrupt callback may be polled many times while the open unwinds, but one operation logs
  // one line.
  EXPECT_EQ(log.containing("interrupted by user").size(), 1u);
}

TEST(FFmpegNetwork, AbortEndsAReadOfAStreamThatNeverGetsData) {
  ZEL_REQUIRE_REAL_FFMPEG();
  zel::test::LogCapture log;
  std::unique_ptr<MediaIO> stream(MediaIO::createForUrl("stream:never"));
  ASSERT_TRUE(stream);
  PacketIO::Ptr demuxer = PacketIO::create("FFmpeg");
  ASSERT_TRUE(demuxer);
  demuxer->setMedia(stream.get());
  demuxer->setMedia(stream->url());  // the wrapper opens the io's own URL, which it already has
  auto opened = std::async(std::launch::async, [&] { return demuxer->open(); });
  // This log line shows that the other thread has reached the open call, so the abort below does
  // not come before it.
  ASSERT_TRUE(zel::test::waitUntil([&] { return !log.containing("before avformat_open_input").empty(); }));
  // FFmpeg reads through the stream, not by URL: the context has our IO context (a pointer, not null).
  const auto pb = log.containing("pb: ");
  ASSERT_FALSE(pb.empty());
  // The null pointer is formatted with the same "%p" because its text differs between platforms;
  // glibc, for example, prints "(nil)".
  EXPECT_EQ(pb[0].second.find("pb: " + zel::formatString("%p", static_cast<void*>(nullptr))), std::string::npos)
      << pb[0].second;
  demuxer->abort();
  ASSERT_EQ(opened.wait_for(5s), std::future_status::ready);  // the stream's own time-out is 10 s
  EXPECT_FALSE(opened.get());
}

TEST(FFmpegNetwork, AbortEndsAPacketReadBlockedOnAStreamThatStopsDelivering) {
  ZEL_REQUIRE_REAL_FFMPEG();
  ASSERT_TRUE(MediaFixtures::get().ok());
  const std::string bytes = readFile(MediaFixtures::get().path("clip.ts"));
  std::unique_ptr<MediaIO> stream(MediaIO::createForUrl("stream:live"));
  ASSERT_TRUE(stream);
  stream->setTimeout(-1, nullptr);  // waits for data for ever
  // The whole clip is queued before the open, because open() runs on this thread and nobody would
  // feed the stream while it waits.
  ASSERT_EQ(stream->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
  PacketIO::Ptr demuxer = PacketIO::create("FFmpeg");
  ASSERT_TRUE(demuxer);
  // These limits (65536 bytes, 200000 microseconds) let probing finish on the queued data. The
  // stream does not report an end, so probing that wanted more would block open().
  demuxer->set("probesize", "65536");
  demuxer->set("analyzeduration", "200000");
  demuxer->setMedia(stream.get());
  demuxer->setMedia(stream->url());
  ASSERT_TRUE(demuxer->open());
  std::atomic<int> packets{0};
  // Each read() may make several packets ready, so the inner loop empties the demuxer before the
  // next read. The task ends only when read() returns false, which here takes the abort.
  auto reading = std::async(std::launch::async, [&] {
    zel::abi::Packet p;
    while (demuxer->read())
      while (demuxer->take(&p) > 0) ++packets;
    return true;
  });
  // Every byte was handed over and the reader waits for more.
  ASSERT_TRUE(zel::test::waitUntil([&] { return stream->position() == static_cast<int64_t>(bytes.size()); }));
  // With all the data consumed, a task still running after 50 ms is one blocked in read().
  EXPECT_EQ(reading.wait_for(50ms), std::future_status::timeout);
  demuxer->abort();
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
  EXPECT_GT(packets.load(), 50);
}

TEST(FFmpegNetwork, CredentialsNeverReachTheLog) {
  ZEL_REQUIRE_REAL_FFMPEG();
  zel::test::SilentServer server;
  ASSERT_TRUE(server.start());
  zel::test::LogCapture log;
  PacketIO::Ptr demuxer = PacketIO::create("FFmpeg");
  ASSERT_TRUE(demuxer);
  const std::string where = zel::formatString("127.0.0.1:%d/clip.mp4", server.port());
  // "%40" is an escaped "@" within the password. The search below uses "s3cr", the part before it,
  // and so finds both the escaped and the decoded spelling.
  demuxer->setMedia("http://zeluser:s3cr%40t@" + where + "?zelopt=avformat&probesize=100000");
  // Returning true gives up at the first time-out, so the open fails after about 100 ms.
  demuxer->setTimeout(100, [](int64_t) { return true; });
  EXPECT_FALSE(demuxer->open());
  // A URL rejected before any connection would also keep the log free of credentials, so the test
  // makes sure that the server was reached.
  EXPECT_GE(server.accepted(), 1);
  // The address itself must still be logged, with the user part cut out; otherwise an empty log
  // would pass the loop below.
  EXPECT_FALSE(log.containing("http://" + where).empty());
  for (const auto& [level, text] : log.messages()) {
    EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
    EXPECT_EQ(text.find("zeluser"), std::string::npos) << text;
  }
}

// The counterpart of the tests above, run only where FFmpeg is missing. Creating the objects by
// name still works, and the failure shows up when they are opened.
TEST(FFmpegAbsent, OpenFailsWithALoggedError) {
  if (ffmpegInstalled()) GTEST_SKIP() << "FFmpeg is installed here";
  zel::test::LogCapture log;
  PacketIO::Ptr demuxer = PacketIO::create("FFmpeg");
  ASSERT_TRUE(demuxer);
  demuxer->setMedia("C:/media/clip.mp4");
  EXPECT_FALSE(demuxer->open());
  EXPECT_FALSE(log.containing("is not available").empty());
  std::unique_ptr<MediaIO> io(MediaIO::create("FFmpeg"));
  ASSERT_TRUE(io);
  EXPECT_FALSE(io->setUrl("C:/media/clip.mp4"));
  // With nothing open, read() reports -1 rather than 0, which would look like the end of the data,
  // and it must not touch the null buffer.
  EXPECT_EQ(io->read(nullptr, 16), -1);
  EXPECT_FALSE(createAVIO(nullptr));
}

}  // namespace
}  // namespace ffmpeg::test
