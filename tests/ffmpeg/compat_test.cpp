// The built-in replacements of FFmpeg functions that some releases lack. The pure ones run everywhere;
// the ones that read FFmpeg objects run against the installed 5.1, which lacks avcodec_get_supported_config
// and the filter-graph segment functions, so the wrappers reach the replacements there.
#include <gtest/gtest.h>

#include <cstring>

#include "ffmpeg/glue/av_compat.h"
#include "ffmpeg/glue/avrt_loader.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"

namespace avrt {
namespace {

using ffmpeg::test::ffmpegInstalled;

TEST(AvCompat, ChannelLayoutFromMaskAndCopy) {
  // Order 7 and count 7 are values the calls below would not produce, so a refused call that still
  // wrote to the struct would show. Each successful call has to replace order, count and mask but
  // leave the opaque pointer alone.
  AVChannelLayout layout{7, 7, {0x7}, reinterpret_cast<void*>(0x1234)};
  // An empty mask names no channel and is refused with -22, the negated EINVAL.
  EXPECT_EQ(compat::av_channel_layout_from_mask(&layout, 0), -22);
  EXPECT_EQ(layout.order, 7);  // untouched
  EXPECT_EQ(compat::av_channel_layout_from_mask(&layout, 0x3), 0);
  EXPECT_EQ(layout.order, 1);
  EXPECT_EQ(layout.nb_channels, 2);
  EXPECT_EQ(layout.u.mask, 0x3u);
  EXPECT_EQ(layout.opaque, reinterpret_cast<void*>(0x1234));
  // Bits 63 and 0 are set, so the count must be 2. Counting bits in the low 32 alone would give 1.
  EXPECT_EQ(compat::av_channel_layout_from_mask(&layout, 0x8000000000000001ull), 0);
  EXPECT_EQ(layout.nb_channels, 2);

  AVChannelLayout copy{};
  EXPECT_EQ(compat::av_channel_layout_copy(&copy, &layout), 0);
  // Comparing the raw bytes also covers the opaque pointer, which the copy must carry over along
  // with order, count and mask.
  EXPECT_EQ(std::memcmp(&copy, &layout, sizeof copy), 0);
}

TEST(AvCompat, FilterGraphSegmentsFailCleanly) {
  // An address that is not null and must not be dereferenced. It makes the null written by the
  // failing parse visible, and a replacement that followed it would crash.
  auto* marker = reinterpret_cast<AVFilterGraphSegment*>(0x10);
  AVFilterGraphSegment* seg = marker;
  EXPECT_EQ(compat::avfilter_graph_segment_parse(nullptr, "null", 0, &seg), AVERROR_PATCHWELCOME);
  EXPECT_EQ(seg, nullptr);
  // The output pointer may be null. The literal pins the error's value: FFmpeg builds it from the
  // letters P, A, W, E as -(0x50 + 0x41<<8 + 0x57<<16 + 0x45<<24) = -1163346256.
  EXPECT_EQ(compat::avfilter_graph_segment_parse(nullptr, "null", 0, nullptr), -1163346256);
  EXPECT_EQ(compat::avfilter_graph_segment_create_filters(nullptr, 0), AVERROR_PATCHWELCOME);
  EXPECT_EQ(compat::avfilter_graph_segment_apply_opts(nullptr, 0), AVERROR_PATCHWELCOME);
  EXPECT_EQ(compat::avfilter_graph_segment_init(nullptr, 0), AVERROR_PATCHWELCOME);
  auto* inout = reinterpret_cast<AVFilterInOut*>(0x20);
  AVFilterInOut* inputs = inout;
  AVFilterInOut* outputs = inout;
  // Link fails too, but must clear both lists so that a caller freeing them afterwards does not
  // free stale pointers.
  EXPECT_EQ(compat::avfilter_graph_segment_link(nullptr, 0, &inputs, &outputs), AVERROR_PATCHWELCOME);
  EXPECT_EQ(inputs, nullptr);
  EXPECT_EQ(outputs, nullptr);
  seg = marker;
  // Free only nulls the caller's pointer here; there is no segment behind 0x10 to release.
  compat::avfilter_graph_segment_free(&seg);
  EXPECT_EQ(seg, nullptr);
  compat::avfilter_graph_segment_free(nullptr);
}

TEST(AvCompat, LookupHoldsTheFourteenReplacementsOnly) {
  const char* names[] = {"av_channel_layout_from_mask", "av_channel_layout_copy", "av_channel_layout_default",
                         "av_channel_layout_describe", "av_channel_layout_describe_bprint",
                         "avcodec_get_supported_config", "swr_alloc_set_opts2", "av_stream_new_side_data",
                         "avfilter_graph_segment_parse", "avfilter_graph_segment_create_filters",
                         "avfilter_graph_segment_apply_opts", "avfilter_graph_segment_init",
                         "avfilter_graph_segment_link", "avfilter_graph_segment_free"};
  // A missing entry shows up here by name, but an entry bound to the wrong function would still
  // pass; the last check compares an actual address for one of them.
  for (const char* n : names) EXPECT_NE(detail::compatSymbol(n), nullptr) << n;
  // A function without a replacement gives null, as does a null name.
  EXPECT_EQ(detail::compatSymbol("avcodec_open2"), nullptr);
  EXPECT_EQ(detail::compatSymbol(nullptr), nullptr);
  EXPECT_EQ(detail::compatSymbol("avcodec_get_supported_config"),
            reinterpret_cast<void*>(&compat::avcodec_get_supported_config));
}

// Stand-ins for the two FFmpeg functions the stream side-data replacement calls, put into the process's slots.
struct SideDataCalls {
  // What the version function below reports; each case sets it before calling the replacement.
  static inline unsigned avformatVersion = 0;
  // The arguments of the last call are recorded from here on. The state is static because a slot
  // holds a plain function address, which can carry no object. A list still null after a case
  // means the function was not called.
  static inline AVPacketSideData** list = nullptr;
  static inline int* count = nullptr;
  static inline int type = -1;
  static inline size_t size = 0;
  static inline ffmpeg::test::FakeObject entry;
  static unsigned fakeAvformatVersion() { return avformatVersion; }
  static AVPacketSideData* fakeSideDataNew(AVPacketSideData** psd, int* pnb, int t, size_t s, int) {
    list = psd;
    count = pnb;
    type = t;
    size = s;
    return entry.as<AVPacketSideData>();
  }
};

// Puts a function into one process-wide slot for the length of a scope. The exchange returns the
// previous content in the same step, and the destructor stores it back, so later tests in the
// process get the earlier function again even when an assertion leaves the test early.
class SlotOverride {
 public:
  SlotOverride(detail::SymbolId id, void* function) : id_(id), saved_(detail::g_slots[id].exchange(function)) {}
  ~SlotOverride() { detail::g_slots[id_].store(saved_); }
  // A copy would restore the slot a second time, possibly over a newer override.
  SlotOverride(const SlotOverride&) = delete;
  SlotOverride& operator=(const SlotOverride&) = delete;

