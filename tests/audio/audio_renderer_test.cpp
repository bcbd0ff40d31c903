#include "zel/audio_renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tests/audio/audio_test_support.h"

namespace zel::test {
namespace {

using abi::AudioRenderer;
using namespace std::chrono_literals;

const AudioFormat kStereo16(AudioFormat::S16, 2, 48000);  // 256 samples: 1024-byte device buffers

// The test and the sim device share state_, so a test can look at what the device received or
// change its behaviour behind the renderer's back. The helpers below read it with its mutex held.
class AudioRendererSim : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = registerTestBackends();
    renderer_ = std::make_unique<AudioRenderer>();
    renderer_->setBackends({"sim"});
    ASSERT_EQ(renderer_->backend(), "sim");
  }
  void TearDown() override { renderer_.reset(); }

  // True only for a real open with exactly the requested format. A format that is already open
  // takes a short cut that leaves changed unwritten, so this would give false; tests that open in
  // a loop first close with an invalid format.
  bool open(const AudioFormat& f = kStereo16) {
    bool changed = false;
    const AudioFormat got = renderer_->setFormat(f, &changed);
    return changed && got == f && renderer_->isReady();
  }
  // Returns a copy, so a test can index the writes after the lock is gone while the device goes on
  // adding to them.
  std::vector<SimWrite> writes() {
    std::lock_guard l(state_->mutex);
    return state_->writes;
  }
  // Runs f with the mutex held and hands its result back by value. f should be short and should
  // not call writes() or finished(), which lock the same mutex.
  template <typename F>
  auto withState(F f) {
    std::lock_guard l(state_->mutex);
    return f(*state_);
  }
  size_t finished() {
    return withState([](SimState& s) { return s.finished; });
  }

  std::shared_ptr<SimState> state_;
  std::unique_ptr<AudioRenderer> renderer_;
};

// An open hands the device 16 buffers of silence, the default count, and real data follows behind
// them. A frame is cut at the device buffer size: 1000 stereo s16 samples are 4000 bytes, three
// buffers of 1024 and a rest of 928. In u8 mono a buffer of 256 samples has 256 bytes, so 300
// samples give 256 and 44.
TEST_F(AudioRendererSim, OpenPrefillsSilentBuffersThenPlaysInChunks) {
  const struct {
    AudioFormat format;
    int samples;
    std::vector<size_t> chunks;
  } cases[] = {
      {kStereo16, 1000, {1024, 1024, 1024, 928}},
      {kStereo16, 100, {400}},
      {kStereo16, 512, {1024, 1024}},
      {AudioFormat(AudioFormat::U8, 1, 8000), 300, {256, 44}},
  };
  for (const auto& c : cases) {
    state_->writes.clear();
    state_->finished = state_->dropped = 0;
    // Closes the renderer between cases, so that the next open is a real one and pre-fills again.
    renderer_->setFormat(AudioFormat());
    ASSERT_TRUE(open(c.format)) << c.format;
    const size_t bufferBytes = static_cast<size_t>(renderer_->bufferSize());
    auto w = writes();
    ASSERT_EQ(w.size(), 16u) << c.format;
    for (const SimWrite& s : w) {
      EXPECT_EQ(s.bytes, bufferBytes);
      EXPECT_TRUE(s.silent) << "u8 silence is 0x80, the rest 0";
    }
    ASSERT_TRUE(renderer_->play(makeFrame(c.format, c.samples, 0.0)));
    w = writes();
    ASSERT_EQ(w.size(), 16 + c.chunks.size()) << c.format;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      // The first 16 writes are the silent ones, so the chunks of the frame start at index 16.
      EXPECT_EQ(w[16 + i].bytes, c.chunks[i]) << c.format << " chunk " << i;
      EXPECT_FALSE(w[16 + i].silent);
    }
    EXPECT_GE(finished(), 1u) << "the first real chunk waited for a silent buffer to finish";
    EXPECT_EQ(withState([](SimState& s) { return s.overruns; }), 0);
  }
}

TEST_F(AudioRendererSim, FlushUnblocksABlockedPlay) {
  ASSERT_TRUE(open());
  // Paused before the play, so no buffer finishes. The 48000 samples need 188 buffers, far more
  // than the 16 already taken by silence, and play() is certain to block.
  renderer_->pause(true);
  auto playing = std::async(std::launch::async, [&] { return renderer_->play(makeFrame(kStereo16, 48000, 0.0)); });
  // Waits until play() is really inside the device's wait. A flush that came earlier would not
  // show that it can wake a blocked writer.
  ASSERT_TRUE(waitUntil([&] { return withState([](SimState& s) { return s.waiters > 0; }); }));
  renderer_->flush();
  ASSERT_EQ(playing.wait_for(20s), std::future_status::ready);
  // An interrupted play reports false, as part of its frame was never handed over.
  EXPECT_FALSE(playing.get());
  EXPECT_LT(renderer_->timestamp(), 0) << "after a flush and before the next play";
}

