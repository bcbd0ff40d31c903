#include "zel/audio_frame.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "core/mem_buffer.h"
#include "core/nearly_equal.h"
#include "support/child_process.h"
#include "support/fresh_registries.h"

namespace zel::abi {
namespace {

using F = AudioFormat;

// Collects what the code under test writes to the log stream.
class ClogCapture {
public:
  ClogCapture() : previous_(std::clog.rdbuf(text_.rdbuf())) {}
  ~ClogCapture() { std::clog.rdbuf(previous_); }
  std::string text() const { return text_.str(); }

private:
  std::ostringstream text_;
  std::streambuf* previous_;
};

bool isAligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

TEST(AudioFrame, ConstructorsSplitOneBlockIntoPlanes) {
  struct Case {
    const char* name;
    F format;
    int samplesPerChannel;  // > 0: the (format, samples) constructor, else the (format, bytes, data) one
    size_t bytes;
    int expectedSamples;
    int planes;
    size_t planeSize;
  };
  const Case cases[] = {
      {"f32p stereo", F(F::F32P, 2, 48000), 1024, 0, 1024, 2, 4096},
      {"s16 stereo", F(F::S16, 2, 44100), 1024, 0, 1024, 1, 4096},
      {"s24p 5.1", F(F::S24P, 6, 48000), 10, 0, 10, 6, 40},
      {"s16 stereo bytes", F(F::S16, 2, 44100), 0, 4096, 1024, 1, 4096},
      {"f32p stereo bytes", F(F::F32P, 2, 48000), 0, 8192, 1024, 2, 4096},
      {"u8 mono bytes", F(F::U8, 1, 8000), 0, 100, 100, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> source(c.bytes);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7);
    const AudioFrame frame = c.samplesPerChannel > 0 ? AudioFrame(c.format, c.samplesPerChannel)
                                                     : AudioFrame(c.format, c.bytes, source.data());
    EXPECT_EQ(frame.samplesPerChannel(), c.expectedSamples);
    EXPECT_TRUE(frame.isValid());
    EXPECT_DOUBLE_EQ(frame.duration(), static_cast<double>(c.expectedSamples) / c.format.sampleRate());
    EXPECT_EQ(frame.validSize(), static_cast<int>(c.planeSize) * c.planes);
    ASSERT_TRUE(frame.buffer(0));
    EXPECT_TRUE(isAligned(frame.buffer(0)->constData()));
    for (int i = 0; i < c.planes; ++i) {
      ASSERT_TRUE(frame.buffer(i)) << i;
      EXPECT_EQ(frame.buffer(i)->size(), c.planeSize);
      // One allocation: plane i starts right after plane i - 1.
      EXPECT_EQ(frame.buffer(i)->constData(), frame.buffer(0)->constData() + i * c.planeSize);
    }
    EXPECT_FALSE(frame.buffer(c.planes));
    EXPECT_FALSE(frame.buffer(-1));
    if (c.bytes > 0) {
      EXPECT_EQ(std::memcmp(frame.buffer(0)->constData(), source.data(), c.bytes), 0);
    }
  }
  const AudioFrame planar(F(F::F32P, 2, 48000), 1024);
  auto* block = dynamic_cast<zel::MemBuffer*>(planar.buffer(1).get());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->block().size(), 8192);
}

TEST(AudioFrame, EmptyAndInvalidFrames) {
  const AudioFrame none;
  EXPECT_FALSE(none.isValid());
  EXPECT_FALSE(none.buffer(0));
  EXPECT_EQ(none.duration(), 0.0);

  const AudioFrame noFormat{F(F::Unknown, 2, 48000)};
  EXPECT_FALSE(noFormat.buffer(0));
  AudioFrame slotsOnly{F(F::S16P, 2, 48000)};
  EXPECT_FALSE(slotsOnly.isValid());
  EXPECT_EQ(slotsOnly.samples(), 0);
  EXPECT_FALSE(static_cast<bool>(slotsOnly));
  slotsOnly.setSamplesPerChannel(5);
  EXPECT_TRUE(slotsOnly.isValid());
  EXPECT_EQ(slotsOnly.samples(), 10);
  EXPECT_EQ(slotsOnly.validSize(), 20);
  EXPECT_FALSE(AudioFrame(F(F::S16, 2, 48000), 0).buffer(0));
}

TEST(AudioFrame, CopiesShareTheRecord) {
  AudioFrame a(F(F::S16, 2, 48000), 16);
  AudioFrame b = a;
  b.setTimestamp(3.5);
  EXPECT_EQ(a.timestamp(), 3.5);
  EXPECT_EQ(a.buffer(0), b.buffer(0));
}

TEST(AudioFrame, AddBufferChoosesSlotsAndDerivesSamples) {
  AudioFrame frame{F(F::F32P, 2, 48000)};
  auto plane = std::make_shared<zel::MemBuffer>(4096);
  ClogCapture log;
  EXPECT_FALSE(frame.addBuffer(nullptr, 0));
  EXPECT_FALSE(frame.addBuffer(plane, 2));
  EXPECT_NE(log.text().find("plane 2 is out of range 0~2"), std::string::npos) << log.text();
  EXPECT_EQ(frame.samplesPerChannel(), 0);

  EXPECT_TRUE(frame.addBuffer(plane, 1));
  // Two planes of 4096 bytes of 4-byte samples.
  EXPECT_EQ(frame.samplesPerChannel(), 1024);
  EXPECT_TRUE(frame.addBuffer(plane));  // the first empty slot is 0
  EXPECT_EQ(frame.buffer(0), plane);
  const std::string before = log.text();
  EXPECT_FALSE(frame.addBuffer(plane));  // full, and no message
  EXPECT_EQ(log.text(), before);
  auto replacement = std::make_shared<zel::MemBuffer>(4096);
  EXPECT_TRUE(frame.addBuffer(replacement, 0));
  EXPECT_EQ(frame.buffer(0), replacement);

  AudioFrame interleaved{F(F::S16, 2, 44100)};
  EXPECT_TRUE(interleaved.addBuffer(std::make_shared<zel::MemBuffer>(7)));
  EXPECT_EQ(interleaved.samplesPerChannel(), 2);  // rounded up
}

int g_cleanups = 0;
void countCleanup(void** opaque) {
  ++g_cleanups;
  EXPECT_EQ(*opaque, &g_cleanups);
}

TEST(AudioFrame, AddBufferOfCallerMemory) {
  uint8_t samples[64];
  for (int i = 0; i < 64; ++i) samples[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* name;
    const uint8_t* data;
    size_t size;
    int plane;
    void* opaque;
    void (*cleanup)(void**);
    bool ok;
  };
  const Case cases[] = {
      {"null data", nullptr, 64, -1, nullptr, nullptr, false},
      {"callback without opaque", samples, 64, -1, nullptr, countCleanup, false},
      {"opaque without callback", samples, 64, -1, &g_cleanups, nullptr, false},
      {"plane out of range", samples, 64, 2, nullptr, nullptr, false},
      {"size 0 would read past the samples", samples, 0, -1, nullptr, nullptr, false},
      {"copy", samples, 64, 1, nullptr, nullptr, true},
      {"wrapped", samples, 64, -1, &g_cleanups, countCleanup, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_cleanups = 0;
    {
      AudioFrame frame{F(F::S16P, 2, 48000)};
      ClogCapture log;
      EXPECT_EQ(frame.addBuffer(c.data, c.size, c.plane, c.opaque, c.cleanup), c.ok);
      if (c.size == 0) {
        EXPECT_FALSE(log.text().empty());
      }
      if (!c.ok) continue;
      const auto buf = frame.buffer(c.plane < 0 ? 0 : c.plane);
      ASSERT_TRUE(buf);
      EXPECT_EQ(buf->size(), 64u);
      EXPECT_EQ(std::memcmp(buf->constData(), samples, 64), 0);
      EXPECT_EQ(buf->constData() == samples, c.opaque != nullptr);
      EXPECT_EQ(frame.samplesPerChannel(), 32);
    }
    EXPECT_EQ(g_cleanups, c.opaque && c.ok ? 1 : 0);
  }
}

TEST(AudioFrame, SetBuffersCopiesPackedPlanesAndRepointsCallerArray) {
  AudioFrame frame{F(F::S16P, 2, 48000)};
  frame.setSamplesPerChannel(4);
  uint8_t packed[16];
  for (int i = 0; i < 16; ++i) packed[i] = static_cast<uint8_t>(100 + i);
  const uint8_t* planes[2] = {packed, nullptr};
  frame.setBuffers(planes, 0);
  ASSERT_TRUE(frame.buffer(0) && frame.buffer(1));
  EXPECT_EQ(frame.buffer(0)->size(), 8u);
  EXPECT_EQ(planes[0], frame.buffer(0)->data());
  EXPECT_EQ(planes[1], frame.buffer(1)->data());
  EXPECT_EQ(std::memcmp(frame.buffer(0)->constData(), packed, 8), 0);
  EXPECT_EQ(std::memcmp(frame.buffer(1)->constData(), packed + 8, 8), 0);
  EXPECT_EQ(frame.buffer(1)->constData(), frame.buffer(0)->constData() + 8);

  // A second call copies into the planes it already has.
  uint8_t left[8] = {1, 2, 3, 4, 5, 6, 7, 8}, right[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  const uint8_t* separate[2] = {left, right};
  const uint8_t* own = frame.buffer(0)->constData();
  frame.setBuffers(separate, 0);
  EXPECT_EQ(frame.buffer(0)->constData(), own);
  EXPECT_EQ(std::memcmp(own, left, 8), 0);
  EXPECT_EQ(std::memcmp(frame.buffer(1)->constData(), right, 8), 0);
}

TEST(AudioFrame, SetBuffersDerivesSamplesAndAllocatesWithoutData) {
  AudioFrame interleaved{F(F::S16, 2, 48000)};
  interleaved.setBuffers(nullptr, 400);
  EXPECT_EQ(interleaved.samplesPerChannel(), 100);
  ASSERT_TRUE(interleaved.buffer(0));
  EXPECT_EQ(interleaved.buffer(0)->size(), 400u);

  AudioFrame refused{F(F::S16, 2, 48000)};
  const uint8_t* none[1] = {nullptr};
  refused.setBuffers(none, -4);
  EXPECT_FALSE(refused.buffer(0));

  AudioFrame planar{F(F::F32P, 6, 48000)};
  planar.setSamplesPerChannel(8);
  planar.setBuffers(nullptr);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(planar.buffer(i));
    EXPECT_EQ(planar.buffer(i)->size(), 32u);
  }
}

TEST(AudioFrame, OnDestroyRunsBeforePlanesAreReleased) {
  std::weak_ptr<Buffer> plane;
  bool planeAliveInCallback = false;
  int calls = 0;
  {
    AudioFrame frame(F(F::S16, 2, 48000), 8);
    plane = frame.buffer(0);
    frame.onDestroy([&] { ++calls; }).onDestroy([&] {
      ++calls;
      planeAliveInCallback = !plane.expired();
    });
    AudioFrame copy = frame;
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(planeAliveInCallback);
  EXPECT_TRUE(plane.expired());
}

// Records what the conversion hands it; gives out a frame of its output format.
class RecordingProcessor : public AudioProcessor {
public:
  using AudioProcessor::initializeRequired;
  int pushes = 0;
  double lastInput = -1;

protected:
  bool push(const AudioFrame& in, int flags) override {
    ++pushes;
    lastInput = in.timestamp();
    return flags == 0;
  }
  bool pull(AudioFrame& out) override {
    out = AudioFrame(outFormat(), 16);
    out.setTimestamp(lastInput);
    return true;
  }
};

TEST(AudioFrame, ToSameFormatSharesAndBufferlessFrameKeepsTimestamp) {
  AudioFrame frame(F(F::S16, 2, 48000), 32);
  frame.setTimestamp(2.0);
  AudioFrame same = frame.to(F(F::S16, F::Stereo, 48000));
  same.setTimestamp(7.0);
  EXPECT_EQ(frame.timestamp(), 7.0);

  AudioFrame bufferless{F(F::S16, 2, 48000)};
  bufferless.setTimestamp(4.0);
  RecordingProcessor processor;
  const AudioFrame converted = bufferless.to(F(F::F32P, 2, 44100), &processor);
  EXPECT_EQ(converted.format(), F(F::F32P, 2, 44100));
  EXPECT_EQ(converted.timestamp(), 4.0);
  EXPECT_FALSE(converted.buffer(0));
  EXPECT_FALSE(converted.buffer(1));
  EXPECT_EQ(processor.pushes, 0);
}

TEST(AudioFrame, ToOtherFormatRunsTheProcessor) {
  AudioFrame frame(F(F::S16, 2, 48000), 32);
  frame.setTimestamp(1.25);
  RecordingProcessor processor;
  EXPECT_TRUE(processor.initializeRequired(false));
  const F target(F::F32P, 2, 44100);
  const AudioFrame converted = frame.to(target, &processor);
  EXPECT_EQ(processor.pushes, 1);
  EXPECT_EQ(converted.format(), target);
  EXPECT_EQ(converted.timestamp(), 1.25);
  EXPECT_EQ(processor.outFormat(), target);
  EXPECT_TRUE(processor.initializeRequired(false));
  // The same target again needs no new set-up.
  frame.to(target, &processor);
  EXPECT_FALSE(processor.initializeRequired(false));
  EXPECT_EQ(processor.process(frame, target).format(), target);
  EXPECT_EQ(processor.pushes, 3);
}

int g_pooledCreated = 0;

// Needs registries in which the test's processor is the only one: it runs in a child process.
TEST(AudioFrameChild, DISABLED_ToWithoutProcessorUsesTheThreadPool) {
  AudioFrame frame(F(F::S16, 2, 48000), 32);
  frame.setTimestamp(0.5);
  const F target(F::F32, 2, 48000);
  zel::test::withoutRegisteredFactories<AudioFrame>();
  {
    ClogCapture log;
    EXPECT_FALSE(frame.to(target).isValid());
    EXPECT_NE(log.text().find("no audio frame processor"), std::string::npos);
  }
  FrameProcessor<AudioFrame>::registerOnce("values.recording", [] {
    ++g_pooledCreated;
    return new RecordingProcessor;
  });
  for (int i = 0; i < 3; ++i) {
    const AudioFrame converted = frame.to(target);
    EXPECT_EQ(converted.format(), target);
    EXPECT_EQ(converted.timestamp(), 0.5);
  }
  // Given back after each conversion, so one processor served all three.
  EXPECT_EQ(g_pooledCreated, 1);
}

TEST(AudioFrame, ToWithoutProcessorUsesTheThreadPool) {
  const zel::test::ChildResult r =
      zel::test::runTestInChild("AudioFrameChild.DISABLED_ToWithoutProcessorUsesTheThreadPool", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(NearlyEqual, ToleratesRoundingNoiseOnly) {
  struct Case {
    float a, b;
    bool nearly;
  };
  const Case cases[] = {
      {1.0f, 1.0f, true},        {1.0f, 1.0000001f, true}, {1.0f, 1.00001f, false}, {0.0f, 0.0f, true},
      {0.0f, FLT_MIN / 2, true}, {0.0f, 1e-30f, false},    {-1.0f, 1.0f, false},     {1000.0f, 1000.0001f, true},
      {0.5f, 0.25f, false},
      // An infinity is near only itself.
      {INFINITY, 1.0f, false},   {1.5f, INFINITY, false},  {INFINITY, INFINITY, true}, {-INFINITY, INFINITY, false},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::nearlyEqual(c.a, c.b), c.nearly) << c.a << " " << c.b;
}

class FlagProcessor : public AudioProcessor {
public:
  using AudioProcessor::updateChannelVolumeRequired;
  using AudioProcessor::updateMuteRequired;
  using AudioProcessor::updateTempoRequired;
  using AudioProcessor::updateVolumeRequired;

protected:
  bool push(const AudioFrame&, int) override { return false; }
  bool pull(AudioFrame&) override { return false; }
};

TEST(AudioProcessor, InitialState) {
  FlagProcessor p;
  EXPECT_EQ(p.tempo(), 1.0f);
  EXPECT_EQ(p.volume(), 1.0f);
  EXPECT_FALSE(p.mute());
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p.volumes()[i], 1.0f);
  EXPECT_FALSE(p.updateTempoRequired(false));
  EXPECT_FALSE(p.updateVolumeRequired(false));
  EXPECT_FALSE(p.updateChannelVolumeRequired(false));
  EXPECT_FALSE(p.updateMuteRequired(false));
}

TEST(AudioProcessor, TempoAndMuteFlagOnlyRealChanges) {
  FlagProcessor p;
  p.tempo(1.0000001f);
  EXPECT_FALSE(p.updateTempoRequired(false));
  EXPECT_EQ(p.tempo(), 1.0000001f);
  p.tempo(1.5f);
  EXPECT_TRUE(p.updateTempoRequired(false));
  EXPECT_FALSE(p.updateTempoRequired(false));

  p.mute(false);
  EXPECT_FALSE(p.updateMuteRequired(false));
  p.mute(true);
  EXPECT_TRUE(p.mute());
  EXPECT_TRUE(p.updateMuteRequired(false));
  p.mute(true);
  EXPECT_FALSE(p.updateMuteRequired(false));
}

TEST(AudioProcessor, MasterAndChannelVolumes) {
  FlagProcessor p;
  p.volume(1.0f);
  EXPECT_FALSE(p.updateVolumeRequired(false));

  p.volume(0.5, 3);
  EXPECT_EQ(p.volume(-1), 1.0f);
  EXPECT_EQ(p.volume(3), 0.5f);
  EXPECT_EQ(p.volume(2), 1.0f);
  EXPECT_TRUE(p.updateVolumeRequired(false));
  EXPECT_TRUE(p.updateChannelVolumeRequired(false));
  p.volume(0.5f, 3);
  EXPECT_FALSE(p.updateVolumeRequired(false));

  // A master volume ends the per-channel state even when it equals the old master.
  p.volume(1.0f);
  EXPECT_TRUE(p.updateVolumeRequired(false));
  EXPECT_EQ(p.volume(3), 1.0f);

  p.volume(0.5);
  EXPECT_EQ(p.volume(), 0.5f);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p.volumes()[i], 0.5f);
  EXPECT_TRUE(p.updateChannelVolumeRequired(false));
  EXPECT_TRUE(p.updateVolumeRequired(false));
  p.volume(0.5f);
  EXPECT_FALSE(p.updateVolumeRequired(false));
}

TEST(AudioProcessor, ChannelsPast63AreIgnored) {
  FlagProcessor p;
  p.volume(0.25f, 64);
  p.volume(0.25f, 1000);
  EXPECT_FALSE(p.updateVolumeRequired(false));
  EXPECT_EQ(p.volume(), 1.0f);
  EXPECT_EQ(p.volume(64), 1.0f);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p.volumes()[i], 1.0f);
  p.volume(0.25f, 63);
  EXPECT_EQ(p.volume(63), 0.25f);
}

}  // namespace
}  // namespace zel::abi
