// AudioDecoderFFmpeg: the libavcodec audio decoder, registered as "FFmpeg" and as "AudioToolbox" (which
// prefers the "_at" variant of a codec where FFmpeg has one). Both report the name "FFmpeg".
//
// Threads: open, decode, flushCodec and close run on the decode thread. Properties may be set from any
// thread; while a context exists the libavcodec option is queued and applied on the decode thread.
// Ownership: the codec context is owned here.
#pragma once

#include <string>

#include "ffmpeg/glue/av_types.h"
#include "ffmpeg/plugin/av_coder_base.h"
#include "zel/audio_decoder.h"

namespace ffmpeg {

class AudioDecoderFFmpeg final : public zel::abi::AudioDecoder {
 public:
  AudioDecoderFFmpeg();
  ~AudioDecoderFFmpeg() override;

  const char* name() const override { return "FFmpeg"; }
  bool open() override;
  bool close() override;
  bool flushCodec() override;
  int decode(const Packet& packet) override;

  static void registerAll();

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override;

 private:
  AVCoderBase coder_;
  avrt::AVCodecContext* avctx_ = nullptr;
  int max_errors_ = 0;
  int error_count_ = 0;
};

}  // namespace ffmpeg
