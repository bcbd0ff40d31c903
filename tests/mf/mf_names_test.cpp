// The codec table, the GUID names and their fallback texts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mf/mf_guid_names.h"
#include "mf/mf_names.h"

namespace zel {
namespace {

// Checks the lookups around media GUIDs: codec_for turns a codec name, media type and tag into a
// subtype, nameOf and guidText turn a GUID into text, and fourccOf takes the 32-bit code back out.
// Codec results are compared through their nameOf text, so a wrong name row can fail the codec
// test as well. The GUIDs are either built from a code on a fixed base or written out whole. The
// tests share nothing but constants and can run in any order.
constexpr MFGuid kH264 = fourccGuid(fourccCode("H264"));
constexpr MFGuid kUnknown{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// Puts the value in the first field, like a fourcc GUID, but with 0x0CEA in the second. That one
// field is what makes fourccOf return 0 for these.
constexpr MFGuid iec61937(uint32_t value) {
  return MFGuid{value, 0x0CEA, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

TEST(MFCodecTable, NameMediaTypeAndTagGiveTheSubtype) {
  struct Case {
    const char* codec;
    abi::MediaType type;
    const char* tag;  // four characters, or null for no tag
    const char* expected;  // nameOf the result; null for no subtype
  };
  // Rows with the name "x" can succeed through the tag alone, and several tags lead to the same
  // 'dvsd' subtype, upper case included. An unrecognised tag such as "dvh1" gives nothing by
  // itself. Without a tag, both name and media type must match: "aac" is found as audio but not as
  // video.
  const Case cases[] = {
      {"h264", abi::MediaType::Video, nullptr, "MFVideoFormat_H264"},
      {"h264", abi::MediaType::Video, "dvsd", "'dvsd'"},  // the tag decides first
      {"aac", abi::MediaType::Video, nullptr, nullptr},
      {"aac", abi::MediaType::Audio, nullptr, "MFAudioFormat_AAC"},
      {"aac_latm", abi::MediaType::Audio, nullptr, "MFAudioFormat_AAC"},
      {"theora", abi::MediaType::Audio, nullptr, "'theo'"},
      {"theora", abi::MediaType::Video, nullptr, nullptr},
      {"H264", abi::MediaType::Video, nullptr, nullptr},  // names are exact
      {"h264", abi::MediaType::Subtitle, nullptr, nullptr},
      {"opus", abi::MediaType::Subtitle, "dvhd", "'dvhd'"},
      {"", abi::MediaType::Unknown, "dvsl", "'dvsl'"},
      {"x", abi::MediaType::Video, "dv  ", "'dvsd'"},
      {"x", abi::MediaType::Video, "dvc ", "'dvsd'"},
      {"x", abi::MediaType::Video, "DVSD", "'dvsd'"},
      {"x", abi::MediaType::Video, "dvcp", "'dvsd'"},
      {"x", abi::MediaType::Video, "dvh1", nullptr},
      {"mjpeg", abi::MediaType::Video, nullptr, "'MJPG'"},
      {"dvvideo", abi::MediaType::Video, nullptr, "'dvc '"},
      {"wmav1", abi::MediaType::Audio, nullptr, "0x00000160"},
      {"wmav2", abi::MediaType::Audio, nullptr, "MFAudioFormat_WMAudioV8"},
      {"ac3", abi::MediaType::Audio, nullptr, "MFAudioFormat_Dolby_AC3"},
      {"eac3", abi::MediaType::Audio, nullptr, "MFAudioFormat_Dolby_DDPlus"},
      {"dts", abi::MediaType::Audio, nullptr, "MFAudioFormat_DTS_HD"},
      {"mp2", abi::MediaType::Audio, nullptr, "MFAudioFormat_MPEG"},
      {"mpeg2video", abi::MediaType::Video, nullptr, "MFVideoFormat_MPEG2"},
      {"vc1", abi::MediaType::Video, nullptr, "MFVideoFormat_WVC1"},
      {"av1", abi::MediaType::Video, nullptr, "MFVideoFormat_AV1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " tag " + (c.tag ? c.tag : "none"));
    uint32_t tag = 0;
    // fourccCode takes an array of four characters and a terminator, so the pointer is cast back
    // to that shape. Every tag in the table must therefore be exactly four characters, padded with
    // spaces as in "dv  ". A tag of 0 stands for none.
    if (c.tag) tag = fourccCode(*reinterpret_cast<const char(*)[5]>(c.tag));
    const MFGuid* subtype = codec_for(c.codec, c.type, tag);
    if (!c.expected) {
      EXPECT_EQ(subtype, nullptr);
    } else {
      // Must be fatal, since the next line dereferences the pointer.
      ASSERT_NE(subtype, nullptr);
      EXPECT_EQ(nameOf(*subtype), c.expected);
    }
  }
}

TEST(MFCodecTable, EveryNameOfBothTablesHasASubtype) {
  // "theora" belongs here although it is a video codec: codec_for finds it under Audio, and the
  // test above expects null for Video.
  const char* audio[] = {"ac3",  "eac3", "aac",    "aac_latm", "amr_nb", "amr_wb",      "dts",
                         "mp3",  "mp2",  "mp1",    "wmavoice", "wmav1",  "wmav2",       "wmapro",
                         "wmalossless", "flac", "alac", "opus", "theora", "vorbis"};
  const char* video[] = {"h264",  "hevc", "vp8",  "vp9",  "mjpeg", "mpeg2", "mpeg2video", "mpeg4",
                         "msmpeg4v3", "wmv1", "wmv2", "wmv3", "vc1", "av1", "dvvideo"};
  // A row whose GUID was left zeroed would still give a non-null pointer, so the value is checked
  // as well.
  const MFGuid zero{};
  for (const char* name : audio) {
    const MFGuid* g = codec_for(name, abi::MediaType::Audio, 0);
    ASSERT_NE(g, nullptr) << name;
    EXPECT_FALSE(*g == zero) << name;
  }
  for (const char* name : video) {
    const MFGuid* g = codec_for(name, abi::MediaType::Video, 0);
    ASSERT_NE(g, nullptr) << name;
    EXPECT_FALSE(*g == zero) << name;
  }
}

TEST(MFGuidNames, NamesTagsIecRowsAndBracedForm) {
  struct Case {
    MFGuid guid;
    const char* text;
  };
  // A named GUID wins over any generated text. Otherwise a code on the fourcc base prints as a
  // quoted tag if its characters allow it, as 'MJPG' does, or as eight lower-case hex digits, as
  // 0x00ab0000 does. Everything else gets the braced form, including IEC value 7, which shares its
  // base with named rows but has none itself.
  const Case cases[] = {
      {kH264, "MFVideoFormat_H264"},
      {fourccGuid(fourccCode("MJPG")), "'MJPG'"},
      {fourccGuid(0x0160), "0x00000160"},
      {fourccGuid(0x0001), "MFAudioFormat_PCM"},
      {fourccGuid(0x00FF), "MEDIASUBTYPE_RAW_AAC1"},
      {fourccGuid(0x1610), "MFAudioFormat_AAC"},  // named beats the tag text
      {fourccGuid(0x2000), "MEDIASUBTYPE_DVM"},
      {fourccGuid(0x2001), "MEDIASUBTYPE_DTS2"},
      {fourccGuid(0x00AB0000), "0x00ab0000"},
      {iec61937(3), "KSDATAFORMAT_SUBTYPE_IEC61937_MPEG1"},
      {iec61937(4), "KSDATAFORMAT_SUBTYPE_IEC61937_MPEG3"},
      {iec61937(5), "KSDATAFORMAT_SUBTYPE_IEC61937_MPEG2"},
      {iec61937(6), "KSDATAFORMAT_SUBTYPE_IEC61937_AAC"},
      {iec61937(10), "KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL_PLUS"},
      {iec61937(11), "KSDATAFORMAT_SUBTYPE_IEC61937_DTS_HD"},
      {iec61937(266), "KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL_PLUS_ATMOS"},
      {iec61937(267), "KSDATAFORMAT_SUBTYPE_IEC61937_DTSX_E1"},
      {iec61937(7), "{00000007-0cea-0010-8000-00aa00389b71}"},
      {kUnknown, "{12345678-9abc-def0-0123-456789abcdef}"},
      {MFGuid{}, "{00000000-0000-0000-0000-000000000000}"},
      {{0x3AECB0CC, 0x035B, 0x4BCC, {0x81, 0x85, 0x2B, 0x8D, 0x55, 0x1E, 0xF3, 0xAF}},
       "MFT_ENUM_HARDWARE_VENDOR_ID_Attribute"},
      {{0x1652C33D, 0xD6B2, 0x4012, {0xB8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xA3, 0x7D}}, "MF_MT_FRAME_SIZE"},
      {{0x1B81BE68, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}}, "PROFILE_H264"},
      {{0x6B8E40F4, 0x8D2C, 0x4CED, {0xAD, 0x91, 0x59, 0x60, 0xE4, 0x5B, 0x44, 0x33}}, "MFSubtitleFormat_VobSub"},
      {{0xDC2F8496, 0x15C4, 0x407A, {0xB6, 0xF0, 0x1B, 0x66, 0xAB, 0x5F, 0xBF, 0x53}},
       "MFT_DECODER_FINAL_VIDEO_RESOLUTION_HINT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nameOf(c.guid), c.text);
  }
  // guidText bypasses the names that nameOf prefers: H264 comes out as its tag, and 0x1610 gives a
  // different name from the MFAudioFormat_AAC expected above.
  EXPECT_EQ(guidText(kH264), "'H264'");
  EXPECT_EQ(guidText(fourccGuid(0x1610)), "MEDIASUBTYPE_MPEG_HEAAC");
}

TEST(MFGuidNames, FourccOfOnlyOnTheFourccBase) {
  EXPECT_EQ(fourccOf(kH264), fourccCode("H264"));
  // The code need not be printable; any value on the base is returned as it is.
  EXPECT_EQ(fourccOf(fourccGuid(0x1610)), 0x1610u);
  // Zero is the answer for a GUID that is not on the base.
  EXPECT_EQ(fourccOf(iec61937(6)), 0u);
  EXPECT_EQ(fourccOf(kUnknown), 0u);
  MFGuid almost = kH264;
  // Flips one bit of the last byte, 0x71 to 0x70, to show that the whole base is compared and not
  // just its first fields.
  almost.data4[7] ^= 1;
  EXPECT_EQ(fourccOf(almost), 0u);
}

TEST(MFGuidNames, EachGuidAndEachNameOnceAndEveryGuidFindsItsName) {
  std::set<std::string> names;
  for (const GuidName& entry : guidNames()) {
    // insert reports false for a name already seen. With the names distinct, two rows sharing a
    // GUID would also fail the next check, because nameOf can return just one of their names.
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_EQ(nameOf(entry.guid), entry.name);
  }
  EXPECT_EQ(guidNameCount(), guidNames().size());
  // The row count is pinned, so adding or removing a table row means changing this number too.
  EXPECT_EQ(guidNameCount(), 264u);
}

}  // namespace
}  // namespace zel
