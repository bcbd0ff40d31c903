// AudioDecoderFFmpeg: the libavcodec audio decoder, registered as "FFmpeg" and as "AudioToolbox" (which
// prefers the "_at" variant of a codec where FFmpeg has one). Both report the name "FFmpeg".
//
// Threads: open, decode, flushCodec and close run on the decode thread. Properties may be set from any
// thread; while a context exists the libavcodec option is queued and applied on the decode thread.
// Ownership: the codec context is owned here.
#pragma once

#include <string>

#include "ffmpeg/glue/av_types.h"
#include "ffmpeg/plugin/av_decoder.h"
#include "zel/audio_decoder.h"

namespace ffmpeg {

class AudioDecoderFFmpeg final : public AVDecoder<zel::abi::AudioDecoder> {
 public:
  AudioDecoderFFmpeg();

  const char* name() const override { return "FFmpeg"; }
  bool open() override;
  int decode(const Packet& packet) override;

  static void registerAll();
};

}  // namespace ffmpeg
