/*
 * Implements FFmpeg calls on top of what other releases offer, and finds them by symbol name
 * through compatSymbol. The channel layout and resampler functions reduce an AVChannelLayout to
 * its mask and call the older mask-based functions. The configuration query reads the lists in the
 * codec itself, and the filter graph segment functions only refuse. The table holds untyped
 * pointers, so the compiler can't check a signature against FFmpeg's prototype: the two must be
 * kept equal by hand. A new replacement also needs its entry in the table.
 */
#include "ffmpeg/glue/av_compat.h"

#include <bit>
#include <string_view>
#include <unordered_map>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/avrt_loader.h"

namespace avrt::compat {
namespace {

// These values arrive from callers as FFmpeg's own numbers, so they can't be renumbered.
enum CodecConfig { kPixelFormat = 0, kFrameRate = 1, kSampleRate = 2, kSampleFormat = 3, kChannelLayout = 4 };
enum MediaType { kVideo = 0, kAudio = 1 };

// A codec list and the number of its elements before the end marker (0 for none).
struct ConfigList {
  const void* items = nullptr;
  int count = 0;
};
template <typename T, typename IsEnd>
ConfigList listUntil(const T* items, IsEnd isEnd) {
  ConfigList list{items, 0};
  // There is no bound but the end marker, which each list must have: {44100, 48000, 0} counts 2. A
  // null list stays null with count 0.
  if (items)
    while (!isEnd(items[list.count])) ++list.count;
  return list;
}
constexpr auto kEndsAtNone = [](int value) { return value == -1; };

// Room for an AVBPrint of any release.
struct BPrintStorage {
  alignas(16) unsigned char bytes[1024];
};
static_assert(sizeof(BPrintStorage) >= ffmpeg::abi::layout::AVBPrint::kSizeof[5]);

}  // namespace

// Order 1 is FFmpeg's native order, in which each mask bit is one channel: 0x3F gives 6 channels.
// A zero mask is refused and leaves the layout untouched.
int av_channel_layout_from_mask(AVChannelLayout* layout, uint64_t mask) {
  if (mask == 0) return AVERROR(EINVAL);
  layout->order = 1;
  layout->u.mask = mask;
  layout->nb_channels = std::popcount(mask);
  return 0;
}

// A plain copy is complete for the layouts built here, of order 0 or 1; only a custom order keeps
// a separately allocated channel map.
int av_channel_layout_copy(AVChannelLayout* dst, const AVChannelLayout* src) {
  *dst = *src;
  return 0;
}

void av_channel_layout_default(AVChannelLayout* layout, int nb_channels) {
  layout->order = 1;
  layout->u.mask = static_cast<uint64_t>(avrt::av_get_default_channel_layout(nb_channels));
  layout->nb_channels = nb_channels;
  // A count without a default mask becomes order 0, unspecified, and still keeps its number of
  // channels.
  if (layout->u.mask == 0) layout->order = 0;
}

int av_channel_layout_describe(const AVChannelLayout* layout, char* buf, size_t buf_size) {
  // Holds only the AVBPrint header; the text goes straight into buf, so there is nothing to free
  // afterwards.
  BPrintStorage storage;
  auto* bp = reinterpret_cast<AVBPrint*>(&storage);
  avrt::av_bprint_init_for_buffer(bp, buf, static_cast<unsigned>(buf_size));
  avrt::av_bprint_channel_layout(bp, layout->nb_channels, layout->u.mask);
  // The length goes on counting past the end of the buffer, so a result of buf_size or more means
  // the text was cut: "stereo" in 4 bytes leaves "ste" and returns 6.
  return static_cast<int>(AVGET(bp, len).get());
}

int av_channel_layout_describe_bprint(const AVChannelLayout* layout, AVBPrint* bp) {
  avrt::av_bprint_channel_layout(bp, layout->nb_channels, layout->u.mask);
  // This is the length of everything in bp, including text it held before the call.
  return static_cast<int>(AVGET(bp, len).get());
}

int avcodec_get_supported_config(const AVCodecContext* avctx, const AVCodec* codec, int config, unsigned,
                                 const void** out_configs, int* out_num_configs) {
  // The context only supplies a codec when none is given.
  if (!codec && avctx) codec = AVGET(avctx, codec);
  if (!codec) return AVERROR(EINVAL);
  const int type = AVGET(codec, type);
  const bool video = type == kVideo;
  const bool audio = type == kAudio;
  ConfigList list;
  if (config == kPixelFormat && video) {
    list = listUntil(AVGET(codec, pix_fmts).get(), kEndsAtNone);
  } else if (config == kFrameRate && video) {
    // Frame rates end at 0/0, so both parts are tested.
    list = listUntil(AVGET(codec, supported_framerates).get(),
                     [](const AVRational& r) { return r.num == 0 && r.den == 0; });
  } else if (config == kSampleRate && audio) {
    list = listUntil(AVGET(codec, supported_samplerates).get(), [](int rate) { return rate == 0; });
  } else if (config == kSampleFormat && audio) {
    list = listUntil(AVGET(codec, sample_fmts).get(), kEndsAtNone);
  } else if (config == kChannelLayout && audio && avrt::version() >= 6) {
    // Release 5 carries the list too, but its codecs fill the older mask list instead.
    list = listUntil(AVGET(codec, ch_layouts).get(), [](const AVChannelLayout& l) {
      return l.order == 0 && l.nb_channels == 0 && l.u.mask == 0 && l.opaque == nullptr;
    });
  } else {
    return AVERROR(EINVAL);  // another configuration, or one the codec's type does not have
  }
  *out_configs = list.items;
  // A null list with count 0 is still a success here and means the codec states no restriction.
  if (out_num_configs) *out_num_configs = list.count;
  return 0;
}

// The older call reuses the context in *ps or allocates one when it is null. On failure it frees
// the context and returns null, so the assignment leaves no stale pointer behind. Only the masks
// are passed on, so a layout of order 0 goes in as mask 0.
int swr_alloc_set_opts2(SwrContext** ps, const AVChannelLayout* out_ch_layout, int out_sample_fmt,
                        int out_sample_rate, const AVChannelLayout* in_ch_layout, int in_sample_fmt,
                        int in_sample_rate, int log_offset, void* log_ctx) {
  *ps = avrt::swr_alloc_set_opts(*ps, static_cast<int64_t>(out_ch_layout->u.mask), out_sample_fmt, out_sample_rate,
                                 static_cast<int64_t>(in_ch_layout->u.mask), in_sample_fmt, in_sample_rate,
                                 log_offset, log_ctx);
  return *ps ? 0 : AVERROR(ENOMEM);
}

uint8_t* av_stream_new_side_data(AVStream* stream, int type, size_t size) {
  // Only 7 and 8 have coded side data in the codec parameters and lack the stream call.
  if (avrt::avformat_version() < packVersion(60, 15, 100)) return nullptr;
  const int release = avrt::version();
  if (release != 7 && release != 8) return nullptr;
  AVCodecParameters* parameters = AVGET(stream, codecpar);
  if (!parameters) return nullptr;
  // Adding an entry can move the array, so the addresses of the array pointer and its count are
  // passed for updating. The new block belongs to the codec parameters; the caller only fills it.
  AVPacketSideData* entry = avrt::av_packet_side_data_new(&AVGET(parameters, coded_side_data),
                                                          &AVGET(parameters, nb_coded_side_data), type, size, 0);
  return entry ? AVGET(entry, data).get() : nullptr;
}

// Clearing seg lets a caller free it after the failure without a check.
int avfilter_graph_segment_parse(AVFilterGraph*, const char*, int, AVFilterGraphSegment** seg) {
  if (seg) *seg = nullptr;
  return AVERROR_PATCHWELCOME;
}
int avfilter_graph_segment_create_filters(AVFilterGraphSegment*, int) { return AVERROR_PATCHWELCOME; }
int avfilter_graph_segment_apply_opts(AVFilterGraphSegment*, int) { return AVERROR_PATCHWELCOME; }
int avfilter_graph_segment_init(AVFilterGraphSegment*, int) { return AVERROR_PATCHWELCOME; }
// Both lists are cleared so that clean-up after the error finds no leftover pointers.
int avfilter_graph_segment_link(AVFilterGraphSegment*, int, AVFilterInOut** inputs, AVFilterInOut** outputs) {
  if (inputs) *inputs = nullptr;
  if (outputs) *outputs = nullptr;
  return AVERROR_PATCHWELCOME;
}
// No segment is ever created here, so there is no memory to release.
void avfilter_graph_segment_free(AVFilterGraphSegment** seg) {
  if (seg) *seg = nullptr;
}

}  // namespace avrt::compat

