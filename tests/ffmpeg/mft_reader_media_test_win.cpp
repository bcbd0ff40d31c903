// FrameReader "default" with the Media Foundation decoders ("MFT") on a clip of the ffmpeg tool, demuxed
// by FFmpeg: every picture against the tool's NV12, every audio sample against the tool's decoding (with
// the container's priming left out as the tool leaves it out) at its time, and accurate seeks.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/host_shell.h"
#include "support/mf_fixtures.h"
#include "support/packed_planes.h"
#include "support/wait_until.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"
#include "tests/ffmpeg/mft_media_clip.h"
#include "zel/audio_frame.h"
#include "zel/frame_reader.h"
#include "zel/video_frame.h"

namespace zel {
namespace {

using abi::AudioFrame;
using abi::FrameReader;
using abi::MediaType;
using abi::SeekFlag;
using abi::State;
using abi::VideoFrame;

using Clip = test::MFTMediaClip;
constexpr int kFps = Clip::kFps, kRate = Clip::kRate;

using test::packedPlanes;

class MFTReaderMedia : public testing::Test {
 protected:
  void SetUp() override {
    ZEL_REQUIRE_FFMPEG();
    if (!test::hostShellAvailable()) GTEST_SKIP() << "no host shell for the ffmpeg tool";
    ASSERT_TRUE(test::makeMFTMediaClip(dir_, 3, &clip_));
  }
  FrameReader::Ptr makeReader(MediaType type) {
    FrameReader::Ptr reader = FrameReader::create("default");
    reader->setMedia(clip_.path);
    reader->setDecoders(type, {"MFT"});
    reader->setActiveTracks(type, {0});
    return reader;
  }
  test::MFFixtureDirectory dir_;
  Clip clip_;
};

TEST_F(MFTReaderMedia, EveryPictureThatArrivesIsTheToolsAtItsTime) {
  std::mutex mutex;
  std::vector<VideoFrame> frames;
  int ends = 0;
  FrameReader::Ptr reader = makeReader(MediaType::Video);
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    std::lock_guard lock(mutex);
    if (f.isValid()) frames.push_back(f);
    else if (f.timestamp() == DBL_MAX) ++ends;
    return true;
  });
  ASSERT_TRUE(reader->start(int64_t{0}));
  ASSERT_TRUE(reader->waitFor(State::Stopped, 60000));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ends, 1);
  // Wine's transform keeps the last pictures of its pipeline back even through the drain (16 here).
  EXPECT_GE(frames.size(), clip_.pictures.size() - 16);
  ASSERT_LE(frames.size(), clip_.pictures.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    EXPECT_NEAR(frames[k].timestamp(), static_cast<double>(k) / kFps, 1e-3) << "picture " << k;
    ASSERT_TRUE(packedPlanes(frames[k]) == clip_.pictures[k]) << "picture " << k;
  }
}

TEST_F(MFTReaderMedia, EveryAudioSampleIsTheToolsAtItsTime) {
  std::mutex mutex;
  std::vector<AudioFrame> frames;
  FrameReader::Ptr reader = makeReader(MediaType::Audio);
  reader->onRead<AudioFrame>([&](const AudioFrame& f, int) {
    std::lock_guard lock(mutex);
    if (f.isValid()) frames.push_back(f);
    return true;
  });
  ASSERT_TRUE(reader->start(int64_t{0}));
  ASSERT_TRUE(reader->waitFor(State::Stopped, 60000));
  std::lock_guard lock(mutex);
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(frames[0].format().sampleFormat(), abi::AudioFormat::F32);
  ASSERT_EQ(frames[0].format().channels(), 2);
  std::vector<float> decoded;
  for (size_t k = 0; k < frames.size(); ++k) {
    const double at = static_cast<double>(decoded.size() / 2) / kRate;
    EXPECT_NEAR(frames[k].timestamp(), at, 1e-3) << "frame " << k;
    const auto plane = frames[k].buffer(0);
    ASSERT_TRUE(plane && plane->constData()) << k;
    const float* data = reinterpret_cast<const float*>(plane->constData());
    decoded.insert(decoded.end(), data, data + frames[k].samplesPerChannel() * 2);
  }
  EXPECT_EQ(decoded.size(), clip_.samples.size());
  const size_t common = std::min(decoded.size(), clip_.samples.size());
  EXPECT_EQ(std::memcmp(decoded.data(), clip_.samples.data(), common * sizeof(float)), 0);
}

