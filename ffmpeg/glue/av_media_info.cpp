/*
 * Walks an opened FFmpeg container and builds the library's description of it. toMediaInfo reads
 * the container fields, chapters, tags and programs first, then hands each non-null stream to
 * readStream, which picks a record type by media type. Audio, video and subtitle records share
 * readRecord, so they get their times and tags by the same path, with video adding its side data
 * and picture through a callback. Times pass through toMs, and parseDurationTag supplies a
 * duration when a stream has none of its own.
 */
#include "ffmpeg/glue/av_media_info.h"

#include <cctype>
#include <iostream>

#include "core/format_string.h"
#include "core/mem_buffer.h"
#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_codec_parameters.h"
#include "ffmpeg/glue/av_glue.h"
#include "ffmpeg/glue/av_side_data.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::MediaInfo;
using zel::abi::MetadataMap;

constexpr int kIgnoreSuffix = 2;  // AV_DICT_IGNORE_SUFFIX
constexpr avrt::AVRational kMilliseconds{1, 1000};

// An unset time and a zero denominator both become 0, so callers cannot tell "unknown" from a real
// zero. For example, 180000 ticks of 1/90000 give 2000 ms.
int64_t toMs(int64_t t, avrt::AVRational timeBase) {
  if (t == avrt::AV_NOPTS_VALUE || timeBase.den == 0) return 0;
  return avrt::av_rescale_q(t, timeBase, kMilliseconds);
}

// Every entry; a key seen twice keeps its first value.
void readMetadata(MetadataMap& out, const avrt::AVDictionary* dict) {
  const avrt::AVDictionaryEntry* e = nullptr;
  // An empty key with the ignore-suffix flag matches every entry, and passing the previous entry
  // back moves the search on.
  while ((e = avrt::av_dict_get(dict, "", e, kIgnoreSuffix))) {
    const char* key = AVGET(e, key);
    const char* value = AVGET(e, value);
    if (key) out.emplace(key, value ? value : "");
  }
}

// With flags 0 the whole key must match, so "title" does not find "title-eng". The returned text
// belongs to the dictionary.
const char* entryValue(const avrt::AVDictionary* dict, const char* key, int flags = 0) {
  const avrt::AVDictionaryEntry* e = avrt::av_dict_get(dict, key, nullptr, flags);
  return e ? AVGET(e, value).get() : nullptr;
}

// The denominator must not be 0; callers test it first.
float rate(avrt::AVRational r) { return static_cast<float>(static_cast<double>(r.num) / r.den); }

// The measured average is preferred and r_frame_rate is only the fallback; 0 means neither is
// known. A ratio of 30000/1001 gives about 29.97.
float frameRate(const avrt::AVStream* st) {
  const avrt::AVRational avg = AVGET(st, avg_frame_rate);
  if (avg.num != 0 && avg.den != 0) return rate(avg);
  const avrt::AVRational real = AVGET(st, r_frame_rate);
  if (real.num != 0 && real.den != 0) return rate(real);
  return 0;
}

// Index, times (from a DURATION tag when the stream has none), frame count and metadata.
template <typename Record>
void readStreamHead(Record& out, const avrt::AVStream* st) {
  out.index = AVGET(st, index);
  const avrt::AVRational tb = AVGET(st, time_base);
  out.startTime = toMs(AVGET(st, start_time), tb);
  out.duration = toMs(AVGET(st, duration), tb);
  const avrt::AVDictionary* metadata = AVGET(st, metadata);
  // toMs gives 0 for a missing duration, so 0 is what triggers the tag lookup. A tag that does not
  // parse gives -1 and leaves the 0 in place.
  if (out.duration == 0) {
    // Matroska writes per-stream durations as tags (DURATION, DURATION-eng, ...).
    const avrt::AVDictionaryEntry* e = avrt::av_dict_get(metadata, "DURATION", nullptr, kIgnoreSuffix);
    if (e && AVGET(e, value).get()) {
      const int64_t ms = parseDurationTag(AVGET(e, value).get());
      if (ms >= 0) out.duration = ms;
    }
  }
  // This has to follow the tag lookup, because a negative start is judged against the final
  // duration.
  checkStartTime(&out.startTime, out.duration);
  out.frames = AVGET(st, nb_frames);
}

