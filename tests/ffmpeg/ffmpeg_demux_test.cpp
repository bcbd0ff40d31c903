// The FFmpeg demuxer on clips made at test time: the MediaInfo against ffprobe's description of the same
// file, packets by stream and time, opening by URL and from memory, seeking, pausing and the options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "core/format_string.h"
#include "ffmpeg/glue/av_media_info.h"
#include "ffmpeg/plugin/ffmpeg_packet_io.h"
#include "support/log_capture.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/ffmpeg/media_fixtures.h"
#include "zel/global_option.h"
#include "zel/media_io.h"
#include "zel/packet_io.h"

namespace ffmpeg::test {
namespace {

using zel::abi::MediaInfo;
using zel::abi::MediaType;
using zel::abi::Packet;
using zel::abi::PacketIO;
using zel::abi::SeekFlag;

// Both checks return from the function they stand in, so the macro belongs at the top of a test
// body and not in a helper or as the sole body of an if. A missing FFmpeg skips the test, while
// clips that could not be made fail it.
#define ZEL_REQUIRE_FIXTURES()                                                                 \
  if (!ffmpegInstalled()) GTEST_SKIP() << "no FFmpeg in this build's test environment";       \
  ASSERT_TRUE(MediaFixtures::get().ok()) << "the ffmpeg tool could not make the clips"

// The URL carries the address and byte count of the string, not its contents: 20 bytes at 0x1000
// become "mem:0x1000 20". The string must therefore stay alive and unchanged for as long as
// anything reads from the URL.
std::string memoryUrl(const std::string& bytes) {
  return zel::formatString("mem:0x%llx %lld",
                           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes.data())),
                           static_cast<long long>(bytes.size()));
}

// Null stands for a plugin that could not be created as well as for a failed open, so callers
// assert on the pointer before they use it.
PacketIO::Ptr openDemuxer(const std::string& url) {
  PacketIO::Ptr io = PacketIO::create("FFmpeg");
  if (!io) return io;
  io->setMedia(url);
  if (!io->open()) io.reset();
  return io;
}

// Reads up to limit packets (markers included), in order.
std::vector<Packet> readPackets(PacketIO& io, size_t limit = SIZE_MAX) {
  std::vector<Packet> out;
  while (out.size() < limit && io.read()) {
    // One read may make several packets ready or none, so take runs until it has nothing more to
    // give before the next read.
    Packet p;
    while (out.size() < limit && io.take(&p) > 0) out.push_back(std::move(p));
  }
  // Packets still queued when read reports its end are collected here, or the last ones would be
  // lost. If limit stopped the loop above, this one takes nothing, so a later call can go on from
  // there.
  Packet p;
  while (out.size() < limit && io.take(&p) > 0) out.push_back(std::move(p));
  return out;
}

// ffprobe gives seconds as decimal text and MediaInfo holds whole milliseconds. Rounding to the
// nearest keeps a value such as 1.5006 s at 1501 instead of cutting it to 1500.
int64_t secondsMs(const Json& j) { return std::llround(j.asNumber() * 1000.0); }

// Turns ffprobe's fraction into a rate: "30000/1001" gives about 29.97. Text without a slash, and
// a zero on either side as in "0/0", give 0, which the caller takes as no rate known.
float rateOf(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return 0;
  const double num = std::strtod(text.c_str(), nullptr), den = std::strtod(text.c_str() + slash + 1, nullptr);
  return num != 0 && den != 0 ? static_cast<float>(num / den) : 0;
}

// Serves the video, audio and subtitle records alike, as it needs only startTime and duration in
// milliseconds. A value that ffprobe does not report is not checked. Index and codec were already
// compared by nextRecord.
template <typename Record>
void expectStreamHead(const Record& s, const Json& st, const std::string& where) {
  // A negative start time is left out of the comparison, here and for the whole file in
  // expectMatchesProbe.
  if (st.has("start_time") && st["start_time"].asNumber() >= 0) {
    EXPECT_NEAR(s.startTime, secondsMs(st["start_time"]), 1) << where;
  }
  // FFmpeg 4.0's mov demuxer gives a timed-text track the file's duration, where the 5.1 tool gives the
  // track's own (1.5 s against 2 s here): its figure is checked only on the tool's release.
  const bool durationOfThisRelease =
      !(installedRelease() == 4 && st.has("codec_type") && st["codec_type"].text == "subtitle");
  if (st.has("duration") && durationOfThisRelease) {
    EXPECT_NEAR(s.duration, secondsMs(st["duration"]), 1) << where;
  } else if (st["tags"].has("DURATION")) {
    // Without a usable duration field the stream's DURATION tag is the reference. It goes through
    // the project's own parser, so the match must be exact, with no millisecond of tolerance.
    EXPECT_EQ(s.duration, parseDurationTag(st["tags"]["DURATION"].text)) << where;
  }
}