namespace avrt::detail {

void* compatSymbol(const char* name) {
  // Never destroyed: the loader's threads may still look symbols up while exit runs.
  static const auto& table = *new std::unordered_map<std::string_view, void*>([] {
    namespace c = avrt::compat;
    // The keys are views of string literals, which last as long as the process.
    auto entry = [](const char* symbol, auto* function) {
      return std::pair<const std::string_view, void*>(symbol, reinterpret_cast<void*>(function));
    };
    return std::unordered_map<std::string_view, void*>{
        entry("av_channel_layout_from_mask", &c::av_channel_layout_from_mask),
        entry("av_channel_layout_copy", &c::av_channel_layout_copy),
        entry("av_channel_layout_default", &c::av_channel_layout_default),
        entry("av_channel_layout_describe", &c::av_channel_layout_describe),
        entry("av_channel_layout_describe_bprint", &c::av_channel_layout_describe_bprint),
        entry("avcodec_get_supported_config", &c::avcodec_get_supported_config),
        entry("swr_alloc_set_opts2", &c::swr_alloc_set_opts2),
        entry("av_stream_new_side_data", &c::av_stream_new_side_data),
        entry("avfilter_graph_segment_parse", &c::avfilter_graph_segment_parse),
        entry("avfilter_graph_segment_create_filters", &c::avfilter_graph_segment_create_filters),
        entry("avfilter_graph_segment_apply_opts", &c::avfilter_graph_segment_apply_opts),
        entry("avfilter_graph_segment_init", &c::avfilter_graph_segment_init),
        entry("avfilter_graph_segment_link", &c::avfilter_graph_segment_link),
        entry("avfilter_graph_segment_free", &c::avfilter_graph_segment_free),
    };
  }());
  // Must precede the look-up, as a string_view can't be built from a null pointer.
  if (!name) return nullptr;
  const auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace avrt::detail
