// MFTCodec against scripted transforms registered in the process: the choice among enumerated transforms,
// type negotiation, and decoding (synchronous and asynchronous), draining, flushing, stream changes and
// the output sample pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "core/mem_buffer.h"
#include "support/fake_transform_win.h"
#include "support/log_capture.h"
#include "support/test_mft_codec_win.h"
#include "support/wait_until.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::FakeTransformRegistration;
using test::FakeTransformScript;
using test::TestMFTCodec;
using Microsoft::WRL::ComPtr;

struct Options : abi::Property {};

std::unique_ptr<Options> optionsOf(const std::map<std::string, std::string>& values) {
  auto p = std::make_unique<Options>();
  for (const auto& [key, value] : values) p->set(key, value);
  return p;
}

abi::Packet packetOf(int index) {
  abi::Packet p;
  std::vector<uint8_t> bytes(24 + index % 7);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(index * 31 + i);
  p.buffer = MemBuffer::create(static_cast<int64_t>(bytes.size()), bytes.data());
  p.pts = index * 0.04;
  p.duration = 0.04;
  p.hasKeyFrame = index == 0;
  return p;
}

std::vector<uint8_t> expectedOutput(int index) {
  abi::Packet p = packetOf(index);
  std::vector<uint8_t> bytes(p.buffer->constData(), p.buffer->constData() + p.buffer->size());
  for (auto& b : bytes) b ^= test::kOutputMask;
  return bytes;
}

// Outputs are those of inputs 0..count-1, in order: nothing lost, doubled or reordered.
void expectOutputsOf(const TestMFTCodec& codec, int count) {
  const auto outputs = codec.outputs();
  ASSERT_EQ(outputs.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(outputs[i].bytes, expectedOutput(i)) << "output " << i;
    EXPECT_EQ(outputs[i].time, static_cast<int64_t>(i * 0.04 * 1e7)) << "output " << i;
  }
}

// Offers a packet until the codec takes it (a result equal to the size asks for it again).
int feed(TestMFTCodec& codec, const abi::Packet& packet) {
  const int size = static_cast<int>(packet.buffer->size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int result = codec.decodePacket(packet);
    if (result != size) return result;
  }
  return -100;
}

class MFTCodecTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::startMediaFoundationForTests()); }

  // Later fakes, and opens, use a subtype no earlier registration has.
  void nextSubtype() { subtype_ = test::freshFakeSubtype(); }

  // A fake for the current subtype (so that no other test's fakes or real transforms are listed).
  std::unique_ptr<FakeTransformRegistration> registerFake(FakeTransformScript script) {
    auto r = std::make_unique<FakeTransformRegistration>(MFT_CATEGORY_VIDEO_DECODER, MFMediaType_Video, subtype_,
                                                         std::move(script));
    EXPECT_TRUE(r->ok());
    return r;
  }

  bool open(TestMFTCodec& codec, const std::map<std::string, std::string>& values = {}) {
    return codec.openCodec(abi::MediaType::Video, subtype_, *optionsOf(values));
  }

  GUID subtype_ = test::freshFakeSubtype();

  static bool streamed(const FakeTransformRegistration& r) {
    return r.record()->read([](const test::FakeTransformRecord& rec) {
      for (auto m : rec.messages)
        if (m == MFT_MESSAGE_NOTIFY_BEGIN_STREAMING) return true;
      return false;
    });
  }
};

// ---- choice ----------------------------------------------------------------------------------------

