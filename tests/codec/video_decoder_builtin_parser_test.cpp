// The video decoder's packet path with the built-in parsers chosen by codec name: what they find in
// real bitstream syntax reaches the decoder's per-frame reports.
#include <gtest/gtest.h>

#include "support/scripted_codecs.h"
#include "tests/codec/parser_test_support.h"

namespace zel::test {
namespace {

using abi::VideoDecoder;
using Bytes = std::vector<uint8_t>;

// One triplet, FC 94 2C, in 14 bytes; C1 is the process flag with a count of 1. The three codecs
// below wrap these same bytes in their own syntax.
const Bytes kCaptionT35 = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0xC1, 0xFF, 0xFC, 0x94, 0x2C, 0xFF};

TEST(VideoDecoderBuiltInParsers, CodecNamesChooseTheParsersOfThePacketPath) {
  struct Case {
    const char* codec;
    Bytes extra;
    Bytes packet;
    bool nalUnits;
  };
  const Bytes h264Sei = concat({{0x06, 0x04, static_cast<uint8_t>(kCaptionT35.size())}, kCaptionT35, {0x80}});
  // HEVC has a two-byte NAL header: 0x4E holds type 39, a prefix SEI. What follows is laid out as
  // in H.264.
  const Bytes hevcSei = concat({{0x4E, 0x01, 0x04, static_cast<uint8_t>(kCaptionT35.size())}, kCaptionT35, {0x80}});
  // 0x2A is a metadata OBU (type 5) with a size field. The size is 15: the metadata type byte 04,
  // which stands for T.35, plus the 14 payload bytes.
  const Bytes obu = concat({{0x2A, static_cast<uint8_t>(kCaptionT35.size() + 1), 0x04}, kCaptionT35});
  // The NAL extra data holds just the first bytes of a parameter set, since no size is parsed
  // here. The AV1 packet starts with 12 00, an empty temporal delimiter, so the walk has to step
  // over one OBU to reach the captions.
  const Case cases[] = {
      {"h264", annexB({{0x67, 0x42}}), annexB({h264Sei, {0x65, 0x88}}), true},
      {"avc", annexB({{0x67, 0x42}}), annexB({h264Sei, {0x65, 0x88}}), true},
      {"hevc", annexB({{0x40, 0x01}}), annexB({hevcSei, {0x26, 0x01, 0xAF}}), true},
      {"h265", annexB({{0x40, 0x01}}), annexB({hevcSei, {0x26, 0x01, 0xAF}}), true},
      {"av1", {0x81, 0x00, 0x0C, 0x00}, concat({{0x12, 0x00}, obu}), false},
  };
  for (const Case& c : cases) {
    ScriptedVideoDecoder decoder;
    decoder.set(VideoDecoder::Captions, true);
    abi::VideoCodecParameters parameters;
    parameters.codec = c.codec;
    parameters.extra = bufferOf(c.extra);
    decoder.set(parameters);
    // Tells the two kinds of parser apart: true for the H.264 and HEVC names, false for AV1.
    EXPECT_EQ(decoder.hasNALU(), c.nalUnits) << c.codec;
    decoder.preprocess(parameters.extra);
    const abi::Packet packet = packetOf(c.packet, 1.0);
    // Compares pointers, not content: with captions as the sole option the packet needs no
    // rewriting, and the very same buffer must come back.
    EXPECT_EQ(decoder.preprocess(packet), packet.buffer) << c.codec;
    // The caption bit must be set, and no other with it.
    EXPECT_EQ(decoder.processed(), VideoDecoder::Captions) << c.codec;
  }
}

}  // namespace
}  // namespace zel::test
