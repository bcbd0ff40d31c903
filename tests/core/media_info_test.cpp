// MediaInfo defaults, the program index and the exact text forms of a hand-built medium.
#include "zel/media_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace zel::abi {
namespace {

// A buffer that owns its bytes. The pointer from constData stays valid as long as the object
// lives, since nothing changes the vector after construction.
class Bytes final : public Buffer {
 public:
  explicit Bytes(std::vector<uint8_t> v) : v_(std::move(v)) {}
  const uint8_t* constData() const override { return v_.data(); }
  size_t size() const override { return v_.size(); }

 private:
  std::vector<uint8_t> v_;
};

// Runs a value through its operator<< on a fresh stream, so the tests compare exactly what is
// printed, unaffected by format flags left over from another value.
template <typename T>
std::string text(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

TEST(MediaInfoRecords, DefaultsAndCopiesShareBuffers) {
  const VideoCodecParameters v;
  EXPECT_EQ(v.profile, -99);
  EXPECT_EQ(v.level, -99);
  EXPECT_EQ(v.format, PixelFormat::unknown);
  EXPECT_EQ(v.par, 1.0f);
  // The outer parentheses are needed: a macro splits its arguments at commas inside braces, but
  // not at those inside parentheses.
  EXPECT_EQ(v.colorSpace, (ColorSpace{ColorSpace::Primary::INVALID, ColorSpace::Transfer::INVALID,
                                      ColorSpace::Matrix::UNSPECIFIED, ColorSpace::Range::INVALID}));
  EXPECT_EQ(VideoStreamInfo{}.index, -1);
  EXPECT_EQ(AudioStreamInfo{}.codec.sampleFormat, AudioFormat::Unknown);

  MediaInfo info;
  info.format = "mov";
  VideoStreamInfo s;
  // The extra data is held by a shared pointer, so copying the info copies the pointer while the
  // metadata map is copied entry by entry. The checks below show both sides.
  s.codec.extra = std::make_shared<Bytes>(std::vector<uint8_t>{1, 2});
  info.video.push_back(s);
  info.metadata["title"] = "t";
  MediaInfo copy = info;
  copy.metadata["title"] = "changed";
  EXPECT_EQ(info.metadata["title"], "t");
  EXPECT_EQ(copy.video[0].codec.extra, info.video[0].codec.extra);  // shared, not copied
  // After the move copy is not read again; what counts is that the new object has the format and
  // the stream.
  MediaInfo moved = std::move(copy);
  EXPECT_EQ(moved.format, "mov");
  EXPECT_EQ(moved.video.size(), 1u);
}

TEST(MediaInfoPrograms, FillProgramStreamsMapsIndexesToPositionsAndAppends) {
  MediaInfo info;
  info.video.resize(1);
  // The stream indexes deliberately differ from the positions in the lists: audio[0] has index 3
  // and audio[1] has index 1. A mix-up of index and position would give wrong numbers below.
  info.video[0].index = 0;
  info.audio.resize(2);
  info.audio[0].index = 3;
  info.audio[1].index = 1;
  info.subtitle.resize(1);
  info.subtitle[0].index = 2;
  ProgramInfo first;
  first.streamIds = {0, 1};
  ProgramInfo second;
  // No stream has index 9. It is passed over and leaves no entry in any list.
  second.streamIds = {2, 3, 9};
  info.programs = {first, second};

  fillProgramStreams(info);
  // Stream 0 is at position 0 of the video list and stream 1 at position 1 of the audio list. In
  // the second program stream 3 becomes audio position 0 and stream 2 subtitle position 0.
  EXPECT_EQ(info.programs[0].video, std::vector<int32_t>{0});
  EXPECT_EQ(info.programs[0].audio, std::vector<int32_t>{1});
  EXPECT_TRUE(info.programs[0].subtitle.empty());
  EXPECT_TRUE(info.programs[1].video.empty());
  EXPECT_EQ(info.programs[1].audio, std::vector<int32_t>{0});
  EXPECT_EQ(info.programs[1].subtitle, std::vector<int32_t>{0});

  // The lists are added to and not cleared first, so a second call enters every track twice. Code
  // that fills a MediaInfo should call this once, after its programs are complete.
  fillProgramStreams(info);  // not idempotent
  EXPECT_EQ(info.programs[0].video, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(info.programs[1].subtitle, (std::vector<int32_t>{0, 0}));
}

TEST(MediaInfoText, CodecParameterForms) {
  // The pixel format by its name only, not its layout description.
  EXPECT_EQ(text(VideoCodecParameters{}),
            "codec:  tag: 0 profile: -99 level: -99, unknown, bitrate: 0, 0x0, fps: 0, bframes: 0");

  struct TagCase {
    uint32_t tag;
    const char* text;
  };
  // A tag prints as text when all four bytes are printable, lowest byte first: 0x31637661 holds 61
  // 76 63 31, which reads "avc1". A zero byte, as in 0x00637661, makes it a hexadecimal number,
  // and 0 prints without the 0X.
  const TagCase tags[] = {{0x31637661, "'avc1'"}, {0x1B, "0X1B"}, {0x00637661, "0X637661"}, {0, "0"}};
  for (const auto& c : tags) {
    AudioCodecParameters a;
    a.tag = c.tag;
    // The search includes the words on both sides, so a longer tag text that merely contains the
    // expected one does not pass.
    EXPECT_NE(text(a).find(std::string(" tag: ") + c.text + " profile:"), std::string::npos) << c.text;
  }

  VideoCodecParameters v;
  v.codec = "h264";
  v.tag = 0x31637661;
  v.profile = 100;
  v.level = 41;
  v.format = PixelFormat::yuv420p;
  v.bitRate = 5000000;
  v.width = 1920;
  v.height = 1080;
  // The second size differs from the first in height, 1088 against 1080, and is printed after a
  // slash. The default form above shows no slash.
  v.secondWidth = 1920;
  v.secondHeight = 1088;
  v.par = 1.5f;
  v.frameRate = 29.97f;
  v.bFrames = 2;
  // The unspecified transfer leaves no "trc" part in the text, while the other three values are
  // printed.
  v.colorSpace = {ColorSpace::Primary::BT709, ColorSpace::Transfer::UNSPECIFIED, ColorSpace::Matrix::RGB,
                  ColorSpace::Range::Limited};
  // The length is printed in parentheses, then the bytes as two hexadecimal digits, each followed
  // by a blank, so the text ends with one.
  v.extra = std::make_shared<Bytes>(std::vector<uint8_t>{0x01, 0x64, 0x00});
  EXPECT_EQ(text(v),
            "codec: h264 tag: 'avc1' profile: 100 level: 41, yuv420p"
                ", bitrate: 5000000, 1920x1080/1920x1088 par: 1.5, fps: 29.97, bframes: 2, primaries: BT709, "
                "matrix: RGB, range: Limited\n  extra data(3): 01 64 00 ");
  // The ratio is left out at its default of 1. NaN is not equal to 1, so it is printed.
  v.par = std::nanf("");
  EXPECT_NE(text(v).find(" par: nan"), std::string::npos);

  // Colour values without a name print as numbers and leave the stream usable.
  struct ColorCase {
    ColorSpace colorSpace;
    const char* tail;
  };
  // The casts make values that have no name in their enumeration, as a file may contain them.
  // Invalid and unspecified values next to them are still left out, not printed as numbers.
  const ColorCase colors[] = {
      {{static_cast<ColorSpace::Primary>(13), ColorSpace::Transfer::PQ, ColorSpace::Matrix::UNSPECIFIED,
        ColorSpace::Range::INVALID},
       ", primaries: 13, trc: PQ"},
      {{ColorSpace::Primary::INVALID, static_cast<ColorSpace::Transfer>(19), static_cast<ColorSpace::Matrix>(200),
        static_cast<ColorSpace::Range>(4)},
       ", trc: 19, matrix: 200, range: 4"},
  };
  for (const auto& c : colors) {
    VideoCodecParameters unnamed;
    unnamed.colorSpace = c.colorSpace;
    std::ostringstream os;
    // The "|end" behind the value would be missing if an unnamed colour had put the stream into a
    // failed state, for example by inserting a null string.
    os << unnamed << "|end";
    EXPECT_TRUE(os.good()) << c.tail;
    EXPECT_EQ(os.str(), std::string("codec:  tag: 0 profile: -99 level: -99, unknown, bitrate: 0, 0x0, fps: 0, "
                                    "bframes: 0") + c.tail + "|end");
  }

  AudioCodecParameters a;
  a.codec = "aac";
  a.profile = 1;
  a.level = -99;
  a.bitsPerRawSample = 16;
  a.bitsPerCodedSample = 0;
  a.blockAlign = 4;
  a.frameSize = 1024;
  a.sampleFormat = AudioFormat::F32P;
  a.channelMap = AudioFormat::Stereo;
  a.channels = 2;
  a.sampleRate = 48000;
  a.bitRate = 128000;
  // The channel map goes through its own operator here, so this test fixes its place in the line
  // and not its wording.
  EXPECT_EQ(text(a),
            "codec: aac tag: 0 profile: 1 level: -99, sample size: 16/0, block align: 4, frame_size: 1024, f32p " +
                text(AudioFormat::Stereo) + "(2) @48000Hz, bitrate: 128000");
}

// One medium with every stream type, chapters, metadata and an attachment.
MediaInfo handBuiltInfo() {
  MediaInfo info;
  info.format = "matroska";
  info.startTime = 0;
  info.duration = 60000;
  info.bitRate = 800000;
  info.size = 6000000;
  // Matches what is added below: one video, one audio and two subtitle streams. The number is
  // printed as given, so a stream added here needs it changed by hand.
  info.streams = 4;
  info.metadata["title"] = "Demo";
  info.chapters = {{0, 30000, "Intro"}, {30000, 60000, "Main"}};

  VideoStreamInfo v;
  v.index = 0;
  v.duration = 60000;
  v.frames = 1500;
  v.rotation = 90;
  v.hdr.contentLight = {1000, 400};
  // The first four numbers appear in the text as "Dolby Vision 1.0 Profile 8" and "Level 6".
  v.dolbyVision = {1, 0, 8, 6, 1, 0, 1, 1};
  v.codec.codec = "hevc";
  v.codec.width = 3840;
  v.codec.height = 2160;
  v.codec.frameRate = 25;
  v.metadata["language"] = "eng";
  info.video.push_back(v);

  AudioStreamInfo a;
  a.index = 1;
  a.startTime = 10;
  a.duration = 59990;
  a.codec.codec = "opus";
  info.audio.push_back(a);

  SubtitleStreamInfo s;
  s.index = 2;
  s.duration = 60000;
  s.codec.codec = "ass";
  info.subtitle.push_back(s);
  // The second subtitle stream sets a frame count, a tag and a picture size, which the first one
  // leaves at their defaults. Together they cover the subtitle line with and without its optional
  // parts.
  SubtitleStreamInfo pgs;
  pgs.index = 3;
  pgs.frames = 12;
  pgs.codec.codec = "hdmv_pgs_subtitle";
  pgs.codec.tag = 7;
  pgs.codec.width = 1920;
  pgs.codec.height = 1080;
  info.subtitle.push_back(pgs);

  // The attachment has no data, which the text form must cope with; it prints just the name and
  // the type.
  info.attachments.push_back({"font.ttf", "font/ttf", nullptr});
  return info;
}

TEST(MediaInfoText, StreamsFormWithEveryStreamType) {
  const MediaInfo info = handBuiltInfo();
  // The codec lines are produced with text() because their form has its own test. This one is
  // about order, indentation and which lines appear.
  const std::string expected =
      "Format: matroska, range: 0 +60000ms, bitrate: 800000, size: 6000000\n"
      "Metadata:\n"
      "  title: Demo\n"
      "Chapters:\n"
      "  0 - Intro: 0~30000ms\n"
      "  1 - Main: 30000~60000ms\n"
      "Streams: 4\n"
      " Video:\n"
      "  stream#0, range: 0 +60000ms, frames: 1500, rotation: 90\n"
      "  HDR MaxCLL: 1000, MaxFALL: 400\n"
      "  Dolby Vision 1.0 Profile 8.1 Level 6,  BL RPU, HDR10 compatible\n"
      "  " + text(info.video[0].codec) + "\n"
      "  Metadata:\n"
      "   language: eng\n"
      " Audio:\n"
      "  stream#1, range: 10 +59990ms, frames: 0\n"
      "  " + text(info.audio[0].codec) + "\n"
      " Subtitle:\n"
      "  stream#2, range: 0 +60000ms codec: ass\n"
      "  stream#3, range: 0 +0ms 12 frames codec: hdmv_pgs_subtitle tag: 7, 1920x1080\n"
      " Attachment:\n"
      "  font.ttf, font/ttf\n";
  EXPECT_EQ(text(info), expected);
}

TEST(MediaInfoText, ProgramsFormListsTracksInsteadOfStreams) {
  // Starts from the same medium and takes away the optional parts, so the lines for metadata,
  // chapters, HDR and Dolby Vision have to disappear with them.
  MediaInfo info = handBuiltInfo();
  info.metadata.clear();
  info.chapters.clear();
  // An attached picture is marked with " sparse" at the end of its stream line.
  info.video[0].attachedPicture = true;
  info.video[0].rotation = 0;
  info.video[0].hdr = {};
  info.video[0].dolbyVision = {};
  info.video[0].metadata.clear();
  ProgramInfo p;
  p.id = 7;
  // Stream 2 is left out, so the first subtitle stream must not be listed. Stream 3 still prints
  // as track 1, since the track number is the position in info.subtitle and not a count within the
  // program.
  p.streamIds = {0, 1, 3};
  p.metadata["service_name"] = "News";
  info.programs.push_back(p);
  // Has to come after the program is added and before printing: the program's track lists are
  // empty until this call fills them from streamIds.
  fillProgramStreams(info);

  // With a program present the "Streams: 4" part is replaced by the program's tracks, and the
  // attachment is not listed either.
  const std::string expected =
      "Format: matroska, range: 0 +60000ms, bitrate: 800000, size: 6000000\n"
      "Programs:\n"
      " Program id 7\n"
      " Metadata:\n"
      "  service_name: News\n"
      " Video:\n"
      " track 0  stream#0, range: 0 +60000ms, frames: 1500 sparse\n"
      "  " + text(info.video[0].codec) + "\n"
      " Audio:\n"
      " track 0  stream#1, range: 10 +59990ms, frames: 0\n"
      "  " + text(info.audio[0].codec) + "\n"
      " Subtitle:\n"
      " track 1  stream#3, range: 0 +0ms 12 frames codec: hdmv_pgs_subtitle tag: 7, 1920x1080\n";
  EXPECT_EQ(text(info), expected);
}

}  // namespace
}  // namespace zel::abi
