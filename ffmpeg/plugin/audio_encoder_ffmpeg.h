// AVCodecAudioEncoder: the libavcodec audio encoder, registered as AudioEncoder "FFmpeg". Input frames are
// converted to the format the codec was opened with; for codecs with a fixed frame size the input is cut
// into frames of exactly that size (at the drain the last one is sent short where the codec allows it, else
// padded with silence).
//
// Threads: one caller thread at a time (the writer); packets go to onOutput on that thread, inside encode.
// Ownership: the codec context, the partial frame and the converter are owned here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ffmpeg/glue/av_types.h"
#include "ffmpeg/plugin/av_coder_base.h"
#include "zel/audio_frame.h"
#include "zel/encoder.h"

namespace ffmpeg {

class AVCodecAudioEncoder final : public zel::abi::AudioEncoder {
 public:
  using ProcessorPtr = std::unique_ptr<zel::abi::AudioProcessor, std::function<void(zel::abi::AudioProcessor*)>>;

  AVCodecAudioEncoder();
  ~AVCodecAudioEncoder() override;

  const char* name() const override { return "FFmpeg"; }
  void codecs(std::set<std::string>& names) const override;
  bool open() override;
  bool close() override;
  // A frame with the timestamp DBL_MAX drains.
  bool encode(const zel::abi::AudioFrame& frame) override;

  static void registerAll();

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override;

 private:
  struct FrameFree {
    void operator()(avrt::AVFrame* f) const;
  };

  int64_t samplesToUs(int64_t samples) const;
  int64_t usToTicks(int64_t us) const;
  // Copies count samples of f from offset into the partial frame behind what it holds.
  bool appendSamples(const avrt::AVFrame* f, int offset, int count, const char* expression);
  bool encodeFixedFrame();
  bool encodeFixedSize(avrt::AVFrame* f);
  void emit(avrt::AVPacket* packet);

  AVCoderBase coder_;
  avrt::AVCodecContext* avctx_ = nullptr;
  double tick_seconds_ = 0;
  int64_t generated_us_ = 0;
  zel::abi::AudioFormat format_;
  int sample_rate_ = 0;
  int frame_size_ = 0;
  int fixed_frame_samples_ = 0;
  bool small_last_frame_ = false;  // the codec takes a shorter last frame, so the drain pads nothing
  std::unique_ptr<avrt::AVFrame, FrameFree> fixed_frame_;
  ProcessorPtr processor_;
};

}  // namespace ffmpeg
