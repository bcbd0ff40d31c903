// PacketIO base: the filter chain and the read queue, status callbacks, events, the media info for
// writing, the registry and supportsIO.
#include "zel/packet_io.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/config.h"
#include "io/fake_packet_io.h"
#include "support/log_capture.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::MediaType;
using abi::Packet;
using abi::PacketIO;
using test::FakePacketIO;
using test::FakePacketIOState;
using test::makePacket;

// Records each packet it sees under its tag; passes packets on unless it consumes them, and can hand out
// an extra copy of each.
class TagFilter : public abi::PacketFilter {
 public:
  // The log is borrowed: push() appends to it and nothing here frees it, so the string must stay
  // alive as long as packets can still reach the filter.
  TagFilter(char tag, std::string* log, bool consume = false, bool duplicate = false)
      : tag_(tag), log_(log), consume_(consume), duplicate_(duplicate) {}
  // The tag is logged before the consume check, so a swallowed packet still shows up in the log.
  // The result is true either way; consuming is expressed by leaving out_ empty, so that take()
  // has nothing to hand to the next filter.
  bool push(const Packet& packet, bool) override {
    *log_ += tag_;
    if (!consume_) {
      out_.push_back(packet);
      if (duplicate_) out_.push_back(packet);
    }
    return true;
  }
  // Hands out packets in arrival order, one per call, and returns 1 rather than a remaining count.
  // A duplicating filter holds two entries after one push, so the caller has to repeat the call
  // until it gets 0 to drain it.
  int take(Packet* out) override {
    if (out_.empty()) return 0;
    *out = out_.front();
    out_.erase(out_.begin());
    return 1;
  }

 private:
  char tag_;
  std::string* log_;
  bool consume_, duplicate_;
  std::vector<Packet> out_;
};

// take() returns the number of packets queued before the call. With two queued, the first removal
// returns 2 and the second 1; a null output counts without removing.
TEST(PacketIOBase, TakeCountsWithoutRemovingAndLeavesTheOutputAloneWhenEmpty) {
  FakePacketIO io(std::make_shared<FakePacketIOState>());
  Packet p = makePacket(MediaType::Audio, 3, 7.0);
  EXPECT_EQ(io.take(nullptr), 0);
  EXPECT_EQ(io.take(&p), 0);
  // The 7.0 set above acts as a sentinel: had the empty take() written to its output, this value
  // would be gone.
  EXPECT_EQ(p.pts, 7.0);
  io.feed(makePacket(MediaType::Video, 0, 1.0));
  io.feed(makePacket(MediaType::Video, 0, 2.0));
  EXPECT_EQ(io.take(nullptr), 2);
  EXPECT_EQ(io.take(nullptr), 2);
  EXPECT_EQ(io.take(&p), 2);
  EXPECT_EQ(p.pts, 1.0);
  EXPECT_EQ(io.take(&p), 1);
  EXPECT_EQ(p.pts, 2.0);
  EXPECT_EQ(io.take(nullptr), 0);
}