// The next record of a stream list for ffprobe's stream st, with its index and codec checked; null past
// the list's end.
template <typename Records>
const typename Records::value_type* nextRecord(const Records& list, size_t& used, const Json& st,
                                               const std::string& where) {
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the test below keeps the index inside the list. The caller must check for null.
  EXPECT_LT(used, list.size()) << where;
  if (used >= list.size()) return nullptr;
  // The cursor moves on even when the index or codec then differs, so one wrong record does not
  // shift the pairing of those after it.
  const auto* s = &list[used++];
  EXPECT_EQ(s->index, static_cast<int>(st["index"].asNumber())) << where;
  EXPECT_EQ(s->codec.codec, st["codec_name"].text) << where;
  return s;
}

// Compares the container first, then chapters and programs, then the streams one by one. A failed
// ASSERT ends only this function; the calling test goes on to its packet checks.
void expectMatchesProbe(const MediaInfo& info, const Json& probe, const std::string& name) {
  const Json& format = probe["format"];
  EXPECT_EQ(info.format, format["format_name"].text) << name;
  EXPECT_EQ(info.streams, static_cast<int32_t>(format["nb_streams"].asNumber())) << name;
  EXPECT_NEAR(info.duration, secondsMs(format["duration"]), 1) << name;
  if (format["start_time"].asNumber() >= 0) {
    EXPECT_NEAR(info.startTime, secondsMs(format["start_time"]), 1) << name;
  }
  EXPECT_EQ(info.bitRate, static_cast<int64_t>(format["bit_rate"].asNumber())) << name;
  if (format["tags"].has("title")) {
    EXPECT_EQ(info.metadata.at("title"), format["tags"]["title"].text) << name;
  }

  const auto& chapters = probe["chapters"].items;
  // The sizes must agree before the loop, because it indexes info.chapters by ffprobe's count. The
  // same holds for the programs below.
  ASSERT_EQ(info.chapters.size(), chapters.size()) << name;
  for (size_t i = 0; i < chapters.size(); ++i) {
    EXPECT_NEAR(info.chapters[i].startTime, secondsMs(chapters[i]["start_time"]), 1) << name;
    EXPECT_NEAR(info.chapters[i].endTime, secondsMs(chapters[i]["end_time"]), 1) << name;
    EXPECT_EQ(info.chapters[i].title, chapters[i]["tags"]["title"].text) << name;
  }
  const auto& programs = probe["programs"].items;
  ASSERT_EQ(info.programs.size(), programs.size()) << name;
  for (size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(info.programs[i].id, static_cast<int32_t>(programs[i]["program_id"].asNumber())) << name;
    std::vector<int32_t> ids;
    for (const Json& s : programs[i]["streams"].items) ids.push_back(static_cast<int32_t>(s["index"].asNumber()));
    EXPECT_EQ(info.programs[i].streamIds, ids) << name;
    // Only the tags that ffprobe lists are looked up, so additional metadata in our record is
    // accepted.
    for (const auto& [key, value] : programs[i]["tags"].members) {
      ASSERT_TRUE(info.programs[i].metadata.count(key)) << name << " " << key;
      EXPECT_EQ(info.programs[i].metadata.at(key), value.text) << name;
    }
  }

  // ffprobe lists the streams of mixed types in one array, while MediaInfo has one list per type.
  // Each cursor counts the records used of its list: for video, audio, audio the third stream is
  // compared with info.audio[1].
  size_t audio = 0, video = 0, subtitle = 0, attachments = 0;
  for (const Json& st : probe["streams"].items) {
    const std::string type = st["codec_type"].text;
    const int index = static_cast<int>(st["index"].asNumber());
    const std::string where = name + " stream " + std::to_string(index);
    if (type == "video") {
      const auto* found = nextRecord(info.video, video, st, where);
      ASSERT_TRUE(found);
      const auto& s = *found;
      EXPECT_EQ(s.codec.width, st["width"].asNumber()) << where;
      EXPECT_EQ(s.codec.height, st["height"].asNumber()) << where;
      // A cover image appears as a video stream with one attached picture. It has no meaningful
      // rate or timeline, so its picture size is compared with the source image and the timing
      // checks are skipped.
      const bool cover = st["disposition"]["attached_pic"].asNumber() == 1;
      EXPECT_EQ(s.attachedPicture, cover) << where;
      if (cover) {
        ASSERT_TRUE(s.picture) << where;
        EXPECT_EQ(s.picture->size(), readFile(MediaFixtures::get().path("cover.jpg")).size()) << where;
      } else {
        const float avg = rateOf(st["avg_frame_rate"].text);
        // The average rate is preferred, and r_frame_rate stands in when the average is "0/0".
        EXPECT_FLOAT_EQ(s.codec.frameRate, avg != 0 ? avg : rateOf(st["r_frame_rate"].text)) << where;
        if (st.has("nb_frames")) {
          EXPECT_EQ(s.frames, st["nb_frames"].asNumber()) << where;
        }
        expectStreamHead(s, st, where);
      }
    } else if (type == "audio") {
      const auto* s = nextRecord(info.audio, audio, st, where);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->codec.sampleRate, st["sample_rate"].asNumber()) << where;
      EXPECT_EQ(s->codec.channels, st["channels"].asNumber()) << where;
      expectStreamHead(*s, st, where);
    } else if (type == "subtitle") {
      const auto* s = nextRecord(info.subtitle, subtitle, st, where);
      ASSERT_TRUE(s);
      expectStreamHead(*s, st, where);
    } else if (type == "attachment") {
      ASSERT_LT(attachments, info.attachments.size()) << where;
      const auto& a = info.attachments[attachments++];
      EXPECT_EQ(a.name, st["tags"]["filename"].text) << where;
      EXPECT_EQ(a.mimeType, st["tags"]["mimetype"].text) << where;
      ASSERT_TRUE(a.data) << where;
      // The attachment's name doubles as the name of the fixture file it was made from, so the
      // sizes of both can be compared.
      EXPECT_EQ(a.data->size(), readFile(MediaFixtures::get().path(a.name)).size()) << where;
    }
  }
  // With the cursors at the list sizes, no record is left over that ffprobe did not mention. The
  // loop alone would not notice an extra one.
  EXPECT_EQ(info.video.size(), video) << name;
  EXPECT_EQ(info.audio.size(), audio) << name;
  EXPECT_EQ(info.subtitle.size(), subtitle) << name;
  EXPECT_EQ(info.attachments.size(), attachments) << name;
}

