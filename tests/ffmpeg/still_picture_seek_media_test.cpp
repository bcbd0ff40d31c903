// Seeking FrameReader "default" on media whose active video stream is a still picture (cover art in an
// MP3, a cover track beside the picture in a Matroska file): the sound or the moving picture answers the
// seek, never the one frame of the still stream or its own length.
#if __has_include(<libavformat/avformat.h>)
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "support/wait_until.h"
#include "tests/ffmpeg/media_fixture.h"
#include "zel/frame_reader.h"

namespace ffmpeg::test {
namespace {

using zel::abi::FrameReader;
using zel::abi::MediaType;
using zel::abi::SeekFlag;
using zel::abi::State;

constexpr int64_t kNoAnswer = INT64_MIN;

// A 64x64 PNG picture.
std::string coverPicture() { return makeFixture("still_cover.png", "-f lavfi -i color=c=red:s=64x64 -frames:v 1"); }

// 3 s of sound with the picture as its cover.
std::string coverArtMp3() {
  const std::string cover = coverPicture();
  if (cover.empty()) return {};
  return makeFixture("still_cover.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -i '" + cover +
                                            "' -map 0:a -map 1:v -c:a libmp3lame -c:v png -disposition:v attached_pic "
                                            "-id3v2_version 3");
}

// 3 s of 25 fps video and sound with the same cover attached as a still picture track.
std::string coverArtMkv() {
  const std::string cover = coverPicture();
  if (cover.empty()) return {};
  return makeFixture("still_cover.mkv",
                     "-f lavfi -i testsrc=size=64x64:rate=25:duration=3 -f lavfi -i sine=duration=3 -c:v mpeg4 "
                     "-g 5 -c:a pcm_s16le -attach '" + cover + "' -metadata:s:t mimetype=image/png");
}

// Seeks and waits for the answer.
int64_t seekAndWait(FrameReader& reader, int64_t position) {
  auto answer = std::make_shared<std::pair<std::mutex, int64_t>>();
  answer->second = kNoAnswer;
  reader.seek(position, SeekFlag::Default, [answer](int64_t r) {
    std::lock_guard lock(answer->first);
    answer->second = r;
  });
  zel::test::waitUntil(
      [&] {
        std::lock_guard lock(answer->first);
        return answer->second != kNoAnswer;
      },
      std::chrono::seconds(60));
  std::lock_guard lock(answer->first);
  return answer->second;
}

TEST(StillPictureSeekMedia, TheStillStreamNeitherAnswersNorBoundsASeek) {
  struct Clip {
    const char* what;
    std::string path;
    std::set<int> video;  // active video tracks: the still one included
  };
  const Clip clips[] = {{"mp3 with cover art", coverArtMp3(), {0}}, {"mkv with a cover track", coverArtMkv(), {0, 1}}};
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.what);
    if (clip.path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
    FrameReader::Ptr reader = FrameReader::create("default");
    reader->setMedia(clip.path);
    // The short clip may be read to its end before the pause lands: the reader stays there, as a player
    // keeps it, instead of unloading (a seek then had nothing to seek in).
    reader->setOptions(FrameReader::Options::StayAtEnd, true);
    reader->setActiveTracks(MediaType::Video, clip.video);
    reader->onRead<zel::abi::VideoFrame>([](const zel::abi::VideoFrame&, int) { return true; });
    reader->onRead<zel::abi::AudioFrame>([](const zel::abi::AudioFrame&, int) { return true; });
    ASSERT_TRUE(reader->start(int64_t{0}));
    reader->pause(true);
    ASSERT_TRUE(reader->waitFor(State::Paused, 60000));
    const auto info = reader->mediaInfo();
    ASSERT_TRUE(info);
    bool still = false;
    for (const auto& v : info->video) still = still || v.attachedPicture;
    ASSERT_TRUE(still) << "the clip has no still picture stream";
    // Targets across the media, the first and last of them next to its ends.
    for (int64_t target : {int64_t{0}, int64_t{500}, int64_t{1000}, int64_t{2000}, int64_t{2900}}) {
      const int64_t r = seekAndWait(*reader, target);
      EXPECT_GE(r, target - 60) << target;
      EXPECT_LE(r, target + 60) << target;
    }
    // Past the end: out of range, or the sound's last frame; and seeking back still works.
    const int64_t past = seekAndWait(*reader, 8000);
    EXPECT_TRUE(past == -4 || past == -8 || (past >= 2900 && past <= 3100)) << past;
    const int64_t back = seekAndWait(*reader, 1500);
    EXPECT_GE(back, 1440);
    EXPECT_LE(back, 1560);
    reader->stop();
    EXPECT_TRUE(reader->waitFor(State::Stopped, 60000));
  }
}

// A target past the end of an MP3 with cover art is out of range, whether the sound is decoded or only the
// still picture (then no stream answers the seek with a frame, and the demuxer's position at the end is no
// answer to it).
TEST(StillPictureSeekMedia, ATargetPastTheEndIsOutOfRange) {
  const std::string path = coverArtMp3();
  if (path.empty()) GTEST_SKIP() << "the ffmpeg tool could not make the clip";
  const struct {
    const char* label;
    bool sound;
  } cases[] = {{"the still picture alone", false}, {"with the sound", true}};
  for (const auto& c : cases) {
    FrameReader::Ptr reader = FrameReader::create("default");
    reader->setMedia(path);
    reader->setOptions(FrameReader::Options::StayAtEnd, true);
    reader->setActiveTracks(MediaType::Video, {0});
    if (c.sound) reader->setActiveTracks(MediaType::Audio, {0});
    reader->onRead<zel::abi::VideoFrame>([](const zel::abi::VideoFrame&, int) { return true; });
    reader->onRead<zel::abi::AudioFrame>([](const zel::abi::AudioFrame&, int) { return true; });
    ASSERT_TRUE(reader->start(int64_t{0})) << c.label;
    reader->pause(true);
    ASSERT_TRUE(reader->waitFor(State::Paused, 60000)) << c.label;
    EXPECT_EQ(seekAndWait(*reader, 8000), -4) << c.label;
    const int64_t back = seekAndWait(*reader, 1500);
    EXPECT_GE(back, 1440) << c.label;
    EXPECT_LE(back, 1560) << c.label;
    reader->stop();
    EXPECT_TRUE(reader->waitFor(State::Stopped, 60000)) << c.label;
  }
}

}  // namespace
}  // namespace ffmpeg::test
#endif
