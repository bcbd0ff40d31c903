// Picture output of VideoDecoderAVCodec: hardware pictures as native buffers of the decoder's pool
// (zero-copy) or copied back to host memory, and the get_buffer2 callback that lets software decoding
// write into a pool's buffers.
#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>

#include "ffmpeg/glue/av_abi.h"
#include "ffmpeg/glue/av_log.h"
#include "ffmpeg/glue/av_pixel_format.h"
#include "ffmpeg/glue/av_video_frame.h"
#include "ffmpeg/glue/avrt.h"
#include "ffmpeg/plugin/hw_copy_back.h"
#include "ffmpeg/plugin/hw_frame_buffer.h"
#include "ffmpeg/plugin/hw_type_table.h"
#include "ffmpeg/plugin/video_decoder_avcodec.h"
#include "zel/log.h"

namespace ffmpeg {
namespace {

using zel::abi::LogLevel;
using zel::abi::NativeVideoBuffer;
using zel::abi::VideoFormat;

constexpr int kCapDR1 = 1 << 1;                   // AV_CODEC_CAP_DR1
constexpr uint8_t kHostCopyHint = 2;

using BufferRef = std::shared_ptr<NativeVideoBuffer>;

void dropBufferRef(void* opaque, uint8_t*) { delete static_cast<BufferRef*>(opaque); }

}  // namespace

VideoFrame VideoDecoderAVCodec::outputFrame(const avrt::AVFrame* frame) {
  const int format = AVGET(frame, format);
  // A software picture written into a pool buffer by getBuffer2.
  if (sw_pool_mode_) {
    if (void* opaque = AVGET(frame, opaque)) {
      VideoFrame out = VideoDecoderFFmpegBase::outputFrame(frame);
      if (out.isValid()) out.setNativeBuffer(*static_cast<BufferRef*>(opaque));
      return out;
    }
  }
  const bool hardware = isHardwarePixelFormat(format);
  // A decoder that fell back to software after a hardware start no longer needs its pool. In the "pool"
  // mode the pool stays: getBuffer2 reads it on libavcodec's threads.
  if (!hardware && hw_fmt_ != -1 && !sw_pool_mode_) pool_.reset();
  if (hardware && copy_ == 0 && pool_) {
    avrt::AVBufferRef* framesRef = AVGET(frame, hw_frames_ctx);
    const auto* fctx = framesRef ? reinterpret_cast<const avrt::AVHWFramesContext*>(AVGET(framesRef, data).get()) : nullptr;
    int sw = fctx ? static_cast<int>(AVGET(fctx, sw_format)) : abi::ev::AV_PIX_FMT_BGRA.value();
    if (format == abi::ev::AV_PIX_FMT_DRM_PRIME.value()) sw = drm_format_.softwareFormat(frame, sw);
    if (std::optional<VideoFrame> out = hardwareFrame(frame, sw)) return std::move(*out);
  }
  return copyBack(frame);
}

// The zero-copy frame; an invalid one when the picture is dropped (the pool gave no buffer, a DRM-PRIME
// descriptor without layers); nullopt when its pixels have no library format (then it is copied back).
std::optional<VideoFrame> VideoDecoderAVCodec::hardwareFrame(const avrt::AVFrame* frame, int sw) {
  VideoFormat vf;
  if (!toVideoFormat(&vf, sw) || !vf.isValid()) return std::nullopt;
  const std::shared_ptr<NativeVideoBuffer> buffer = wrapHardwareFrame(*pool_, frame, vf, pool_name_);
  if (!buffer) {
    std::clog << LogLevel::Debug << "the " << pool_name_ << " pool gave no buffer, picture dropped" << std::endl;
    return VideoFrame();
  }
  VideoFrame out(AVGET(frame, width), AVGET(frame, height), vf, buffer);
  copyFrameProperties(out, frame);
  stampDuration(out, frame);
  return out;
}

VideoFrame VideoDecoderAVCodec::copyBack(const avrt::AVFrame* frame) {
  if (hw_fmt_ == -1 || !AVGET(frame, hw_frames_ctx)) return VideoDecoderFFmpegBase::outputFrame(frame);
  VideoFrame out = copy_back_.copy(frame);
  stampDuration(out, frame);
  return out;
}

int VideoDecoderAVCodec::getBuffer2(avrt::AVCodecContext* avctx, avrt::AVFrame* frame, int flags) {
  auto* dec = static_cast<VideoDecoderAVCodec*>(static_cast<void*>(AVGET(avctx, opaque)));
  const avrt::AVCodec* codec = AVGET(avctx, codec);
  // pool_ is fixed while decoding runs in the "pool" mode (see outputFrame).
  if (dec && dec->pool_ && codec && (AVGET(codec, capabilities) & kCapDR1)) {
    int w = AVGET(frame, width), h = AVGET(frame, height);
    int align[8] = {};
    avrt::avcodec_align_dimensions2(avctx, &w, &h, align);
    VideoFormat fmt;
    const int planes = toVideoFormat(&fmt, AVGET(frame, format)) && fmt.isValid() ? fmt.planeCount() : 0;
    if (planes > 0 && planes <= 4) {
      int strides[4] = {};
      for (int i = 0; i < planes; ++i) {
        const int a = align[i] > 0 ? align[i] : 1;
        strides[i] = (fmt.bytesPerLine(w, i) + a - 1) / a * a;
      }
      BufferRef buffer = dec->pool_->getBuffer(fmt, w, h, strides);
      zel::abi::MapParameter param;
      param.format = static_cast<int32_t>(fmt.format());
      param.width[0] = w;
      param.height[0] = h;
      param.hint = kHostCopyHint;
      auto* mapped = buffer ? static_cast<uint8_t* const*>(buffer->map(NativeVideoBuffer::HostMemory, &param)) : nullptr;
      if (mapped) {
        uint8_t* (&data)[8] = AVGET(frame, data);
        int(&linesize)[8] = AVGET(frame, linesize);
        avrt::AVBufferRef* (&buf)[8] = AVGET(frame, buf);
        bool complete = true;
        for (int i = 0; i < planes; ++i) {
          const int rows = param.height[i] > 0 ? param.height[i] : fmt.height(h, i);
          data[i] = mapped[i];
          linesize[i] = param.stride[i];
          buf[i] = avrt::av_buffer_create(mapped[i], static_cast<size_t>(param.stride[i]) * rows, dropBufferRef,
                                          new BufferRef(buffer), 0);
          if (!buf[i] || !mapped[i] || param.stride[i] <= 0) complete = false;
        }
        auto* holder = new BufferRef(buffer);
        AVGET(frame, opaque_ref) =
            avrt::av_buffer_create(reinterpret_cast<uint8_t*>(holder), 1, dropBufferRef, holder, 0);
        AVGET(frame, opaque) = static_cast<void*>(holder);
        AVGET(frame, extended_data) = data;
        if (complete && AVGET(frame, opaque_ref)) return 0;
        // Whatever was made goes with the frame's references; libavcodec's own buffers take over.
        for (int i = 0; i < planes; ++i) avrt::av_buffer_unref(&buf[i]);
        avrt::AVBufferRef* opaqueRef = AVGET(frame, opaque_ref);
        if (opaqueRef)
          avrt::av_buffer_unref(&opaqueRef);
        else
          delete holder;
        AVGET(frame, opaque_ref) = nullptr;
        AVGET(frame, opaque) = nullptr;
      }
    }
  }
  return avrt::avcodec_default_get_buffer2(avctx, frame, flags);
}

}  // namespace ffmpeg