// The duration follows the largest packet time in milliseconds, without the packet's own length:
// pts 1.0 with duration 0.04 gives 1000, not 1040. A line is printed when the stream grows and the
// packet duration is a new maximum. The 0.08 packet at 1.5 s fails the first condition and is not
// remembered either, which is why the last line reads 40=>100 and not 80=>100.
TEST(PacketIOBase, AGrowingStreamExtendsTheDurationAndReportsEachNewLargestPacketDuration) {
  struct Step {
    double pts, duration;
    int64_t durationAfter;
    const char* line;  // the status line printed for this packet, nullptr: none
  };
  struct Case {
    bool audioOrVideo;
    std::vector<Step> steps;
  } cases[] = {
      {true,
       {{1.0, 0.04, 1000, "0 pkt duration: 0.040000,  duration:1000, dy_duration_delta=0=>40, live_eos_timeout=5000"},
        {2.0, 0.04, 2000, nullptr},  // grew, but the largest packet duration is unchanged
        {1.5, 0.08, 2000, nullptr},  // not beyond the largest time: no growth
        {3.0, 0.1, 3000, "0 pkt duration: 0.100000,  duration:3000, dy_duration_delta=40=>100, live_eos_timeout=5000"}}},
      // Without audio and video the grown stream keeps no end-of-stream wait.
      {false,
       {{1.0, 0.04, 1000, "0 pkt duration: 0.040000,  duration:1000, dy_duration_delta=0=>40, live_eos_timeout=0"}}},
  };
  for (const auto& c : cases) {
    FakePacketIO io(std::make_shared<FakePacketIOState>());
    abi::MediaInfo info;
    if (c.audioOrVideo) info.video.resize(1);
    io.setMediaInfo(&info);
    for (const auto& step : c.steps) {
      // Created anew for every step, so the count below covers the line of this one packet and not
      // those of earlier steps.
      test::LogCapture log;
      io.feed(makePacket(MediaType::Video, 0, step.pts, false, step.duration));
      EXPECT_EQ(io.mediaInfo()->duration, step.durationAfter) << step.pts;
      const auto lines = log.containing("pkt duration:");
      // This has to be an ASSERT, because lines[0] is read next and would be out of range on an
      // empty result.
      ASSERT_EQ(lines.size(), step.line ? 1u : 0u) << step.pts;
      if (step.line) {
        EXPECT_NE(lines[0].second.find(step.line), std::string::npos) << lines[0].second;
      }
    }
    // Packets that did not extend the duration are queued like the others.
    EXPECT_EQ(io.take(nullptr), static_cast<int>(c.steps.size()));
  }
}

// A position from 0 up to the filter count is an index from the front. A negative one counts back
// from the end: with three filters, -1 becomes index 2 and gives ABNC, -3 becomes 0. Values before
// the front are clamped to it, and 2147483647 also means the front, not the end.
TEST(PacketIOBase, InstallFilterPositions) {
  struct Case {
    int existing;
    int position;
    std::string order;  // push order with the new filter as 'N'
  } cases[] = {
      {0, -1, "N"},         {3, 2147483647, "NABC"}, {0, 2147483647, "N"}, {3, -1, "ABNC"},
      {3, 0, "NABC"},       {3, 3, "ABCN"},          {3, 1, "ANBC"},       {3, -3, "NABC"},
      {3, -4, "NABC"},  // beyond the front
      {2, -2, "NAB"},
  };
  for (const auto& c : cases) {
    FakePacketIO io(std::make_shared<FakePacketIOState>());
    std::string log;
    // Index i equals the number of filters already installed, so each one is appended and the
    // starting order is A, B, C.
    for (int i = 0; i < c.existing; ++i) io.installFilter(new TagFilter(static_cast<char>('A' + i), &log), i);
    io.installFilter(new TagFilter('N', &log), c.position);
    io.feed(makePacket(MediaType::Video, 0, 0));
    EXPECT_EQ(log, c.order) << c.existing << " @ " << c.position;
    EXPECT_EQ(io.take(nullptr), 1);
  }
}

TEST(PacketIOBase, AConsumingFilterStopsTheChainAndFiltersMayMultiply) {
  FakePacketIO io(std::make_shared<FakePacketIOState>());
  std::string log;
  // The pointer is kept because uninstallFilter() identifies the filter by its address.
  auto* consumer = new TagFilter('C', &log, /*consume=*/true);
  io.installFilter(new TagFilter('D', &log, false, /*duplicate=*/true), 0);
  io.installFilter(consumer, -1);  // before D: C, D
  io.feed(makePacket(MediaType::Video, 0, 0));
  EXPECT_EQ(log, "C");
  EXPECT_EQ(io.take(nullptr), 0);

  io.uninstallFilter(consumer);
  log.clear();
  io.feed(makePacket(MediaType::Video, 0, 1));
  EXPECT_EQ(log, "D");
  EXPECT_EQ(io.take(nullptr), 2);
  // Null removes the remaining filters. The log is not cleared before the next feed, so it stays
  // at "D", and the queue grows by one packet (2 to 3) instead of the two that the duplicating
  // filter would have produced.
  io.uninstallFilter(nullptr);
  io.feed(makePacket(MediaType::Video, 0, 2));
  EXPECT_EQ(log, "D");
  EXPECT_EQ(io.take(nullptr), 3);
}

