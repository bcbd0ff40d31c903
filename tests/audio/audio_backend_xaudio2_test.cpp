/*
 * Tests the XAudio2 back-end from the inside out: first the pointer queue between writer and
 * device callback, then the back-end alone, then the back-end under a renderer, and last its
 * process-wide choices. Tests that need the runtime ask xaudio2Backend() and skip when it gives
 * null. Buffer counts and engine identity come from probe snapshots, which are polled because
 * buffers return on the device's own time. Settings read from the environment are tested in child
 * processes that print name and value pairs, which the parent compares with a table.
 */
#include "audio/audio_backend_xaudio2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/free_buffer_queue.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/start_gate.h"
#include "support/wait_until.h"
#include "tests/audio/audio_test_support.h"

namespace zel::test {
namespace {

using abi::AudioRenderer;
using audio::AudioBackend;
using audio::XAudio2Probe;
using namespace std::chrono_literals;

// The queue of buffers between the writer and the device's callback -------------------------------------

TEST(FreeBufferQueue, OrderOverflowAndReset) {
  int items[4] = {};
  audio::FreeBufferQueue<int> q;
  EXPECT_EQ(q.pop(), nullptr) << "no room made yet";
  q.push(&items[0]);
  EXPECT_EQ(q.size(), 0u) << "a push without room is dropped";
  q.reset(3);
  EXPECT_EQ(q.pop(), nullptr);
  // With room for three, pushing items 0, 1, 2 and 3 leaves 1, 2 and 3. The null push that follows
  // must neither take a place nor push out item 1.
  for (int i = 0; i < 4; ++i) q.push(&items[i]);
  q.push(nullptr);
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.pop(), &items[1]) << "a full queue drops its oldest";
  EXPECT_EQ(q.pop(), &items[2]);
  // Pushed while item 3 still waits, so the order must hold when pushes and pops alternate: 3
  // comes out first, then 0.
  q.push(&items[0]);
  EXPECT_EQ(q.pop(), &items[3]);
  EXPECT_EQ(q.pop(), &items[0]);
  EXPECT_EQ(q.pop(), nullptr);
  // Leaves one entry in the queue, so the reset is seen to empty it as well as to set the new
  // room.
  q.push(&items[2]);
  q.reset(2);
  EXPECT_EQ(q.size(), 0u);
}

// The writer takes free buffers and hands them to the device; the device's callback gives them back. A
// pop that meets a push half done must still see the buffer, or the writer ends up with none.
TEST(FreeBufferQueue, TwoThreadsLoseNoBufferInAMillionRoundTrips) {
  constexpr int kBuffers = 17;
  constexpr int kRoundTrips = 1000000;
  int buffers[kBuffers] = {};
  audio::FreeBufferQueue<int> freeQueue;
  audio::FreeBufferQueue<int> device;
  // Room has to be made before the first push, since a push without room is dropped. Each queue
  // can hold all 17 buffers, so overflow never discards one and a missing buffer can only be a
  // lost one.
  freeQueue.reset(kBuffers);
  device.reset(kBuffers);
  for (int& b : buffers) freeQueue.push(&b);
  std::atomic<bool> stop{false};
  // Ended only by a stall (no buffer came back for 120 s), not by a time for the whole run: a loaded
  // machine makes the round trips slow, a lost buffer makes them stop.
  std::chrono::steady_clock::time_point waitingSince{};  // the start of the current wait for a buffer
  // Holds both threads until the other has arrived, so the round trips start with the two sides
  // really running against each other.
  StartGate gate(2);
  std::thread callback([&] {
    gate.arriveAndWait();
    // Relaxed order is enough: the flag only ends the loop, and the join below orders what the
    // thread did before the main thread counts the buffers.
    while (!stop.load(std::memory_order_relaxed)) {
      if (int* b = device.pop())
        freeQueue.push(b);
      else
        std::this_thread::yield();
    }
  });
  gate.arriveAndWait();
  int trips = 0;
  while (trips < kRoundTrips) {
    if (int* b = freeQueue.pop()) {
      device.push(b);
      ++trips;
      // The default time point stands for "not waiting", so the 120 s are measured anew for each
      // wait.
      waitingSince = std::chrono::steady_clock::time_point{};
    } else {
      const auto now = std::chrono::steady_clock::now();
      if (waitingSince == std::chrono::steady_clock::time_point{}) waitingSince = now;
      if (now - waitingSince > 120s) break;
      std::this_thread::yield();
    }
  }
  // The last trips end with a push to the device queue, so buffers may still lie there. Stopping
  // the callback before that queue is empty would strand them and look like a loss. One already
  // popped is safe, as the thread finishes its push before it sees the flag.
  ASSERT_TRUE(waitUntil([&] { return device.size() == 0; })) << "the callback stopped giving buffers back";
  stop = true;
  callback.join();
  EXPECT_EQ(trips, kRoundTrips) << "the writer ran out of buffers";
  // A set keeps one entry for a pointer that came back twice, so a size of 17 means 17 different
  // buffers.
  std::set<int*> back;
  while (int* b = freeQueue.pop()) back.insert(b);
  EXPECT_EQ(back.size(), static_cast<size_t>(kBuffers));
}

// The back-end on every system --------------------------------------------------------------------------

TEST(XAudio2Registry, RegisteredFirstOnEverySystem) {
  // Called for its effect and not its result: the built-in back-ends have to be registered before
  // the list is read.
  AudioRenderer::backendsAvailable();
  const auto& names = audio::registeredAudioBackends();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "XAudio2");
  // The search starts behind the first entry, so it also proves the order.
  EXPECT_NE(std::find(names.begin() + 1, names.end(), "null"), names.end()) << "null comes after it";
  auto b = audio::createAudioBackend("XAudio2");
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name(), "XAudio2");
  XAudio2Probe probe;
