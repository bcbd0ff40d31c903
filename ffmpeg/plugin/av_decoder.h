// AVDecoder<Base>: the operations the libavcodec decoders share over their decoder base (VideoDecoder,
// AudioDecoder, SubtitleDecoder): every property is a libavcodec option, close releases the codec context,
// flushCodec flushes it.
//
// Threads: as the decoder base (the decode thread; properties from any thread, queued while live).
// Ownership: the codec context lives in ctx_.
#pragma once

#include <string>

#include "ffmpeg/plugin/av_decoder_context.h"

namespace ffmpeg {

template <typename Base>
class AVDecoder : public Base {
 public:
  bool close() override {
    if (ctx_.get() && this->isOpen()) {
      beforeRelease(ctx_.get());
      ctx_.release();
      this->onClose();
    }
    return true;
  }

  bool flushCodec() override {
    if (!this->isOpen() || !ctx_.flush()) return false;
    this->onFlush();
    return true;
  }

 protected:
  void onPropertyChanged(const std::string& key, const std::string& value) override { ctx_.offerOption(key, value); }
  // Runs at close before the context goes.
  virtual void beforeRelease(avrt::AVCodecContext*) {}

  AVDecoderContext ctx_;
};

}  // namespace ffmpeg
