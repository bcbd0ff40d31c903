// VideoDecoderFFmpegBase: the libavcodec video decoder without its hardware part: the choice of the FFmpeg
// decoder, the codec context's set-up and open, frame skipping per packet, error tolerance, flush and close,
// and the hand-over of decoded pictures to the VideoDecoder base. A subclass fills the hooks (picture
// conversion, context check, hardware set-up and release).
//
// Threads: open, decode, flushCodec and close run on the decode thread. Properties may be set from any
// thread: a libavcodec option set while a context exists is queued and applied on the decode thread at
// the next decode, never written into the live context from the setting thread.
// Ownership: the codec context is owned here (freed by close, by a later open and by the destructor).
#pragma once

#include <string>
#include <string_view>

#include "ffmpeg/glue/av_types.h"
#include "ffmpeg/plugin/av_decoder.h"
#include "zel/video_decoder.h"

namespace ffmpeg {

using zel::abi::VideoFrame;

class VideoDecoderFFmpegBase : public AVDecoder<zel::abi::VideoDecoder> {
 public:
  ~VideoDecoderFFmpegBase() override;

  bool open() override;
  int decode(const Packet& packet) override;

  // The lowres value of a "scale" text: the trailing zero bits of the number after "1/", 0 otherwise.
  static int lowresOf(const std::string& scale);
  // The AVDiscard value for a drop option, a packet time and the drop-until time.
  static int discardFor(int dropOption, double packetTime, double dropUntil);
  // The loop-filter skip that goes with a frame skip: at most the non-reference frames, which the frame
  // skip drops anyway. A reference picture decoded without its loop filter would corrupt every picture
  // predicted from it (those shown after a seek among them).
  static int loopFilterDiscardFor(int discard);
  // Whether libavcodec's fast-decoding flag may go with a frame skip for a decoder (by its FFmpeg name):
  // only where the pictures it decodes stay bit-exact.
  static bool fastFlagKeepsPicturesExact(std::string_view decoderName);

 protected:
  VideoDecoderFFmpegBase();
  void onPropertyChanged(const std::string& key, const std::string& value) override;

  // A decoded picture as a frame; an invalid frame drops the picture.
  virtual VideoFrame outputFrame(const avrt::AVFrame* frame);
  // Gives a valid frame without a duration the frame's own, else one frame interval of the stream.
  void stampDuration(VideoFrame& out, const avrt::AVFrame* frame) const;
  virtual bool acceptContext(avrt::AVCodecContext* avctx);
  // Runs before the codec opens; the thread count to use (0: libavcodec's choice), negative fails the open.
  virtual int setupHardware(avrt::AVCodecContext* avctx);
  virtual void releaseHardware(avrt::AVCodecContext* avctx);
  void beforeRelease(avrt::AVCodecContext* avctx) override { releaseHardware(avctx); }

  avrt::AVCodecContext* context() const { return ctx_.get(); }
  std::string_view wrapperName() const { return wrapper_name_; }

 private:
  std::string_view wrapper_name_;
  bool fast_while_skipping_ = false;
  int frames_out_ = 0;
};

}  // namespace ffmpeg