#if defined(_WIN32)
  EXPECT_TRUE(b->available) << "Wine has the XAudio2 runtime";
  EXPECT_TRUE(audio::probeXAudio2(*b, &probe));
#else
  EXPECT_FALSE(b->available);
  EXPECT_FALSE(audio::probeXAudio2(*b, &probe));
  EXPECT_FALSE(b->open());
#endif
}

// Below: the back-end where XAudio2 is there (under Wine with the null sound device).

std::unique_ptr<AudioBackend> xaudio2Backend() {
  // Gives null both for an unregistered name and for a back-end whose runtime is not there, so
  // callers need one test before they skip. The caller owns what is returned.
  AudioRenderer::backendsAvailable();
  auto b = audio::createAudioBackend("XAudio2");
  if (!b || !b->available) return nullptr;
  return b;
}

XAudio2Probe probeOf(AudioBackend& b) {
  XAudio2Probe p;
  audio::probeXAudio2(b, &p);
  return p;
}

// True when no buffer is with the voice any more. The first condition matters after a close, when
// there are 0 buffers and 0 == 0 would otherwise count as success.
bool allBuffersBack(AudioBackend& b) {
  const XAudio2Probe p = probeOf(b);
  return p.buffers > 0 && p.queuedFree == p.buffers;
}

// 100 ms device buffers of s16 stereo at 48 kHz.
const AudioFormat kStereo16(AudioFormat::S16, 2, 48000);
// 4800 samples of 2 channels with 2 bytes each: 19200 bytes, and 4800 / 48000 is 0.1 s.
constexpr int kBufferBytes = 4800 * 4;

// Sets the fields that the tests fill in before open(), the job a renderer does for a back-end it
// owns.
void configure(AudioBackend& b, int bufferCount, const std::string& device = std::string()) {
  b.bufferBytes = kBufferBytes;
  b.bufferCount = bufferCount;
  b.format = kStereo16;
  b.device = device;
}

// Writes n full buffers of silence and stops at the first one refused. False is therefore also an
// expected answer, when more is written than there are free buffers.
bool writeBuffers(AudioBackend& b, int n) {
  const std::vector<uint8_t> bytes(kBufferBytes, 0);
  for (int i = 0; i < n; ++i)
    if (!b.write(bytes.data(), bytes.size())) return false;
  return true;
}

