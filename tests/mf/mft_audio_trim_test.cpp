// The packets' skip samples: read from their side data and left out of the output frames they name.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "mf/mft_audio_trim.h"

namespace zel {
namespace {

using SideData = std::map<int32_t, std::vector<uint8_t>>;

// Lays the counts out as little-endian 32-bit numbers at bytes 0 and 4 of a 10-byte entry. The
// last two bytes stay zero and play no part in these tests.
SideData skipOf(uint32_t start, uint32_t end) {
  std::vector<uint8_t> bytes(10, 0);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(start >> (8 * i));
    bytes[4 + i] = static_cast<uint8_t>(end >> (8 * i));
  }
  return {{kSkipSamplesSideData, bytes}};
}

// The large counts have a different value in every byte, so a wrong byte order or offset shows.
// Seven bytes are one too few, since the end count runs to byte 7.
TEST(MFTAudioTrim, SkipSamplesAreReadFromTheirSideData) {
  struct Case {
    const char* name;
    SideData side;
    bool found;
    uint32_t start, end;
  };
  const Case cases[] = {
      {"priming", skipOf(1024, 0), true, 1024, 0},
      {"padding", skipOf(0, 700), true, 0, 700},
      {"large counts", skipOf(0x01020304, 0x0A0B0C0D), true, 0x01020304, 0x0A0B0C0D},
      {"none", {}, false, 0, 0},
      {"another type", {{10, std::vector<uint8_t>(10, 1)}}, false, 0, 0},
      {"short", {{kSkipSamplesSideData, std::vector<uint8_t>(7, 1)}}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SkipSamples skip;
    EXPECT_EQ(skipSamplesOf(c.side, &skip), c.found);
    if (!c.found) continue;
    EXPECT_EQ(skip.start, c.start);
    EXPECT_EQ(skip.end, c.end);
  }
}

TEST(MFTAudioTrim, FramesLeaveOutTheSamplesTheirPacketsName) {
  constexpr double kFrame = 1024.0 / 48000;
  // The last two numbers are the expected trim at either end of the frame, in samples per channel.
  struct Frame {
    double time;
    int samples;
    int front, back;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<double, SideData>> packets;
    std::vector<Frame> frames;
  };
  const Case cases[] = {
      {"priming of one frame drops the first",
       {{-kFrame, skipOf(1024, 0)}, {0, {}}},
       {{-kFrame, 1024, 1024, 0}, {0, 1024, 0, 0}}},
      {"priming longer than a frame carries on",
       {{0, skipOf(1500, 0)}, {kFrame, {}}},
       {{0, 1024, 1024, 0}, {kFrame, 1024, 476, 0}, {2 * kFrame, 1024, 0, 0}}},
      {"padding of the last packet", {{0, {}}, {kFrame, skipOf(0, 700)}}, {{0, 1024, 0, 0}, {kFrame, 1024, 0, 700}}},
      {"both in one packet", {{0, skipOf(100, 200)}}, {{0, 1024, 100, 200}}},
      {"a transform's output a frame late still gets it", {{0, skipOf(300, 0)}}, {{0.5 * kFrame, 1024, 300, 0}}},
      {"no side data, no trim", {{0, {}}}, {{0, 1024, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MFTAudioTrim trim;
    // All packets are given before the first frame is asked for, as with a transform that delays
    // its output, so each skip has to be kept until its frame arrives. A skip of 1500 uses up the
    // first frame's 1024 samples and takes the other 476 from the next.
    for (const auto& [pts, side] : c.packets) trim.given(pts, side);
    for (size_t k = 0; k < c.frames.size(); ++k) {
      const MFTAudioTrim::Trim t = trim.trimFor(c.frames[k].time, c.frames[k].samples);
      EXPECT_EQ(t.front, c.frames[k].front) << "frame " << k;
      EXPECT_EQ(t.back, c.frames[k].back) << "frame " << k;
    }
  }
}

TEST(MFTAudioTrim, AResetForgetsTheSkipsOfPacketsBeforeIt) {
  MFTAudioTrim trim;
  trim.given(0, skipOf(2048, 0));
  // Uses 1024 of the 2048 samples, so 1024 are still owed when the reset comes.
  EXPECT_EQ(trim.trimFor(0, 1024).front, 1024);
  trim.reset();  // a seek: the rest of the skip was the old position's
  EXPECT_EQ(trim.trimFor(0.02, 1024).front, 0);
  // NAN is the time of a packet without one. No frame time can match it, so the skip goes to
  // whichever frame is asked for next, here one at 5 s.
  trim.given(NAN, skipOf(10, 0));
  EXPECT_EQ(trim.trimFor(5, 1024).front, 10) << "a packet without a time trims the next frame";
}

}  // namespace
}  // namespace zel
