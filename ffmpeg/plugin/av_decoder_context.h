// AVDecoderContext: what the libavcodec decoders (video, audio, subtitle) share around their codec context:
// the AVCoderBase with its options, the context's life (made for a codec, freed before a reopen, at close
// and at destruction), the options queued while it is live, flushing, and the error tolerance.
//
// Threads: everything but offerOption runs on the decoder's decode thread; offerOption may be called from
// any thread (AVCoderBase queues it while the context is live).
// Ownership: owns the codec context and the coder base.
#pragma once

#include <string>

#include "ffmpeg/glue/av_types.h"
#include "ffmpeg/plugin/av_coder_base.h"

namespace ffmpeg {

class AVDecoderContext {
 public:
  AVDecoderContext() = default;
  ~AVDecoderContext();
  AVDecoderContext(const AVDecoderContext&) = delete;
  AVDecoderContext& operator=(const AVDecoderContext&) = delete;

  AVCoderBase& coder() { return coder_; }
  avrt::AVCodecContext* get() const { return avctx_; }

  // A new context for codec, the old one freed first; null (logged) when FFmpeg gives none.
  avrt::AVCodecContext* allocate(const avrt::AVCodec* codec);
  // AVCoderBase::open with the collected options; from then on options queue for the decode thread.
  bool open(const avrt::AVCodec* codec);
  // Frees the context; queued options become options of the next open.
  void release();
  // false without a context.
  bool flush();
  // Applies the queued options; false (logged with who) without a context.
  bool prepareDecode(const char* who);
  void offerOption(const std::string& key, const std::string& value) { coder_.offerOption(key, value); }

  // Error tolerance: limit from a property text ("-1" or empty: unlimited); count reset.
  void resetErrors(const std::string& limit);
  // rc unchanged when not negative, ENOSYS, or before any picture; else hidden (0) while the failures
  // before this one are fewer than the limit.
  int tolerate(int rc, bool producedOutput);

 private:
  AVCoderBase coder_;
  avrt::AVCodecContext* avctx_ = nullptr;
  int max_errors_ = 0;
  int error_count_ = 0;
};

}  // namespace ffmpeg
