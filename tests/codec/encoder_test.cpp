// The encoder bases: the choice by name or codec, the output queue and the coder-change callback.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/scripted_codecs.h"

namespace zel::test {
namespace {

using abi::AudioEncoder;
using abi::VideoEncoder;

class Encoders : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, and the registrations stay for all of them.
  static void SetUpTestSuite() {
    // The back-ends' encoders registered at load make nothing here, so the choice sees only these.
    const std::vector<std::string> loaded = VideoEncoder::registered();
    // Registering a loaded name again with a factory that returns null disables that back-end. The
    // names are copied first because the loop changes the registry they come from.
    for (const std::string& name : loaded) VideoEncoder::registerOnce(name.c_str(), [] { return nullptr; });
    VideoEncoder::registerOnce("nothing", [] { return nullptr; });
    VideoEncoder::registerOnce("FFmpeg", [] { return new ScriptedVideoEncoder("FFmpeg", {"h264", "hevc"}); });
    VideoEncoder::registerOnce("hap", [] { return new ScriptedVideoEncoder("hap", {"hap"}); });
    // Both hap and hap2 list the codec hap, and a lookup by that codec must give hap. Only hap2
    // lists hap_alpha.
    VideoEncoder::registerOnce("hap2", [] { return new ScriptedVideoEncoder("hap2", {"hap", "hap_alpha"}); });
    AudioEncoder::registerOnce("FFmpeg", [] { return new ScriptedAudioEncoder("FFmpeg", {"aac"}); });
  }
};

TEST_F(Encoders, ChoiceByNameAndByCodec) {
  struct Case {
    const char* name;
    bool byCodec;
    const char* chosen;
  };
  // A name is compared up to the colon, and the rest carries options. Codec names are
  // case-sensitive, so HAP finds nothing. A registered factory that returns null counts as no
  // encoder.
  const Case cases[] = {
      {nullptr, false, "FFmpeg"},     {"hap", false, "hap"},        {"hap:compressor=none", false, "hap"},
      {"unknown", false, nullptr},    {"nothing", false, nullptr},  {"hap", true, "hap"},
      {"hap_alpha", true, "hap2"},    {"hevc", true, "FFmpeg"},     {"vp9", true, nullptr},
      {"HAP", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    VideoEncoder::Ptr encoder = c.byCodec ? VideoEncoder::createForCodec(c.name) : VideoEncoder::create(c.name);
    if (!c.chosen) {
      EXPECT_FALSE(encoder);
      continue;
    }
    ASSERT_TRUE(encoder);
    EXPECT_STREQ(encoder->name(), c.chosen);
  }
  EXPECT_EQ(VideoEncoder::create("hap:compressor=none")->get("compressor"), "none");
  EXPECT_STREQ(AudioEncoder::create(nullptr)->name(), "FFmpeg");
  // Audio and video have separate registries: hap is registered for video only.
  EXPECT_FALSE(AudioEncoder::create("hap"));
}

TEST_F(Encoders, OutputQueueCountsDownAndStampsTheMediaType) {
  ScriptedAudioEncoder audio("a", {"aac"});
  audio.packetsPerFrame = 3;
  ASSERT_TRUE(audio.open());
  ASSERT_TRUE(audio.isOpen());
  audio.encode(makeAudioFrame(1.5));
  abi::Packet p;
  // The result counts the packets waiting before the call, including the one handed out, so three
  // packets give 3, 2, 1 and then 0 for an empty queue.
  EXPECT_EQ(audio.take(&p), 3);
  EXPECT_EQ(p.type, abi::MediaType::Audio);
  EXPECT_DOUBLE_EQ(p.pts, 1.5);
  EXPECT_EQ(audio.take(nullptr), 2);  // discards
  EXPECT_EQ(audio.take(&p), 1);
  EXPECT_EQ(audio.take(&p), 0);
  audio.close();
  EXPECT_FALSE(audio.isOpen());

  ScriptedVideoEncoder video("v", {"h264"});
  video.encode(makeVideoFrame(0));
  video.encode(makeVideoFrame(0));
  video.close();
  EXPECT_EQ(video.take(&p), 2);  // the queue outlives close
  EXPECT_EQ(p.type, abi::MediaType::Video);
}

TEST_F(Encoders, PacketsFromEncoderThreadsAllArrive) {
  ScriptedVideoEncoder encoder("v", {"h264"});
  constexpr int kThreads = 4, kPackets = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPackets; ++i) encoder.onOutput(abi::Packet());
    });
  }
  int taken = 0;
  // Takes while the threads are still adding, so both ends of the queue are used at once. An empty
  // queue returns 0 and is asked again. The loop ends only after 4 * 1000 packets, so a lost one
  // shows as a hang.
  while (taken < kThreads * kPackets) {
    if (encoder.take(nullptr) > 0) ++taken;
  }
  for (auto& t : threads) t.join();
  // After the join nothing can be added any more, so a packet left here would be a duplicate.
  EXPECT_EQ(encoder.take(nullptr), 0);
}

TEST_F(Encoders, CoderChangeIsReportedOncePerName) {
  ScriptedVideoEncoder encoder("v", {"h264"});
  std::vector<std::string> names;
  encoder.onCoderChange([&](const char* name) { names.push_back(name); });
  encoder.onReady("x264");
  encoder.onReady("x264");
  // A different name is reported again, while the repeated x264 before it is not.
  encoder.onReady("nvenc");
  EXPECT_EQ(names, (std::vector<std::string>{"x264", "nvenc"}));
}

}  // namespace
}  // namespace zel::test