TEST_F(MFTCodecTest, OptionsChooseAmongEnumeratedTransforms) {
  // Names say what each fake is; the enumeration order is Media Foundation's, read back here.
  FakeTransformScript software;
  software.name = L"fake software";
  FakeTransformScript intel;
  intel.name = L"fake intel";
  intel.vendorId = L"VEN_8086";
  intel.async = true;
  FakeTransformScript nvidia;
  nvidia.name = L"fake nvidia";
  nvidia.vendorId = L"VEN_10DE";
  nvidia.async = true;
  struct Case {
    std::map<std::string, std::string> values;
    const char* kept;  // null: the open fails
    bool twoOnly;      // only the first two registered
  };
  const Case cases[] = {
      {{}, "fake software", false},
      {{{"hardware", "1"}}, "hw", false},  // the first hardware one in enumeration order
      {{{"hardware", "intel"}}, "fake intel", false},
      {{{"hardware", "nv"}}, "fake nvidia", false},
      {{{"hardware", "NVIDIA"}}, nullptr, false},
      {{{"activate", "2"}}, "third", false},
      {{{"activate", "2"}}, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values) + (c.twoOnly ? " of two" : " of three"));
    nextSubtype();
    std::vector<std::unique_ptr<FakeTransformRegistration>> regs;
    regs.push_back(registerFake(software));
    regs.push_back(registerFake(intel));
    if (!c.twoOnly) regs.push_back(registerFake(nvidia));
    // The enumeration order, told by which registration each entry activates (local ones have no names
    // under Wine).
    MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, subtype_};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ASSERT_HRESULT_SUCCEEDED(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0x57, &input, nullptr, &activates, &count));
    std::vector<size_t> order;  // registration index of each entry
    for (UINT32 i = 0; i < count; ++i) {
      ComPtr<IMFTransform> made;
      activates[i]->ActivateObject(IID_PPV_ARGS(&made));
      for (size_t r = 0; r < regs.size(); ++r) {
        const int made_count = regs[r]->record()->read([](auto& rec) { return rec.instances; });
        if (made_count == 1 && std::find(order.begin(), order.end(), r) == order.end()) order.push_back(r);
      }
      activates[i]->ShutdownObject();
      activates[i]->Release();
    }
    CoTaskMemFree(activates);
    ASSERT_EQ(order.size(), regs.size());
    int expected = -1;  // registration index kept
    if (c.kept && std::string(c.kept) == "hw") {
      for (size_t r : order)
        if (r != 0) {
          expected = static_cast<int>(r);
          break;
        }
    } else if (c.kept && std::string(c.kept) == "third") {
      expected = static_cast<int>(order[2]);
    } else if (c.kept) {
      const std::string kept = c.kept;
      expected = kept == "fake software" ? 0 : kept == "fake intel" ? 1 : 2;
    }

    TestMFTCodec codec;
    const bool opened = open(codec, c.values);
    EXPECT_EQ(opened, c.kept != nullptr);
    for (size_t i = 0; i < regs.size(); ++i) {
      EXPECT_EQ(streamed(*regs[i]), opened && static_cast<int>(i) == expected) << i;
      // Every entry is activated, kept or not (once here, once by the codec).
      EXPECT_EQ(regs[i]->record()->read([](auto& r) { return r.instances; }), 2) << i;
    }
    if (opened) {
      EXPECT_EQ(codec.isAsync(), expected != 0);
    }
  }
}

TEST_F(MFTCodecTest, ARejectedCandidateLetsTheNextOneBeChosen) {
  auto first = registerFake({});
  auto second = registerFake({});
  TestMFTCodec codec;
  int offered = 0;
  codec.accept = [&](IMFTransform*) { return ++offered == 2; };
  ASSERT_TRUE(open(codec));
  EXPECT_EQ(offered, 2);
  EXPECT_NE(streamed(*first), streamed(*second));
}

TEST_F(MFTCodecTest, BadOptionTextsFailTheOpenBeforeAnyTransformIsMade) {
  auto reg = registerFake({});
  for (const char* text : {"x", "", "99999999999"}) {
    TestMFTCodec codec;
    test::LogCapture log;
    EXPECT_FALSE(open(codec, {{"activate", text}}));
    EXPECT_FALSE(log.containing("activate").empty());
  }
  EXPECT_EQ(reg->record()->read([](auto& r) { return r.instances; }), 0);
}

// ---- negotiation -----------------------------------------------------------------------------------

TEST_F(MFTCodecTest, InputTypeThatNeedsTheOutputFirstIsSetSecond) {
  FakeTransformScript script;
  script.inputNeedsOutputFirst = true;
  auto reg = registerFake(script);
  TestMFTCodec codec;
  test::LogCapture log;
  ASSERT_TRUE(open(codec));
  EXPECT_TRUE(reg->record()->read([](auto& r) { return r.outputSetBeforeInput && r.inputTypeSet; }));
  EXPECT_FALSE(log.containing("at least 1 output type must be set first").empty());
}