// From release 7 on, stream side data is read from the codec parameters; before that it is read
// from the stream itself.
void readVideoSideData(zel::abi::VideoStreamInfo& out, const avrt::AVStream* st) {
  if (avrt::version() >= 7) {
    const avrt::AVCodecParameters* par = AVGET(st, codecpar);
    readStreamSideData(&out, AVGET(par, coded_side_data), AVGET(par, nb_coded_side_data));
  } else {
    readStreamSideData(&out, AVGET(st, side_data), AVGET(st, nb_side_data));
  }
}

// The head, what `extra` adds before the codec parameters, the codec parameters and the metadata.
template <typename Record, typename Extra>
Record readRecord(const avrt::AVStream* st, avrt::AVCodecParameters* par, Extra&& extra) {
  Record s;
  readStreamHead(s, st);
  extra(s);
  toCodecParameters(s.codec, par);
  readMetadata(s.metadata, AVGET(st, metadata));
  return s;
}

void readStream(MediaInfo& info, avrt::AVStream* st) {
  avrt::AVCodecParameters* par = AVGET(st, codecpar);
  if (!par) return;
  const int type = AVGET(par, codec_type);
  const auto nothing = [](auto&) {};
  if (type == abi::ev::AVMEDIA_TYPE_AUDIO.value()) {
    info.audio.push_back(readRecord<zel::abi::AudioStreamInfo>(st, par, nothing));
    // Set after the record is built, so the stream's rate replaces whatever the codec parameters
    // gave, even when it is 0.
    info.audio.back().codec.frameRate = frameRate(st);
  } else if (type == abi::ev::AVMEDIA_TYPE_VIDEO.value()) {
    info.video.push_back(readRecord<zel::abi::VideoStreamInfo>(st, par, [st](zel::abi::VideoStreamInfo& s) {
      readVideoSideData(s, st);
      readAttachedPicture(&s, st);
      // The stream's ratio first; the codec parameters' own one, when set, wins.
      const avrt::AVRational sar = AVGET(st, sample_aspect_ratio);
      if (sar.num > 0 && sar.den > 0) s.codec.par = rate(sar);
    }));
    info.video.back().codec.frameRate = frameRate(st);
  } else if (type == abi::ev::AVMEDIA_TYPE_SUBTITLE.value()) {
    info.subtitle.push_back(readRecord<zel::abi::SubtitleStreamInfo>(st, par, nothing));
  } else if (type == abi::ev::AVMEDIA_TYPE_ATTACHMENT.value()) {
    zel::abi::AttachmentInfo a;
    const avrt::AVDictionary* metadata = AVGET(st, metadata);
    // The name and bytes are read only when a mimetype tag exists; without one the attachment is
    // still listed, with those members at their defaults.
    if (const char* mime = entryValue(metadata, "mimetype")) {
      a.mimeType = mime;
      if (const char* file = entryValue(metadata, "filename")) a.name = file;
      const uint8_t* extra = AVGET(par, extradata);
      const int size = AVGET(par, extradata_size);
      if (extra && size > 0) a.data = std::make_shared<zel::MemBuffer>(size, extra);
    }
    info.attachments.push_back(std::move(a));
  } else {
    // Other stream types are only logged, so info.streams can be larger than the number of
    // records. A record's own index says which stream it came from.
    const char* typeName = avrt::av_get_media_type_string(type);
    const avrt::AVCodecDescriptor* d = avrt::avcodec_descriptor_get(AVGET(par, codec_id));
    const char* codec = d ? AVGET(d, name).get() : nullptr;
    std::clog << zel::abi::LogLevel::Info
              << zel::formatString("Unsupported stream type: %s, codec: %s", typeName ? typeName : "unknown",
                                   codec ? codec : "unknown")
              << std::endl;
  }
}

}  // namespace

