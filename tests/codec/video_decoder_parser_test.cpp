// What the video decoder does with its bitstream parser: packets and extra data through it, the drop
// decisions it is given, the attachments it reports by frame time and the size changes it finds.
#include <gtest/gtest.h>

#include <cstring>

#include "core/mem_buffer.h"
#include "support/log_capture.h"
#include "support/scripted_codecs.h"
#include "tests/codec/fake_parser.h"

namespace zel::test {
namespace {

using abi::VideoDecoder;
using abi::VideoFrame;

std::shared_ptr<abi::Buffer> bytes(const char* text) {
  return std::make_shared<MemBuffer>(static_cast<int64_t>(std::strlen(text)), text);
}

abi::Packet packetAt(double pts) {
  abi::Packet p;
  p.pts = pts;
  p.buffer = bytes("frame");
  return p;
}

// A decoder of the fake codec with its parser in place.
class WithParser : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeParser::registerOnce();
    decoder.set(static_cast<VideoDecoder::Options>(VideoDecoder::Captions | VideoDecoder::SEI), true);
    abi::VideoCodecParameters parameters;
    parameters.codec = kFakeCodec;
    parameters.extra = bytes("extra");
    decoder.set(parameters);
    parser = FakeParser::last();
    ASSERT_NE(parser, nullptr);
  }

  ScriptedVideoDecoder decoder;
  FakeParser* parser = nullptr;
};

TEST(VideoDecoderParser, ChoiceNeedsOptionsExtraDataAndAKnownCodec) {
  FakeParser::registerOnce();
  struct Case {
    const char* codec;
    bool extra;
    uint16_t options;
    bool parser;
  };
  const Case cases[] = {
      {kFakeCodec, true, VideoDecoder::Captions, true},
      {kFakeCodec, false, VideoDecoder::Captions, false},
      {kFakeCodec, true, 0, false},
      {"h264.unknown", true, VideoDecoder::Captions, false},
  };
  for (const Case& c : cases) {
    FakeParser::last() = nullptr;
    ScriptedVideoDecoder decoder;
    decoder.set(static_cast<VideoDecoder::Options>(c.options), true);
    abi::VideoCodecParameters parameters;
    parameters.codec = c.codec;
    if (c.extra) parameters.extra = bytes("x");
    decoder.set(parameters);
    EXPECT_EQ(FakeParser::last() != nullptr, c.parser) << c.codec;
    EXPECT_EQ(decoder.hasNALU(), c.parser);
    // Without a parser packets and extra data pass unchanged.
    const abi::Packet p = packetAt(1.0);
    EXPECT_EQ(decoder.preprocess(p), p.buffer);
  }
}

TEST_F(WithParser, PacketsGetTheDropOptionAndDroppedOnesAreReported) {
  std::vector<double> dropped;
  decoder.onDrop([&](double t) { dropped.push_back(t); });
  EXPECT_EQ(decoder.preprocess(bytes("x"))->size(), 1u);
  EXPECT_EQ(parser->extraDataCalls, 1);

  decoder.dropFramesUntil(5.0);
  decoder.preprocess(packetAt(4.0));    // far before the target: non-reference pictures may go
  decoder.preprocess(packetAt(4.97));   // within 1/24 s: kept as the codec wants
  decoder.set("drop", "all");
  EXPECT_EQ(decoder.preprocess(packetAt(4.98)), nullptr);
  ASSERT_EQ(parser->calls.size(), 3u);
  EXPECT_EQ(parser->calls[0].drop, VideoDecoder::NonRef);
  EXPECT_EQ(parser->calls[1].drop, VideoDecoder::Default);
  EXPECT_EQ(parser->calls[2].drop, VideoDecoder::All);
  EXPECT_EQ(parser->calls[0].options, VideoDecoder::Captions | VideoDecoder::SEI);
  EXPECT_EQ(dropped, std::vector<double>{4.98});
}