TEST_F(MFTCodecTest, ScoresAndTheWantedIndexPickTheInputType) {
  struct Case {
    std::map<std::string, std::string> values;
    std::function<int(IMFAttributes*)> score;
    DWORD expectedIndex;  // 0xFFFFFFFF: a type made by the codec
    const char* logged;
  };
  auto indexOf = [](IMFAttributes* a) {
    UINT32 i = 0;
    a->GetUINT32(test::kFakeTypeIndexAttribute, &i);
    return static_cast<int>(i);
  };
  const Case cases[] = {
      {{}, [](IMFAttributes*) { return -1; }, 0xFFFFFFFF, "selected IMFMediaType index: -1"},
      {{{"in_type", "0"}}, [](IMFAttributes*) { return -1; }, 0, "selected IMFMediaType index: 0"},
      {{}, [&](IMFAttributes* a) { return indexOf(a) == 1 ? 5 : 2; }, 1, "selected IMFMediaType index: 1"},
      {{}, [](IMFAttributes*) { return 3; }, 0, "selected IMFMediaType index: 0"},  // earliest of equals
      {{{"in_type", "1"}}, [](IMFAttributes*) { return 0; }, 1, "selected IMFMediaType index: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    nextSubtype();
    auto reg = registerFake({});
    TestMFTCodec codec;
    codec.inputScore = c.score;
    bool filled = false;
    codec.fillInput = [&](IMFAttributes* a) {
      filled = true;
      a->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
      a->SetGUID(MF_MT_SUBTYPE, subtype_);
      return true;
    };
    test::LogCapture log;
    ASSERT_TRUE(open(codec, c.values));
    EXPECT_TRUE(filled);
    EXPECT_EQ(reg->record()->read([](auto& r) { return r.inputTypeIndexSet; }), c.expectedIndex);
    EXPECT_FALSE(log.containing(c.logged).empty());
  }
}

TEST_F(MFTCodecTest, StreamIdsFixedOrGiven) {
  for (bool ids : {false, true}) {
    nextSubtype();
    FakeTransformScript script;
    script.streamIds = ids;
    auto reg = registerFake(script);
    TestMFTCodec codec;
    ASSERT_TRUE(open(codec));
    EXPECT_EQ(codec.inputStreamId(), ids ? 3u : 0u);
    EXPECT_EQ(codec.outputStreamId(), ids ? 7u : 0u);
    ASSERT_EQ(feed(codec, packetOf(0)), 0);
    EXPECT_EQ(codec.outputCount(), 1u);
  }
}

TEST_F(MFTCodecTest, RegisteredSubtypesAreCollectedAndCloseShutsTheTransformDown) {
  auto reg = registerFake({});
  TestMFTCodec codec;
  ASSERT_TRUE(open(codec));
  // The subtypes come from the activation object's type blobs; Wine's local activation objects carry
  // none, so what is collected is what the activation objects say.
  MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, subtype_};
  IMFActivate** activates = nullptr;
  UINT32 count = 0;
  ASSERT_HRESULT_SUCCEEDED(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0x57, &input, nullptr, &activates, &count));
  ASSERT_EQ(count, 1u);
  UINT32 blobSize = 0;
  const bool hasBlob = SUCCEEDED(activates[0]->GetBlobSize(MFT_INPUT_TYPES_Attributes, &blobSize));
  activates[0]->Release();
  CoTaskMemFree(activates);
  if (hasBlob) {
    ASSERT_EQ(codec.inputSubtypes().size(), 1u);
    EXPECT_TRUE(codec.inputSubtypes()[0] == subtype_);
    ASSERT_EQ(codec.outputSubtypes().size(), 1u);
    EXPECT_TRUE(codec.outputSubtypes()[0] == test::fakeOutputSubtype());
  } else {
    EXPECT_TRUE(codec.inputSubtypes().empty());
  }
  EXPECT_TRUE(codec.closeCodec());
  EXPECT_EQ(reg->record()->read([](auto& r) { return r.shutdowns; }), 1);
  EXPECT_EQ(codec.transform(), nullptr);
  EXPECT_EQ(codec.decodePacket(packetOf(0)), -1);  // closed: no crash, a failure
}

// ---- synchronous decoding --------------------------------------------------------------------------

TEST_F(MFTCodecTest, SynchronousDecodingDeliversEveryPacketThroughDelayAndDrain) {
  for (int delay : {0, 3}) {
    SCOPED_TRACE(delay);
    nextSubtype();
    FakeTransformScript script;
    script.delay = delay;
    auto reg = registerFake(script);
    TestMFTCodec codec;
    ASSERT_TRUE(open(codec));
    EXPECT_FALSE(codec.isAsync());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0);
    EXPECT_EQ(codec.outputCount(), static_cast<size_t>(10 - delay));
    // The end is the caller's last call: every held output comes out within it.
    EXPECT_EQ(codec.decodePacket(abi::Packet::make(abi::Packet::End)), abi::MFTCodec::kEndOfStream);
    expectOutputsOf(codec, 10);
    EXPECT_TRUE(reg->record()->read([](auto& r) { return r.inputCleanPoint[0] && !r.inputCleanPoint[1]; }));
  }
}

