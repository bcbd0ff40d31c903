// Built-in replacements for FFmpeg functions that some releases lack. The loader puts one into a symbol's
// slot when the loaded library does not export the symbol; callers reach them only through the avrt::
// wrappers. Each behaves like the FFmpeg function as far as the back-end uses it, or fails with an FFmpeg
// error code the caller already handles. They log nothing.
//
// Threads: any thread; the lookup table is built once with thread-safe static initialisation.
#pragma once

#include "ffmpeg/glue/av_types.h"

namespace avrt::compat {

int av_channel_layout_from_mask(AVChannelLayout* layout, uint64_t mask);
int av_channel_layout_copy(AVChannelLayout* dst, const AVChannelLayout* src);
void av_channel_layout_default(AVChannelLayout* layout, int nb_channels);
int av_channel_layout_describe(const AVChannelLayout* layout, char* buf, size_t buf_size);
int av_channel_layout_describe_bprint(const AVChannelLayout* layout, AVBPrint* bp);
int avcodec_get_supported_config(const AVCodecContext* avctx, const AVCodec* codec, int config, unsigned flags,
                                 const void** out_configs, int* out_num_configs);
int swr_alloc_set_opts2(SwrContext** ps, const AVChannelLayout* out_ch_layout, int out_sample_fmt,
                        int out_sample_rate, const AVChannelLayout* in_ch_layout, int in_sample_fmt,
                        int in_sample_rate, int log_offset, void* log_ctx);
uint8_t* av_stream_new_side_data(AVStream* stream, int type, size_t size);
int avfilter_graph_segment_parse(AVFilterGraph* graph, const char* graph_str, int flags, AVFilterGraphSegment** seg);
int avfilter_graph_segment_create_filters(AVFilterGraphSegment* seg, int flags);
int avfilter_graph_segment_apply_opts(AVFilterGraphSegment* seg, int flags);
int avfilter_graph_segment_init(AVFilterGraphSegment* seg, int flags);
int avfilter_graph_segment_link(AVFilterGraphSegment* seg, int flags, AVFilterInOut** inputs, AVFilterInOut** outputs);
void avfilter_graph_segment_free(AVFilterGraphSegment** seg);

}  // namespace avrt::compat