TEST_F(WithParser, AttachmentsFollowFrameTimesWithinOneMillisecond) {
  LogCapture log;
  parser->report().captions(1.0014, bytes("cc1"));  // key 1001
  parser->report().sei(2.0, 5, "payload");
  EXPECT_EQ(decoder.processed(), VideoDecoder::Captions | VideoDecoder::SEI);
  EXPECT_EQ(log.containing("per frame a53cc parsed @1.001400s").size(), 1u);

  struct Step {
    double frame;
    const char* captions;  // expected ".a53cc"
    const char* sei;       // expected ".sei.5"
  };
  const Step steps[] = {
      {1.000, "cc1", ""},         // 1 ms off: taken, the entry stays
      {1.040, "cc1", ""},         // no entry: the current record again
      {2.000, "", "payload"},     // its own entry: consumed, and it replaces the current record
  };
  for (const Step& s : steps) {
    decoder.frameDecoded(makeVideoFrame(s.frame));
    VideoFrame out;
    ASSERT_EQ(decoder.take(&out), 1);
    EXPECT_EQ(out.metadata(".a53cc"), s.captions) << s.frame;
    EXPECT_EQ(out.metadata(".sei.5"), s.sei) << s.frame;
  }
  EXPECT_EQ(log.containing("per frame attachment not found @1000ms 1.000000s. miss: 1. available: 2").size(), 1u);
  EXPECT_EQ(log.containing("use attachment @1001ms").size(), 1u);

  decoder.onFlush();
  decoder.frameDecoded(makeVideoFrame(3.0));
  VideoFrame out;
  ASSERT_EQ(decoder.take(&out), 1);
  EXPECT_EQ(out.metadata(".a53cc"), "");  // a flush forgets every attachment
}

TEST_F(WithParser, ManyUnmatchedEntriesArePruned) {
  for (int i = 0; i < 12; ++i) parser->report().captions(10.0 + i * 0.1, bytes("old"));
  parser->report().captions(20.0, bytes("new"));
  // 20 s matches exactly and the map is still over its size: everything before it goes.
  decoder.frameDecoded(makeVideoFrame(20.0));
  decoder.frameDecoded(makeVideoFrame(10.0));
  VideoFrame first, second;
  decoder.take(&first);
  LogCapture log;
  decoder.take(&second);
  EXPECT_EQ(first.metadata(".a53cc"), "new");
  EXPECT_EQ(second.metadata(".a53cc"), "new");  // its own entry was pruned: the current record
  EXPECT_TRUE(log.containing("per frame attachment not found").empty());
}

TEST_F(WithParser, HdrAndRawMetadataReachTheFrame) {
  auto hdr = std::make_shared<abi::HDRDynamicMetadata>();
  hdr->type = 1;
  auto raw = std::make_shared<abi::RawMetadata>();
  raw->present = 1;
  raw->blackLevel = 64;
  parser->report().hdrMetadata(1.0, hdr);
  parser->report().rawMetadata(1.0, raw);
  decoder.frameDecoded(makeVideoFrame(1.0, 0.04, 16, 16, abi::PixelFormat::bayer_rggb16le));
  VideoFrame out;
  ASSERT_EQ(decoder.take(&out), 1);
  ASSERT_NE(out.hdrDynamicMetadata(), nullptr);
  EXPECT_EQ(out.hdrDynamicMetadata()->type, 1);
  ASSERT_NE(out.rawMetadata(), nullptr);
  EXPECT_EQ(out.rawMetadata()->blackLevel, 64);
  abi::ColorSpace cs;
  out.colorSpace(&cs);
  EXPECT_EQ(cs.primaries, abi::ColorSpace::Primary::XYZ);
  EXPECT_EQ(cs.transfer, abi::ColorSpace::Transfer::scRGBLinear);
  EXPECT_EQ(cs.range, abi::ColorSpace::Range::Wide);
  EXPECT_EQ(decoder.processed(), VideoDecoder::DolbyVision | VideoDecoder::Raw);
}

TEST_F(WithParser, SizeChangesFromParameterSetsReconfigureTheCodec) {
  std::vector<std::shared_ptr<abi::Buffer>> changes;
  decoder.parametersChange = [&](const std::shared_ptr<abi::Buffer>& extra) { changes.push_back(extra); };
  const auto newExtra = bytes("sps+pps");
  struct Step {
    int width, height;
    std::shared_ptr<abi::Buffer> extra;
    bool changed;
  };
  const Step steps[] = {
      {1920, 1080, nullptr, false},  // the first size is no change
      {1920, 1080, nullptr, false},
      {0, 720, nullptr, false},      // not a size
      {1280, 720, newExtra, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(parser->report().parametersChanged(s.width, s.height, s.extra), s.changed) << s.width;
  }
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], newExtra);
  EXPECT_EQ(decoder.parameters().width, 1280);
  EXPECT_EQ(decoder.parameters().height, 720);
  EXPECT_EQ(decoder.parameters().extra, newExtra);
}

