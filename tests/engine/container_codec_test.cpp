// A writer track without a codec name takes the container's common codec of its kind.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "engine/container_codec.h"
#include "tests/engine/scripted_packet_io.h"

namespace zel {
namespace {

using namespace abi;

class FormatsMuxer final : public test::ScriptedPacketIO {
 public:
  std::vector<MediaFormat> outputFormats() override {
    return {format("mp4", {"mp4", "m4v"}, {"av1", "h264", "hevc", "mpeg4"}, {"aac", "mp3", "opus"}),
            format("ipod", {"m4v"}, {"h264"}, {"aac"}),
            format("webm", {"webm"}, {"av1", "vp8", "vp9"}, {"opus", "vorbis"}), format("gif", {"gif"}, {"gif"}, {})};
  }

 private:
  static MediaFormat format(const char* name, std::set<std::string> extensions, std::set<std::string> video,
                            std::set<std::string> audio) {
    MediaFormat f;
    f.name = name;
    f.extensions = std::move(extensions);
    f.videoCodecs = std::move(video);
    f.audioCodecs = std::move(audio);
    return f;
  }
};

TEST(ContainerCodec, CommonCodecOfTheFormatNamedOrOfTheExtension) {
  FormatsMuxer muxer;
  struct Case {
    const char* format;
    const char* url;
    MediaType type;
    const char* codec;
  } const cases[] = {
      {"", "out.mp4", MediaType::Video, "h264"},
      {"", "dir.v2/OUT.MP4", MediaType::Audio, "aac"},
      {"", "http://host/a.webm?x=1.mp4", MediaType::Video, "vp9"},
      {"", "clip.webm#t=2", MediaType::Audio, "opus"},
      {"webm", "out.mp4", MediaType::Video, "vp9"},     // a format the application named wins
      {"", "out.m4v", MediaType::Video, "h264"},        // the first format listing the extension
      {"ipod", "x", MediaType::Audio, "aac"},
      {"", "anim.gif", MediaType::Video, ""},           // takes none of the common codecs
      {"", "anim.gif", MediaType::Audio, ""},
      {"", "noextension", MediaType::Video, ""},
      {"", "dir.d/file", MediaType::Video, ""},         // a dot in a folder is no extension
      {"nosuchformat", "out.mp4", MediaType::Video, ""},
      {"", "out.mp4", MediaType::Subtitle, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(containerDefaultCodec(muxer, c.format, c.url, c.type), c.codec) << c.format << " " << c.url;
}

}  // namespace
}  // namespace zel
