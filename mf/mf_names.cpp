/*
 * Maps codec names and DV tags to Media Foundation subtypes, and subtype GUIDs back to text. The
 * codec tables take most of their values from the GUID name list through guidNamed, the rest from
 * a FourCC or tag number. In the other direction nameOf looks in a hash table built from the same
 * list and falls back on guidText, which works the text out from the GUID's own fields. The tables
 * are built on first use and then only read, so the pointers that codec_for returns stay valid.
 */
#include "mf/mf_names.h"

#include <map>
#include <string_view>
#include <unordered_map>

#include "core/format_string.h"
#include "mf/mf_guid_names.h"

namespace zel {

// A linear scan that compares characters, not addresses; name must not be null. The codec tables
// call it only while they are built, so each entry pays for the scan once.
MFGuid guidNamed(const char* name) {
  for (const GuidName& entry : guidNames()) {
    if (std::string_view(entry.name) == name) return entry.guid;
  }
  return {};  // a name missing from the list; the codec tests catch it
}

namespace {


using CodecTable = std::map<std::string, MFGuid>;

// Several names may share a subtype: mp1 and mp2 both give MFAudioFormat_MPEG. A name that
// guidNamed does not find still makes an entry, holding the zero GUID, and codec_for then returns
// a non-null pointer to it.
const CodecTable& audioCodecs() {
  static const CodecTable table{
      {"ac3", guidNamed("MFAudioFormat_Dolby_AC3")},
      {"eac3", guidNamed("MFAudioFormat_Dolby_DDPlus")},
      {"aac", guidNamed("MFAudioFormat_AAC")},
      {"aac_latm", guidNamed("MFAudioFormat_AAC")},
      {"amr_nb", guidNamed("MFAudioFormat_AMR_NB")},
      {"amr_wb", guidNamed("MFAudioFormat_AMR_WB")},
      {"dts", guidNamed("MFAudioFormat_DTS_HD")},
      {"mp3", guidNamed("MFAudioFormat_MP3")},
      {"mp2", guidNamed("MFAudioFormat_MPEG")},
      {"mp1", guidNamed("MFAudioFormat_MPEG")},
      {"wmavoice", guidNamed("MFAudioFormat_MSP1")},
      {"wmav1", fourccGuid(0x0160)},
      {"wmav2", guidNamed("MFAudioFormat_WMAudioV8")},
      {"wmapro", guidNamed("MFAudioFormat_WMAudioV9")},
      {"wmalossless", guidNamed("MFAudioFormat_WMAudio_Lossless")},
      {"flac", guidNamed("MFAudioFormat_FLAC")},
      {"alac", guidNamed("MFAudioFormat_ALAC")},
      {"opus", guidNamed("MFAudioFormat_Opus")},
      {"theora", fourccGuid(fourccCode("theo"))},
      {"vorbis", guidNamed("MFAudioFormat_Vorbis")},
  };
  return table;
}

// The keys are compared exactly, case included. The dvvideo entry is reached only when
// dvSubtypeForTag did not know the stream's tag.
const CodecTable& videoCodecs() {
  static const CodecTable table{
      {"h264", guidNamed("MFVideoFormat_H264")},
      {"hevc", guidNamed("MFVideoFormat_HEVC")},
      {"vp8", guidNamed("MFVideoFormat_VP80")},
      {"vp9", guidNamed("MFVideoFormat_VP90")},
      {"mjpeg", fourccGuid(fourccCode("MJPG"))},
      {"mpeg2", guidNamed("MFVideoFormat_MPEG2")},
      {"mpeg2video", guidNamed("MFVideoFormat_MPEG2")},
      {"mpeg4", guidNamed("MFVideoFormat_MP4V")},
      {"msmpeg4v3", guidNamed("MFVideoFormat_MP43")},
      {"wmv1", guidNamed("MFVideoFormat_WMV1")},
      {"wmv2", guidNamed("MFVideoFormat_WMV2")},
      {"wmv3", guidNamed("MFVideoFormat_WMV3")},
      {"vc1", guidNamed("MFVideoFormat_WVC1")},
      {"av1", guidNamed("MFVideoFormat_AV1")},
      {"dvvideo", fourccGuid(fourccCode("dvc "))},
  };
  return table;
}

// DV content is told by its tag, whatever the codec name says.
const MFGuid* dvSubtypeForTag(uint32_t tag) {
  // Static, because the function returns their addresses.
  static const MFGuid dvsd = fourccGuid(fourccCode("dvsd"));
  static const MFGuid dvhd = fourccGuid(fourccCode("dvhd"));
  static const MFGuid dvsl = fourccGuid(fourccCode("dvsl"));
  // The comparison is case-sensitive, which is why DVSD and dvsd are both listed.
  if (tag == fourccCode("dv  ") || tag == fourccCode("dvc ") || tag == fourccCode("DVSD") || tag == fourccCode("dvsd") ||
      tag == fourccCode("dvcp"))
    return &dvsd;
  if (tag == fourccCode("dvhd")) return &dvhd;
  if (tag == fourccCode("dvsl")) return &dvsl;
  return nullptr;
}

using NameTable = std::unordered_map<MFGuid, const char*, MFGuidHash>;

const NameTable& nameTable() {
  // Allocated once and never deleted, so a destructor that runs at process exit can still look up
  // a name.
  static const NameTable* table = [] {
    auto* t = new NameTable;
    // emplace keeps the first name when a GUID is listed twice. Only the name pointers are stored,
    // so the strings must live as long as the table.
    for (const GuidName& entry : guidNames()) t->emplace(entry.guid, entry.name);
    return t;
  }();
  return *table;
}

// Compares everything but data1, which carries the code. The data2 argument picks the family:
// 0x0000 for FourCCs and format tags, 0x0CEA for the IEC 61937 subtypes.
bool hasBaseTail(const MFGuid& g, uint16_t data2) {
  const MFGuid base = fourccGuid(0);
  if (g.data2 != data2 || g.data3 != base.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (g.data4[i] != base.data4[i]) return false;
  }
  return true;
}

// The cases are decimal, while a GUID prints data1 in hexadecimal: 266 appears there as 0000010a.
// For null, guidText goes on to the braced form.
const char* iec61937Name(uint32_t value) {
  switch (value) {
    case 3: return "KSDATAFORMAT_SUBTYPE_IEC61937_MPEG1";
    case 4: return "KSDATAFORMAT_SUBTYPE_IEC61937_MPEG3";
    case 5: return "KSDATAFORMAT_SUBTYPE_IEC61937_MPEG2";
    case 6: return "KSDATAFORMAT_SUBTYPE_IEC61937_AAC";
    case 10: return "KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL_PLUS";
    case 11: return "KSDATAFORMAT_SUBTYPE_IEC61937_DTS_HD";
    case 266: return "KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL_PLUS_ATMOS";
    case 267: return "KSDATAFORMAT_SUBTYPE_IEC61937_DTSX_E1";
    default: return nullptr;
  }
}

// Asked only for codes with at least one zero byte; guidText has already returned the others as
// four characters.
const char* formatTagName(uint32_t tag) {
  switch (tag) {
    case 0x00FF: return "MEDIASUBTYPE_RAW_AAC1";
    case 0x1610: return "MEDIASUBTYPE_MPEG_HEAAC";
    case 0x2000: return "MEDIASUBTYPE_DVM";
    case 0x2001: return "MEDIASUBTYPE_DTS2";
    default: return nullptr;
  }
}

}  // namespace

const MFGuid* codec_for(const std::string& codec, abi::MediaType type, uint32_t codecTag) {
  // The tag is tested before the media type, so a DV tag gives a DV subtype even for Audio.
  // MFTAudioDecoder passes 0 for this reason.
  if (const MFGuid* dv = dvSubtypeForTag(codecTag)) return dv;
  const CodecTable* table = type == abi::MediaType::Video   ? &videoCodecs()
                            : type == abi::MediaType::Audio ? &audioCodecs()
                                                            : nullptr;
  if (!table) return nullptr;
  const auto it = table->find(codec);
  return it == table->end() ? nullptr : &it->second;
}

// 0 also stands for "not on this base", so guidText prints a base GUID whose data1 is 0 in braces.
uint32_t fourccOf(const MFGuid& guid) { return hasBaseTail(guid, 0x0000) ? guid.data1 : 0; }

std::string nameOf(const MFGuid& guid) {
  const NameTable& table = nameTable();
  const auto it = table.find(guid);
  return it == table.end() ? guidText(guid) : std::string(it->second);
}

std::string guidText(const MFGuid& guid) {
  if (const uint32_t code = fourccOf(guid)) {
    // The first character is in the lowest byte: 0x34363248 gives 48 32 36 34, which is 'H264'.
    const char c[4] = {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8 & 0xFF),
                       static_cast<char>(code >> 16 & 0xFF), static_cast<char>(code >> 24 & 0xFF)};
    // The length is passed because c has no terminator. A tag such as 0x1610 has zero high bytes
    // and goes on to formatTagName; 0x0160 is not named there and prints as 0x00000160.
    if (c[0] && c[1] && c[2] && c[3]) return "'" + std::string(c, 4) + "'";
    if (const char* name = formatTagName(code)) return name;
    return formatString("0x%08x", code);
  }
  if (hasBaseTail(guid, 0x0CEA)) {
    if (const char* name = iec61937Name(guid.data1)) return name;
  }
  return formatString("{%8.8x-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x}", guid.data1, guid.data2, guid.data3,
                      guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                      guid.data4[6], guid.data4[7]);
}

size_t guidNameCount() { return nameTable().size(); }

}  // namespace zel
