// SubtitleDecoderFFmpeg: the libavcodec subtitle decoder, registered as "FFmpeg": text subtitles become ASS
// event lines, graphic ones bitmaps with their palettes.
//
// Threads: one decode thread uses the decoder; properties set from elsewhere while a context exists are
// queued and applied on that thread.
// Ownership: the codec context and the script header copy are owned here; frames share the header.
#pragma once

#include <memory>
#include <string>

#include "ffmpeg/glue/av_types.h"
#include "ffmpeg/plugin/av_decoder.h"
#include "zel/buffer.h"
#include "zel/subtitle_decoder.h"

namespace ffmpeg {

class SubtitleDecoderFFmpeg final : public AVDecoder<zel::abi::SubtitleDecoder> {
 public:
  SubtitleDecoderFFmpeg();

  const char* name() const override { return "FFmpeg"; }
  bool open() override;
  int decode(const Packet& packet) override;

  static void registerAll();

 private:
  double onSubtitle(avrt::AVSubtitle* subtitle, int64_t position);

  std::shared_ptr<zel::abi::Buffer> header_;
};

}  // namespace ffmpeg