// Every packet's stream exists and has the packet's type; per stream the count is ffprobe's, times
// lie inside the stream and a cover stream ends with its end marker.
void expectPacketsMatchProbe(const std::vector<Packet>& packets, const MediaInfo& info, const Json& probe,
                             const std::string& name) {
  std::map<int, MediaType> types;
  for (const auto& s : info.video) types[s.index] = MediaType::Video;
  for (const auto& s : info.audio) types[s.index] = MediaType::Audio;
  for (const auto& s : info.subtitle) types[s.index] = MediaType::Subtitle;
  // Data streams are taken from ffprobe's list. Attachments are left out of the map on purpose, so
  // a packet that claims to come from one fails below.
  for (const Json& st : probe["streams"].items)
    if (st["codec_type"].text == "data") types[static_cast<int>(st["index"].asNumber())] = MediaType::Data;
  std::map<int, int64_t> counts, ends;
  std::map<int, double> largest;
  for (const Packet& p : packets) {
    // This lookup comes before types[...], which would insert an entry for an unknown stream and
    // hide the error.
    ASSERT_TRUE(types.count(p.streamIndex)) << name << " stream " << p.streamIndex;
    EXPECT_EQ(p.type, types[p.streamIndex]) << name;
    // An end marker is counted apart and skips the checks on buffer and times, which are for real
    // packets. Counted as a packet, it would also upset the comparison with ffprobe's number.
    if (p.isEnd()) {
      ++ends[p.streamIndex];
      continue;
    }
    ++counts[p.streamIndex];
    ASSERT_TRUE(p.buffer && p.buffer->size() > 0) << name;
    ASSERT_FALSE(std::isnan(p.dts)) << name;
    // With the arguments in this order, a NaN pts compares false and leaves the largest time as it
    // was.
    largest[p.streamIndex] = std::max(largest[p.streamIndex], p.pts);
  }
  for (const Json& st : probe["streams"].items) {
    const int index = static_cast<int>(st["index"].asNumber());
    if (st["codec_type"].text == "attachment") continue;
    const std::string where = name + " stream " + std::to_string(index);
    EXPECT_EQ(counts[index], static_cast<int64_t>(st["nb_read_packets"].asNumber())) << where;
    const bool cover = st["disposition"]["attached_pic"].asNumber() == 1;
    EXPECT_EQ(ends[index], cover ? 1 : 0) << where;
    const bool timeline = st["codec_type"].text == "video" || st["codec_type"].text == "audio";
    if (timeline && !cover && probe["format"].has("duration")) {
      // Packet times are in seconds and include the file's start time. For a start of 1.4 and a
      // duration of 2, the end is 3.4, so the largest pts must lie above 2.9 and at most at 3.45.
      const double end = probe["format"]["start_time"].asNumber() + probe["format"]["duration"].asNumber();
      EXPECT_LE(largest[index], end + 0.05) << where;
      EXPECT_GT(largest[index], end - 0.5) << where;  // the packets reach the end of the clip
    }
  }
}

