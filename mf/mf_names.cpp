#include "mf/mf_names.h"

#include <map>
#include <string_view>
#include <unordered_map>

#include "core/format_string.h"
#include "mf/mf_guid_names.h"

namespace zel {

namespace {

// A GUID of the name list by its SDK name; the codec tables name their subtypes this way.
MFGuid named(const char* name) {
  for (const GuidName& entry : guidNames()) {
    if (std::string_view(entry.name) == name) return entry.guid;
  }
  return {};  // a name missing from the list; the codec tests catch it
}

using CodecTable = std::map<std::string, MFGuid>;

const CodecTable& audioCodecs() {
  static const CodecTable table{
      {"ac3", named("MFAudioFormat_Dolby_AC3")},
      {"eac3", named("MFAudioFormat_Dolby_DDPlus")},
      {"aac", named("MFAudioFormat_AAC")},
      {"aac_latm", named("MFAudioFormat_AAC")},
      {"amr_nb", named("MFAudioFormat_AMR_NB")},
      {"amr_wb", named("MFAudioFormat_AMR_WB")},
      {"dts", named("MFAudioFormat_DTS_HD")},
      {"mp3", named("MFAudioFormat_MP3")},
      {"mp2", named("MFAudioFormat_MPEG")},
      {"mp1", named("MFAudioFormat_MPEG")},
      {"wmavoice", named("MFAudioFormat_MSP1")},
      {"wmav1", fourccGuid(0x0160)},
      {"wmav2", named("MFAudioFormat_WMAudioV8")},
      {"wmapro", named("MFAudioFormat_WMAudioV9")},
      {"wmalossless", named("MFAudioFormat_WMAudio_Lossless")},
      {"flac", named("MFAudioFormat_FLAC")},
      {"alac", named("MFAudioFormat_ALAC")},
      {"opus", named("MFAudioFormat_Opus")},
      {"theora", fourccGuid(fourccCode("theo"))},
      {"vorbis", named("MFAudioFormat_Vorbis")},
  };
  return table;
}

const CodecTable& videoCodecs() {
  static const CodecTable table{
      {"h264", named("MFVideoFormat_H264")},
      {"hevc", named("MFVideoFormat_HEVC")},
      {"vp8", named("MFVideoFormat_VP80")},
      {"vp9", named("MFVideoFormat_VP90")},
      {"mjpeg", fourccGuid(fourccCode("MJPG"))},
      {"mpeg2", named("MFVideoFormat_MPEG2")},
      {"mpeg2video", named("MFVideoFormat_MPEG2")},
      {"mpeg4", named("MFVideoFormat_MP4V")},
      {"msmpeg4v3", named("MFVideoFormat_MP43")},
      {"wmv1", named("MFVideoFormat_WMV1")},
      {"wmv2", named("MFVideoFormat_WMV2")},
      {"wmv3", named("MFVideoFormat_WMV3")},
      {"vc1", named("MFVideoFormat_WVC1")},
      {"av1", named("MFVideoFormat_AV1")},
      {"dvvideo", fourccGuid(fourccCode("dvc "))},
  };
  return table;
}

// DV content is told by its tag, whatever the codec name says.
const MFGuid* dvSubtypeForTag(uint32_t tag) {
  static const MFGuid dvsd = fourccGuid(fourccCode("dvsd"));
  static const MFGuid dvhd = fourccGuid(fourccCode("dvhd"));
  static const MFGuid dvsl = fourccGuid(fourccCode("dvsl"));
  if (tag == fourccCode("dv  ") || tag == fourccCode("dvc ") || tag == fourccCode("DVSD") || tag == fourccCode("dvsd") ||
      tag == fourccCode("dvcp"))
    return &dvsd;
  if (tag == fourccCode("dvhd")) return &dvhd;
  if (tag == fourccCode("dvsl")) return &dvsl;
  return nullptr;
}

using NameTable = std::unordered_map<MFGuid, const char*, MFGuidHash>;

const NameTable& nameTable() {
  static const NameTable* table = [] {
    auto* t = new NameTable;
    for (const GuidName& entry : guidNames()) t->emplace(entry.guid, entry.name);
    return t;
  }();
  return *table;
}

bool hasBaseTail(const MFGuid& g, uint16_t data2) {
  const MFGuid base = fourccGuid(0);
  if (g.data2 != data2 || g.data3 != base.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (g.data4[i] != base.data4[i]) return false;
  }
  return true;
}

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
  if (const MFGuid* dv = dvSubtypeForTag(codecTag)) return dv;
  const CodecTable* table = type == abi::MediaType::Video   ? &videoCodecs()
                            : type == abi::MediaType::Audio ? &audioCodecs()
                                                            : nullptr;
  if (!table) return nullptr;
  const auto it = table->find(codec);
  return it == table->end() ? nullptr : &it->second;
}

uint32_t fourccOf(const MFGuid& guid) { return hasBaseTail(guid, 0x0000) ? guid.data1 : 0; }

std::string nameOf(const MFGuid& guid) {
  const NameTable& table = nameTable();
  const auto it = table.find(guid);
  return it == table.end() ? guidText(guid) : std::string(it->second);
}

std::string guidText(const MFGuid& guid) {
  if (const uint32_t code = fourccOf(guid)) {
    const char c[4] = {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8 & 0xFF),
                       static_cast<char>(code >> 16 & 0xFF), static_cast<char>(code >> 24 & 0xFF)};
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
