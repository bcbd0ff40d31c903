// The audio decoder base: timestamps of frames that come without one, the drop target, take and flush.
#include <gtest/gtest.h>

#include <vector>

#include "support/scripted_codecs.h"

namespace zel::test {
namespace {

// Checks the audio decoder base through a ScriptedAudioDecoder, whose steps say what each decode
// call returns and which frames it yields. Frames go in through decode or straight through
// frameDecoded and wait in the decoder until take hands them out, which takeAll repeats until
// nothing is left. With a null argument take only counts the waiting frames, so a test can look
// without draining them.
std::vector<double> takeAll(abi::AudioDecoder& decoder) {
  std::vector<double> times;
  for (abi::AudioFrame f; decoder.take(&f) > 0;) times.push_back(f.timestamp());
  return times;
}

TEST(AudioDecoder, FramesAndTheirTimestamps) {
  struct Case {
    const char* what;
    double dropUntil;
    std::vector<double> in;  // 0.02 s each
    std::vector<double> out;
  };
  // In the first case the third frame also comes out at 0.02, not 0.04. In the last, 0.97 ends at
  // 0.99 and is dropped, while 0.99 ends at 1.01, past the target, and is kept; the 0.5 after it
  // stays because dropping is over.
  const Case cases[] = {
      {"zeros follow the running end", 0, {0, 0, 0}, {0, 0.02, 0.02}},
      {"in order", 0, {0, 0.02, 0.04}, {0, 0.02, 0.04}},
      {"late non-zero stays", 0, {1.0, 0.5}, {1.0, 0.5}},
      {"drop target", 1.0, {0.5, 0.97, 0.99, 0.5}, {0.99, 0.5}},  // the first kept frame ends dropping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedAudioDecoder decoder;
    decoder.onOpen();
    decoder.dropFramesUntil(c.dropUntil);
    decoder.script.steps = {{0, c.in}};
    EXPECT_EQ(decoder.decode(abi::Packet()), 0);
    // Dropped frames count as decoded too: the last case has four in and two out.
    EXPECT_EQ(decoder.decoded(), static_cast<int>(c.in.size()));
    EXPECT_EQ(takeAll(decoder), c.out);
    EXPECT_EQ(decoder.dropFramesUntil(), 0);
  }
}

TEST(AudioDecoder, TakeCountsAndFlushForgets) {
  ScriptedAudioDecoder decoder;
  decoder.open();
  decoder.frameDecoded(makeAudioFrame(0));
  decoder.frameDecoded(makeAudioFrame(0.02));
  EXPECT_EQ(decoder.take(nullptr), 2);
  EXPECT_EQ(decoder.take(nullptr), 2);
  // A codec flush that fails still empties the queue. flush(false) does not reach the codec, so it
  // returns true and the flush count stays at 1.
  decoder.flushResult = false;
  EXPECT_FALSE(decoder.flush(true));
  EXPECT_EQ(decoder.script.codecFlushes, 1);
  EXPECT_EQ(decoder.take(nullptr), 0);
  EXPECT_EQ(decoder.decoded(), 2);
  EXPECT_TRUE(decoder.flush(false));
  EXPECT_EQ(decoder.script.codecFlushes, 1);
  // After a flush the running end starts again.
  decoder.frameDecoded(makeAudioFrame(0));
  decoder.frameDecoded(makeAudioFrame(0));
  EXPECT_EQ(takeAll(decoder), (std::vector<double>{0, 0.02}));
}

TEST(AudioDecoder, ScriptAnswersErrorsPartialPacketsAndTheEnd) {
  ScriptedAudioDecoder decoder;
  // Each step is a return value and the timestamps of its frames. The End packet comes after the
  // last step and gives INT_MAX.
  decoder.script.steps = {{-1, {}}, {40, {0.0}}, {0, {0.02}}};
  EXPECT_EQ(decoder.decode(abi::Packet()), -1);
  EXPECT_EQ(decoder.decode(abi::Packet()), 40);
  EXPECT_EQ(decoder.decode(abi::Packet()), 0);
  EXPECT_EQ(decoder.decode(abi::Packet::make(abi::Packet::End)), INT_MAX);
  EXPECT_EQ(decoder.script.packets.size(), 4u);
  EXPECT_EQ(decoder.take(nullptr), 2);
}

}  // namespace
}  // namespace zel::test