TEST(FFmpegDemux, EveryClipMatchesFFprobeByUrlAndFromMemory) {
  ZEL_REQUIRE_FIXTURES();
  for (const auto& clip : MediaFixtures::get().clips()) {
    const Json probed = probe(clip.path);
    ASSERT_EQ(probed.kind, Json::Object) << clip.name;
    const std::string bytes = readFile(clip.path);
    // The bytes are declared outside this loop, so they outlive the demuxer that reads them
    // through the memory URL.
    for (const std::string& url : {clip.path, memoryUrl(bytes)}) {
      const std::string where = clip.name + (url == clip.path ? " by url" : " from memory");
      PacketIO::Ptr io = openDemuxer(url);
      ASSERT_TRUE(io) << where;
      MediaInfo info = *io->mediaInfo();
      expectMatchesProbe(info, probed, where);
      expectPacketsMatchProbe(readPackets(*io), info, probed, where);
    }
  }
}

// The digits after the point are a decimal fraction, not a count of milliseconds: ".5" is 500 ms
// and ".05" is 50 ms. Digits past the third are cut, not rounded, so 00:01:00.999999 gives 60999.
// Text that is not in the full three-part form gives -1.
TEST(FFmpegDemux, DurationTagsCountTheFractionByItsDigits) {
  const struct {
    const char* text;
    int64_t ms;
  } cases[] = {{"00:00:10.5", 10500},         {"01:02:03.456000000", 3723456}, {"00:00:02.000000000", 2000},
               {"00:00:10.05", 10050},        {"00:00:07", 7000},              {"10:00", -1},
               {"", -1},                      {"ab:cd:ef", -1},                {"00:01:00.999999", 60999}};
  for (const auto& c : cases) EXPECT_EQ(parseDurationTag(c.text), c.ms) << c.text;
}

TEST(FFmpegDemux, SeeksFromStartPastTheEndAndBackward) {
  ZEL_REQUIRE_FIXTURES();
  PacketIO::Ptr io = openDemuxer(MediaFixtures::get().path("clip.ts"));
  ASSERT_TRUE(io);
  const MediaInfo info = *io->mediaInfo();
  ASSERT_GT(info.duration, 1500);
  zel::test::LogCapture log;
  // Past the end: clamped to the end, searched backward; the result is a packet time inside the media.
  const int64_t atEnd = io->seek(info.duration + 5000, SeekFlag::FromStart);
  EXPECT_FALSE(log.containing("is out of media time range").empty());
  EXPECT_GE(atEnd, info.startTime);
  EXPECT_LE(atEnd, info.startTime + info.duration);
  // The result must lie in the last second of the media, so a seek that fell back to the start
  // would not pass.
  EXPECT_GT(atEnd, info.startTime + info.duration - 1000);
  // Backward to 0.5 s after the start: the key frame at or before it (one every 0.4 s).
  const int64_t back = io->seek(500, SeekFlag::FromStart);
  EXPECT_LE(back, info.startTime + 500 + 40);
  EXPECT_GE(back, info.startTime);
  const auto after = readPackets(*io, 8);
  ASSERT_FALSE(after.empty());
  // Reading must go on from the new position: the earlier seek left the demuxer near the end,
  // beyond this bound. pts is in seconds, the record in milliseconds.
  for (const Packet& p : after) EXPECT_LT(p.pts * 1000, info.startTime + 1200) << p.pts;
}

