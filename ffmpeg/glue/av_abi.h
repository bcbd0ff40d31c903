// FFmpeg structure access for the back-end: AVGET and the layout tables, the enum tables, the layout
// families that per-family routines are compiled for, and the per-member accessors whose member changes
// name between releases.
//
// Threads: any thread (see abi/av_field.h).
#pragma once

#include <cstdint>
#include <type_traits>

#include "ffmpeg/glue/abi/av_enums.h"
#include "ffmpeg/glue/abi/av_layouts.h"

namespace ffmpeg::abi {

// Frames (video and audio frame conversions): 4 | 5-6 | 7 | 8 on.
using FrameR4 = Family<4, 4>;
using FrameR5to6 = Family<5, 6>;
using FrameR7 = Family<7, 7>;
using FrameR8on = Family<8, 9>;
// Stream descriptions: 4 | 5-6 | 7 on.
using StreamR4 = Family<4, 4>;
using StreamR5to6 = Family<5, 6>;
using StreamR7on = Family<7, 9>;
// Packet side-data entries: 4 | 5 on.
using SideDataR4 = Family<4, 4>;
using SideDataR5on = Family<5, 9>;

// Each calls fn with the family of the loaded release (a release outside 4..9 takes the newest family).
template <typename Fn>
decltype(auto) withFrameFamily(Fn&& fn) {
  switch (avrt::version()) {
    case 4: return fn(FrameR4{});
    case 5:
    case 6: return fn(FrameR5to6{});
    case 7: return fn(FrameR7{});
    default: return fn(FrameR8on{});
  }
}
template <typename Fn>
decltype(auto) withStreamFamily(Fn&& fn) {
  switch (avrt::version()) {
    case 4: return fn(StreamR4{});
    case 5:
    case 6: return fn(StreamR5to6{});
    default: return fn(StreamR7on{});
  }
}
template <typename Fn>
decltype(auto) withSideDataFamily(Fn&& fn) {
  if (avrt::version() == 4) return fn(SideDataR4{});
  return fn(SideDataR5on{});
}

// A member whose width changes between releases (int in one, size_t in another), read as the loaded
// release keeps it; 0 when the release lacks it.
uint64_t readSized(const void* object, const SizedField& field);
// The address of such a member (null when the release lacks it); its width is sizedWidth(field).
const void* sizedAddress(const void* object, const SizedField& field);
int sizedWidth(const SizedField& field);

// Test hook: views structures as the given release (0 ends it) whose avutil has the given version (by
// default the newest minor); the loaded libraries are not touched.
void forceReleaseForTest(int release, uint32_t avutilVersion = UINT32_MAX);

}  // namespace ffmpeg::abi

namespace ffmpeg {

// Each accessor gives the member's address (null only where the release lacks it).
// Presentation time of a decoded frame: best_effort_timestamp when above 0, else pts (release 4: pkt_pts
// when set).
int64_t* frame_timestamp(avrt::AVFrame* frame);
// Channel mask and count: channel_layout / channels up to release 5, ch_layout from 6 (AVFrame,
// AVCodecContext); up to 6 and from 7 for AVCodecParameters. A release outside 4..9 uses release 8's.
uint64_t* audio_channel_mask(avrt::AVFrame* frame);
int* audio_channels(avrt::AVFrame* frame);
uint64_t* audio_channel_mask(avrt::AVCodecContext* context);
int* audio_channels(avrt::AVCodecContext* context);
uint64_t* audio_channel_mask(avrt::AVCodecParameters* parameters);
int* audio_channels(avrt::AVCodecParameters* parameters);
// The whole ch_layout where the two above reach into it; null where they use the old members.
avrt::AVChannelLayout* audio_channel_layout(avrt::AVFrame* frame);
avrt::AVChannelLayout* audio_channel_layout(avrt::AVCodecContext* context);
avrt::AVChannelLayout* audio_channel_layout(avrt::AVCodecParameters* parameters);

}  // namespace ffmpeg