TEST(XAudio2Backend, SupportedFormats) {
  auto b = xaudio2Backend();
  if (!b) GTEST_SKIP() << "no XAudio2 here";
  const struct {
    AudioFormat::SampleFormat format;
    bool supported;
  } formats[] = {{AudioFormat::U8, true},   {AudioFormat::S16, true},  {AudioFormat::S24, true},
                 {AudioFormat::S32, true},  {AudioFormat::F32, true},  {AudioFormat::F64, false},
                 {AudioFormat::S16P, false}, {AudioFormat::F32P, false}};
  for (const auto& c : formats) EXPECT_EQ(b->isSupported(c.format), c.supported) << AudioFormat(c.format, 2, 48000);
  // A map with all 64 bits set passes, unlike the base class, which refuses four channels. Only
  // the sample format limits this back-end here, as the F64 line below shows for the same six
  // channels.
  EXPECT_TRUE(b->isSupported(AudioFormat::ChannelMap(~0ull)));
  EXPECT_TRUE(b->isSupported(AudioFormat(AudioFormat::F32, 6, 48000)));
  EXPECT_FALSE(b->isSupported(AudioFormat(AudioFormat::F64, 6, 48000)));
}

TEST(XAudio2Backend, OneBufferMoreThanTheRendererKeepsInFlight) {
  auto b = xaudio2Backend();
  if (!b) GTEST_SKIP() << "no XAudio2 here";
  // The back-end makes one buffer more than asked and treats a count below 1 as 1: 16 gives 17,
  // while both 0 and 1 give 2.
  const struct {
    int bufferCount;
    int buffers;
  } cases[] = {{16, 17}, {0, 2}, {1, 2}};
  // One back-end object goes through all three cases, so a close must leave it fit to be
  // configured and opened again.
  for (const auto& c : cases) {
    configure(*b, c.bufferCount);
    ASSERT_TRUE(b->open()) << c.bufferCount;
    const XAudio2Probe p = probeOf(*b);
    EXPECT_EQ(p.buffers, c.buffers) << c.bufferCount;
    EXPECT_EQ(p.queuedFree, c.buffers) << c.bufferCount;
    ASSERT_TRUE(b->flush()) << "a stopped voice finishes nothing while the buffers are counted";
    // Exactly as many writes as there are buffers must succeed, and the next one must be refused
    // at once instead of overwriting a buffer the voice still holds.
    EXPECT_TRUE(writeBuffers(*b, c.buffers)) << c.bufferCount;
    EXPECT_FALSE(writeBuffers(*b, 1)) << "every buffer is with the voice";
    EXPECT_TRUE(b->close());
    EXPECT_EQ(probeOf(*b).buffers, 0);
    EXPECT_EQ(probeOf(*b).engine, nullptr) << "an engine of its own goes with the close";
  }
}

// A flush gives every submitted buffer back and starts the count of queued samples afresh: before play()
// starts the voice again, exactly what was written since counts.
TEST(XAudio2Backend, FlushGivesBuffersBackAndDelayCountsOnlyNewSamples) {
  auto b = xaudio2Backend();
  if (!b) GTEST_SKIP() << "no XAudio2 here";
  configure(*b, 10);
  ASSERT_TRUE(b->open());
  // Ten buffers of 100 ms, one second in all, so plenty is still queued when the flush comes.
  ASSERT_TRUE(writeBuffers(*b, 10));
  EXPECT_GT(b->delay(), 0);
  // Waits for the first finished buffer, so the flush meets a voice in the middle of its work and
  // not one that has yet to start.
  ASSERT_TRUE(waitUntil([&] { return b->freeBuffers->available() >= 1; })) << "the voice plays";
  ASSERT_TRUE(b->flush());
  // Polled, because the buffers may come back after flush() has returned.
  ASSERT_TRUE(waitUntil([&] { return allBuffersBack(*b); }));
  EXPECT_EQ(b->delay(), 0);
  ASSERT_TRUE(writeBuffers(*b, 5));
  // Five buffers of 100 ms. The exact value holds only because the voice stays stopped from the
  // flush until play(); a running voice would already have eaten into it.
  EXPECT_EQ(b->delay(), 500);
  ASSERT_TRUE(b->play());
  EXPECT_TRUE(waitUntil([&] { return b->delay() < 500; })) << "the voice plays again";
  ASSERT_TRUE(waitUntil([&] { return allBuffersBack(*b); }));
  EXPECT_EQ(b->delay(), 0);
  EXPECT_TRUE(b->setVolume(0.5f));
  EXPECT_FLOAT_EQ(b->getVolume(), 0.5f);
}