// Callbacks run in token order, and a false return keeps later ones from being called. The refusal
// closes the object only if the new status carries the end or close bit.
TEST(PacketIOBase, StatusCallbacksStopAtFalseAndEndOrCloseBitThenClosesTheObject) {
  auto state = std::make_shared<FakePacketIOState>();
  FakePacketIO io(state);
  std::vector<std::pair<MediaStatus, MediaStatus>> first;
  int secondCalls = 0;
  bool refuse = false;
  uint64_t t1 = 0, t2 = 0;
  io.onMediaStatusChanged(
      [&](MediaStatus o, MediaStatus n) {
        first.emplace_back(o, n);
        return !refuse;
      },
      &t1);
  io.onMediaStatusChanged(
      [&](MediaStatus, MediaStatus) {
        ++secondCalls;
        return true;
      },
      &t2);
  EXPECT_EQ(t1, 1u);
  EXPECT_EQ(t2, 2u);
  io.changeStatus(MediaStatus::Loading);
  io.changeStatus(MediaStatus::Loading);  // unchanged: nobody is called
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(secondCalls, 1);

  refuse = true;
  io.changeStatus(MediaStatus::Loaded);  // refused, but neither end nor 0x8: no close
  EXPECT_EQ(secondCalls, 1);
  EXPECT_EQ(state->closes, 0);
  // The refusal now meets an end bit, so the object is closed. The second callback is still not
  // reached.
  io.changeStatus(MediaStatus::Loaded | MediaStatus::End);
  EXPECT_EQ(state->closes, 1);
  io.changeStatus(MediaStatus::Closed);
  EXPECT_EQ(state->closes, 2);
  // A refusal does not veto the change: the new status is stored all the same.
  EXPECT_EQ(io.mediaStatus(), MediaStatus::Closed);

  // A null callback with a token removes the callback registered under it, so t1 must still hold
  // the value it was given. With nobody refusing, the End below reaches the second callback and
  // closes nothing.
  io.onMediaStatusChanged(nullptr, &t1);  // remove the refusing one
  io.changeStatus(MediaStatus::End);
  EXPECT_EQ(secondCalls, 2);
  EXPECT_EQ(state->closes, 2);
  // With neither callback nor token, all registrations are dropped, so the next change leaves
  // secondCalls at 2.
  io.onMediaStatusChanged(nullptr, nullptr);
  io.changeStatus(MediaStatus::Loading);
  EXPECT_EQ(secondCalls, 2);
}

// emit() returns true once a handler has accepted the event, and handlers with later tokens are
// then skipped, so "c" never appears.
TEST(PacketIOBase, EventsRunInTokenOrderUntilOneReturnsTrue) {
  FakePacketIO io(std::make_shared<FakePacketIOState>());
  std::string seen;
  uint64_t token = 0;
  // The comma operator appends to the log first and then yields the bool as the handler's result;
  // here false, so the event travels on.
  io.onEvent([&](const abi::MediaEvent& e) { return seen += "a" + e.category, false; }, &token);
  io.onEvent([&](const abi::MediaEvent&) { return seen += "b", true; });
  io.onEvent([&](const abi::MediaEvent&) { return seen += "c", true; });
  abi::MediaEvent e;
  e.category = "x";
  EXPECT_TRUE(io.emit(e));
  EXPECT_EQ(seen, "axb");
  // Removes the first handler alone; the two registered without asking for a token stay, and "b"
  // now comes first.
  io.onEvent(nullptr, &token);
  seen.clear();
  io.emit(e);
  EXPECT_EQ(seen, "b");
}