// A synchronous transform that wants input gives nothing before it gets some: the codec does not ask it
// again (a reader's takes call processOutput after every frame), and the next packet's output comes.
TEST_F(MFTCodecTest, NoOutputCallWhileTheTransformWantsInput) {
  nextSubtype();
  auto reg = registerFake(FakeTransformScript{});
  TestMFTCodec codec;
  ASSERT_TRUE(open(codec));
  auto calls = [&] { return reg->record()->read([](auto& r) { return r.processOutputCalls; }); };
  ASSERT_EQ(feed(codec, packetOf(0)), 0);
  EXPECT_EQ(codec.outputCount(), 1u);
  EXPECT_TRUE(codec.processOutput());  // the transform answers that it wants input
  const int asked = calls();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(codec.processOutput());
  EXPECT_EQ(calls(), asked);
  ASSERT_EQ(feed(codec, packetOf(1)), 0);
  EXPECT_GT(calls(), asked);
  EXPECT_EQ(codec.decodePacket(abi::Packet::make(abi::Packet::End)), abi::MFTCodec::kEndOfStream);
  expectOutputsOf(codec, 2);
}

TEST_F(MFTCodecTest, NotAcceptingLosesNoPacket) {
  for (bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "refused twice" : "refused once");
    nextSubtype();
    FakeTransformScript script;
    script.delay = 1;
    script.refuseEvery = 3;
    script.refuseTwice = twice;
    auto reg = registerFake(script);
    TestMFTCodec codec;
    ASSERT_TRUE(open(codec));
    for (int i = 0; i < 12; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0) << i;
    codec.decodePacket(abi::Packet::make(abi::Packet::End));
    while (codec.processOutput() && codec.outputCount() < 12) {
    }
    EXPECT_GT(reg->record()->read([](auto& r) { return r.notAccepted; }), 0);
    expectOutputsOf(codec, 12);
  }
}

TEST_F(MFTCodecTest, ARefusedRetryWithoutOutputIsAFailureNotATakenPacket) {
  FakeTransformScript script;
  script.refuseEvery = 1;  // every call refused, and nothing is ever waiting
  script.refuseTwice = true;
  auto reg = registerFake(script);
  TestMFTCodec codec;
  ASSERT_TRUE(open(codec));
  EXPECT_EQ(codec.decodePacket(packetOf(0)), -1);
  EXPECT_EQ(codec.outputCount(), 0u);
}

TEST_F(MFTCodecTest, TheFirstInputAfterAFlushIsADiscontinuity) {
  auto reg = registerFake({});
  TestMFTCodec codec;
  ASSERT_TRUE(open(codec));
  ASSERT_EQ(feed(codec, packetOf(0)), 0);
  ASSERT_EQ(feed(codec, packetOf(1)), 0);
  ASSERT_TRUE(codec.flushCodec());
  ASSERT_EQ(feed(codec, packetOf(2)), 0);
  ASSERT_EQ(feed(codec, packetOf(3)), 0);
  EXPECT_EQ(reg->record()->read([](auto& r) { return r.inputDiscontinuity; }),
            (std::vector<bool>{false, false, true, false}));
}

// Presentation indexes of groups of pictures in decode order: I0 P3 B1 B2 P6 B4 B5 ...
std::vector<int> decodeOrder(int first, int count) {
  std::vector<int> order{first};
  for (int k = 3; k < count; k += 3)
    for (int i : {k, k - 2, k - 1}) order.push_back(first + i);
  return order;
}