TEST_F(AudioRendererSim, FlushWhilePausedOrStalledReturns) {
  for (bool paused : {true, false}) {
    renderer_->setFormat(AudioFormat());
    ASSERT_TRUE(open());
    ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 2048, 0.0)));
    if (paused) {
      renderer_->pause(true);
    } else {
      // The device stops finishing buffers without being told.
      std::lock_guard l(state_->mutex);
      // Stops the device without going through pause(), so the renderer still believes that
      // buffers are finishing. The flush must come back in this case too.
      state_->playing = false;
    }
    auto flushing = std::async(std::launch::async, [&] { renderer_->flush(); });
    EXPECT_EQ(flushing.wait_for(20s), std::future_status::ready) << (paused ? "paused" : "stalled");
    renderer_->pause(false);
    ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 256, 1.0))) << "plays again after the flush";
  }
}

// With 32 device buffers every one of them keeps its queue entry, so a flush waits until the device has
// finished them all and the pre-fill after it never overruns the device.
TEST_F(AudioRendererSim, ThirtyTwoBuffersInFlightKeepTheirEntries) {
  // Set before the open, which sizes the queue and the pre-fill.
  renderer_->setBufferCount(32);
  ASSERT_TRUE(open());
  EXPECT_EQ(writes().size(), 32u);
  // 40 buffers' worth of samples for 32 device buffers: the frame cannot fit, so play() has to
  // keep the device full and wait, and the highest number in flight reaches 32.
  ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 256 * 40, 0.0)));
  EXPECT_EQ(withState([](SimState& s) { return s.maxInFlight; }), 32);
  renderer_->flush();
  EXPECT_EQ(withState([](SimState& s) { return s.inFlight(); }), 0u);
  ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 256 * 8, 2.0)));
  // An overrun here would mean that the renderer forgot buffers the device still held and wrote
  // into them after the flush.
  EXPECT_EQ(withState([](SimState& s) { return s.overruns; }), 0);
}

// A device that drops its buffers at a flush reports them at once, so the flush does not wait for them.
TEST_F(AudioRendererSim, FlushOfADroppingDeviceTakesEveryBufferBack) {
  // Set before the open, so the whole life of the device runs with this behaviour.
  state_->dropOnFlush = true;
  ASSERT_TRUE(open());
  ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 4096, 0.0)));
  renderer_->flush();
  EXPECT_EQ(withState([](SimState& s) { return s.inFlight(); }), 0u);
  ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 1024, 1.0)));
  EXPECT_EQ(withState([](SimState& s) { return s.overruns; }), 0);
}

// Tempo changes how much audio the device plays for the same media: counted in the device's bytes, so a
// loaded machine cannot change the result.
TEST_F(AudioRendererSim, TempoChangesThePlayedLengthOfAStream) {
  // The 20 frames of 0.1 s hold 2 s of media. At tempo 2 the device should receive half as many
  // bytes, 1 s, while the clock still ends near 2000 ms.
  const struct {
    float tempo;
    double seconds;
  } cases[] = {{1.0f, 2.0}, {2.0f, 1.0}};
  for (const auto& c : cases) {
    renderer_->setFormat(AudioFormat());
    renderer_->setSpeed(c.tempo);
    ASSERT_TRUE(open());
    // Number of pre-fill writes. The sum below starts at this index, so silence does not count as
    // played media.
    const size_t silent = writes().size();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 4800, i * 0.1)));
    const size_t total = writes().size();
    // The device's finished count includes the silent buffers, so it is compared with the total
    // number of writes.
    ASSERT_TRUE(waitUntil([&] { return finished() >= total; }));
    const double played = withState([&](SimState& s) {
      double seconds = 0;
      for (size_t i = silent; i < total; ++i) seconds += kStereo16.durationForBytes(s.writes[i].bytes);
      return seconds;
    });
    EXPECT_NEAR(played, c.seconds, c.seconds * 0.05) << "tempo " << c.tempo;
    // The clock runs in media time.
    EXPECT_NEAR(renderer_->timestamp(), 2000, 30) << "tempo " << c.tempo;
    renderer_->setSpeed(1.0f);
  }
}