// Values that describe a particular source (times, sizes, rates, frame counts, codec tag) are
// reset, while the codec name survives. A format holding a comma-separated list is cleared, a
// single name is kept.
TEST(PacketIOBase, SetMediaInfoKeepsTheStreamDescriptionOnly) {
  struct Case {
    const char* format;
    const char* kept;
  } cases[] = {{"mov,mp4,m4a", ""}, {"matroska", "matroska"}, {"", ""}};
  for (const auto& c : cases) {
    FakePacketIO io(std::make_shared<FakePacketIOState>());
    abi::MediaInfo info;
    info.format = c.format;
    info.startTime = 5;
    info.duration = 60000;
    info.bitRate = 1000;
    info.size = 99;
    // Does not match the vectors filled below: the stored count is recomputed from them, 1 video +
    // 2 audio = 3.
    info.streams = 1;
    info.video.resize(1);
    info.video[0].duration = 60000;
    info.video[0].frames = 1500;
    info.video[0].codec.tag = 0x31637661;
    info.video[0].codec.codec = "h264";
    info.audio.resize(2);
    info.audio[1].startTime = 3;
    io.setMediaInfo(&info);
    const abi::MediaInfo* m = io.mediaInfo();
    EXPECT_EQ(m->format, c.kept);
    EXPECT_EQ(m->startTime + m->duration + m->bitRate + m->size, 0);
    EXPECT_EQ(m->streams, 3);
    EXPECT_EQ(m->video[0].codec.codec, "h264");
    EXPECT_EQ(m->video[0].codec.tag, 0u);
    EXPECT_EQ(m->video[0].frames + m->video[0].duration + m->audio[1].startTime, 0);
  }
  FakePacketIO io(std::make_shared<FakePacketIOState>());
  // Null is accepted and leaves an empty description; mediaInfo() still returns a usable pointer.
  io.setMediaInfo(nullptr);
  EXPECT_TRUE(io.mediaInfo()->video.empty());
}

TEST(PacketIORegistry, CreateLooksTheWholeNameUpAndWraps) {
  auto state = std::make_shared<FakePacketIOState>();
  auto io = test::createFake(state);
  ASSERT_TRUE(io);
  EXPECT_STREQ(io->name(), "Fake");
  EXPECT_EQ(PacketIO::create("Fake:x=1"), nullptr);
  EXPECT_EQ(PacketIO::create("NoSuchDemuxer"), nullptr);
  // Registration succeeds because the factory is not run for its result here; create() then passes
  // the factory's null on as null instead of wrapping it.
  EXPECT_TRUE(PacketIO::registerOnce("NullFactory", [] { return static_cast<PacketIO*>(nullptr); }));
  EXPECT_EQ(PacketIO::create("NullFactory"), nullptr);
  const auto& names = PacketIO::registered();
  EXPECT_NE(std::find(names.begin(), names.end(), "Fake"), names.end());
  io.reset();  // the deleter closes the wrapper, which closes the back-end
  EXPECT_EQ(state->closes, 2);
}

// Mode 1 refuses the RTSP and RTP family when the URL contains a dot, mode 2 accepts the very RTSP
// URL that mode 1 refuses, and 0 or a negative mode refuses whatever is asked.
TEST(PacketIORegistry, SupportsIOByMode) {
  struct Case {
    int32_t mode;
    const char* url;
    bool expected;
  } cases[] = {
      {1, "", true},
      {1, "stream", true},
      {1, "rtsp://camera/live", true},  // no '.': the dot test comes first
      {1, "rtsp://10.0.0.1/live", false},
      {1, "rtsps://cam.example/a", false},
      {1, "rtp://239.0.0.1:5004", false},
      {1, "srtp://a.b", false},
      {1, "http://host/a.mp4", true},
      {1, "/videos/a.mkv", true},
      {0, "http://host/a.mp4", false},
      {-3, "", false},
      {2, "rtsp://10.0.0.1/live", true},
  };
  // A reference into the process-wide configuration, so the loop changes what other tests would
  // see until the saved value is put back. The check inside is an EXPECT for that reason: an
  // ASSERT would return on failure and skip the restore.
  auto& mode = globalConfig().packetIOSupportMode;
  const int32_t saved = mode;
  for (const auto& c : cases) {
    mode = c.mode;
    EXPECT_EQ(PacketIO::supportsIO(c.url), c.expected) << c.mode << " " << c.url;
  }
  mode = saved;
}

}  // namespace
}  // namespace zel