 private:
  detail::SymbolId id_;
  void* saved_;
};

TEST(AvCompat, StreamSideDataBecomesCodedSideDataOnlyFor7And8) {
  SlotOverride version(detail::sym_avformat_version, reinterpret_cast<void*>(&SideDataCalls::fakeAvformatVersion));
  SlotOverride sideDataNew(detail::sym_av_packet_side_data_new,
                           reinterpret_cast<void*>(&SideDataCalls::fakeSideDataNew));
  static uint8_t payload[16];
  // Release and libavformat version must both fit. Release 7 passes with 60.15.100 but not with
  // 60.14.100, and release 6 fails even with 60.15.100. Release 9 fails with a newer version
  // still.
  const struct {
    int release;
    unsigned avformat;
    bool added;
  } cases[] = {
      {7, packVersion(60, 15, 100), true}, {8, packVersion(61, 7, 100), true}, {7, packVersion(60, 14, 100), false},
      {6, packVersion(60, 15, 100), false}, {9, packVersion(62, 3, 100), false},
  };
  for (const auto& c : cases) {
    // Must precede the AVGET accesses below, because the forced release decides where the fields
    // lie.
    ffmpeg::test::ForcedRelease forced(c.release);
    SideDataCalls::avformatVersion = c.avformat;
    // Clears the previous case's record; otherwise a refused case would see the list of an
    // accepted one.
    SideDataCalls::list = nullptr;
    ffmpeg::test::FakeObject streamObject, parametersObject;
    auto* stream = streamObject.as<AVStream>();
    auto* parameters = parametersObject.as<AVCodecParameters>();
    AVGET(stream, codecpar) = parameters;
    AVGET(SideDataCalls::entry.as<AVPacketSideData>(), data) = payload;
    uint8_t* data = compat::av_stream_new_side_data(stream, 25, 8);
    if (!c.added) {
      EXPECT_EQ(data, nullptr) << c.release << " " << c.avformat;
      EXPECT_EQ(SideDataCalls::list, nullptr) << c.release << " " << c.avformat;
      continue;
    }
    EXPECT_EQ(data, payload) << c.release;
    // The addresses of the two fields inside the stream's codecpar are passed, not copies, so that
    // FFmpeg can grow the list in place.
    EXPECT_EQ(SideDataCalls::list, &AVGET(parameters, coded_side_data).get()) << c.release;
    EXPECT_EQ(SideDataCalls::count, &AVGET(parameters, nb_coded_side_data).get()) << c.release;
    // Checks the field's place by number, independently of AVGET, for both accepted releases.
    EXPECT_EQ(parametersObject.offsetOf(SideDataCalls::list), 32);
    EXPECT_EQ(SideDataCalls::type, 25);
    EXPECT_EQ(SideDataCalls::size, 8u);
  }
}

class AvCompatOnInstalledFFmpeg : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can rely on
  // loaded libraries and a known release.
  void SetUp() override {
    if (!ffmpegInstalled()) GTEST_SKIP() << "no FFmpeg in this build's test environment";
    ASSERT_TRUE(avrt::load("avutil avcodec avfilter swresample", true));
    ASSERT_EQ(avrt::version(), ::ffmpeg::test::installedRelease());
  }
  // The codec's list of one configuration through the wrapper.
  static int supported(const char* encoder, int config, const void** list, int* count) {
    const AVCodec* codec = avrt::avcodec_find_encoder_by_name(encoder);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function returns an
    // int.
    EXPECT_NE(codec, nullptr) << encoder;
    return avrt::avcodec_get_supported_config(nullptr, codec, config, 0, list, count);
  }
};

TEST_F(AvCompatOnInstalledFFmpeg, MissingFunctionsGetTheReplacements) {
  const auto& runtime = detail::processRuntime();
  EXPECT_EQ(runtime.slot(detail::sym_avcodec_get_supported_config),
            detail::compatSymbol("avcodec_get_supported_config"));
  EXPECT_EQ(runtime.slot(detail::sym_avfilter_graph_segment_parse),
            detail::compatSymbol("avfilter_graph_segment_parse"));
  // 5.1 has its own channel-layout functions and swr_alloc_set_opts2; 4.0 lacks them and gets the
  // replacements.
  const bool replaced = avrt::version() < 5;
  // Comparing the equality with the flag tests both directions: below release 5 the slot must hold
  // the replacement, from 5 on it must hold something else.
  EXPECT_EQ(runtime.slot(detail::sym_av_channel_layout_from_mask) ==
                detail::compatSymbol("av_channel_layout_from_mask"),
            replaced);
  EXPECT_EQ(runtime.slot(detail::sym_av_channel_layout_default) == detail::compatSymbol("av_channel_layout_default"),
            replaced);
  EXPECT_EQ(runtime.slot(detail::sym_swr_alloc_set_opts2) == detail::compatSymbol("swr_alloc_set_opts2"), replaced);
  AVFilterGraphSegment* seg = reinterpret_cast<AVFilterGraphSegment*>(0x10);
  // Goes through the wrapper, which shows that the slot's function is the one really called.
  EXPECT_EQ(avrt::avfilter_graph_segment_parse(nullptr, "null", 0, &seg), AVERROR_PATCHWELCOME);
  EXPECT_EQ(seg, nullptr);
}

TEST_F(AvCompatOnInstalledFFmpeg, SupportedConfigFromTheCodecLists) {
  // Recognisable starting values, so that a refused request can be shown to leave both outputs
  // alone.
  const void* list = reinterpret_cast<const void*>(0x1);
  int count = -1;
  // Configuration 0 (pixel format) does not apply to an audio codec: outputs untouched.
  EXPECT_EQ(supported("aac", 0, &list, &count), -22);
  EXPECT_EQ(list, reinterpret_cast<const void*>(0x1));
  EXPECT_EQ(count, -1);
  // The unsigned 8-bit sample format is value 0 and does not end the list.
  ASSERT_EQ(supported("pcm_u8", 3, &list, &count), 0);
  // The list is {0, -1}: one entry, then the end mark. Stopping at zero would have counted none.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(static_cast<const int*>(list)[0], 0);
  EXPECT_EQ(static_cast<const int*>(list)[1], -1);
  // A video encoder's pixel formats, counted to the -1 end.
  ASSERT_EQ(supported("mpeg4", 0, &list, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(static_cast<const int*>(list)[0], ffmpeg::abi::ev::AV_PIX_FMT_YUV420P.value());
  // A video decoder that declares no pixel formats: a null list.
  const AVCodec* h264 = avrt::avcodec_find_decoder_by_name("h264");
  ASSERT_NE(h264, nullptr);
  // Success with an empty result differs from the -22 of a setting that does not apply. Both
  // outputs still hold the previous call's values, so the call must write them.
  EXPECT_EQ(avrt::avcodec_get_supported_config(nullptr, h264, 0, 0, &list, &count), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
  // Channel layouts need release 6; the codec comes from the context when not given.
  AVCodecContext* context = avrt::avcodec_alloc_context3(avrt::avcodec_find_encoder_by_name("aac"));
  ASSERT_NE(context, nullptr);
  // From here to the free only EXPECT is used, so a failed check still reaches the free of the
  // context.
  EXPECT_EQ(avrt::avcodec_get_supported_config(context, nullptr, 4, 0, &list, &count), -22);
  EXPECT_EQ(avrt::avcodec_get_supported_config(context, nullptr, 2, 0, &list, &count), 0);
  EXPECT_GT(count, 0);
  EXPECT_EQ(avrt::avcodec_get_supported_config(context, nullptr, 5, 0, &list, &count), -22);  // colour range
  avrt::avcodec_free_context(&context);
}

// Calls the compat functions directly, because on a release with its own versions the wrappers
// would not reach them.
TEST_F(AvCompatOnInstalledFFmpeg, ChannelLayoutReplacementsOverTheOldCalls) {
  AVChannelLayout layout{};
  compat::av_channel_layout_default(&layout, 2);
  EXPECT_EQ(layout.order, 1);
  EXPECT_EQ(layout.u.mask, 0x3u);
  compat::av_channel_layout_default(&layout, 9);  // no default layout for nine channels
  // Order 0 means unspecified: the channel count is kept although no mask describes it.
  EXPECT_EQ(layout.order, 0);
  EXPECT_EQ(layout.nb_channels, 9);

  ASSERT_EQ(compat::av_channel_layout_from_mask(&layout, 0x3), 0);
  char text[64] = {};
  // The result is the text's length without the closing zero: 6 for "stereo".
  EXPECT_EQ(compat::av_channel_layout_describe(&layout, text, sizeof text), 6);
  EXPECT_STREQ(text, "stereo");

  SwrContext* swr = nullptr;
  AVChannelLayout mono{};
  ASSERT_EQ(compat::av_channel_layout_from_mask(&mono, 0x4), 0);
  // Output comes before input: mono at 48000 Hz from stereo at 44100 Hz, both in sample format 1.
  // The init that follows shows that the options arrived in a form swresample accepts.
  EXPECT_EQ(compat::swr_alloc_set_opts2(&swr, &mono, 1, 48000, &layout, 1, 44100, 0, nullptr), 0);
  ASSERT_NE(swr, nullptr);
  EXPECT_EQ(avrt::swr_init(swr), 0);
  avrt::swr_free(&swr);
  EXPECT_EQ(swr, nullptr);
}

}  // namespace
}  // namespace avrt