TEST(FFmpegDemux, PauseOnASourceThatCannotPauseKeepsReading) {
  ZEL_REQUIRE_FIXTURES();
  PacketIO::Ptr io = openDemuxer(MediaFixtures::get().path("clip.mp4"));
  ASSERT_TRUE(io);
  // A file refuses av_read_pause: the demuxer does not take itself for paused and reads on.
  io->pause(true);
  EXPECT_EQ(readPackets(*io, 5).size(), 5u);
  // Ending a pause that never took hold must do no harm either; the next five packets still
  // arrive.
  io->pause(false);
  EXPECT_EQ(readPackets(*io, 5).size(), 5u);
}

// Three sources set the same options. probesize is 100000 as a property, 64 globally and 500000 in
// the URL, and the URL wins. fpsprobesize is 2 as a property and 3 globally, and the global value
// wins.
TEST(FFmpegDemux, UrlOptionsOverrideTheGlobalOptionWhichOverridesProperties) {
  ZEL_REQUIRE_FIXTURES();
  zel::abi::SetGlobalOption("avformat", std::string("probesize=64:analyzeduration=0:fpsprobesize=3"));
  FFmpegPacketIO demuxer;
  demuxer.set("avformat.probesize", "100000");
  demuxer.set("fpsprobesize", "2");
  demuxer.set("strict", "normal");
  demuxer.set("video_codec_id", "no-such-codec");  // ignored, no option reaches FFmpeg
  zel::test::LogCapture log;
  demuxer.setMedia(MediaFixtures::get().path("clip.ts") + "?zelopt=avformat&probesize=500000&analyzeduration=1000");
  const bool opened = demuxer.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(demuxer.get("probesize"), "500000");
  EXPECT_EQ(demuxer.get("analyzeduration"), "1000");
  EXPECT_EQ(demuxer.get("fpsprobesize"), "3");
  // What FFmpeg did not use is reported once; our quiet defaults never are.
  const auto unused = log.containing("unused avformat options: ");
  ASSERT_EQ(unused.size(), 1u);
  // http_multiple is an option of FFmpeg's HLS demuxer, so nothing consumes it when a transport
  // stream opens and it must be named. The checks after it make sure that used options and quiet
  // defaults stay out of the message.
  EXPECT_NE(unused[0].second.find(" http_multiple=1"), std::string::npos) << unused[0].second;
  EXPECT_EQ(unused[0].second.find("probesize"), std::string::npos) << unused[0].second;
  EXPECT_EQ(unused[0].second.find("safe"), std::string::npos) << unused[0].second;
  EXPECT_EQ(unused[0].second.find("scan_all_pmts"), std::string::npos) << unused[0].second;
  EXPECT_TRUE(log.containing("no-such-codec").empty());
  MediaInfo info;
  demuxer.updateMediaInfo(&info);
  EXPECT_EQ(info.format, "mpegts");
  // A refresh (metadata changed) rebuilds the record instead of adding the streams again.
  info.size = 1234;
  demuxer.updateMediaInfo(&info);
  // The clip has one video stream, one audio stream and two programs; a refresh that appended
  // would give 2, 2 and 4.
  EXPECT_EQ(info.video.size(), 1u);
  EXPECT_EQ(info.audio.size(), 1u);
  EXPECT_EQ(info.programs.size(), 2u);
  // size was set by hand before the refresh, to show that a field the demuxer does not fill keeps
  // its value.
  EXPECT_EQ(info.size, 1234);
  demuxer.close();
  // The global option applies to later demuxers too. It must be gone before the next one opens, or
  // get("probesize") would return 64 there instead of nothing.
  zel::abi::SetGlobalOption("avformat", {});

  // A "zelopt=" that is not for avformat is cut off and passes nothing.
  FFmpegPacketIO plain;
  plain.setMedia(MediaFixtures::get().path("clip.ts") + "?zelopt=avio&probesize=7");
  ASSERT_TRUE(plain.open());
  EXPECT_EQ(plain.get("probesize"), "");
}

