// AVCodecVideoEncoder: the libavcodec video encoder, registered under nine names ("AVCodec", "FFmpeg" and
// seven that prefer an encoder variant by the "hwaccel" suffix, such as h264_nvenc). Pictures always reach
// libavcodec in host memory. Input frames are converted to the encoder's pixel format and size; with
// "auto_scale" off a change of input size drains and recreates the codec context instead.
//
// Threads: one caller thread at a time (the writer); packets go to onOutput on that thread, inside encode.
// Ownership: the codec context and the converter are owned here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ffmpeg/glue/av_types.h"
#include "ffmpeg/plugin/av_coder_base.h"
#include "zel/encoder.h"
#include "zel/video_frame.h"

namespace ffmpeg {

class AVCodecVideoEncoder final : public zel::abi::VideoEncoder {
 public:
  using ProcessorPtr = std::unique_ptr<zel::abi::VideoProcessor, std::function<void(zel::abi::VideoProcessor*)>>;

  // registeredName: the registry name, reported as "AVCodec.<name>".
  explicit AVCodecVideoEncoder(const char* registeredName);
  ~AVCodecVideoEncoder() override;

  const char* name() const override { return name_.c_str(); }
  void codecs(std::set<std::string>& names) const override;
  bool open() override;
  bool close() override;
  // A frame with the timestamp DBL_MAX drains.
  bool encode(const zel::abi::VideoFrame& frame) override;

  static void registerAll();

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override;

 private:
  bool createContext();
  // Drains the context for an input of a new size and opens it again at that size.
  bool recreateContext(int width, int height);
  void emit(avrt::AVPacket* packet);

  AVCoderBase coder_;
  std::string name_;
  bool in_pts_ = false;
  bool auto_scale_ = true;
  bool force_key_frame_ = false;
  avrt::AVCodecContext* avctx_ = nullptr;
  int64_t min_ticks_ = 0;
  double tick_seconds_ = 0;
  int frame_index_ = 0;
  ProcessorPtr processor_;
};

}  // namespace ffmpeg