TEST_F(AudioRendererSim, TimestampNeverGoesBackwardsUnderConcurrentCalls) {
  ASSERT_TRUE(open());
  std::atomic<bool> done{false};
  std::atomic<int> backwards{0};
  std::vector<std::thread> clocks;
  for (int t = 0; t < 3; ++t) {
    clocks.emplace_back([&] {
      int64_t last = 0;
      while (!done) {
        const int64_t now = renderer_->timestamp();
        // Readings of 0 or below are left out as a starting point, since they belong to the time
        // before the clock runs.
        if (last > 0 && now < last) ++backwards;
        last = now;
        std::this_thread::yield();
      }
    });
  }
  // Ten frames of 2400 samples, 50 ms each, make 500 ms. The final check asks for more than 400,
  // as the clock may trail what was handed over.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 2400, i * 0.05)));
  done = true;
  for (auto& t : clocks) t.join();
  EXPECT_EQ(backwards, 0);
  EXPECT_GT(renderer_->timestamp(), 400);
}

// Controls from other threads while the audio thread plays: no data race, no hang.
TEST_F(AudioRendererSim, ControlsRaceWithPlay) {
  ASSERT_TRUE(open());
  std::atomic<bool> done{false};
  std::thread control([&] {
    // The divisors differ, so volume, mute, speed and flush meet in changing combinations instead
    // of one fixed pattern.
    for (int i = 0; !done; ++i) {
      renderer_->setVolume(0.5f + (i % 2) * 0.25f);
      renderer_->setMute(i % 3 == 0);
      renderer_->setSpeed(i % 2 ? 1.0f : 1.5f);
      renderer_->pause(false);
      if (i % 7 == 0) renderer_->flush();
      std::this_thread::yield();
    }
  });
  // The result is not checked, because a flush from the control thread may cut a play short and
  // make it return false.
  for (int i = 0; i < 40; ++i) renderer_->play(makeFrame(kStereo16, 1200, i * 0.025));
  done = true;
  control.join();
  renderer_->setSpeed(1.0f);
  renderer_->setMute(false);
  // Played after the control thread has ended, so nothing may interrupt it: the races must leave a
  // renderer that still works.
  EXPECT_TRUE(renderer_->play(makeFrame(kStereo16, 1200, 5.0)));
}

// Two threads pausing and resuming at once (the application's state change and a reader's buffering) leave
// the device paused exactly when the renderer says it is: a device left paused under a resumed renderer
// never finishes a buffer again, and playback stalls.
TEST_F(AudioRendererSim, PauseAndResumeFromTwoThreadsLeaveTheDeviceAsTheRendererSays) {
  ASSERT_TRUE(open());
  // round releases both threads for one call each, and arrived tells when both calls are over. The
  // states are compared only then, when no pause is under way, so a mismatch is lasting and not a
  // glimpse of a change in progress.
  std::atomic<int> round{0};
  std::atomic<int> arrived{0};
  constexpr int kRounds = 3000;
  auto toggler = [&](bool value) {
    for (int r = 1; r <= kRounds; ++r) {
      while (round.load() < r) std::this_thread::yield();
      renderer_->pause(value);
      ++arrived;
    }
  };
  std::thread pauser(toggler, true);
  std::thread resumer(toggler, false);
  int mismatches = 0;
  for (int r = 1; r <= kRounds; ++r) {
    round = r;
    while (arrived.load() < 2 * r) std::this_thread::yield();
    // Either thread may win a round, so the test does not expect a certain value, only that device
    // and renderer agree.
    const bool devicePaused = withState([](SimState& s) { return s.paused; });
    if (devicePaused != renderer_->isPaused()) ++mismatches;
  }
  pauser.join();
  resumer.join();
  EXPECT_EQ(mismatches, 0) << "of " << kRounds << " rounds";
}