// Through the renderer --------------------------------------------------------------------------------

// The last XAudio2 back-end a renderer made through "xaudio2-watched".
std::atomic<AudioBackend*> watched{nullptr};

// The renderer owns the back-end; watched is only a second pointer to it, good for as long as that
// renderer keeps it. The factory has its own registry name, but the object still calls itself
// "XAudio2", which is what renderer.backend() reports.
void registerWatchedXAudio2() {
  registerTestBackends();
  audio::registerAudioBackend("xaudio2-watched", [] {
    AudioBackend* b = audio::newAudioBackendXAudio2();
    watched = b;
    return b;
  });
}

TEST(XAudio2Renderer, PlaysOneSecondAndTheClockFollows) {
  if (!xaudio2Backend()) GTEST_SKIP() << "no XAudio2 here";
  registerWatchedXAudio2();
  const AudioFormat formats[] = {kStereo16, AudioFormat(AudioFormat::F32, 6, 48000)};
  for (const AudioFormat& f : formats) {
    AudioRenderer renderer;
    renderer.setBackends({"xaudio2-watched"});
    ASSERT_EQ(renderer.backend(), "XAudio2");
    // Read after setBackends(), which has the factory make the back-end and store the pointer.
    AudioBackend& b = *watched.load();
    ASSERT_EQ(renderer.setFormat(f), f) << "played as asked";
    std::vector<int64_t> clock;
    // Ten frames of 4800 samples at 48 kHz, 0.1 s each, so the clock must end near 1000 ms.
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(renderer.play(makeFrame(f, 4800, i * 0.1))) << f << " frame " << i;
      clock.push_back(renderer.timestamp());
    }
    // The condition records the clock at each poll, so the check for rising values also covers the
    // time when the last buffers drain.
    ASSERT_TRUE(waitUntil([&] {
      clock.push_back(renderer.timestamp());
      return allBuffersBack(b);
    })) << f << ": every buffer comes back";
    clock.push_back(renderer.timestamp());
    EXPECT_TRUE(std::is_sorted(clock.begin(), clock.end())) << f;
    EXPECT_LT(clock.front(), 500) << f;
    EXPECT_NEAR(clock.back(), 1000, 50) << f;

    // Flushes once with the voice running and once with it paused. A paused voice finishes nothing
    // by itself, so a flush that merely waited for the queue to play out would never end.
    for (bool paused : {false, true}) {
      ASSERT_TRUE(renderer.play(makeFrame(f, 9600, 1.0))) << f;
      renderer.pause(paused);
      auto flushing = std::async(std::launch::async, [&] { renderer.flush(); });
      EXPECT_EQ(flushing.wait_for(20s), std::future_status::ready) << f << (paused ? " paused" : "");
      EXPECT_TRUE(waitUntil([&] { return allBuffersBack(b); })) << f << (paused ? " paused" : "");
      renderer.pause(false);
    }
  }
}

TEST(XAudio2Renderer, NegotiatesFloatAndPackedFormats) {
  if (!xaudio2Backend()) GTEST_SKIP() << "no XAudio2 here";
  registerTestBackends();
  const struct {
    AudioFormat request, expected;
  } cases[] = {
      {AudioFormat(AudioFormat::F64, 2, 48000), AudioFormat(AudioFormat::F32, 2, 48000)},
      {AudioFormat(AudioFormat::F64P, 6, 44100), AudioFormat(AudioFormat::F32, 6, 44100)},
      {AudioFormat(AudioFormat::S16P, 2, 48000), AudioFormat(AudioFormat::S16, 2, 48000)},
  };
  for (const auto& c : cases) {
    AudioRenderer renderer;
    renderer.setBackends({"XAudio2"});
    // Starts as false, so a true afterwards must have been written by setFormat().
    bool changed = false;
    EXPECT_EQ(renderer.setFormat(c.request, &changed), c.expected) << c.request;
    EXPECT_TRUE(changed) << c.request;
  }
}

// Once per process: the runtime search, AO_NO_SAMPLES_PLAYED and shared engines ------------------------