TEST_F(WithParser, DolbyVisionSettingsReachTheParser) {
  decoder.set(".dovi", std::string("\x01\x00\x05\x06\x01\x00\x01\x00", 8));
  decoder.set("dovi", "1");
  EXPECT_FALSE(parser->doviMode());
  decoder.set("dovi", "2");
  EXPECT_TRUE(parser->doviMode());
  ASSERT_TRUE(decoder.open());
  EXPECT_EQ(parser->dolbyVisionConfig().versionMajor, 1);
  EXPECT_EQ(parser->dolbyVisionConfig().profile, 5);
  EXPECT_EQ(parser->dolbyVisionConfig().level, 6);
}

TEST_F(WithParser, CloseDestroysTheParserUnlessReconfiguring) {
  decoder.parametersChange = [&](const std::shared_ptr<abi::Buffer>&) {
    decoder.onClose();
    decoder.onOpen();
  };
  decoder.dropFramesUntil(5.0);
  parser->report().parametersChanged(640, 480, nullptr);
  parser->report().parametersChanged(320, 240, nullptr);
  EXPECT_EQ(FakeParser::last(), parser);
  EXPECT_EQ(decoder.dropFramesUntil(), 5.0);  // the seek target survives the reopening
  decoder.onClose();
  EXPECT_EQ(FakeParser::last(), nullptr);
}

// A second-layer decoder that turns every packet into a gray picture at the packet's time.
class LayerDecoder : public ScriptedVideoDecoder {
 public:
  LayerDecoder() : ScriptedVideoDecoder("layer") { last() = this; }
  ~LayerDecoder() override {
    if (last() == this) last() = nullptr;
  }
  int decode(const abi::Packet& packet) override {
    script.packets.push_back(packet);
    frameDecoded(makeVideoFrame(packet.pts, 0.04, 16, 16, abi::PixelFormat::gray));
    return 0;
  }
  static LayerDecoder*& last() {
    static LayerDecoder* decoder = nullptr;
    return decoder;
  }
};

TEST(VideoDecoderLayer, VpxAlphaSideDataIsDecodedBySubDecoderAndMergedIntoTheFrame) {
  VideoDecoder::registerOnce("layer", [] { return new LayerDecoder; });
  ScriptedVideoDecoder decoder;
  decoder.set("el", "1");
  decoder.set("el.decoder", "layer");
  abi::VideoCodecParameters parameters;
  parameters.codec = "vp9";
  decoder.set(parameters);

  abi::Packet packet = packetAt(2.0);
  packet.sideData[15] = {0, 0, 0, 0, 0, 0, 0, 1, 'a', 'b', 'c'};
  abi::Packet other = packetAt(2.04);
  other.sideData[15] = {0, 0, 0, 0, 0, 0, 0, 2, 'x'};  // another block addition: not alpha
  EXPECT_EQ(decoder.preprocess(packet), packet.buffer);
  EXPECT_EQ(decoder.preprocess(other), other.buffer);

  LayerDecoder* layer = LayerDecoder::last();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->options(), 0);
  for (const char* key : {"el", "alpha"}) EXPECT_EQ(layer->get(key), "0") << key;
  for (const char* key : {"sw_fallback", "copy", "threads"}) EXPECT_EQ(layer->get(key), "1") << key;
  EXPECT_TRUE(layer->isOpen());
  ASSERT_EQ(layer->script.packets.size(), 1u);
  const auto& payload = *layer->script.packets[0].buffer;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.constData()), payload.size()), "abc");
  EXPECT_EQ(decoder.processed(), VideoDecoder::Layer);

  decoder.frameDecoded(makeVideoFrame(2.0));
  VideoFrame out;
  ASSERT_EQ(decoder.take(&out), 1);
  EXPECT_EQ(out.format(), abi::PixelFormat::yuva420p);
  EXPECT_NE(out.buffer(3), nullptr);

  decoder.onClose();
  EXPECT_EQ(LayerDecoder::last(), nullptr);  // closing destroys the sub-decoder
}

}  // namespace
}  // namespace zel::test
