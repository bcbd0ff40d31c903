// A Player playing scripted media to its end on each audio back-end this build has: the reader kind
// "PlayerScripted" claims ".pscr" urls and plays two seconds of pictures and sound once started.
// "XAudio2" plays under Wine; on Linux it is registered but unavailable, so audio switches off there and
// the pictures go by the wall clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait_until.h"
#include "tests/player/scripted_frame_reader.h"
#include "tests/render/fake_video_renderer.h"
#include "zel/player.h"

namespace zel {
namespace {

using abi::MediaStatus;
using abi::Player;
using abi::State;
using abi::VideoFrame;

constexpr int kPictures = 50;  // 2 s at 25 fps

// Opens its media when started and plays the whole script: the pictures and sound of two seconds, both
// ends, then the end of the media.
class SelfPlayingReader final : public test::ScriptedFrameReader {
 public:
  SelfPlayingReader() : ScriptedFrameReader("PlayerScripted") {}
  bool load() override {
    ScriptedFrameReader::load();
    postOpen(test::makeMediaInfo(1, 1, 0, 2000));
    for (int i = 0; i < kPictures; ++i) {
      postVideo(i * 0.04);
      postAudio(i * 0.04, 0);
      postAudio(i * 0.04 + 0.02, 0);
    }
    postVideoMarker(DBL_MAX);
    post([](ScriptedFrameReader& r) {
      abi::AudioFrame end;
      end.setTimestamp(DBL_MAX);
      r.frameAvailable(end, 0);
      r.update(MediaStatus::Loaded | MediaStatus::End);
    });
    return true;
  }
};

// The presenter draws with a renderer of its own kind (no GPU; Metal has no renderer in these builds).
test::FakeRenderAPI& testRenderAPI() {
  static test::FakeRenderAPI api(abi::RenderAPI::Metal);
  return api;
}

void registerKinds() {
  static const bool once = [] {
    abi::FrameReader::registerOnce("PlayerScripted", [] { return new SelfPlayingReader(); }, {{"pscr"}});
    abi::VideoRenderer::registerOnce(&testRenderAPI(), [] { return new test::FakeVideoRenderer(); });
    return true;
  }();
  (void)once;
}

TEST(PlayerScripted, PlaysToTheEndOnEachAudioBackEnd) {
  registerKinds();
  for (const char* backend : {"null", "XAudio2"}) {
    SCOPED_TRACE(backend);
    Player player;
    player.setAudioBackends({backend});
    player.setRenderAPI(&testRenderAPI());
    player.setVideoSurfaceSize(64, 48);
    // The application's render loop: draws what was presented and notes each new picture drawn.
    std::vector<double> shown;
    const auto draw = [&] {
      player.renderVideo();
      VideoFrame f;
      player.getVideoFrame(&f);
      if (f.isValid() && (shown.empty() || f.timestamp() != shown.back())) shown.push_back(f.timestamp());
    };
    std::atomic<bool> ended{false};
    player.onMediaStatus([&](MediaStatus, MediaStatus now) {
      if (abi::test(now, MediaStatus::End)) ended = true;
      return true;
    });
    // Every picture of the media reaches the player's frame path, in order (what is drawn of them depends
    // on how often the application draws, which a loaded machine decides).
    std::mutex mutex;
    std::vector<double> delivered;
    player.onFrame(Player::VideoFrameCallback([&](VideoFrame& f, int) {
      if (f.isValid() && f.width() > 0) {
        std::lock_guard lock(mutex);
        delivered.push_back(f.timestamp());
      }
      return 0;
    }));
    player.setMedia("clip.pscr");
    player.set(State::Running);
    ASSERT_TRUE(test::waitUntil([&] {
      draw();
      return ended && !shown.empty() && shown.back() >= (kPictures - 1) * 0.04;
    })) << shown.size() << " pictures";
    const int64_t last = player.position();
    {
      std::lock_guard lock(mutex);
      ASSERT_EQ(delivered.size(), static_cast<size_t>(kPictures));
      for (size_t i = 1; i < delivered.size(); ++i) EXPECT_GT(delivered[i], delivered[i - 1]) << i;
    }
    // What was drawn came in order, none twice, up to the last picture.
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << i;
    // The position followed the pictures to the last one.
    EXPECT_GE(last, 1900);
    player.set(State::Stopped);
  }
}

}  // namespace
}  // namespace zel
