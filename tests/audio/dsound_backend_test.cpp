// The DirectSound back-end: its volume scale everywhere, its registration (unavailable where there is no
// DirectSound), and on Windows the looping ring, its notifications and the renderer playing through it.
#include "audio/audio_backend_dsound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/audio/audio_test_support.h"
#include "zel/audio_renderer.h"

namespace zel::test {
namespace {

using abi::AudioRenderer;

#ifdef _WIN32
// A constant, not a preprocessor guard around the tests, so the bodies compile on each platform
// and the device fixtures skip at run time.
constexpr bool kHasDSound = true;
#else
constexpr bool kHasDSound = false;
#endif

// Four bytes per sample frame, so a 1024-byte segment holds 256 samples, about 5.3 ms.
const AudioFormat kStereo16(AudioFormat::S16, 2, 48000);

// The last back-end the renderer made under "dsound-probe"; it lives as long as that renderer.
std::atomic<audio::AudioBackend*> g_probed{nullptr};

// The factory stores the raw pointer before handing the back-end over, so g_probed does not own it
// and is overwritten whenever the factory runs again.
void registerProbedDSound() {
  registerTestBackends();
  audio::registerAudioBackend("dsound-probe", [] {
    audio::AudioBackend* b = audio::newAudioBackendDSound();
    g_probed = b;
    return b;
  });
}

// A failed probe is recorded but does not stop the test; the caller then sees a
// default-constructed record.
audio::DSoundProbe probe(audio::AudioBackend& b) {
  audio::DSoundProbe p;
  EXPECT_TRUE(audio::probeDSound(b, &p));
  return p;
}

TEST(DSoundVolume, HundredthsOfADecibel) {
  const struct {
    float gain;
    int32_t volume;
  } cases[] = {{0.0f, -10000}, {-1.0f, -10000}, {0.01f, -10000}, {0.5f, -1506}, {1.0f, 0}, {2.0f, 1505}};
  for (const auto& c : cases) {
    EXPECT_EQ(audio::dsoundVolumeFromGain(c.gain), c.volume) << c.gain;
    // Gains of 0, -1 and 0.01 share the volume -10000, so only from 0.01 up can the inverse return
    // the gain. For 0.5, -1506 comes back as about 0.4998, hence the tolerance.
    if (c.gain >= 0.01f) {
      EXPECT_NEAR(audio::dsoundGainFromVolume(c.volume), c.gain, 1e-3) << c.gain;
    }
  }
  EXPECT_GT(audio::dsoundVolumeFromGain(INFINITY), 0) << "converted, and refused by the device";
}

TEST(DSoundRegistry, RegisteredEverywhereAvailableWithDirectSound) {
  registerTestBackends();
  const auto& names = audio::registeredAudioBackends();
  const auto dsound = std::find(names.begin(), names.end(), "DSound");
  ASSERT_NE(dsound, names.end());
  // DSound must be listed ahead of "null", so that a list tried in order reaches the device first.
  EXPECT_LT(dsound, std::find(names.begin(), names.end(), "null"));
  auto b = audio::createAudioBackend("DSound");
  ASSERT_NE(b, nullptr);
  // The registry key and the back-end's own name differ, and renderer.backend() reports the
  // latter. Creation succeeds without DirectSound too; only the available flag tells.
  EXPECT_STREQ(b->name(), "DirectSound");
  EXPECT_EQ(b->available, kHasDSound);

  // The default list: a Windows device where there is one, otherwise "null", named at open.
  LogCapture log;
  AudioRenderer renderer;
  if (kHasDSound) {
    EXPECT_NE(renderer.backend(), "null");
  } else {
    EXPECT_EQ(renderer.backend(), "null");
  }
  ASSERT_EQ(renderer.setFormat(kStereo16), kStereo16);
  EXPECT_EQ(log.containing("Using audio backend: " + renderer.backend()).size(), 1u);
}

// Drives the back-end directly, with no renderer between. SetUp configures but does not open it,
// so each test chooses when to call open().
class DSoundDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kHasDSound) GTEST_SKIP() << "DirectSound is a Windows API";
    backend_.reset(audio::newAudioBackendDSound());
    ASSERT_TRUE(backend_->available);
    backend_->bufferBytes = 1024;  // 256 samples of s16 stereo
    backend_->bufferCount = 16;
    backend_->format = kStereo16;
  }
  // Sends all the bytes in one call, so a size above one segment tests the ring's own limit.
  bool write(uint8_t fill, size_t bytes) {
    const std::vector<uint8_t> data(bytes, fill);
    return backend_->write(data.data(), data.size());
  }
  std::unique_ptr<audio::AudioBackend> backend_;
};

