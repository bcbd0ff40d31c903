// VideoDecoderAVCodec: the registered libavcodec video decoder, under the names of its registration table
// (software "AVCodec" and "FFmpeg", and the hardware names that preset "hwcontext" / "hwaccel").
// Before the codec opens it resolves the hardware device type and pixel format (hw_type_table.h), makes
// or wraps FFmpeg's device context (a native buffer pool's device when the pool offers one) and installs
// the format negotiation (video_decoder_avcodec_negotiation.cpp). Decoded hardware pictures leave as
// native buffers of the pool or copied back to host memory (video_decoder_avcodec_output.cpp); with the
// property "pool", software decoding writes straight into that pool's buffers.
//
// Threads: open, decode, close and outputFrame run on the decode thread (properties from any thread).
// libavcodec calls getFormat and getBuffer2 on the decode thread or on its frame threads while decoding
// runs: what they read (copy_, hw_failed_, pool_, the hardware format) is either set before decoding
// starts or atomic. pool_ changes only on the decode thread, and never while getBuffer2 may read it (in the
// "pool" mode it stays fixed from open to close).
// Ownership: the device and frames contexts are owned here (released at close); pool_ is shared with the
// buffers it made. A zero-copy frame owns a clone of the decoded AVFrame until its buffer is released, so
// it may outlive the decoder.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "ffmpeg/plugin/hw_copy_back.h"
#include "ffmpeg/plugin/hw_drm_frame.h"
#include "ffmpeg/plugin/video_decoder_ffmpeg_base.h"
#include "zel/native_video_buffer.h"

namespace ffmpeg {

class VideoDecoderAVCodec final : public VideoDecoderFFmpegBase {
 public:
  // name: a row of the registration table (its presets are set here).
  explicit VideoDecoderAVCodec(const char* name);
  ~VideoDecoderAVCodec() override;

  const char* name() const override { return name_.c_str(); }
  // The table row matching the "hwcontext" / "hwaccel" properties for the generic names.
  std::string resolveName() const;

  // Registers every row of the table, in its order.
  static void registerAll();
  // The HEVC software format of a negotiation list (ends with -1): the first software format without
  // alpha for "alpha" 0 or 1, with alpha otherwise (negative included); fallback when none.
  static int hevcSoftwareFormat(const int* fmts, int alpha, int fallback);

  // What the last open chose (for tests and diagnostics; decode thread).
  int hardwareFormat() const { return hw_fmt_.load(); }
  int deviceType() const { return dev_type_; }
  int copyMode() const { return copy_.load(); }
  bool negotiationFailed() const { return hw_failed_.load(); }
  const std::shared_ptr<zel::abi::NativeVideoBufferPool>& pool() const { return pool_; }

 protected:
  int setupHardware(avrt::AVCodecContext* avctx) override;
  void releaseHardware(avrt::AVCodecContext* avctx) override;
  VideoFrame outputFrame(const avrt::AVFrame* frame) override;

 private:
  // libavcodec's callbacks; the decoder is the context's opaque.
  static int getFormat(avrt::AVCodecContext* avctx, const int* fmts);
  static int getBuffer2(avrt::AVCodecContext* avctx, avrt::AVFrame* frame, int flags);

  int negotiate(avrt::AVCodecContext* avctx, const int* fmts);
  void setHwaccelFlags(avrt::AVCodecContext* avctx);
  void buildFramesContext(avrt::AVCodecContext* avctx);
  int createOrWrapDevice(const std::string& device);
  bool vulkanPushConstantsOk();
  void createPool();
  void choosePoolOfQsvSession();
  std::optional<VideoFrame> hardwareFrame(const avrt::AVFrame* frame, int swFormat);
  VideoFrame copyBack(const avrt::AVFrame* frame);
  int integerOf(const char* key, const char* fallback) const;

  std::atomic<int> copy_{0};
  int hw_methods_ = 0;
  std::string name_;
  int dev_type_ = 0;
  avrt::AVBufferRef* hw_device_ctx_ = nullptr;
  avrt::AVBufferRef* hw_frames_ctx_ = nullptr;
  std::atomic<int> hw_fmt_{-1};
  HostCopyBack copy_back_;
  DrmFormatGuess drm_format_;  // remembers the software format of DRM-PRIME pictures
  std::atomic<bool> hw_failed_{false};
  bool sw_fallback_ = false;
  std::shared_ptr<zel::abi::NativeVideoBufferPool> pool_;
  std::string pool_name_;
  // The "pool" mode: software pictures go to pool_'s buffers through getBuffer2 (pool_ is then fixed).
  bool sw_pool_mode_ = false;
};

}  // namespace ffmpeg
