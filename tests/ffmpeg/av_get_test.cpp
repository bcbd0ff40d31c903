// Structure access by the layout of the release in use, with the release forced by the test hook.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "ffmpeg/glue/av_abi.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"

namespace ffmpeg {
namespace {

using test::FakeObject;
using test::ForcedRelease;

// The position of one member is checked against fixed offsets, then a write is followed through to
// the raw bytes, so that a wrong table entry can't hide behind a matching read.
TEST(AvGet, SwPixFmtLiesAtEachReleasesPositionAndWritesReachIt) {
  const struct {
    int release;
    long offset;
  } cases[] = {{4, 880}, {5, 720}, {6, 712}, {7, 144}, {8, 140}, {9, 140}};
  for (const auto& c : cases) {
    ForcedRelease forced(c.release);
    FakeObject object;
    auto* context = object.as<avrt::AVCodecContext>();
    EXPECT_EQ(object.offsetOf(&AVGET(context, sw_pix_fmt)), c.offset) << "release " << c.release;
    AVGET(context, sw_pix_fmt) = 77;
    // Read from the object's memory without AVGET; reading only through the macro would also pass
    // if both directions used the same wrong address.
    int stored = 0;
    std::memcpy(&stored, object.bytes + c.offset, sizeof stored);
    EXPECT_EQ(stored, 77) << "release " << c.release;
    EXPECT_EQ(static_cast<int>(AVGET(context, sw_pix_fmt)), 77);
  }
}

TEST(AvGet, IndexedMembersAndConstObjects) {
  ForcedRelease forced(7);
  FakeObject object;
  const auto* frame = object.as<const avrt::AVFrame>();
  // AVFrame.buf is an array of 8 pointers at 200 in release 7.
  EXPECT_EQ(object.offsetOf(&AVGET(frame, buf[0])), 200);
  // The index is scaled by the pointer size: 200 + 3 * 8 = 224.
  EXPECT_EQ(object.offsetOf(&AVGET(frame, buf[3])), 200 + 3 * 8);
  // Access through a pointer to a const object must give a const member, so writes to it don't
  // compile.
  static_assert(std::is_const_v<std::remove_reference_t<decltype(AVGET(frame, buf[3]).get())>>);
}

TEST(AvGet, MissingMemberGivesZeroAndLogsOnce) {
  ForcedRelease forced(9);  // release 9 has no AVCodec lists
  FakeObject object;
  // With every byte at 0xff, a null result can only come from the fallback, not from the object.
  std::memset(object.bytes, 0xff, sizeof object.bytes);
  const auto* codec = object.as<const avrt::AVCodec>();
  zel::test::LogCapture log;
  EXPECT_EQ(AVGET(codec, pix_fmts).get(), nullptr);
  EXPECT_EQ(AVGET(codec, pix_fmts).get(), nullptr);
  const auto lines = log.containing("AVGET: member not found in current abi: ");
  // Two reads leave one line, and the text includes the constness of the object's type.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].second.find("AVGET: member not found in current abi: const struct AVCodec.pix_fmts"),
            std::string::npos);
}

TEST(AvGet, WritesToAMissingMemberAreDroppedAndNeverShared) {
  ForcedRelease forced(5);  // pkt_pts is gone from release 5 on
  FakeObject object;
  auto* frame = object.as<avrt::AVFrame>();
  zel::test::LogCapture log;
  // The value goes to a stand-by location instead of the object: the next read gives 0 again and
  // all bytes of the object stay zero.
  AVGET(frame, pkt_pts) = 1234;
  EXPECT_EQ(static_cast<int64_t>(AVGET(frame, pkt_pts)), 0);
  for (unsigned char b : object.bytes) ASSERT_EQ(b, 0);

  // Another thread writing the same missing member never shows through here, nor ours there.
  int64_t seenThere = -1;
  std::thread other([&] {
    AVGET(frame, pkt_pts) = 99;
    seenThere = AVGET(frame, pkt_pts);
  });
  other.join();
  EXPECT_EQ(seenThere, 0);
  const auto lines = log.containing("AVGET: member not found in current abi: struct AVFrame.pkt_pts");
  // Three accesses here and two threads still make a single line, so the once-only rule holds
  // across threads.
  EXPECT_EQ(lines.size(), 1u);
}

TEST(AvGet, ReleaseOutsideTheKnownOnesIsAMissingMember) {
  ForcedRelease forced(10);
  FakeObject object;
  auto* stream = object.as<avrt::AVStream>();
  zel::test::LogCapture log;
  // Release 10 has no column in the layout tables, so even a member found in neighbouring releases
  // reads as null.
  EXPECT_EQ(AVGET(stream, codecpar).get(), nullptr);
  EXPECT_EQ(log.containing("AVGET: member not found in current abi: struct AVStream.codecpar").size(), 1u);
}

TEST(AvGet, OlderMinorsLackMembersTheirReleaseGainedLater) {
  // Both pointers view the same zeroed bytes, which works because nothing below may write to them.
  FakeObject object;
  auto* frame = object.as<avrt::AVFrame>();
  auto* parameters = object.as<avrt::AVCodecParameters>();
  {
    // The second argument sets the library's minor version, which decides whether a member added
    // during the release's lifetime is present.
    ForcedRelease forced(5, avrt::packVersion(57, 28, 100));  // 5.1
    EXPECT_EQ(object.offsetOf(&AVGET(frame, ch_layout)), 448);
  }
  {
    ForcedRelease forced(6, avrt::packVersion(58, 29, 100));  // 6.1
    EXPECT_EQ(object.offsetOf(&AVGET(parameters, nb_coded_side_data)), 184);
  }
  zel::test::LogCapture log;
  {
    ForcedRelease forced(5, avrt::packVersion(57, 17, 100));  // 5.0 has no ch_layout yet
    // get() yields a reference to a whole structure here, so even a write to one of its fields
    // must be dropped, and the next access must find it zero.
    AVGET(frame, ch_layout).get().nb_channels = 6;
    EXPECT_EQ(AVGET(frame, ch_layout).get().nb_channels, 0);
  }
  {
    ForcedRelease forced(6, avrt::packVersion(58, 2, 100));  // 6.0 keeps no coded side data
    EXPECT_EQ(static_cast<int>(AVGET(parameters, nb_coded_side_data)), 0);
  }
  // Checks both missing members together: neither access may have touched the shared object.
  for (unsigned char b : object.bytes) ASSERT_EQ(b, 0);
  EXPECT_EQ(log.containing("AVGET: member not found in current abi: struct AVFrame.ch_layout").size(), 1u);
  EXPECT_EQ(log.containing("struct AVCodecParameters.nb_coded_side_data").size(), 1u);
}

// The family is a type, so the member's position is settled at compile time, unlike AVGET, which
// looks at the release in force.
template <typename Family>
int64_t readPts(const avrt::AVFrame* frame) {
  return AVGET_V(Family, frame, pts);
}

TEST(AvGet, FamiliesPickTheInstanceOfTheRelease) {
  const struct {
    int release;
    // Each number is the first release of the chosen family. Release 6 shares the frame layout of
    // 5 and gives 5; release 11, beyond the known ones, falls to the newest family, 8 for frames.
    int frame, stream, sideData;
  } cases[] = {{4, 4, 4, 4}, {5, 5, 5, 5}, {6, 5, 5, 5}, {7, 7, 7, 5}, {8, 8, 7, 5}, {9, 8, 7, 5}, {11, 8, 7, 5}};
  for (const auto& c : cases) {
    ForcedRelease forced(c.release);
    EXPECT_EQ(abi::withFrameFamily([](auto f) { return decltype(f)::first; }), c.frame) << c.release;
    EXPECT_EQ(abi::withStreamFamily([](auto f) { return decltype(f)::first; }), c.stream) << c.release;
    EXPECT_EQ(abi::withSideDataFamily([](auto f) { return decltype(f)::first; }), c.sideData) << c.release;
  }
  // A routine compiled per family reads the member where that release keeps it.
  for (int release = 4; release <= 9; ++release) {
    ForcedRelease forced(release);
    FakeObject object;
    auto* frame = object.as<avrt::AVFrame>();
    // Written through the run-time lookup and read through the compiled one, so both must agree on
    // the position.
    AVGET(frame, pts) = 4242 + release;
    const int64_t read = abi::withFrameFamily([frame](auto f) { return readPts<decltype(f)>(frame); });
    EXPECT_EQ(read, 4242 + release) << release;
  }
}

TEST(AvGet, FrameTimestampPrefersBestEffortThenPts) {
  const struct {
    int release;
    // A best-effort time of zero or below counts as unset: 0 gives way to pts 30 and -5 to 32. In
    // release 4 pkt_pts comes in between, so 0, 20, 30 gives 20, unless it is AV_NOPTS_VALUE.
    int64_t bestEffort, pktPts, pts, expected;
  } cases[] = {
      {5, 40, 0, 30, 40},
      {5, 0, 0, 30, 30},
      {7, avrt::AV_NOPTS_VALUE, 0, 31, 31},
      {4, 0, 20, 30, 20},
      {4, 0, avrt::AV_NOPTS_VALUE, 30, 30},
      {4, 41, 20, 30, 41},
      {9, -5, 0, 32, 32},
  };
  for (const auto& c : cases) {
    ForcedRelease forced(c.release);
    FakeObject object;
    auto* frame = object.as<avrt::AVFrame>();
    AVGET(frame, best_effort_timestamp) = c.bestEffort;
    AVGET(frame, pts) = c.pts;
    // Release 4 is the only one with this member; elsewhere the write would be dropped and logged.
    if (c.release == 4) AVGET(frame, pkt_pts) = c.pktPts;
    EXPECT_EQ(*frame_timestamp(frame), c.expected) << c.release << " " << c.bestEffort << " " << c.pktPts;
  }
}

TEST(AvGet, ChannelAccessorsFollowTheMembersOfEachRelease) {
  FakeObject object;
  auto* frame = object.as<avrt::AVFrame>();
  auto* context = object.as<avrt::AVCodecContext>();
  auto* parameters = object.as<avrt::AVCodecParameters>();
  for (int release = 4; release <= 9; ++release) {
    ForcedRelease forced(release);
    // Frames and codec contexts use ch_layout from 6, codec parameters from 7 (6 still fills the old pair).
    if (release < 6) {
      // The accessors return pointers into the object, so addresses are compared and no values
      // need to be set.
      EXPECT_EQ(audio_channel_mask(frame), &AVGET(frame, channel_layout).get()) << release;
      EXPECT_EQ(audio_channels(context), &AVGET(context, channels).get()) << release;
    } else {
      EXPECT_EQ(audio_channel_mask(frame), &AVGET(frame, ch_layout).get().u.mask) << release;
      EXPECT_EQ(audio_channels(context), &AVGET(context, ch_layout).get().nb_channels) << release;
    }
    if (release < 7) {
      EXPECT_EQ(audio_channel_mask(parameters), &AVGET(parameters, channel_layout).get()) << release;
    } else {
      EXPECT_EQ(audio_channels(parameters), &AVGET(parameters, ch_layout).get().nb_channels) << release;
    }
  }
  uint64_t* release8Mask;
  {
    ForcedRelease forced(8);
    // Kept as a plain address in the shared object, so it can be compared after another release is
    // forced.
    release8Mask = audio_channel_mask(context);
  }
  // This differs from AVGET, which treats an unknown release as lacking the member.
  ForcedRelease forced(12);  // unknown releases use release 8's layout
  EXPECT_EQ(audio_channel_mask(context), release8Mask);
}

TEST(AvEnums, ValuesThatMoveBetweenReleasesAreMappedByName) {
  namespace ev = abi::ev;
  const struct {
    const abi::EnumValue& value;
    // Indexed by release - 4; kAbsent marks releases in which the name no longer exists.
    int32_t perRelease[6];
  } cases[] = {
      {ev::AV_PIX_FMT_YUV420P16LE, {47, 45, 45, 45, 45, 45}},
      {ev::AV_PIX_FMT_YUV440P10LE, {154, 152, 152, 151, 151, 151}},
      {ev::AV_FRAME_DATA_S12M_TIMECODE, {18, 16, 16, 16, 16, 16}},
      {ev::AV_PKT_DATA_NB, {31, 32, 32, 38, 41, 43}},
      {ev::AV_PIX_FMT_XVMC, {153, 151, 151, abi::kAbsent, abi::kAbsent, abi::kAbsent}},
  };
  for (const auto& c : cases)
    for (int release = 4; release <= 9; ++release) {
      ForcedRelease forced(release);
      // A value can move in either direction or vanish: AV_PIX_FMT_XVMC is 153 in release 4, 151
      // in 5 and 6, and absent from 7 on.
      EXPECT_EQ(c.value.value(), c.perRelease[release - 4]) << c.value.name << " in " << release;
    }
  const abi::EnumValue* byName = abi::enumByName(ev::kAVPixelFormatValues, "AV_PIX_FMT_YUV420P16LE");
  ASSERT_EQ(byName, &ev::AV_PIX_FMT_YUV420P16LE);
  // The release is passed in, so no forcing is needed: 47 in release 4 and 45 in release 5 must
  // lead to the same entry.
  EXPECT_EQ(abi::enumByValue(ev::kAVPixelFormatValues, 47, 4), byName);
  EXPECT_EQ(abi::enumByValue(ev::kAVPixelFormatValues, 45, 5), byName);
  EXPECT_EQ(abi::enumByName(ev::kAVPixelFormatValues, "AV_PIX_FMT_NO_SUCH"), nullptr);
}

}  // namespace
}  // namespace ffmpeg