// Reads three colon-separated numbers, then an optional fraction. For "01:02:03.456000000" the
// fields are 1, 2 and 3, which make 3723 seconds, and the fraction gives 456 ms.
int64_t parseDurationTag(const std::string& text) {
  size_t at = 0;
  int64_t fields[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ':') return -1;
      ++at;
    }
    const size_t first = at;
    // Twelve digits per field keep the final arithmetic inside int64: 999999999999 hours are about
    // 3.6e18 ms, below the limit of about 9.2e18.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - first < 12)
      fields[i] = fields[i] * 10 + (text[at++] - '0');
    // A field needs at least one digit, so "1::2" is rejected.
    if (at == first) return -1;
  }
  // The fraction's digits are a decimal fraction of a second: its first three give the ms.
  int64_t ms = 0;
  if (at < text.size()) {
    ++at;  // the separator
    int digits = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // Digits after the third are read past but dropped, not rounded: ".4569" gives 456.
      if (digits < 3) ms = ms * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    // Short fractions are scaled up to milliseconds: ".5" is read as 5 and becomes 50, then 500.
    for (int d = digits; d < 3; ++d) ms *= 10;
  }
  return ((fields[0] * 60 + fields[1]) * 60 + fields[2]) * 1000 + ms;
}

void toMediaInfo(MediaInfo& info, avrt::AVFormatContext* ctx) {
  if (!ctx) return;
  const avrt::AVInputFormat* in = AVGET(ctx, iformat);
  const avrt::AVOutputFormat* out = AVGET(ctx, oformat);
  // A context opened for reading has an input format and one for writing an output format; with
  // neither, the name is empty.
  const char* format = in ? AVGET(in, name).get() : out ? AVGET(out, name).get() : nullptr;
  info.format = format ? format : "";
  info.streams = static_cast<int32_t>(AVGET(ctx, nb_streams).get());
  const avrt::AVRational microseconds{1, 1000000};
  // Container times have no time base member of their own; FFmpeg keeps them in microseconds, so
  // 5000000 becomes 5000 ms.
  info.startTime = toMs(AVGET(ctx, start_time), microseconds);
  info.duration = toMs(AVGET(ctx, duration), microseconds);
  info.bitRate = AVGET(ctx, bit_rate);

  avrt::AVChapter** chapters = AVGET(ctx, chapters);
  const unsigned chapterCount = AVGET(ctx, nb_chapters);
  for (unsigned i = 0; chapters && i < chapterCount; ++i) {
    const avrt::AVChapter* c = chapters[i];
    zel::abi::ChapterInfo chapter;
    const avrt::AVRational tb = AVGET(c, time_base);
    chapter.startTime = toMs(AVGET(c, start), tb);
    chapter.endTime = toMs(AVGET(c, end), tb);
    if (const char* title = entryValue(AVGET(c, metadata), "title")) chapter.title = title;
    info.chapters.push_back(std::move(chapter));
  }
  readMetadata(info.metadata, AVGET(ctx, metadata));

  avrt::AVProgram** programs = AVGET(ctx, programs);
  const unsigned programCount = AVGET(ctx, nb_programs);
  for (unsigned i = 0; programs && i < programCount; ++i) {
    const avrt::AVProgram* p = programs[i];
    zel::abi::ProgramInfo program;
    program.id = AVGET(p, id);
    const unsigned* indexes = AVGET(p, stream_index);
    const unsigned count = AVGET(p, nb_stream_indexes);
    // The program's ids are positions in the container's stream array, the same numbering as a
    // stream record's index.
    for (unsigned k = 0; indexes && k < count; ++k) program.streamIds.push_back(static_cast<int32_t>(indexes[k]));
    readMetadata(program.metadata, AVGET(p, metadata));
    info.programs.push_back(std::move(program));
  }

  avrt::AVStream** streams = AVGET(ctx, streams);
  for (int32_t i = 0; streams && i < info.streams; ++i)
    if (streams[i]) readStream(info, streams[i]);
}

}  // namespace ffmpeg