// The messages containing part (or starting with it), without their line ends, joined by "|".
std::string joined(const std::vector<LogCapture::Message>& messages, const std::string& part, bool atStart = false) {
  // Two matching messages "a\n" and "b\r\n" give "a|b", and no match gives an empty string. The
  // separator lets the caller notice a second, unexpected message, since the result then differs
  // from the single name it compares with.
  std::string text;
  for (const auto& m : messages) {
    const size_t at = m.second.find(part);
    // With atStart a message counts only if part stands at its very beginning, which leaves out
    // lines that mention the same text further on.
    if (at == std::string::npos || (atStart && at != 0)) continue;
    std::string line = m.second;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    text += (text.empty() ? "" : "|") + line;
  }
  return text;
}

// Prints what the parent checks: the default renderer's choice, the runtime files tried, and what two
// back-ends on one device report.
TEST(XAudio2Child, DISABLED_RuntimeAndEngines) {
  useTestAudioProcessor();
  // Declared before the renderer, so messages from its construction and from the choice of a
  // back-end are caught too.
  LogCapture log;
  {
    AudioRenderer renderer;
    printChildValue("formatValid", renderer.setFormat(kStereo16).isValid() ? "1" : "0");
    printChildValue("backend", renderer.backend());
    printChildValue("opened", joined(log.messages(), "Using audio backend: "));
  }
  printChildValue("tried", joined(log.messages(), "XAudio2_", true));

  auto direct = audio::createAudioBackend("XAudio2");
  printChildValue("available", direct->available ? "1" : "0");
  // Ends the child early but normally, so the parent must not look for the values printed further
  // down in this case.
  if (!direct->available) return;
  configure(*direct, 10);
  const bool opened = direct->open();
  printChildValue("open", opened ? "1" : "0");
  printChildValue("failures", joined(log.messages(), " ERROR@"));
  if (!opened) return;
  printChildValue("api28", probeOf(*direct).api28 ? "1" : "0");
  ASSERT_TRUE(writeBuffers(*direct, 10));
  printChildValue("delay", std::to_string(direct->delay()));
  ASSERT_TRUE(direct->close());

  // Two renderers on the default device; the first closes while the second goes on.
  registerWatchedXAudio2();
  AudioRenderer one;
  one.setBackends({"xaudio2-watched"});
  // watched holds just the newest back-end, so the first one has to be noted before the second
  // renderer is given its list.
  AudioBackend& a = *watched.load();
  AudioRenderer two;
  two.setBackends({"xaudio2-watched"});
  AudioBackend& b = *watched.load();
  ASSERT_EQ(one.setFormat(kStereo16), kStereo16);
  ASSERT_EQ(two.setFormat(kStereo16), kStereo16);
  const XAudio2Probe pa = probeOf(a);
  const XAudio2Probe pb = probeOf(b);
  // Equal engine pointers are not enough: both back-ends must also report that their engine is
  // shared.
  printChildValue("sameEngine", pa.shared && pb.shared && pa.engine == pb.engine ? "1" : "0");
  ASSERT_TRUE(one.play(makeFrame(kStereo16, 4800, 0.0)));
  // An invalid format closes the first renderer just after it was given 100 ms to play. With a
  // shared engine this must release only its own use, or the second renderer would fall silent and
  // its buffers would not come back.
  one.setFormat(AudioFormat());
  ASSERT_FALSE(one.isReady());
  ASSERT_TRUE(two.play(makeFrame(kStereo16, 9600, 0.0)));
  printChildValue("otherPlays", waitUntil([&] { return allBuffersBack(b); }) ? "1" : "0");
}