// After a flush the pictures are those of the packets given since, at their own times, whether the
// transform drops what it held or, as Wine's H.264 decoder, gives it out after the flush and stamps the
// new pictures with the last time it gave until their own times pass it; also after an end whose drain
// left pictures in the transform.
TEST_F(MFTCodecTest, AfterAFlushEveryPictureIsANewPacketsAtItsTime) {
  struct Case {
    const char* name;
    bool wine;  // keeps its pipeline through a flush (and a drain), times never go back
    bool endFirst;
    int before, after;  // the first pictures of the groups before and after the flush
  };
  const Case cases[] = {
      {"a seek back", false, false, 100, 25},          {"a seek back, Wine's way", true, false, 100, 25},
      {"a seek forward, Wine's way", true, false, 25, 100}, {"within a group, Wine's way", true, false, 24, 27},
      {"a seek back after the end, Wine's way", true, true, 100, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nextSubtype();
    FakeTransformScript script;
    script.delay = 4;
    script.presentationOrder = true;
    script.keepThroughFlush = script.timesNeverBack = script.neverDrain = c.wine;
    auto reg = registerFake(script);
    TestMFTCodec codec;
    ASSERT_TRUE(open(codec));
    for (int k : decodeOrder(c.before, 15)) ASSERT_EQ(feed(codec, packetOf(k)), 0) << k;
    if (c.endFirst) {
      EXPECT_EQ(codec.decodePacket(abi::Packet::make(abi::Packet::End)), abi::MFTCodec::kEndOfStream);
    }
    const size_t before = codec.outputCount();
    ASSERT_GT(before, 0u);
    ASSERT_TRUE(codec.flushCodec());
    const std::vector<int> order = decodeOrder(c.after, 30);
    for (int k : order) ASSERT_EQ(feed(codec, packetOf(k)), 0) << k;
    const auto outputs = codec.outputs();
    ASSERT_EQ(outputs.size() - before, order.size() - script.delay);
    for (size_t i = before; i < outputs.size(); ++i) {
      const int k = c.after + static_cast<int>(i - before);
      EXPECT_EQ(outputs[i].bytes, expectedOutput(k)) << "picture " << k;
      EXPECT_NEAR(outputs[i].seconds, k * 0.04, 1e-6) << "picture " << k;
    }
  }
}

TEST_F(MFTCodecTest, DroppedPacketsAreTakenWithoutInput) {
  auto reg = registerFake({});
  TestMFTCodec codec;
  codec.prepare = [](const abi::Packet&) { return nullptr; };
  ASSERT_TRUE(open(codec));
  EXPECT_EQ(codec.decodePacket(packetOf(0)), 0);
  EXPECT_TRUE(reg->record()->read([](auto& r) { return r.inputTimes.empty(); }));
}

TEST_F(MFTCodecTest, StreamChangeResizesPoolBuffersAndHeldFramesKeepThePoolOn) {
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "frames held over the change" : "frames released");
    nextSubtype();
    FakeTransformScript script;
    script.streamChangeBeforeOutput = 3;
    script.outputSize = 64;
    script.changedOutputSize = 256;
    auto reg = registerFake(script);
    TestMFTCodec codec;
    codec.holdSamples = hold;
    test::LogCapture log;
    ASSERT_TRUE(open(codec));
    EXPECT_TRUE(codec.poolInUse());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0);
    // The change comes before output 3: it is asked for again afterwards.
    ASSERT_EQ(feed(codec, packetOf(3)), 0);
    EXPECT_EQ(codec.typeChanges(), 2);  // the open's and the change's
    EXPECT_EQ(codec.outputStreamInfo().cbSize, 256u);
    codec.releaseHeld();  // back to the pool with their old 64-byte buffers
    for (int i = 4; i < 10; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0);
    while (codec.processOutput() && codec.outputCount() < 10) {
    }
    EXPECT_TRUE(codec.poolInUse());
    EXPECT_TRUE(log.containing("Disable to workaround").empty());
    const auto outputs = codec.outputs();
    ASSERT_EQ(outputs.size(), 10u);
    for (size_t i = 3; i < outputs.size(); ++i) EXPECT_GE(outputs[i].bufferSize, 256u) << i;
    expectOutputsOf(codec, 10);
  }
}

TEST_F(MFTCodecTest, AnOutputFailureWithThePoolTurnsThePoolOffAndDecodingGoesOn) {
  FakeTransformScript script;
  script.failOutputAt = 2;
  auto reg = registerFake(script);
  TestMFTCodec codec;
  test::LogCapture log;
  ASSERT_TRUE(open(codec));
  for (int i = 0; i < 6; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0) << i;
  EXPECT_FALSE(codec.poolInUse());
  EXPECT_EQ(log.containing("Disable to workaround for now.").size(), 1u);
  while (codec.processOutput() && codec.outputCount() < 6) {
  }
  expectOutputsOf(codec, 6);
}

