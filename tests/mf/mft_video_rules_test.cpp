// The portable rules of the "MFT" video decoder: open refusals, the size check, extra data, type scores,
// the output subtype, colour and range tables, the aperture and the plane layout of a locked buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mf/mf_names.h"
#include "mf/mft_video_rules.h"
#include "support/log_capture.h"

namespace zel {
namespace {

using P = ColorSpace::Primary;
using T = ColorSpace::Transfer;
using M = ColorSpace::Matrix;
using R = ColorSpace::Range;

// Packs four characters into a FOURCC with the first one in the lowest byte, so "H264" gives
// 0x34363248. The parameter is a reference to an array of five, so a literal of another length
// does not compile.
constexpr uint32_t fcc(const char (&s)[5]) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

// Builds 1080p H.264 parameters in which just the profile and the level vary, so a refusal in the
// table below comes from one of these two or from the rules.
VideoCodecParameters h264(int profile, int level) {
  VideoCodecParameters p;
  p.codec = "h264";
  p.profile = profile;
  p.level = level;
  p.width = 1920;
  p.height = 1080;
  return p;
}

// A row is accepted when acceptedVideoSubtype returns a subtype and refused when it returns null.
// A refusal must also leave its reason in the log, so the two outcomes are checked apart.
TEST(MFTVideoOpen, RefusalsAndTheirLines) {
  struct Case {
    const char* what;
    VideoCodecParameters params;
    VideoOpenRules rules;
    bool accepted;
    const char* line;  // the refusal's log line (part of it)
  };
  // The defaults enforce the profile limit but not the level limit: High 10 is refused with them,
  // while level 5.2 passes even with osMajor 6.
  VideoOpenRules defaults;
  VideoOpenRules ignoreProfile;
  ignoreProfile.ignoreProfile = true;
  VideoOpenRules strictLevel;
  strictLevel.ignoreLevel = false;
  // Copied from strictLevel, so it differs in the system version alone. The level limit needs both
  // conditions: 5.2 is refused here, but passes on system 10 and passes when levels are ignored.
  VideoOpenRules strictLevelWin7 = strictLevel;
  strictLevelWin7.osMajor = 6;
  VideoOpenRules lenientWin7;
  lenientWin7.osMajor = 6;
  VideoOpenRules blacklist;
  // The codec stands second in the list, so a match has to look past the first comma.
  blacklist.blacklist = "vp9,h264";
  VideoCodecParameters unmapped;
  unmapped.codec = "no-such-codec";
  // Constrained baseline is 578, which is above the maximum of 100 named in the refusal and is
  // still accepted, so the profile check cannot be a bare comparison with 100. Level 51 is the
  // last one accepted before system 10, and 52 the first refused.
  const Case cases[] = {
      {"high", h264(100, 41), defaults, true, ""},
      {"high 10", h264(110, 41), defaults, false, "H264 profile is not supported by MFT. Max is High(100)."},
      {"high 10 ignored", h264(110, 41), ignoreProfile, true, ""},
      {"constrained baseline", h264(578, 30), defaults, true, ""},
      {"level 5.2 on 10", h264(100, 52), strictLevel, true, ""},
      {"level 5.2 before 10", h264(100, 52), strictLevelWin7, false, "H264 level is not supported by MFT. Max is 5.1."},
      {"level 5.2 before 10, ignored", h264(100, 52), lenientWin7, true, ""},
      {"level 5.1 before 10", h264(100, 51), strictLevelWin7, true, ""},
      {"blacklisted", h264(100, 41), blacklist, false, "h264 is in blacklist"},
      {"unmapped", unmapped, defaults, false, "codec is not supported: no-such-codec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each row, so a line logged for one row cannot satisfy the next.
    test::LogCapture log;
    const MFGuid* subtype = acceptedVideoSubtype(c.params, c.rules);
    EXPECT_EQ(subtype != nullptr, c.accepted);
    if (!c.accepted) {
      EXPECT_FALSE(log.containing(c.line).empty());
    }
  }
  // Repeats the input of the "high" row, which has to be accepted for this dereference to be
  // valid.
  EXPECT_EQ(nameOf(*acceptedVideoSubtype(h264(100, 41), defaults)), "MFVideoFormat_H264");
}

TEST(MFTVideoOpen, MaximumSizeAndExtraData) {
  // The first pair is the maximum and the second the frame. The limits are inclusive and each
  // dimension is compared by itself: 4097x2160 fails on width and 1920x2305 on height, although
  // both have fewer pixels than 4096x2304.
  EXPECT_TRUE(frameSizeSupported(4096, 2304, 4096, 2304));
  EXPECT_FALSE(frameSizeSupported(4096, 2304, 4097, 2160));
  EXPECT_FALSE(frameSizeSupported(4096, 2304, 1920, 2305));
  // A maximum of 0 means no limit for that dimension. In the next call the width is still bounded
  // by 4096 while a height of 9000 passes.
  EXPECT_TRUE(frameSizeSupported(0, 0, 8192, 8192));
  EXPECT_TRUE(frameSizeSupported(4096, 0, 4096, 9000));

  // The three samples differ in how they begin: avcc with the byte 1, annexB with the four-byte
  // start code 0 0 0 1, and startCode with the three-byte form 0 0 1.
  const std::vector<uint8_t> avcc = {1, 0x64, 0, 0x1f};
  const std::vector<uint8_t> annexB = {0, 0, 0, 1, 0x67};
  const std::vector<uint8_t> startCode = {0, 0, 1, 0xb0};
  // For H.264 the leading bytes decide: data that begins with a start code goes to the user data,
  // while the length-prefixed configuration record does not.
  EXPECT_FALSE(extraDataGoesToUserData("h264", avcc.data(), avcc.size()));
  EXPECT_TRUE(extraDataGoesToUserData("h264", annexB.data(), annexB.size()));
  EXPECT_FALSE(extraDataGoesToUserData("hevc", avcc.data(), avcc.size()));
  EXPECT_FALSE(extraDataGoesToUserData("h265", avcc.data(), avcc.size()));
  EXPECT_TRUE(extraDataGoesToUserData("mpeg4", startCode.data(), startCode.size()));
  // The same buffer cut to two bytes holds just the zeros, so the start code is incomplete. The
  // check has to respect the given size and not read the third byte.
  EXPECT_FALSE(extraDataGoesToUserData("mpeg4", startCode.data(), 2));
  EXPECT_FALSE(extraDataGoesToUserData("mpeg4", avcc.data(), avcc.size()));
  // VC-1 takes the bytes that MPEG-4 refused above, since no start code is asked for; empty data
  // is still refused.
  EXPECT_TRUE(extraDataGoesToUserData("vc1", avcc.data(), avcc.size()));
  EXPECT_FALSE(extraDataGoesToUserData("vc1", nullptr, 0));
}

TEST(MFTVideoTypes, ScoresAndTheOutputSubtypeTable) {
  // A false first argument gives -1 whatever the tags are. Otherwise an exact tag match scores 2,
  // and both a zero tag and a different tag score 1, so "avc1" counts no more than no tag at all.
  EXPECT_EQ(videoInputTypeScore(false, 0, fcc("H264")), -1);
  EXPECT_EQ(videoInputTypeScore(true, 0, fcc("H264")), 1);
  EXPECT_EQ(videoInputTypeScore(true, fcc("H264"), fcc("H264")), 2);
  EXPECT_EQ(videoInputTypeScore(true, fcc("avc1"), fcc("H264")), 1);

  struct Row {
    uint32_t fourcc;
    PixelFormat format;
  };
  // IYUV and I420 are two tags for one layout. YV12 stores V before U, so reporting it as yuv420p
  // would swap the chroma planes; it stays unknown.
  const Row rows[] = {{fcc("IYUV"), PixelFormat::yuv420p}, {fcc("I420"), PixelFormat::yuv420p},
                      {fcc("NV12"), PixelFormat::nv12},    {fcc("P010"), PixelFormat::p010le},
                      {fcc("P016"), PixelFormat::p016le},  {fcc("YUY2"), PixelFormat::yuyv422},
                      {fcc("UYVY"), PixelFormat::uyvy422}, {0x32, PixelFormat::gray},
                      {0x15, PixelFormat::unknown} /* RGB32 */, {fcc("YV12"), PixelFormat::unknown}};
  for (const Row& r : rows) EXPECT_EQ(pixelFormatOfSubtype(r.fourcc), r.format) << std::hex << r.fourcc;

  // The first argument is the format being scored, and an unknown one gets -1. An exact match gets
  // 100. Against yuv420p, nv12 gets 4 for the same chroma subsampling and bit depth, p010le gets 2
  // because its depth differs, and yuyv422 gets 1 because its subsampling differs. Against
  // yuv420p10le the depth agrees again and p010le rises to 4.
  EXPECT_EQ(videoOutputTypeScore(PixelFormat::unknown, PixelFormat::unknown, PixelFormat::yuv420p), -1);
  EXPECT_EQ(videoOutputTypeScore(PixelFormat::yuv420p, PixelFormat::yuv420p, PixelFormat::yuv420p), 100);
  EXPECT_EQ(videoOutputTypeScore(PixelFormat::yuyv422, PixelFormat::unknown, PixelFormat::yuv420p), 1);
  EXPECT_EQ(videoOutputTypeScore(PixelFormat::nv12, PixelFormat::unknown, PixelFormat::yuv420p), 4);
  EXPECT_EQ(videoOutputTypeScore(PixelFormat::p010le, PixelFormat::unknown, PixelFormat::yuv420p), 2);
  EXPECT_EQ(videoOutputTypeScore(PixelFormat::p010le, PixelFormat::unknown, PixelFormat::yuv420p10le), 4);
}

TEST(MFTVideoTypes, ColourTablesAndRange) {
  // Absent attributes leave the default ColorSpace unchanged. The arguments are primaries,
  // transfer, matrix and range, and each is looked up in its own table: 2 means BT.709 as
  // primaries but Limited as range.
  EXPECT_EQ(colorSpaceFromMF({}, {}, {}, {}), ColorSpace{});
  const ColorSpace bt709 = colorSpaceFromMF(2, 5, 1, 2);
  EXPECT_EQ(bt709.primaries, P::BT709);
  EXPECT_EQ(bt709.transfer, T::BT709);
  EXPECT_EQ(bt709.matrix, M::BT709);
  EXPECT_EQ(bt709.range, R::Limited);
  const ColorSpace hdr = colorSpaceFromMF(9, 15, 4, 1);
  EXPECT_EQ(hdr.primaries, P::BT2100);
  EXPECT_EQ(hdr.transfer, T::PQ);
  EXPECT_EQ(hdr.matrix, M::BT2020_NCL);
  EXPECT_EQ(hdr.range, R::Full);
  const ColorSpace other = colorSpaceFromMF(7, 16, 12, 0);
  EXPECT_EQ(other.primaries, P::EBU_3213_E);
  EXPECT_EQ(other.transfer, T::HLG);
  EXPECT_EQ(other.matrix, M::ICTCP);
  EXPECT_EQ(other.range, R::INVALID);
  const ColorSpace outside = colorSpaceFromMF(12, 2, 6, {});  // no table rows: the start values stay
  EXPECT_EQ(outside, ColorSpace{});
  // Zero is a value that is present but names no range, so it gives INVALID. Of the other codes
  // tried, 1 alone is full; 5 counts as limited just like 2.
  EXPECT_EQ(colorRangeFromMF(0), R::INVALID);
  EXPECT_EQ(colorRangeFromMF(1), R::Full);
  EXPECT_EQ(colorRangeFromMF(2), R::Limited);
  EXPECT_EQ(colorRangeFromMF(5), R::Limited);
}

TEST(MFTVideoFrames, ApertureSetsTheFrameSizeWhenItFits) {
  // The size goes in and out through the pointers. 1088 is 1080 rounded up to a multiple of 16,
  // and the aperture cuts the eight extra rows off.
  int w = 1920, h = 1088;
  EXPECT_TRUE(applyAperture(1920, 1080, &w, &h));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  w = 1920, h = 1080;
  test::LogCapture log;
  // An aperture larger than the frame is refused and must leave both sizes as they were, because
  // the caller goes on using them. A zero width is refused as well.
  EXPECT_FALSE(applyAperture(3840, 2160, &w, &h));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  EXPECT_FALSE(applyAperture(0, 1080, &w, &h));
  EXPECT_FALSE(log.containing("does not fit").empty());
}

TEST(MFTVideoFrames, PlaneLayoutIsCheckedAgainstTheLockedLength) {
  PlaneLayout nv12;
  // The luma plane takes 1920 * 1088 = 2088960 bytes, which is also where the chroma plane begins.
  // Chroma has half the rows, 544, but the full pitch, because U and V are interleaved. Together
  // they need exactly the 3133440 bytes passed in.
  ASSERT_TRUE(planeLayoutIn(VideoFormat(PixelFormat::nv12), 1920, 1920, 1088, 1920 * 1088 * 3 / 2, &nv12));
  EXPECT_EQ(nv12.planes, 2);
  EXPECT_EQ(nv12.offset[1], 1920u * 1088);
  EXPECT_EQ(nv12.pitch[1], 1920u);
  EXPECT_EQ(nv12.rows[1], 544);
  EXPECT_EQ(nv12.bytes, 1920u * 1088 * 3 / 2);

  PlaneLayout i420;
  // With three planes the chroma pitch is half of the luma pitch. V begins after 76800 bytes of
  // luma and 160 * 120 = 19200 bytes of U, at 96000.
  ASSERT_TRUE(planeLayoutIn(VideoFormat(PixelFormat::yuv420p), 320, 320, 240, 320 * 240 * 3 / 2, &i420));
  EXPECT_EQ(i420.planes, 3);
  EXPECT_EQ(i420.pitch[1], 160u);
  EXPECT_EQ(i420.offset[2], 320u * 240 + 160u * 120);

  struct Case {
    const char* what;
    size_t pitch;
    size_t length;
    bool fits;
  };
  const size_t full = 1920 * 1088 * 3 / 2;
  // The last row needs its 1920 visible bytes but not its padding. With pitch 2048 the least
  // length is 2048 * 1631 + 1920 = 3342208, which is 128 below the fully padded size, and one byte
  // less is refused. A pitch of 1000 is refused even though the length would hold that many rows,
  // because a row does not fit in it.
  const Case cases[] = {
      {"exact", 1920, full, true},
      {"one row short", 1920, full - 1920, false},
      {"one byte short", 1920, full - 1, false},
      {"padded pitch, last row unpadded", 2048, 2048 * 1088 + 2048 * 543 + 1920, true},
      {"padded pitch, a byte less", 2048, 2048 * 1088 + 2048 * 543 + 1919, false},
      {"pitch under the line", 1000, full, false},
      {"no pitch", 0, full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture log;
    PlaneLayout layout;
    EXPECT_EQ(planeLayoutIn(VideoFormat(PixelFormat::nv12), 1920, c.pitch, 1088, c.length, &layout), c.fits);
    // A layout that fits must log nothing, and a refused one must say why.
    EXPECT_EQ(log.containing("MFT output").empty(), c.fits);
  }
  PlaneLayout none;
  // No rows, no format, and a height of 1 << 24. In the last call the length is SIZE_MAX, so a
  // short buffer cannot be the reason and the height itself has to be refused.
  EXPECT_FALSE(planeLayoutIn(VideoFormat(PixelFormat::nv12), 1920, 1920, 0, full, &none));
  EXPECT_FALSE(planeLayoutIn(VideoFormat(), 1920, 1920, 1088, full, &none));
  EXPECT_FALSE(planeLayoutIn(VideoFormat(PixelFormat::nv12), 1920, 1920, 1 << 24, SIZE_MAX, &none));
}

TEST(MFTVideoFrames, Direct3D11OutputAttributesByDeviceSystemAndOptions) {
  struct Case {
    const char* what;
    int d3d;
    bool pool;
    int major, minor;
    int32_t nthandle, kmt, shared, shaderResource;
    D3D11OutputAttributes want;
  };
  // The numbers after the system version are nthandle, kmt, shared and shader_resource. The
  // attributes apply to Direct3D 11 with a pool on Windows 6.2 or later, and 10.0 shows that the
  // minor number must not be compared by itself. Either handle option turns sharing on even with
  // shared 0, but kmt drops withoutMutex. A shader_resource of 2 counts as on.
  const Case cases[] = {
      {"defaults", 11, true, 10, 0, 0, 0, 1, 1, {true, true, true, true}},
      {"Windows 8", 11, true, 6, 2, 0, 0, 1, 1, {true, true, true, true}},
      {"Windows 7", 11, true, 6, 1, 0, 0, 1, 1, {}},
      {"no pool", 11, false, 10, 0, 0, 0, 1, 1, {}},
      {"Direct3D 12", 12, true, 10, 0, 0, 0, 1, 1, {}},
      {"Direct3D 9", 9, true, 10, 0, 0, 0, 1, 1, {}},
      {"not shared", 11, true, 10, 0, 0, 0, 0, 1, {true, false, false, true}},
      {"nthandle overrides shared 0", 11, true, 10, 0, 1, 0, 0, 0, {true, true, true, false}},
      {"kmt: a keyed mutex", 11, true, 10, 0, 0, 1, 0, 2, {true, true, false, true}},
      {"shader_resource 0", 11, true, 10, 0, 0, 0, 1, 0, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const D3D11OutputAttributes a =
        d3d11OutputAttributes(c.d3d, c.pool, c.major, c.minor, c.nthandle, c.kmt, c.shared, c.shaderResource);
    // Compared field by field, so a failure names the attribute that is wrong.
    EXPECT_EQ(a.apply, c.want.apply);
    EXPECT_EQ(a.shared, c.want.shared);
    EXPECT_EQ(a.withoutMutex, c.want.withoutMutex);
    EXPECT_EQ(a.shaderResource, c.want.shaderResource);
  }
}

}  // namespace
}  // namespace zel
