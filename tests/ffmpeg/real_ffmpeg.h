// For tests on real FFmpeg objects: Debian's 5.1 headers give the members by name, the objects themselves
// come from the loaded libraries through the avrt:: wrappers. Include only under
// __has_include(<libavcodec/avcodec.h>) (the Windows build has no FFmpeg headers: it runs on FFmpeg 4.0, whose
// structures differ from 5.1's).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ffmpeg/glue/avrt.h"
#include "tests/ffmpeg/ffmpeg_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ffmpeg::test {

// The same object seen through FFmpeg's header or through our declarations.
template <typename T>
auto* ff(T* p) {
  if constexpr (std::is_same_v<std::remove_const_t<T>, avrt::AVFrame>) return reinterpret_cast<::AVFrame*>(p);
  else if constexpr (std::is_same_v<std::remove_const_t<T>, avrt::AVPacket>) return reinterpret_cast<::AVPacket*>(p);
  else if constexpr (std::is_same_v<std::remove_const_t<T>, avrt::AVBufferRef>) return reinterpret_cast<::AVBufferRef*>(p);
  else if constexpr (std::is_same_v<std::remove_const_t<T>, avrt::AVCodecParameters>) return reinterpret_cast<::AVCodecParameters*>(p);
  else if constexpr (std::is_same_v<std::remove_const_t<T>, avrt::AVCodecContext>) return reinterpret_cast<::AVCodecContext*>(p);
  else if constexpr (std::is_same_v<std::remove_const_t<T>, avrt::AVFrameSideData>) return reinterpret_cast<::AVFrameSideData*>(p);
}
template <typename T>
auto* av(T* p) {
  if constexpr (std::is_same_v<T, ::AVFrame>) return reinterpret_cast<avrt::AVFrame*>(p);
  else if constexpr (std::is_same_v<T, ::AVPacket>) return reinterpret_cast<avrt::AVPacket*>(p);
  else if constexpr (std::is_same_v<T, ::AVBufferRef>) return reinterpret_cast<avrt::AVBufferRef*>(p);
  else if constexpr (std::is_same_v<T, ::AVCodecParameters>) return reinterpret_cast<avrt::AVCodecParameters*>(p);
  else if constexpr (std::is_same_v<T, ::AVCodecContext>) return reinterpret_cast<avrt::AVCodecContext*>(p);
}

struct FrameDeleter {
  void operator()(::AVFrame* f) const {
    auto* p = av(f);
    avrt::av_frame_free(&p);
  }
};
using FramePtr = std::unique_ptr<::AVFrame, FrameDeleter>;

// A new frame from the loaded libraries; null without FFmpeg.
inline FramePtr newFrame() { return FramePtr(ff(avrt::av_frame_alloc())); }
inline FramePtr adopt(avrt::AVFrame* f) { return FramePtr(ff(f)); }

struct PacketDeleter {
  void operator()(::AVPacket* p) const {
    auto* q = av(p);
    avrt::av_packet_free(&q);
  }
};
using PacketPtr = std::unique_ptr<::AVPacket, PacketDeleter>;
inline PacketPtr newPacket() { return PacketPtr(ff(avrt::av_packet_alloc())); }


}  // namespace ffmpeg::test
