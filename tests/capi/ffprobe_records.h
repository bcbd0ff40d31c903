// The C media-information records against ffprobe's report of the same file, for the tests that get
// records from a reader or from a player table. Linux (the ffmpeg and ffprobe tools).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "support/media_tool.h"
#include "zel/c_media_info.h"

namespace zel::test {

// ffprobe's -of flat report: key=value lines, values quoted.
inline std::map<std::string, std::string> probe(const std::string& path) {
  std::string out;
  std::map<std::string, std::string> fields;
  // A tool that fails gives an empty map, so callers check for that first: expectRecordsAgree
  // reads with at(), which throws on a missing key.
  if (!runMediaTool("ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "flat", path}, &out)) {
    return fields;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Split at the first '=' only, so a tag value that holds one stays whole:
    // format.tags.comment="a=b" gives the value a=b. Lines without '=' are skipped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    fields[line.substr(0, eq)] = value;
  }
  return fields;
}

// The tags under prefix ("format.tags." or "streams.stream.N.tags.").
inline std::map<std::string, std::string> tagsOf(const std::map<std::string, std::string>& fields, const std::string& prefix) {
  std::map<std::string, std::string> tags;
  for (const auto& [key, value] : fields) {
    // The prefix must end in its dot, so that what is left is the bare tag name:
    // streams.stream.1.tags.language becomes language. A key shorter than the prefix compares
    // unequal and never gets to substr.
    if (key.compare(0, prefix.size(), prefix) == 0) tags[key.substr(prefix.size())] = value;
  }
  return tags;
}

// Collects what one of the C iterators gives until it returns false. The same entry goes into each
// call and must start zeroed. Key and value are copied into strings before the next call
// overwrites the entry, and a repeated key keeps its last value.
template <typename Info>
std::map<std::string, std::string> metadataOf(bool (*next)(const Info*, zelStringMapEntry*), const Info* info) {
  std::map<std::string, std::string> map;
  zelStringMapEntry entry{};
  while (next(info, &entry)) map[entry.key] = entry.value;
  return map;
}

// Reads ffprobe's fraction form: "30000/1001" gives about 29.97. A zero denominator, as in "0/0",
// gives 0 instead of NaN, and text without a slash is read as a plain number.
inline double rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  if (slash == std::string::npos) return std::atof(fraction.c_str());
  const double den = std::atof(fraction.c_str() + slash + 1);
  return den != 0 ? std::atof(fraction.substr(0, slash).c_str()) / den : 0;
}

// Adding a half before the cast rounds to the nearest millisecond, as the cast alone would
// truncate: "1.0236" becomes 1024.1, then 1024. This holds for times of zero or more.
inline int64_t ms(const std::string& seconds) { return static_cast<int64_t>(std::atof(seconds.c_str()) * 1000 + 0.5); }

// A one-second H.264 and AAC clip with container and stream metadata ("title" is "capi probe", the
// audio "language" "eng"); empty when the tool failed.
inline std::string probeClip() {
  // The name is fixed and -y overwrites, so each call makes the clip anew at the same path.
  const std::string path = fixtureDirectory() + "/capi_probe.mp4";
  const bool made = runMediaTool(
      "ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast",
                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-metadata", "title=capi probe", "-metadata",
                 "comment=zel", "-metadata:s:a:0", "language=eng", path});
  return made ? path : std::string();
}

// Duration, streams, format, codecs, sizes, rates and metadata of r against probed (probeClip's file).
inline void expectRecordsAgree(const zelMediaInfo* r, const std::map<std::string, std::string>& probed) {
  // An ASSERT here leaves only this function. The calling test goes on, with the failure recorded.
  ASSERT_NE(r, nullptr);
  // One millisecond of slack allows for the two sides rounding the same duration differently.
  EXPECT_NEAR(static_cast<double>(r->duration), static_cast<double>(ms(probed.at("format.duration"))), 1);
  EXPECT_EQ(r->streams, std::atoi(probed.at("format.nb_streams").c_str()));
  EXPECT_STREQ(r->format, probed.at("format.format_name").c_str());
  const auto mediaTags = metadataOf(ZEL_MediaMetadata, r);
  // Comparing whole maps also catches a tag that only one side has. Two empty maps would be equal
  // too, so the literal title below proves that tags were really read.
  EXPECT_EQ(mediaTags, tagsOf(probed, "format.tags."));
  EXPECT_EQ(mediaTags.count("title") ? mediaTags.at("title") : "", "capi probe");
  // These two counts guard the video[0] and audio[0] reads that follow.
  ASSERT_EQ(r->videoCount, 1);
  ASSERT_EQ(r->audioCount, 1);

  // The stream number comes from the record itself, so the keys follow whatever order the file
  // has. The codec_type checks then prove that the index points at the right kind of stream.
  const std::string v = "streams.stream." + std::to_string(r->video[0].index) + ".";
  const std::string a = "streams.stream." + std::to_string(r->audio[0].index) + ".";
  ASSERT_EQ(probed.at(v + "codec_type"), "video");
  ASSERT_EQ(probed.at(a + "codec_type"), "audio");

  zelVideoCodecParameters vp{};
  ZEL_VideoStreamCodecParameters(r->video, &vp);
  EXPECT_STREQ(vp.codec, probed.at(v + "codec_name").c_str());
  EXPECT_EQ(vp.width, std::atoi(probed.at(v + "width").c_str()));
  EXPECT_EQ(vp.height, std::atoi(probed.at(v + "height").c_str()));
  EXPECT_STREQ(vp.formatName, probed.at(v + "pix_fmt").c_str());
  EXPECT_NEAR(vp.frameRate, rate(probed.at(v + "avg_frame_rate")), 0.01);
  EXPECT_NEAR(static_cast<double>(r->video[0].duration), static_cast<double>(ms(probed.at(v + "duration"))), 1);
  EXPECT_EQ(r->video[0].frames, std::atoll(probed.at(v + "nb_frames").c_str()));
  EXPECT_EQ(metadataOf(ZEL_VideoStreamMetadata, r->video), tagsOf(probed, v + "tags."));

  zelAudioCodecParameters ap{};
  ZEL_AudioStreamCodecParameters(r->audio, &ap);
  EXPECT_STREQ(ap.codec, probed.at(a + "codec_name").c_str());
  EXPECT_EQ(ap.sampleRate, std::atoi(probed.at(a + "sample_rate").c_str()));
  EXPECT_EQ(ap.channels, std::atoi(probed.at(a + "channels").c_str()));
  EXPECT_NEAR(static_cast<double>(r->audio[0].duration), static_cast<double>(ms(probed.at(a + "duration"))), 1);
  const auto audioTags = metadataOf(ZEL_AudioStreamMetadata, r->audio);
  EXPECT_EQ(audioTags, tagsOf(probed, a + "tags."));
  // As with the title, a fixed expected value keeps two empty maps from passing.
  EXPECT_EQ(audioTags.count("language") ? audioTags.at("language") : "", "eng");
}

}  // namespace zel::test