TEST_F(MFTCodecTest, SteadyDecodingReusesItsOutputSamples) {
  auto reg = registerFake({});
  TestMFTCodec codec;
  ASSERT_TRUE(open(codec));
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(feed(codec, packetOf(i)), 0);
    // The sample of this output is released by now; Media Foundation hands it back on one of its threads.
    ASSERT_TRUE(test::waitUntil([&] { return codec.samplesInPool() >= 1; })) << i;
  }
  expectOutputsOf(codec, 60);
  EXPECT_EQ(codec.samplesCreated(), 1) << "tracked samples come back to the pool";
  // The transform was given few distinct samples.
  const auto supplied = reg->record()->read([](auto& r) { return r.suppliedSamples; });
  std::set<IMFSample*> distinct(supplied.begin(), supplied.end());
  EXPECT_EQ(distinct.size(), 1u);
}

TEST_F(MFTCodecTest, WithoutThePoolEveryOutputGetsAPlainSample) {
  auto reg = registerFake({});
  TestMFTCodec codec;
  ASSERT_TRUE(open(codec, {{"pool", "0"}}));
  EXPECT_FALSE(codec.poolInUse());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0);
  expectOutputsOf(codec, 5);
  EXPECT_GE(codec.samplesCreated(), 5);
}

// Outputs that the decoder copied leave their sample free: without the pool one sample serves every call.
TEST_F(MFTCodecTest, ACopiedOutputsSampleIsOfferedToTheNextCall) {
  auto reg = registerFake({});
  TestMFTCodec codec;
  codec.copies = true;
  ASSERT_TRUE(open(codec, {{"pool", "0"}}));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0);
  expectOutputsOf(codec, 5);
  EXPECT_EQ(codec.samplesCreated(), 1);
  const auto supplied = reg->record()->read([](auto& r) { return r.suppliedSamples; });
  EXPECT_EQ(std::set<IMFSample*>(supplied.begin(), supplied.end()).size(), 1u);
}

TEST_F(MFTCodecTest, UntrackedSamplesOfTheTransformAreReportedOncePerOpen) {
  FakeTransformScript script;
  script.providesSamples = true;
  auto reg = registerFake(script);
  for (int round = 0; round < 2; ++round) {
    TestMFTCodec codec;
    test::LogCapture log;
    ASSERT_TRUE(open(codec));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0);
    expectOutputsOf(codec, 4);
    EXPECT_EQ(log.containing("Not a IMFTrackedSample").size(), 1u);
    EXPECT_TRUE(reg->record()->read([](auto& r) { return r.suppliedSamples.empty(); }));
  }
}

// ---- asynchronous decoding -------------------------------------------------------------------------

// The outputs of the first drain leave a wake behind; the first packet after the flush must still be taken
// with its discontinuity mark, whether the start of stream's request has arrived or not.
TEST_F(MFTCodecTest, AsynchronousDecodingDrainsAndDecodesAgainAfterAFlush) {
  FakeTransformScript script;
  script.async = true;
  script.delay = 2;
  auto reg = registerFake(script);
  TestMFTCodec codec;
  ASSERT_TRUE(open(codec, {{"async", "1"}, {"hardware", ""}}));
  ASSERT_TRUE(codec.isAsync());
  EXPECT_EQ(reg->record()->read([](auto& r) { return r.outputsGiven; }), 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0) << i;
  EXPECT_EQ(codec.decodePacket(abi::Packet::make(abi::Packet::End)), abi::MFTCodec::kEndOfStream);
  ASSERT_TRUE(test::waitUntil([&] { return codec.outputCount() == 8; }));
  expectOutputsOf(codec, 8);

  // A flush after the end, more packets, a second end that waits for its own drain.
  ASSERT_TRUE(codec.flushCodec());
  for (int i = 8; i < 12; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0) << i;
  EXPECT_EQ(codec.decodePacket(abi::Packet::make(abi::Packet::End)), abi::MFTCodec::kEndOfStream);
  // As after the first end, the fake's delayed outputs may still be on their way when its drain completes.
  EXPECT_TRUE(test::waitUntil([&] { return codec.outputCount() == 12; })) << codec.outputCount();
  const auto [times, marks] = reg->record()->read([](auto& r) { return std::pair(r.inputTimes, r.inputDiscontinuity); });
  ASSERT_EQ(marks.size(), 12u);
  EXPECT_TRUE(marks[8]) << testing::PrintToString(times) << " " << testing::PrintToString(marks);
}