TEST(XAudio2Process, RuntimeSearchAndEngineSharing) {
  // What the default list gives when XAudio2 is missing: the next available back-end.
  std::string fallback;
  {
    AudioRenderer::backendsAvailable();
    const auto& names = audio::registeredAudioBackends();
    // Starts at XAudio2's own place in the list and takes the first available back-end after it,
    // which is the choice the child's default renderer should make.
    for (auto it = std::find(names.begin(), names.end(), "XAudio2"); fallback.empty() && it != names.end(); ++it) {
      if (*it == "XAudio2") continue;
      auto b = audio::createAudioBackend(*it);
      if (b && b->available) fallback = b->name();
    }
  }
  // Decided by whether XAudio2 can be used, not by the platform macro.
  const bool windows = xaudio2Backend() != nullptr;
  const std::string xaudio2 = windows ? "XAudio2" : fallback;
  // tried is the single runtime file the log should name, sameEngine whether two renderers share
  // an engine, and delayZero whether delay() reports 0 in spite of queued buffers. Version 5
  // stands for a choice that tries no file and falls back.
  const struct {
    const char* name;
    std::vector<EnvSetting> env;
    std::string backend;
    const char* tried;
    const char* sameEngine;
    bool delayZero;
  } cases[] = {
      {"default", {}, xaudio2, "XAudio2_9.dll", "0", false},
      {"version 5", {{"XA2_VERSION", "5"}}, fallback, "", "", false},
      {"version 8", {{"XA2_VERSION", "8"}}, xaudio2, "XAudio2_8.dll", "0", false},
      {"version 7", {{"XA2_VERSION", "7"}}, xaudio2, "XAudio2_7.dll", "0", true},
      {"no samples played", {{"AO_NO_SAMPLES_PLAYED", "1"}}, xaudio2, "XAudio2_9.dll", "0", true},
      {"shared", {{"XA2_SHARED", "1"}}, xaudio2, "XAudio2_9.dll", "1", false},
  };
  for (const auto& c : cases) {
    std::vector<EnvSetting> env = c.env;
    // Each of the three variables gets an entry even when the case does not set it, so a value
    // from the parent's own environment cannot decide the result.
    for (const char* name : {"XA2_VERSION", "XA2_SHARED", "AO_NO_SAMPLES_PLAYED"})
      if (std::none_of(env.begin(), env.end(), [&](const EnvSetting& e) { return e.name == name; }))
        env.push_back({name, "", true});
    const ChildResult r = runTestInChild("XAudio2Child.DISABLED_RuntimeAndEngines", env);
    ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
    const std::string out = r.output;
    // Without XAudio2 the settings must make no difference: each case ends at the same fallback,
    // and the child prints nothing after "available".
    if (!windows) {
      EXPECT_EQ(childValue(out, "backend"), fallback) << c.name;
      EXPECT_EQ(childValue(out, "opened"), "Using audio backend: " + fallback) << c.name;
      EXPECT_EQ(childValue(out, "available"), "0") << c.name;
      continue;
    }
    EXPECT_EQ(childValue(out, "tried"), c.tried) << c.name;
    // Only version 7 may fail to open, and then the failure itself is checked. For the other cases
    // a failed open is caught by the "open" check below.
    const bool legacyFailed = std::string(c.name) == "version 7" && childValue(out, "open") == "0";
    if (legacyFailed) {
      // Wine without the 2.7 engine class: the open fails with its log line and negotiation gives nothing.
      EXPECT_NE(childValue(out, "failures").find(" ERROR@112 doLoad"), std::string::npos) << out;
      EXPECT_EQ(childValue(out, "formatValid"), "0") << out;
      continue;
    }
    EXPECT_EQ(childValue(out, "backend"), c.backend) << c.name;
    EXPECT_EQ(childValue(out, "opened"), "Using audio backend: " + c.backend) << c.name;
    // Reached by version 5 where XAudio2 itself is usable. The child stopped after "available", so
    // the values read below were not printed.
    if (c.backend != "XAudio2") {
      EXPECT_EQ(childValue(out, "available"), "0") << c.name;
      continue;
    }
    EXPECT_EQ(childValue(out, "open"), "1") << c.name << "\n" << out;
    EXPECT_EQ(childValue(out, "api28"), std::string(c.name) == "version 7" ? "0" : "1") << c.name;
    EXPECT_EQ(childValue(out, "sameEngine"), c.sameEngine) << c.name;
    // Ten buffers of 100 ms were written just before. A limit of 500 instead of 1000 leaves room
    // for what the voice has played by the time of the call.
    const int delay = std::stoi(childValue(out, "delay"));
    if (c.delayZero)
      EXPECT_EQ(delay, 0) << c.name;
    else
      EXPECT_GT(delay, 500) << c.name << ": a second was just written";
    EXPECT_EQ(childValue(out, "otherPlays"), "1") << c.name;
  }
}

}  // namespace
}  // namespace zel::test