// Accurate seeks back and forth on a 10 s clip land on their target's picture, and playback from the last
// goes on with every picture at its own time. (After a flush Wine's H.264 transform gives out the
// pictures it held, and stamps the new ones with the last time it gave until their own times pass it.)
TEST_F(MFTReaderMedia, AccurateSeeksLandOnTheirTargetsPicture) {
  ASSERT_TRUE(test::makeMFTMediaClip(dir_, 10, &clip_));
  std::mutex mutex;
  std::vector<VideoFrame> sinceFlush;
  bool ended = false;
  FrameReader::Ptr reader = makeReader(MediaType::Video);
  reader->onRead<VideoFrame>([&](const VideoFrame& f, int) {
    std::lock_guard lock(mutex);
    if (f.isValid()) sinceFlush.push_back(f);
    else if (f.timestamp() < 0) sinceFlush.clear();
    else if (f.timestamp() == DBL_MAX) ended = true;
    return true;
  });
  auto pictures = [&] {
    std::lock_guard lock(mutex);
    return sinceFlush;
  };
  auto seek = [&](int64_t position) {
    std::mutex m;
    int64_t result = INT64_MIN;
    {
      std::lock_guard lock(mutex);
      sinceFlush.clear();
    }
    EXPECT_TRUE(reader->seek(position, SeekFlag::Default, [&](int64_t r) {
      std::lock_guard lock(m);
      result = r;
    }));
    EXPECT_TRUE(test::waitUntil([&] {
      std::lock_guard lock(m);
      return result != INT64_MIN;
    }));
    std::lock_guard lock(m);
    return result;
  };
  auto expectTheToolsPicture = [&](const VideoFrame& picture) {
    const int k = Clip::pictureAt(picture.timestamp());
    ASSERT_GE(k, 0) << picture.timestamp();
    ASSERT_LT(static_cast<size_t>(k), clip_.pictures.size());
    EXPECT_TRUE(packedPlanes(picture) == clip_.pictures[static_cast<size_t>(k)]) << "the picture at " << picture.timestamp();
  };
  ASSERT_TRUE(reader->start(int64_t{0}));
  reader->pause(true);
  ASSERT_TRUE(reader->waitFor(State::Paused, 60000));
  ASSERT_TRUE(test::waitUntil([&] { return !pictures().empty(); }));
  // Back and forth, to key frames and between them, within a group and across groups.
  for (const int64_t target : {7000, 5000, 5520, 2040, 2000, 6960, 7400, 0, 9000, 1240}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(seek(target), target);
    ASSERT_TRUE(test::waitUntil([&] { return !pictures().empty(); }));
    const VideoFrame landed = pictures().front();
    EXPECT_NEAR(landed.timestamp(), target / 1000.0, 1e-3);
    expectTheToolsPicture(landed);
  }
  // Playback from the last target to the end.
  reader->pause(false);
  ASSERT_TRUE(test::waitUntil([&] {
    std::lock_guard lock(mutex);
    return ended;
  }, std::chrono::seconds(120)));
  const std::vector<VideoFrame> played = pictures();
  // Wine's transform keeps the last pictures of its pipeline back even through the drain (16 here).
  EXPECT_GE(played.size(), clip_.pictures.size() - 31 - 16);
  for (size_t k = 0; k < played.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(played[k].timestamp(), 1.24 + static_cast<double>(k) / kFps, 1e-3);
    expectTheToolsPicture(played[k]);
  }
  reader->stop();
  reader->waitFor(State::Stopped, 60000);
}

}  // namespace
}  // namespace zel