// A reopen (a new format) while play() is blocked makes it leave, then opens the device afresh.
TEST_F(AudioRendererSim, SetFormatStopsABlockedPlay) {
  ASSERT_TRUE(open());
  // As with the flush, pausing makes the long frame block for certain, and the wait for a waiter
  // makes sure that setFormat() meets a blocked play().
  renderer_->pause(true);
  auto playing = std::async(std::launch::async, [&] { return renderer_->play(makeFrame(kStereo16, 48000, 0.0)); });
  ASSERT_TRUE(waitUntil([&] { return withState([](SimState& s) { return s.waiters > 0; }); }));
  const AudioFormat mono(AudioFormat::S16, 1, 44100);
  EXPECT_EQ(renderer_->setFormat(mono), mono);
  ASSERT_EQ(playing.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(playing.get());
  // One open by the fixture and one for the new format: the change must neither skip the reopen
  // nor do it twice.
  EXPECT_EQ(withState([](SimState& s) { return s.opens; }), 2);
}

TEST_F(AudioRendererSim, NewDeviceOpensAtTheNextSetFormat) {
  renderer_->setDevice("first");
  ASSERT_TRUE(open());
  EXPECT_EQ(withState([](SimState& s) { return s.device; }), "first");
  ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 512, 0.0)));
  renderer_->setDevice("second");
  EXPECT_EQ(withState([](SimState& s) { return s.opens; }), 1) << "nothing happens before setFormat";
  // The format has not changed, so only the pending device name can make this a real open.
  EXPECT_TRUE(open()) << "the same format reopens on the new device";
  EXPECT_EQ(withState([](SimState& s) { return s.opens; }), 2);
  EXPECT_EQ(withState([](SimState& s) { return s.device; }), "second");
  EXPECT_EQ(renderer_->timestamp(), 0) << "a reopen waits for the next play again";
  ASSERT_TRUE(renderer_->play(makeFrame(kStereo16, 512, 0.5)));
  // Starts as true, the opposite of what a refused format would leave, so the check shows that the
  // variable was not touched.
  bool changed = true;
  renderer_->setFormat(kStereo16, &changed);
  EXPECT_TRUE(changed) << "no reopen without a new device: the short cut leaves it unwritten";
  EXPECT_EQ(withState([](SimState& s) { return s.opens; }), 2);
}

// The null device: no FFmpeg, no Windows API needed; it takes everything at once.
TEST(AudioRendererNull, PlaysAOneSecondFrame) {
  registerTestBackends();
  AudioRenderer renderer;
  renderer.setBackends({"null"});
  EXPECT_EQ(renderer.backend(), "null");
  EXPECT_EQ(renderer.timestamp(), 0);
  ASSERT_EQ(renderer.setFormat(kStereo16), kStereo16);
  EXPECT_EQ(renderer.timestamp(), 0) << "0 until the first play after an open";
  ASSERT_TRUE(renderer.play(makeFrame(kStereo16, 48000, 0.0)));
  // The null device takes the whole frame at once, so the clock is already near its end at 1000 ms
  // and no waiting is needed.
  EXPECT_GT(renderer.timestamp(), 900);
  EXPECT_EQ(renderer.supportedDeviceFeatures(), AudioRenderer::None);
}

// A name that is not registered (zel-play once asked for "DirectSound") is said, and the next name is used.
TEST(AudioRendererNull, AnUnregisteredNameIsLoggedAndSkipped) {
  registerTestBackends();
  AudioRenderer renderer;
  // Capturing starts after the renderer is built, so only messages caused by the new list are
  // counted.
  LogCapture log;
  renderer.setBackends({"DirectSound", "null"});
  EXPECT_EQ(renderer.backend(), "null");
  EXPECT_EQ(log.containing("audio back-end 'DirectSound' is not registered").size(), 1u);
  EXPECT_TRUE(log.containing("'null' is not registered").empty());
}

// The first frame ends at 100 ms. The second one starts at 0.7 s and ends at 800, a jump of 700 ms
// that the clock must follow. Further calls must neither go back nor log the resync again, so the
// count stays at one.
TEST(AudioRendererNull, OneResyncForAJumpAndNoStepBack) {
  registerTestBackends();
  AudioRenderer renderer;
  renderer.setBackends({"null"});
  ASSERT_EQ(renderer.setFormat(kStereo16), kStereo16);
  LogCapture log;
  ASSERT_TRUE(renderer.play(makeFrame(kStereo16, 4800, 0.0)));
  const int64_t before = renderer.timestamp();
  EXPECT_NEAR(before, 100, 10);
  ASSERT_TRUE(renderer.play(makeFrame(kStereo16, 4800, 0.7)));
  const int64_t after = renderer.timestamp();
  EXPECT_NEAR(after, 800, 10);
  for (int i = 0; i < 5; ++i) EXPECT_GE(renderer.timestamp(), after);
  EXPECT_EQ(log.containing("AudioRenderer::timestamp resync").size(), 1u);
  // A raw position behind the last answer does not move the clock back.
  ASSERT_TRUE(renderer.play(makeFrame(kStereo16, 2400, 0.65)));
  EXPECT_GE(renderer.timestamp(), after);
}