TEST(FFmpegDemux, ForcedCodecAndRequestedFormat) {
  ZEL_REQUIRE_FIXTURES();
  struct Case {
    const char* key;
    const char* value;
    bool opens;
  } cases[] = {{"avformat.input", "mpegts", true},
               {"avformat.input", "no-such-format", false},
               {"video_codec_id", "h264", true}};
  // The log and the demuxer are new for each case, so the single message counted below comes from
  // this open alone.
  for (const auto& c : cases) {
    zel::test::LogCapture log;
    FFmpegPacketIO demuxer;
    demuxer.set(c.key, c.value);
    demuxer.setMedia(MediaFixtures::get().path("clip.ts"));
    EXPECT_EQ(demuxer.open(), c.opens) << c.value;
    if (!c.opens) {
      EXPECT_EQ(log.containing("Unknown requested input format: no-such-format").size(), 1u);
    }
    // Closing a context that never opened (our IO already installed) frees it without touching the IO.
    EXPECT_TRUE(demuxer.close());
  }
}

TEST(FFmpegDemux, AListFileMayNameOtherFilesOnlyWhenTheApplicationSaysSo) {
  ZEL_REQUIRE_FIXTURES();
  // A concat list from outside must not reach arbitrary local files unless the application passes safe=0.
  const std::string list = MediaFixtures::get().path("list.ffconcat");
  // The list's syntax takes a backslash for an escape, and FFmpeg reads a path with a drive letter as
  // relative to the list: a Windows path goes in as a file: URL with forward slashes (a URL is as unsafe as
  // an absolute path).
  std::string clip = MediaFixtures::get().path("clip.ts");
  // For example, C:\t\clip.ts becomes file:C:/t/clip.ts, while a path that starts with a slash
  // stays as it is.
  std::replace(clip.begin(), clip.end(), '\\', '/');
  if (clip.size() > 1 && clip[1] == ':') clip = "file:" + clip;
  writeFile(list, "ffconcat version 1.0\nfile '" + clip + "'\n");
  // The empty string means that the option is not set at all, and then the open must be refused.
  // Only "0" lets the list reach the clip.
  for (const char* safe : {"", "0"}) {
    PacketIO::Ptr io = PacketIO::create("FFmpeg");
    ASSERT_TRUE(io);
    if (*safe) io->set("safe", safe);
    io->setMedia(list);
    EXPECT_EQ(io->open(), *safe != 0) << "safe=" << safe;
  }
}

TEST(FFmpegDemux, AFailedOpenOverOurIOFreesOnlyWhatFFmpegOwns) {
  ZEL_REQUIRE_FIXTURES();
  const std::string bytes = readFile(MediaFixtures::get().path("clip.mkv"));
  std::unique_ptr<zel::abi::MediaIO> mem(zel::abi::MediaIO::createForUrl(memoryUrl(bytes)));
  ASSERT_TRUE(mem);
  // The same memory IO serves three rounds: a failed open, a good one and another failure. The
  // middle round works only if the first left the IO intact, since the IO belongs to mem and not
  // to the demuxer.
  for (int round = 0; round < 3; ++round) {
    FFmpegPacketIO demuxer;
    demuxer.setMedia(mem.get());
    demuxer.set("avformat.input", round == 1 ? "matroska" : "no-such-format");
    EXPECT_EQ(demuxer.open(), round == 1);
    EXPECT_TRUE(demuxer.close());
    // A second close must succeed as well and find nothing left to free.
    EXPECT_TRUE(demuxer.close());
  }
}

// An abort with no open in progress is remembered and makes the next open fail. After a close the
// same demuxer opens the same URL, so the abort does not linger.
TEST(FFmpegDemux, AnAbortBeforeOpenCancelsExactlyThatOpen) {
  ZEL_REQUIRE_FIXTURES();
  FFmpegPacketIO demuxer;
  demuxer.setMedia(MediaFixtures::get().path("clip.webm"));
  EXPECT_TRUE(demuxer.abort());
  EXPECT_FALSE(demuxer.open());
  demuxer.close();
  EXPECT_TRUE(demuxer.open());
}

}  // namespace
}  // namespace ffmpeg::test
