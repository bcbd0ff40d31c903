// FFmpegPacketIO::outputFormats: the muxers of the loaded FFmpeg with the codecs each accepts, corrected
// where FFmpeg's own query is known to under- or over-report.
#include <string_view>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/plugin/ffmpeg_packet_io.h"

namespace ffmpeg {

using zel::abi::MediaFormat;

namespace {

namespace ev = abi::ev;

constexpr int kNoFile = 0x1;  // AVFMT_NOFILE

using NameList = std::initializer_list<const char*>;

// One row of changes, applied to the muxers whose name is in names. The lists follow the codec
// sets of MediaFormat; an empty list changes nothing.
struct Correction {
  NameList names;
  NameList extensions;
  NameList video;
  NameList audio;
  NameList subtitle;
  NameList data;
};

// Codecs these muxers take although avformat_query_codec does not say so.
const Correction kAdditions[] = {
    {{"mpegts"},
     {},
     {"h264", "hevc", "mpeg1video", "mpeg4", "cavs", "avs2", "avs3", "dirac", "vc1"},
     {"aac", "aac_latm", "ac3", "eac3", "dts", "opus", "pcm_bluray", "mp3", "s302m", "truehd"},
     {"dvd_subtitle", "dvb_subtitle", "arib_caption", "hdmv_pgs_subtitle", "hdmv_text_subtitle"},
     {"timed_id3", "smpte_2038", "klv"}},
    {{"dash"},
     {},
     {"vp8", "vp9", "mpeg1video", "mpeg4", "cavs", "avs2", "avs3", "dirac", "vc1"},
     {"vorbis", "opus", "flac"},
     {},
     {}},
    {{"hls"}, {"m3u"}, {"hevc"}, {"aac", "ac3", "eac3", "mp2", "mp3"}, {}, {}},
    {{"ogg", "ogv"}, {}, {"theora", "vp8"}, {"vorbis", "opus", "flac", "speex"}, {}, {}},
    {{"rtp"},
     {},
     {"h263", "h263p", "h264", "hevc", "mpeg1video", "mpeg2video", "mpeg4", "vp8", "mjpeg", "rawvideo", "bitpacked"},
     {"aac", "mp2", "mp3", "opus", "pcm_alaw", "pcm_mulaw", "pcm_u8", "pcm_s8", "pcm_s16le", "pcm_s16be", "pcm_s24be",
      "pcm_u16le", "amr_nb", "amr_wb", "vorbis", "adpcm_g722", "adpcm_g726", "adpcm_g726le", "ilbc", "speex"},
     {},
     {"mpeg2ts"}},
    {{"spdif"}, {}, {}, {"ac3", "eac3", "mp1", "mp2", "mp3", "dts", "aac", "truehd", "mlp"}, {}, {}},
};

// Codecs the query reports that these muxers do not write in practice.
const Correction kRemovals[] = {
    {{"flv"}, {}, {"mpeg4", "h263"}, {}, {}, {}},
    {{"mp4", "mov"}, {}, {}, {"truehd"}, {}, {}},
};

// Picks the set that a descriptor's media type belongs in, as a pointer into f. Null for other
// types, whose codecs describe() then leaves out.
std::set<std::string>* codecSet(MediaFormat& f, int mediaType) {
  if (mediaType == ev::AVMEDIA_TYPE_VIDEO.value()) return &f.videoCodecs;
  if (mediaType == ev::AVMEDIA_TYPE_AUDIO.value()) return &f.audioCodecs;
  if (mediaType == ev::AVMEDIA_TYPE_SUBTITLE.value()) return &f.subtitleCodecs;
  if (mediaType == ev::AVMEDIA_TYPE_DATA.value()) return &f.dataCodecs;
  if (mediaType == ev::AVMEDIA_TYPE_ATTACHMENT.value()) return &f.attachmentCodecs;
  return nullptr;
}

// Adds the comma-separated parts of text to out, dropping empty ones: "ts,,m2t" gives "ts" and
// "m2t". The set absorbs duplicates.
void splitInto(std::set<std::string>& out, std::string_view text) {
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    if (!part.empty()) out.emplace(part);
    // The last part has no comma after it; without this exit, npos + 1 would wrap to 0 and the
    // loop would not end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

// Builds one muxer's entry by asking it about every codec descriptor libavcodec knows. Null names,
// extensions and MIME types are tolerated, as a muxer may lack them.
MediaFormat describe(const avrt::AVOutputFormat* of) {
  MediaFormat f;
  const char* name = AVGET(of, name);
  f.name = name ? name : "";
  if (const char* ext = AVGET(of, extensions)) splitInto(f.extensions, ext);
  if (const char* mime = AVGET(of, mime_type); mime && *mime) f.mimeTypes.emplace(mime);
  for (const avrt::AVCodecDescriptor* d = avrt::avcodec_descriptor_next(nullptr); d;
       d = avrt::avcodec_descriptor_next(d)) {
    // The query answers 1 for yes, 0 for no and a negative error when the muxer cannot tell.
    // Unknown counts as no here, which is why kAdditions is needed.
    if (avrt::avformat_query_codec(of, AVGET(d, id), 0) != 1) continue;
    const char* codec = AVGET(d, name);
    if (std::set<std::string>* set = codecSet(f, AVGET(d, type)); set && codec) set->emplace(codec);
  }
  return f;
}

// Compares whole names, so a row for "mp4" does not touch a muxer whose name merely contains it.
bool named(const MediaFormat& f, NameList names) {
  for (const char* n : names)
    if (f.name == n) return true;
  return false;
}

// Applies both tables to the finished list. Additions run first, so a codec that stood in both
// tables for one muxer would end up removed.
void correct(std::vector<MediaFormat>& list) {
  for (const Correction& row : kAdditions) {
    for (MediaFormat& f : list) {
      if (!named(f, row.names)) continue;
      f.extensions.insert(row.extensions.begin(), row.extensions.end());
      f.videoCodecs.insert(row.video.begin(), row.video.end());
      f.audioCodecs.insert(row.audio.begin(), row.audio.end());
      f.subtitleCodecs.insert(row.subtitle.begin(), row.subtitle.end());
      f.dataCodecs.insert(row.data.begin(), row.data.end());
    }
  }
  // Removal reads the video and audio columns alone; entries in the other columns of kRemovals
  // would have no effect. Erasing a codec that is absent does nothing.
  for (const Correction& row : kRemovals) {
    for (MediaFormat& f : list) {
      if (!named(f, row.names)) continue;
      for (const char* c : row.video) f.videoCodecs.erase(c);
      for (const char* c : row.audio) f.audioCodecs.erase(c);
    }
  }
}

// Collects the muxers in FFmpeg's order but moves those flagged kNoFile behind the rest, so a
// search from the front meets the file formats first. The corrections come last because they look
// muxers up by the names describe() filled in.
std::vector<MediaFormat> buildList() {
  std::vector<MediaFormat> files;
  std::vector<MediaFormat> noFile;
  void* it = nullptr;
  while (const avrt::AVOutputFormat* of = avrt::av_muxer_iterate(&it))
    ((AVGET(of, flags) & kNoFile) ? noFile : files).push_back(describe(of));
  files.insert(files.end(), noFile.begin(), noFile.end());
  correct(files);
  return files;
}

}  // namespace

// The first call pays for the full query of muxers against codecs; later calls return a copy of
// the stored list, which the caller may change freely.
std::vector<MediaFormat> FFmpegPacketIO::outputFormats() {
  static const auto& list = *new std::vector<MediaFormat>(buildList());  // built once, never destroyed
  return list;
}

}  // namespace ffmpeg