TEST(AudioRendererNull, BadInputIsRefused) {
  registerTestBackends();
  AudioRenderer renderer;
  renderer.setBackends({"null"});
  LogCapture log;
  EXPECT_FALSE(renderer.play(makeFrame(kStereo16, 256, 0.0))) << "not open";
  const uint8_t bytes[16] = {};
  EXPECT_FALSE(renderer.play(bytes, sizeof(bytes), 0)) << "not open";
  EXPECT_EQ(renderer.bufferSize(), 0);
  EXPECT_EQ(renderer.bufferDuration(), 0.0);

  // A value out of range is ignored, not moved to the nearest limit, so the defaults of 16 and 256
  // remain.
  renderer.setBufferCount(0);
  renderer.setBufferCount(-5);
  renderer.setBufferCount(1 << 30);
  renderer.setBufferSamples(0);
  renderer.setBufferSamples(1 << 30);
  EXPECT_EQ(renderer.bufferCount(), 16);
  EXPECT_EQ(renderer.bufferSamples(), 256);

  // A refused format is handed back as it was given, so a caller has to test isReady() or the
  // format's validity and not just compare the result with its request.
  for (const AudioFormat& bad : {AudioFormat(), AudioFormat(AudioFormat::S16, 0, 48000),
                                 AudioFormat(AudioFormat::S16, 2, 0), AudioFormat(AudioFormat::S16, 2, -44100)}) {
    bool changed = false;
    EXPECT_EQ(renderer.setFormat(bad, &changed), bad);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(renderer.isReady());
  }
  // The largest geometry the setters take is still refused by the open when it cannot be addressed.
  renderer.setBufferCount(1024);
  // With 8 channels of 8 bytes, a buffer of 2^20 samples takes 64 MiB, and 1024 of them take 2^36
  // bytes. Each setter accepts its own value, so only the open can judge the product.
  renderer.setBufferSamples(1 << 20);
  bool changed = true;
  EXPECT_FALSE(renderer.setFormat(AudioFormat(AudioFormat::F64, 8, 48000), &changed).isValid());
  EXPECT_FALSE(changed);
  EXPECT_FALSE(renderer.isReady());
  // Back to the default geometry, which the opens and the size checks below rely on.
  renderer.setBufferCount(16);
  renderer.setBufferSamples(256);

  ASSERT_EQ(renderer.setFormat(kStereo16), kStereo16);
  EXPECT_FALSE(renderer.play(AudioFrame())) << "an invalid frame";
  EXPECT_FALSE(renderer.play(makeFrame(AudioFormat(AudioFormat::F32, 2, 48000), 256, 0.0)))
      << "the processor refuses a frame it cannot convert";
  EXPECT_FALSE(renderer.play(nullptr, 16, 0));
  // One stereo s16 sample, 4 bytes, more than a device buffer holds. Raw bytes are not cut into
  // chunks as a frame is, so the call has to refuse them.
  std::vector<uint8_t> huge(static_cast<size_t>(renderer.bufferSize()) + 4);
  EXPECT_FALSE(renderer.play(huge.data(), huge.size(), 0)) << "raw bytes beyond one device buffer";
  EXPECT_TRUE(renderer.play(bytes, sizeof(bytes), 0));
  EXPECT_EQ(renderer.bufferSize(), 1024);
  EXPECT_EQ(renderer.bufferSizeTotal(), 16 * 1024);
  EXPECT_DOUBLE_EQ(renderer.bufferDuration(), 256.0 / 48000);

  // Two channel numbers out of range, and each of the calls must leave one message.
  renderer.setVolume(0.25f, 64);
  renderer.setVolume(0.25f, 1000);
  EXPECT_EQ(log.containing("no volume for channel").size(), 2u);
  renderer.setSpeed(-1.0f);
  renderer.setSpeed(0.0f);
  // Tested apart from the negative and zero speeds, because a NaN makes comparisons such as speed
  // <= 0 false and would slip through a check written that way.
  renderer.setSpeed(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(renderer.speed(), 1.0f);
  renderer.setVolume(-0.1f);
  EXPECT_EQ(renderer.volume(), 1.0f);
}

TEST(AudioRendererBackends, ChoiceByExactName) {
  registerTestBackends();
  AudioRenderer renderer;
  // A renderer that was given no list uses the available back-ends in their registered order.
  EXPECT_EQ(renderer.backends(), AudioRenderer::backendsAvailable());
  renderer.setBackends({"sim"});
  ASSERT_EQ(renderer.setFormat(kStereo16), kStereo16);
  renderer.setBackends({"sim"});
  EXPECT_TRUE(renderer.isReady()) << "the same list again changes nothing";

  // With no usable name the renderer drops its open device and forgets the format, instead of
  // going on with the earlier back-end.
  renderer.setBackends({"DirectSound", "XAudio2x"});
  EXPECT_EQ(renderer.backend(), "");
  EXPECT_FALSE(renderer.isReady());
  EXPECT_EQ(renderer.format(), AudioFormat());
  LogCapture log;
  EXPECT_FALSE(renderer.setFormat(kStereo16).isValid());
  EXPECT_EQ(log.containing("no audio backend").size(), 1u);
  EXPECT_FALSE(renderer.play(makeFrame(kStereo16, 256, 0.0)));

  // The first registered name wins, so "null" is taken although "sim" would work as well.
  renderer.setBackends({"missing", "null", "sim"});
  EXPECT_EQ(renderer.backend(), "null");
  EXPECT_FALSE(renderer.isReady()) << "the next setFormat opens the new back-end";
  EXPECT_EQ(renderer.setFormat(kStereo16), kStereo16);
  EXPECT_TRUE(renderer.isReady());
}

// One negotiation: what is asked for, the sample formats and the number of channels the device
// accepts, and the format that should be opened in the end.
struct Negotiation {
  const char* name;
  AudioFormat request;
  std::set<uint16_t> formats;
  int maxChannels;
  AudioFormat expected;  // invalid: no format found
};

TEST(AudioRendererNegotiation, RestrictedBackends) {
  registerTestBackends();
  const AudioFormat::ChannelMap quad(0x33);
  // The rows cover both directions of the search: f32 falls to s16 or u8, while u8 has to climb to
  // f32 or s16. Rate is kept throughout. Six channels on a device with three go straight to
  // stereo, not to three, while the quad map stays because eight are allowed. An empty format set
  // makes the search fail.
  const Negotiation cases[] = {
      {"f32 without float", AudioFormat(AudioFormat::F32, 2, 48000), {AudioFormat::S16, AudioFormat::U8}, 2,
       AudioFormat(AudioFormat::S16, 2, 48000)},
      {"f32 to u8", AudioFormat(AudioFormat::F32, 2, 48000), {AudioFormat::U8}, 2,
       AudioFormat(AudioFormat::U8, 2, 48000)},
      {"f64 planar", AudioFormat(AudioFormat::F64P, 2, 44100), {AudioFormat::F32, AudioFormat::S16}, 2,
       AudioFormat(AudioFormat::F32, 2, 44100)},
      {"u8 retries from f32", AudioFormat(AudioFormat::U8, 2, 8000), {AudioFormat::F32}, 2,
       AudioFormat(AudioFormat::F32, 2, 8000)},
      {"u8 down to s16", AudioFormat(AudioFormat::U8, 2, 8000), {AudioFormat::S16}, 2,
       AudioFormat(AudioFormat::S16, 2, 8000)},
      {"s24 stored in 4 bytes", AudioFormat(AudioFormat::S24, 2, 96000), {AudioFormat::S16}, 2,
       AudioFormat(AudioFormat::S16, 2, 96000)},
      {"5.1 on three channels", AudioFormat(AudioFormat::S16, 6, 48000), {AudioFormat::S16}, 3,
       AudioFormat(AudioFormat::S16, 2, 48000)},
      {"quad kept", AudioFormat(AudioFormat::S32P, quad, 48000), {AudioFormat::S32}, 8,
       AudioFormat(AudioFormat::S32, quad, 48000)},
      {"nothing", AudioFormat(AudioFormat::S16, 2, 48000), {}, 2, AudioFormat()},
  };
  for (const Negotiation& c : cases) {
    // Has to be set before setBackends() below makes the restricted back-end.
    RestrictedBackend::next = Restriction{c.formats, c.maxChannels};
    AudioRenderer renderer;
    renderer.setBackends({"restricted"});
    LogCapture log;
    bool changed = false;
    EXPECT_EQ(renderer.setFormat(c.request, &changed), c.expected) << c.name;
    EXPECT_EQ(changed, c.expected.isValid()) << c.name;
    EXPECT_EQ(renderer.isReady(), c.expected.isValid()) << c.name;
    EXPECT_EQ(renderer.requestedFormat(), c.request) << c.name;
    if (!c.expected.isValid()) {
      EXPECT_EQ(log.containing("No sample format found").size(), 1u) << c.name;
      continue;
    }
    EXPECT_EQ(log.containing("AudioRenderer format: ").size(), 1u) << c.name;
    ASSERT_NE(TestAudioProcessor::last.load(), nullptr);
    // The processor must produce exactly what the device was opened with, or the device would
    // misread the bytes.
    EXPECT_EQ(TestAudioProcessor::last.load()->outFormat(), c.expected) << c.name;
    // Asking again for what is open changes nothing and says nothing.
    log.clear();
    // Set to true by hand, so that the short cut's silence about it can be seen.
    changed = true;
    renderer.setFormat(c.expected, &changed);
    EXPECT_TRUE(changed) << "not written by the short cut";
    EXPECT_TRUE(log.messages().empty()) << c.name;
  }
}

TEST(AudioRendererControls, VolumeOnTheDeviceOrInTheProcessor) {
  registerTestBackends();
  // The last field gives the restricted device its volume feature, which the renderer then reports
  // as its own.
  RestrictedBackend::next = Restriction{{AudioFormat::S16}, 2, true};
  AudioRenderer renderer;
  renderer.setBackends({"restricted"});
  EXPECT_EQ(renderer.deviceFeatures(), AudioRenderer::Volume);
  // Volume, mute and speed are set while no device is open, so the renderer has to store them
  // until setFormat().
  renderer.setVolume(0.5f);
  renderer.setMute(true);
  renderer.setSpeed(1.25f);
  ASSERT_EQ(renderer.setFormat(kStereo16), kStereo16);
  TestAudioProcessor* p = TestAudioProcessor::last;
  ASSERT_NE(p, nullptr);
  // Stored values are applied at the open.
  EXPECT_FLOAT_EQ(RestrictedBackend::deviceVolume, 0.5f);
  // The device already plays at 0.5, so the processor's master must stay at 1. Applied in both
  // places, the volume would come out as 0.25.
  EXPECT_FLOAT_EQ(p->volume(-1), 1.0f);
  EXPECT_TRUE(p->mute());
  EXPECT_FLOAT_EQ(p->tempo(), 1.25f);

  // A channel volume moves the master to the processor and the device to unity.
  renderer.setVolume(0.5f, 3);
  EXPECT_FLOAT_EQ(RestrictedBackend::deviceVolume, 0.5f) << "the channel already had that volume";
  // The device has only one volume for all channels. Once channel 3 differs, the processor scales
  // each channel, 0.7 for this one and the old master of 0.5 for channel 0, and the device goes to
  // 1 so that nothing is scaled twice.
  renderer.setVolume(0.7f, 3);
  EXPECT_FLOAT_EQ(RestrictedBackend::deviceVolume, 1.0f);
  EXPECT_FLOAT_EQ(p->volumes()[0], 0.5f);
  EXPECT_FLOAT_EQ(p->volumes()[3], 0.7f);
  // A master volume the device refuses is applied in software.
  renderer.setVolume(2.0f);
  EXPECT_FLOAT_EQ(RestrictedBackend::deviceVolume, 1.0f);
  EXPECT_FLOAT_EQ(p->volume(-1), 2.0f);
  EXPECT_FLOAT_EQ(renderer.volume(), 2.0f);
  // A value the device accepts again moves the volume back to it and returns the processor to 1.
  renderer.setVolume(0.8f);
  EXPECT_FLOAT_EQ(RestrictedBackend::deviceVolume, 0.8f);
  EXPECT_FLOAT_EQ(p->volume(-1), 1.0f);

  // Without the device feature the processor does it all.
  renderer.setDeviceFeatures(AudioRenderer::None);
  renderer.setVolume(0.3f);
  EXPECT_FLOAT_EQ(p->volume(-1), 0.3f);
  EXPECT_FLOAT_EQ(RestrictedBackend::deviceVolume, 0.8f);
  renderer.setMute(false);
  EXPECT_FALSE(p->mute());
  EXPECT_TRUE(renderer.isMute() == false);
}

// The library's own default processor (FFmpeg's filters) converts rate and sample format and applies the
// tempo; it runs in a child, where the test processor has not replaced it.
TEST(AudioRendererDefaultProcessorChild, DISABLED_ConvertsAndAppliesTempo) {
  // Only asks whether this build can make an audio processor at all. The cast also covers a null
  // result, and the probe is dropped before the real test starts.
  auto probe = abi::FrameProcessor<AudioFrame>::create(nullptr);
  if (!dynamic_cast<abi::AudioProcessor*>(probe.get())) GTEST_SKIP() << "no audio processor in this build";
  probe.reset();
  // Planar float at 44100 Hz against a device opened with packed s16 at 48000 Hz, so each frame
  // needs a new rate, sample type and layout.
  const AudioFormat input(AudioFormat::F32P, 2, 44100);
  for (float tempo : {1.0f, 2.0f}) {
    // The argument leaves the default processor in place, unlike the plain call in the other
    // tests.
    auto state = registerTestBackends(false);
    AudioRenderer renderer;
    renderer.setBackends({"sim"});
    renderer.setSpeed(tempo);
    ASSERT_EQ(renderer.setFormat(kStereo16), kStereo16);
    for (int i = 0; i < 10; ++i) {
      AudioFrame frame(input, 4410);
      for (int plane = 0; plane < 2; ++plane) {
        auto* samples = reinterpret_cast<float*>(frame.buffer(plane)->data());
        // A sawtooth with a period of 100 samples between -0.25 and 0.245. Counting with i * 4410
        // + n carries it on from one frame to the next without a step, because the period does not
        // restart at frame edges.
        for (int n = 0; n < 4410; ++n) samples[n] = 0.25f * static_cast<float>(((i * 4410 + n) % 100) - 50) / 50.0f;
      }
      frame.setTimestamp(i * 0.1);
      ASSERT_TRUE(renderer.play(frame)) << "tempo " << tempo << " frame " << i;
    }
    std::lock_guard l(state->mutex);
    size_t bytes = 0;
    // Starts behind the 16 silent buffers written by the open.
    for (size_t i = 16; i < state->writes.size(); ++i) bytes += state->writes[i].bytes;
    // One second of 48 kHz stereo s16 is 192000 bytes at tempo 1; the filters may hold back up to about
    // one input frame (100 ms of media) at the end.
    const double expected = 192000.0 / tempo;
    EXPECT_LE(static_cast<double>(bytes), expected * 1.02) << "tempo " << tempo;
    // At tempo 2 the expected size is 96000 bytes, so the accepted range runs from 84480 to 97920.
    EXPECT_GE(static_cast<double>(bytes), expected - 0.12 * 192000.0 / tempo) << "tempo " << tempo;
    EXPECT_EQ(state->overruns, 0) << "tempo " << tempo;
  }
}

TEST(AudioRendererDefaultProcessor, ConvertsAndAppliesTempo) {
  // The child runs one test by its full name. The DISABLED_ prefix keeps that test out of an
  // ordinary run, where the test processor may already have been installed.
  const ChildResult r = runTestInChild("AudioRendererDefaultProcessorChild.DISABLED_ConvertsAndAppliesTempo", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Speeds beyond what the audio path can play are limited (and said so), and the default processor plays
// every speed in between, those beyond one atempo filter's 0.5 to 100 included: no speed change ever leaves
// it with a graph that takes no frame or, worse, one it sends frames into half built.
TEST(AudioRendererDefaultProcessorChild, DISABLED_PlaysThroughExtremeSpeeds) {
  auto probe = abi::FrameProcessor<AudioFrame>::create(nullptr);
  if (!dynamic_cast<abi::AudioProcessor*>(probe.get())) GTEST_SKIP() << "no audio processor in this build";
  probe.reset();
  auto state = registerTestBackends(false);
  AudioRenderer renderer;
  renderer.setBackends({"sim"});
  ASSERT_EQ(renderer.setFormat(kStereo16), kStereo16);
  // The limits are 0.01 and 100. Only a speed outside them is changed and logged: 150 becomes 100
  // with a message, while 100 itself and 0.04 pass silently. The last row returns to 1, to show
  // that the extremes leave no damage behind.
  const struct {
    float speed;
    float applied;
    bool logged;
  } cases[] = {{1.0f, 1.0f, false},   {1e9f, 100.0f, true}, {150.0f, 100.0f, true}, {0.25f, 0.25f, false},
               {1e-9f, 0.01f, true},  {0.004f, 0.01f, true}, {0.04f, 0.04f, false},  {100.0f, 100.0f, false},
               {1.0f, 1.0f, false}};
  // Runs on across the cases in steps of 10 ms, the length of a 480-sample frame, so the media
  // time stays continuous and only the speed changes.
  double at = 0;
  for (const auto& c : cases) {
    LogCapture log;
    // The renderer is open and already playing here, so the processor must switch speed in the
    // middle of the stream. Three frames follow each change, and all of them must be accepted.
    renderer.setSpeed(c.speed);
    EXPECT_FLOAT_EQ(renderer.speed(), c.applied) << c.speed;
    EXPECT_EQ(!log.containing("played at").empty(), c.logged) << c.speed;
    for (int i = 0; i < 3; ++i, at += 0.01) EXPECT_TRUE(renderer.play(makeFrame(kStereo16, 480, at))) << c.speed;
  }
}

TEST(AudioRendererDefaultProcessor, PlaysThroughExtremeSpeeds) {
  const ChildResult r = runTestInChild("AudioRendererDefaultProcessorChild.DISABLED_PlaysThroughExtremeSpeeds", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Passes the child's skip on to the parent's report, where it would otherwise look like a pass,
  // since a skipped test also exits with 0.
  if (childSkipped(r)) GTEST_SKIP() << "the child skipped: no audio processor in this build";
  // The exit code alone is not enough: a Google Test run whose filter matches nothing also ends
  // with 0 by default. This line of output proves that one test ran and passed.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zel::test