TEST_F(MFTCodecTest, AnEndWithoutDrainCompleteReturnsAfterASecond) {
  FakeTransformScript script;
  script.async = true;
  script.neverDrain = true;
  auto reg = registerFake(script);
  TestMFTCodec codec;
  ASSERT_TRUE(open(codec, {{"async", "1"}, {"hardware", ""}}));
  ASSERT_EQ(feed(codec, packetOf(0)), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(codec.decodePacket(abi::Packet::make(abi::Packet::End)), abi::MFTCodec::kEndOfStream);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 10s);
}

TEST_F(MFTCodecTest, AWakeWithoutARequestAsksForThePacketAgainAndASilentTransformFailsInTime) {
  FakeTransformScript script;
  script.async = true;
  script.requestOnce = true;
  auto reg = registerFake(script);
  TestMFTCodec codec;
  codec.setInputWaitLimit(300ms);
  ASSERT_TRUE(open(codec, {{"async", "1"}, {"hardware", ""}}));
  ASSERT_EQ(codec.decodePacket(packetOf(0)), 0);  // the one request
  const abi::Packet second = packetOf(1);
  // The have-output event of the first packet wakes the wait: the same packet is asked for again.
  EXPECT_EQ(codec.decodePacket(second), static_cast<int>(second.buffer->size()));
  ASSERT_TRUE(test::waitUntil([&] { return codec.outputCount() == 1; }));
  // No request comes any more: the decode call gives up in time.
  test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(codec.decodePacket(second), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(log.containing("asked for no input").empty());
}

TEST_F(MFTCodecTest, ASilentTransformFailsTheDecodeCallAfterFiveSeconds) {
  FakeTransformScript script;
  script.async = true;
  script.silent = true;
  auto reg = registerFake(script);
  TestMFTCodec codec;
  ASSERT_TRUE(open(codec, {{"async", "1"}, {"hardware", ""}}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(codec.decodePacket(packetOf(0)), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 15s);
  EXPECT_TRUE(reg->record()->read([](auto& r) { return r.inputTimes.empty(); }));
}

TEST_F(MFTCodecTest, ErrorEventsAreLoggedAndDecodingGoesOn) {
  FakeTransformScript script;
  script.async = true;
  script.errorEvent = true;
  auto reg = registerFake(script);
  TestMFTCodec codec;
  test::LogCapture log;
  ASSERT_TRUE(open(codec, {{"async", "1"}, {"hardware", ""}}));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(feed(codec, packetOf(i)), 0) << i;
  ASSERT_TRUE(test::waitUntil([&] { return codec.outputCount() == 3; }));
  EXPECT_TRUE(test::waitUntil([&] { return !log.containing("MEErrror: 0x80004005").empty(); }));
}

TEST_F(MFTCodecTest, NoEventReachesAClosedOrDestroyedCodec) {
  FakeTransformScript script;
  script.async = true;
  script.shutdown = false;  // the event queue stays live with the codec's request pending
  auto reg = registerFake(script);
  test::LogCapture log;
  {
    TestMFTCodec codec;
    ASSERT_TRUE(open(codec, {{"async", "1"}, {"hardware", ""}}));
    ASSERT_EQ(feed(codec, packetOf(0)), 0);
    ASSERT_TRUE(test::waitUntil([&] { return codec.outputCount() == 1; }));
    codec.closeCodec();
    reg->record()->queueEvent(static_cast<MediaEventType>(9001));
    EXPECT_FALSE(test::waitUntil([&] { return !log.containing("MediaEventType: 9001").empty(); }, 300ms));
  }
  reg->record()->queueEvent(static_cast<MediaEventType>(9002));
  EXPECT_FALSE(test::waitUntil([&] { return !log.containing("MediaEventType: 9002").empty(); }, 300ms));
}

TEST_F(MFTCodecTest, UnknownEventsOfAnOpenCodecAreLogged) {
  FakeTransformScript script;
  script.async = true;
  auto reg = registerFake(script);
  TestMFTCodec codec;
  test::LogCapture log;
  ASSERT_TRUE(open(codec, {{"async", "1"}, {"hardware", ""}}));
  reg->record()->queueEvent(static_cast<MediaEventType>(9003));
  EXPECT_TRUE(test::waitUntil([&] { return !log.containing("MediaEventType: 9003").empty(); }));
}

}  // namespace
}  // namespace zel