TEST_F(DSoundDevice, RingOfSegmentsWrapsAndReopensAtItsStart) {
  EXPECT_FALSE(write(1, 1024)) << "before open";
  // A ring of no segments must be refused, and the same object must still open once the count is
  // restored.
  backend_->bufferCount = 0;
  EXPECT_FALSE(backend_->open());
  backend_->bufferCount = 16;
  ASSERT_TRUE(backend_->open());
  audio::DSoundProbe p = probe(*backend_);
  EXPECT_EQ(p.ringBytes, 16384u);
  std::vector<uint32_t> expected(16);
  // Each notification sits on the last byte of its segment: 1023, 2047 and so on up to 16383.
  for (uint32_t i = 0; i < 16; ++i) expected[i] = (i + 1) * 1024 - 1;
  EXPECT_EQ(p.notifyAt, expected);

  // Fifteen and a half segments put the write position at 15 * 1024 + 512 = 15872, 512 bytes short
  // of the end, so the next full segment has to be split.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(write(1, 1024));
  ASSERT_TRUE(write(1, 512));
  EXPECT_EQ(probe(*backend_).writePos, 15872);
  std::vector<uint8_t> pattern(1024);
  std::iota(pattern.begin(), pattern.end(), uint8_t{0});
  // The byte counter repeats every 256, so both halves would be identical. Reversing the second
  // makes swapped or repeated halves show up.
  std::reverse(pattern.begin() + 512, pattern.end());
  ASSERT_TRUE(backend_->write(pattern.data(), pattern.size()));
  p = probe(*backend_);
  EXPECT_EQ(p.writePos, 512);
  ASSERT_EQ(p.ring.size(), 16384u);
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 512, p.ring.begin() + 15872));
  EXPECT_TRUE(std::equal(pattern.begin() + 512, pattern.end(), p.ring.begin()));
  // The first byte after the wrapped half still holds the old fill, so the wrap wrote 512 bytes
  // and no more.
  EXPECT_EQ(p.ring[512], 1);

  EXPECT_FALSE(write(2, 16385)) << "more than the ring";
  ASSERT_TRUE(backend_->close());
  ASSERT_TRUE(backend_->open());
  EXPECT_EQ(probe(*backend_).writePos, 0) << "a new buffer is written from where it starts playing";
}

TEST_F(DSoundDevice, EverySegmentComesBackAndTheBufferStops) {
  // Closing while notifications arrive ends the thread every time.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(backend_->open());
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(write(0, 1024));
    ASSERT_TRUE(backend_->play());
    // One returned segment is enough: the close then falls while the rest of the 85 ms ring is
    // normally still playing.
    ASSERT_TRUE(waitUntil([&] { return backend_->freeBuffers->available() > 0; }));
    ASSERT_TRUE(backend_->close());
    // Segments already counted back would satisfy the next round's wait at once, before its own
    // playback had returned any.
    backend_->resetFreeBuffers(true);
  }
  ASSERT_TRUE(backend_->open());
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(write(0, 1024));
  ASSERT_TRUE(backend_->play());
  EXPECT_TRUE(probe(*backend_).playing);
  // Both conditions are waited for together, since the last segment's return and the buffer's stop
  // need not be seen at the same moment.
  ASSERT_TRUE(waitUntil([&] { return backend_->freeBuffers->available() == 16 && !probe(*backend_).playing; }));
  EXPECT_EQ(backend_->freeBuffers->available(), 16);

  // Paused, nothing comes back; resumed, it plays on.
  backend_->resetFreeBuffers(true);
  // Nothing is written in this part: resuming runs over the data already in the ring, and all 16
  // segments must be counted back again.
  backend_->pause(true);
  EXPECT_FALSE(probe(*backend_).playing);
  backend_->pause(false);
  EXPECT_TRUE(probe(*backend_).playing);
  ASSERT_TRUE(waitUntil([&] { return backend_->freeBuffers->available() == 16 && !probe(*backend_).playing; }));
}

class DSoundRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kHasDSound) GTEST_SKIP() << "DirectSound is a Windows API";
    registerProbedDSound();
    renderer_ = std::make_unique<AudioRenderer>();
    // With a single entry there is no other back-end to fall back to, so the name check proves
    // that g_probed is the device in use.
    renderer_->setBackends({"dsound-probe"});
    ASSERT_EQ(renderer_->backend(), "DirectSound");
  }
  // Valid only while renderer_ lives, because the renderer owns the back-end.
  audio::AudioBackend& device() { return *g_probed.load(); }
  std::unique_ptr<AudioRenderer> renderer_;
};

TEST_F(DSoundRenderer, OneSecondPlaysAndEveryBufferComesBack) {
  // The second case asks for a six-bit channel mask and is negotiated down to two channels, with
  // sample type and rate kept.
  const struct {
    AudioFormat requested, negotiated;
  } cases[] = {
      {kStereo16, kStereo16},
      {AudioFormat(AudioFormat::F32, AudioFormat::ChannelMap(0x3F), 48000), AudioFormat(AudioFormat::F32, 2, 48000)},
  };
  renderer_->setBufferSamples(480);  // 10 ms: one frame a segment
  for (const auto& c : cases) {
    ASSERT_EQ(renderer_->setFormat(c.requested), c.negotiated) << c.requested;
    std::atomic<bool> written{false};
    // play() can wait for a free segment, so it runs on its own thread while this one samples the
    // clock.
    std::thread writer([&] {
      for (int i = 0; i < 100; ++i) renderer_->play(makeFrame(c.negotiated, 480, i * 0.01));
      written = true;
    });
    std::vector<int64_t> stamps;
    const bool back = waitUntil([&] {
      stamps.push_back(renderer_->timestamp());
      // written is tested first because every buffer is also free before the first frame arrives.
      return written && device().freeBuffers->available() == renderer_->bufferCount();
    });
    // Joined before the assertion, which may return from the test: destroying a joinable thread
    // ends the program.
    writer.join();
    ASSERT_TRUE(back) << c.requested;
    EXPECT_FALSE(probe(device()).playing) << "stopped once every buffer came back";
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << c.requested;
    // 100 frames of 480 samples at 48000 Hz last 1000 ms; the tolerance is two segments.
    EXPECT_NEAR(static_cast<double>(renderer_->timestamp()), 1000.0, 20.0) << c.requested;
    renderer_->setFormat(AudioFormat());
  }
}

TEST_F(DSoundRenderer, FlushReturnsPlayingAndPaused) {
  ASSERT_EQ(renderer_->setFormat(kStereo16), kStereo16);
  for (bool paused : {false, true}) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int i = 0; !stop; ++i) renderer_->play(makeFrame(kStereo16, 256, i * 256 / 48000.0));
    });
    // The ring is full and the writer waits for the device.
    ASSERT_TRUE(waitUntil([&] { return device().freeBuffers->available() == 0 && probe(device()).writePos > 0; }));
    renderer_->pause(paused);
    // Set before the flush, so that a writer released by it leaves its loop. While paused the
    // device returns nothing, so the flush itself must free the writer or the join would hang.
    stop = true;
    renderer_->flush();
    writer.join();
    renderer_->pause(false);
    ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 256, 0.0))) << "plays again after the flush";
    renderer_->flush();
  }
}

// The device can only attenuate, so a gain above 1 leaves it at 0 and goes to the software
// processor. The final 1.0 after 2.0 checks that the software gain is taken back.
TEST_F(DSoundRenderer, VolumeOnTheDeviceUpToOne) {
  ASSERT_EQ(renderer_->setFormat(kStereo16), kStereo16);
  ASSERT_NE(TestAudioProcessor::last.load(), nullptr);
  const struct {
    float gain;
    int32_t deviceVolume;
    float softwareGain;
  } cases[] = {{0.0f, -10000, 1.0f}, {0.5f, -1506, 1.0f}, {2.0f, 0, 2.0f}, {1.0f, 0, 1.0f}};
  for (const auto& c : cases) {
    renderer_->setVolume(c.gain);
    EXPECT_EQ(probe(device()).volume, c.deviceVolume) << c.gain;
    EXPECT_FLOAT_EQ(TestAudioProcessor::last.load()->volume(), c.softwareGain) << c.gain;
  }
  EXPECT_FALSE(device().setVolume(2.0f)) << "+1505 is refused";
  ASSERT_TRUE(device().setVolume(0.5f));
  EXPECT_NEAR(device().getVolume(), 0.5f, 1e-3);
}

}  // namespace
}  // namespace zel::test
